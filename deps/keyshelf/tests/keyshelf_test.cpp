// keyshelf through its exports, loaded as a host process would load it.
#include <string>

#include "shelf.h"

namespace {

using KeyshelfTest = keyshelf_test::ShelfTest;

// ShelfTest loads a private copy of the library for each test, so this first get really is the
// first use and must already find the global map.
TEST_F(KeyshelfTest, GlobalMapExistsFromFirstUse) {
    EXPECT_EQ(s.get_global_value("k"), nullptr);
    s.set_global_value("k", &a);
    EXPECT_EQ(s.get_global_value("k"), &a);
    // The global map is the map of that name, both ways.
    EXPECT_EQ(s.get_map_value("__global_unique__", "k"), &a);
    // A write through the map name shows up through the global getter, so the two ways reach one
    // map.
    s.set_map_value("__global_unique__", "j", &b);
    EXPECT_EQ(s.get_global_value("j"), &b);
}

TEST_F(KeyshelfTest, SetOnMissingMapStoresNothing) {
    // "m" does not exist yet, so this set is dropped rather than kept for later: the create below
    // yields an empty map.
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
    // Creating an existing map again must not reset it; the value stored before stays readable.
    s.create_map("m");
    EXPECT_EQ(s.get_map_value("m", "k"), &a);
    s.set_map_value("m", "k", &b);
    EXPECT_EQ(s.get_map_value("m", "k"), &b);
    // To a reader, storing null looks the same as never storing: get returns null in both cases.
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
    // The global map can be destroyed like any other. Until it is recreated, global sets fall into
    // a missing map and store nothing.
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
    // The empty string is a real map name and a real key. The lookups of "M" and "key " below show
    // that case and trailing spaces also count.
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
    // This stores key "m" in the global map, not in the map named "m", so that map still has no
    // key "m".
    s.set_global_value("m", &c);
    EXPECT_EQ(s.get_map_value("m", "m"), nullptr);
}

// A null map name or key names nothing: sets, creates and destroys with one
// do nothing and gets return null.
TEST_F(KeyshelfTest, NullNamesAndKeysNameNothing) {
    EXPECT_EQ(s.get_global_value(nullptr), nullptr);  // first use, too
    s.create_map("m");
    s.set_map_value("m", "k", &a);
    s.set_global_value("k", &b);

    // None of these null-argument calls may change the state built above; the checks after them
    // confirm a and b are still where they were put.
    s.create_map(nullptr);
    s.destroy_map(nullptr);
    s.set_map_value(nullptr, "k", &c);
    s.set_map_value("m", nullptr, &c);
    s.set_map_value(nullptr, nullptr, &c);
    s.set_global_value(nullptr, &c);
    EXPECT_EQ(s.get_map_value(nullptr, "k"), nullptr);
    EXPECT_EQ(s.get_map_value("m", nullptr), nullptr);
    EXPECT_EQ(s.get_map_value(nullptr, nullptr), nullptr);
    EXPECT_EQ(s.get_global_value(nullptr), nullptr);

    EXPECT_EQ(s.get_map_value("m", "k"), &a);
    EXPECT_EQ(s.get_global_value("k"), &b);
    // A set with a null key stored nothing under the empty key either.
    EXPECT_EQ(s.get_map_value("m", ""), nullptr);
    EXPECT_EQ(s.get_global_value(""), nullptr);
    // Nor is null the empty name: no such map was made.
    s.set_map_value("", "k", &c);
    EXPECT_EQ(s.get_map_value("", "k"), nullptr);
}

TEST_F(KeyshelfTest, CallerBuffersAreCopied) {
    // The original buffers are changed before the lookup, which still finds the value by the old
    // text, so the library must keep its own copies of name and key.
    std::string name = "map", key = "key";
    s.create_map(name.c_str());
    s.set_map_value(name.c_str(), key.c_str(), &a);
    name[0] = 'X';
    key[0] = 'X';
    EXPECT_EQ(s.get_map_value("map", "key"), &a);
}

}  // namespace
