// Loads keyshelf as a host process would and reaches the exports by name.
// Each fixture loads a fresh copy, so "first use" is real in every test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace keyshelf_test {

struct Shelf {
    void (*create_map)(const char*);
    void (*destroy_map)(const char*);
    void (*set_map_value)(const char*, const char*, void*);
    void* (*get_map_value)(const char*, const char*);
    void (*set_global_value)(const char*, void*);
    void* (*get_global_value)(const char*);
};

class ShelfTest : public ::testing::Test {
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

}  // namespace keyshelf_test
