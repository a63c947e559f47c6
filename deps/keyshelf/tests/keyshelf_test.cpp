// Loads keyshelf as a host process would and calls the exports by name.
// Each test loads a fresh copy, so "first use" is real in every test.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

struct Shelf {
    void (*create_map)(const char*);
    void (*destroy_map)(const char*);
    void (*set_map_value)(const char*, const char*, void*);
    void* (*get_map_value)(const char*, const char*);
    void (*set_global_value)(const char*, void*);
    void* (*get_global_value)(const char*);
};

class KeyshelfTest : public ::testing::Test {
protected:
    void SetUp() override {
        // dlclose need not unload (debug builds hold symbols that pin the
        // library), so every test opens a copy of its own under a new path.
        static int serial = 0;
        copy_ = std::filesystem::path(testing::TempDir()) /
                ("keyshelf-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".so");
        std::error_code ec;
        std::filesystem::copy_file(KEYSHELF_PATH, copy_,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
        handle_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        load(s.create_map, "api_create_map");
        load(s.destroy_map, "api_destroy_map");
        load(s.set_map_value, "api_set_map_value");
        load(s.get_map_value, "api_get_map_value");
        load(s.set_global_value, "api_set_global_value");
        load(s.get_global_value, "api_get_global_value");
    }
    void TearDown() override {
        if (handle_) dlclose(handle_);
        std::error_code ec;
        std::filesystem::remove(copy_, ec);
    }

    template <typename F>
    void load(F& fn, const char* name) {
        fn = reinterpret_cast<F>(dlsym(handle_, name));
        ASSERT_NE(fn, nullptr) << name;
    }

    std::filesystem::path copy_;
    void* handle_ = nullptr;
    Shelf s{};
    int a = 1, b = 2, c = 3;
};

TEST_F(KeyshelfTest, GlobalMapExistsFromFirstUse) {
    EXPECT_EQ(s.get_global_value("k"), nullptr);
    s.set_global_value("k", &a);
    EXPECT_EQ(s.get_global_value("k"), &a);
    // The global map is the map of that name, both ways.
    EXPECT_EQ(s.get_map_value("__global_unique__", "k"), &a);
    s.set_map_value("__global_unique__", "j", &b);
    EXPECT_EQ(s.get_global_value("j"), &b);
}

TEST_F(KeyshelfTest, SetOnMissingMapStoresNothing) {
    s.set_map_value("m", "k", &a);
    EXPECT_EQ(s.get_map_value("m", "k"), nullptr);
    s.create_map("m");
    EXPECT_EQ(s.get_map_value("m", "k"), nullptr);
    s.set_map_value("m", "k", &a);
    EXPECT_EQ(s.get_map_value("m", "k"), &a);
}

TEST_F(KeyshelfTest, CreateTwiceKeepsValuesAndLastWriteWins) {
    s.create_map("m");
    s.set_map_value("m", "k", &a);
    s.create_map("m");
    EXPECT_EQ(s.get_map_value("m", "k"), &a);
    s.set_map_value("m", "k", &b);
    EXPECT_EQ(s.get_map_value("m", "k"), &b);
    s.set_map_value("m", "k", nullptr);
    EXPECT_EQ(s.get_map_value("m", "k"), nullptr);
}

TEST_F(KeyshelfTest, DestroyRemovesMapAndRecreateIsEmpty) {
    s.destroy_map("never");  // missing: nothing happens
    s.create_map("m");
    s.set_map_value("m", "k", &a);
    s.set_map_value("m", "l", &b);
    s.destroy_map("m");
    EXPECT_EQ(s.get_map_value("m", "k"), nullptr);
    EXPECT_EQ(s.get_map_value("m", "l"), nullptr);
    s.create_map("m");
    EXPECT_EQ(s.get_map_value("m", "k"), nullptr);
    EXPECT_EQ(a, 1);  // stored objects are never touched
}

TEST_F(KeyshelfTest, DestroyAndRecreateGlobalMap) {
    s.set_global_value("k", &a);
    s.destroy_map("__global_unique__");
    EXPECT_EQ(s.get_global_value("k"), nullptr);
    s.set_global_value("k", &b);
    EXPECT_EQ(s.get_global_value("k"), nullptr);
    s.create_map("__global_unique__");
    EXPECT_EQ(s.get_global_value("k"), nullptr);
    s.set_global_value("k", &c);
    EXPECT_EQ(s.get_global_value("k"), &c);
}

TEST_F(KeyshelfTest, NamesAndKeysAreExactBytes) {
    s.create_map("m");
    s.create_map("");
    s.set_map_value("m", "Key", &a);
    s.set_map_value("m", "key", &b);
    s.set_map_value("m", "", &c);
    s.set_map_value("", "", &a);
    EXPECT_EQ(s.get_map_value("m", "Key"), &a);
    EXPECT_EQ(s.get_map_value("m", "key"), &b);
    EXPECT_EQ(s.get_map_value("m", ""), &c);
    EXPECT_EQ(s.get_map_value("", ""), &a);
    EXPECT_EQ(s.get_map_value("M", "key"), nullptr);
    EXPECT_EQ(s.get_map_value("m", "key "), nullptr);
    // Map names and keys live apart.
    EXPECT_EQ(s.get_map_value("Key", "m"), nullptr);
    s.set_global_value("m", &c);
    EXPECT_EQ(s.get_map_value("m", "m"), nullptr);
}

TEST_F(KeyshelfTest, CallerBuffersAreCopied) {
    std::string name = "map", key = "key";
    s.create_map(name.c_str());
    s.set_map_value(name.c_str(), key.c_str(), &a);
    name[0] = 'X';
    key[0] = 'X';
    EXPECT_EQ(s.get_map_value("map", "key"), &a);
}

}  // namespace
