// keyshelf under failed allocations: every call is run with its 1st, 2nd, ...
// allocation failing until it runs through. No exception may reach the C
// caller, a call whose allocation failed does nothing (a get returns null)
// and the store stays as it was.
#include <ostream>
#include <string>

#include "failing_new.h"
#include "shelf.h"

namespace {

using keyshelf_test::Shelf;

// Past the short-string buffer, so that copying them allocates.
const char* const kMap = "a-map-whose-name-is-longer-than-a-short-string";
const char* const kKey = "a-key-that-is-longer-than-a-short-string-too";

int a = 1, b = 2, probe = 3;

// What the store holds, as far as the cases below can change it.
struct Contents {
    void* global;    // global map, kKey
    void* other;     // global map, "other"
    void* mapKey;    // kMap, kKey
    void* mapOther;  // kMap, "other"
    bool operator==(const Contents& o) const {
        return global == o.global && other == o.other && mapKey == o.mapKey &&
               mapOther == o.mapOther;
    }
};

Contents Read(const Shelf& s) {
    return {s.get_global_value(kKey), s.get_global_value("other"), s.get_map_value(kMap, kKey),
            s.get_map_value(kMap, "other")};
}

// Whether kMap exists; a set on a missing map stores nothing.
bool MapExists(const Shelf& s) {
    s.set_map_value(kMap, "probe", &probe);
    return s.get_map_value(kMap, "probe") == &probe;
}

struct Case {
    const char* name;
    // Null: the call is the store's first use, which reading it would end.
    void (*setUp)(const Shelf&);
    void* (*call)(const Shelf&);
    void* done;      // what the call returns once it runs through
    Contents after;  // the store then
    bool mapAfter;   // whether kMap exists then
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void WithMap(const Shelf& s) {
    s.create_map(kMap);
    s.set_map_value(kMap, "other", &b);
    s.set_global_value("other", &b);
}
void WithValues(const Shelf& s) {
    WithMap(s);
    s.set_map_value(kMap, kKey, &a);
    s.set_global_value(kKey, &a);
}

// The calls, each answering what the export returns (null for the sets).
void* GetGlobal(const Shelf& s) { return s.get_global_value(kKey); }
void* GetValue(const Shelf& s) { return s.get_map_value(kMap, kKey); }
void* SetGlobal(const Shelf& s) {
    s.set_global_value(kKey, &a);
    return nullptr;
}
void* SetA(const Shelf& s) {
    s.set_map_value(kMap, kKey, &a);
    return nullptr;
}
void* SetB(const Shelf& s) {
    s.set_map_value(kMap, kKey, &b);
    return nullptr;
}
void* Create(const Shelf& s) {
    s.create_map(kMap);
    return nullptr;
}
void* Destroy(const Shelf& s) {
    s.destroy_map(kMap);
    return nullptr;
}

// clang-format off
const Case kCases[] = {
    {"FirstUse",          nullptr,    GetGlobal, nullptr, {nullptr, nullptr, nullptr, nullptr}, false},
    {"FirstUseSet",       nullptr,    SetGlobal, nullptr, {&a, nullptr, nullptr, nullptr},      false},
    {"CreateMap",         nullptr,    Create,    nullptr, {nullptr, nullptr, nullptr, nullptr}, true},
    {"CreateExistingMap", WithValues, Create,    nullptr, {&a, &b, &a, &b},                     true},
    {"DestroyMap",        WithValues, Destroy,   nullptr, {&a, &b, nullptr, nullptr},           false},
    {"SetNewKey",         WithMap,    SetA,      nullptr, {nullptr, &b, &a, &b},                true},
    {"SetExistingKey",    WithValues, SetB,      nullptr, {&a, &b, &b, &b},                     true},
    {"SetGlobalNewKey",   WithMap,    SetGlobal, nullptr, {&a, &b, nullptr, &b},                true},
    {"GetMapValue",       WithValues, GetValue,  &a,      {&a, &b, &a, &b},                     true},
    {"GetGlobalValue",    WithValues, GetGlobal, &a,      {&a, &b, &a, &b},                     true},
};
// clang-format on

class FailedAllocation : public keyshelf_test::ShelfTest,
                         public ::testing::WithParamInterface<Case> {};

TEST_P(FailedAllocation, DoesNothingAndThrowsNothing) {
    const Case& c = GetParam();
    Contents before{};
    bool mapBefore = false;
    if (c.setUp) {
        c.setUp(s);
        before = Read(s);
        mapBefore = MapExists(s);
    }
    auto nothingDone = [&](const std::optional<void*>& result, bool failed) {
        ASSERT_TRUE(result.has_value()) << "an exception left the call";
        if (!failed) return;
        EXPECT_EQ(*result, nullptr);
        if (!c.setUp) return;
        EXPECT_TRUE(Read(s) == before);
        EXPECT_EQ(MapExists(s), mapBefore);
    };
    const long failures = failing_new::Sweep([&] { return c.call(s); }, nothingDone);
    if (HasFailure()) return;
    EXPECT_GT(failures, 0) << "nothing to fail: the case tests nothing";
    EXPECT_TRUE(Read(s) == c.after);
    EXPECT_EQ(c.call(s), c.done);
    EXPECT_EQ(MapExists(s), c.mapAfter);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedAllocation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
