// keyshelf's exported get and set against a bare std::unordered_map holding
// the same contents.
#include <string>
#include <unordered_map>
#include <vector>

#include "api-keyshelf.h"
#include "ratio_main.h"

namespace {

// Number of distinct keys the loops cycle through; `i++ % kKeys` wraps, so iteration 1024 reuses
// key 0 and every key is touched equally often.
constexpr int kKeys = 1024;

// Built once, on the first call, as a function-local static, so the strings and their addresses
// stay fixed for the whole run. The stored values point at these elements. The texts run from
// "source-key-0" to "source-key-1023".
const std::vector<std::string>& keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kKeys; i++) v.push_back("source-key-" + std::to_string(i));
        return v;
    }();
    return k;
}

// The store is filled before timing starts, so every timed get looks up a key that was set. Each
// lookup passes a C string, as a caller of the exported functions would.
void BM_KeyshelfGet(benchmark::State& state) {
    api_create_map("bench");
    for (const auto& k : keys()) api_set_map_value("bench", k.c_str(), (void*)&k);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(api_get_map_value("bench", keys()[i++ % kKeys].c_str()));
    }
}
BENCHMARK(BM_KeyshelfGet);

// Baseline with the same shape: a name maps to a map of key to pointer, filled with the same 1024
// pairs.
void BM_BareMapGet(benchmark::State& state) {
    std::unordered_map<std::string, std::unordered_map<std::string, void*>> maps;
    auto& m = maps["bench"];
    for (const auto& k : keys()) m[k] = (void*)&k;
    size_t i = 0;
    for (auto _ : state) {
        // Same work as the store: a name and a key copied into strings, two lookups.
        const char* key = keys()[i++ % kKeys].c_str();
        auto it = maps.find(std::string("bench"));
        void* v = nullptr;
        if (it != maps.end()) {
            auto kv = it->second.find(std::string(key));
            if (kv != it->second.end()) v = kv->second;
        }
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_BareMapGet);

// After the first 1024 iterations every key is already present, so most timed sets replace a value
// rather than add one.
void BM_KeyshelfSet(benchmark::State& state) {
    api_create_map("bench");
    size_t i = 0;
    for (auto _ : state) {
        const auto& k = keys()[i++ % kKeys];
        api_set_map_value("bench", k.c_str(), (void*)&k);
    }
}
BENCHMARK(BM_KeyshelfSet);

void BM_BareMapSet(benchmark::State& state) {
    std::unordered_map<std::string, std::unordered_map<std::string, void*>> maps;
    maps["bench"];
    size_t i = 0;
    for (auto _ : state) {
        const auto& k = keys()[i++ % kKeys];
        auto it = maps.find(std::string("bench"));
        if (it != maps.end()) it->second.insert_or_assign(std::string(k.c_str()), (void*)&k);
        // The set returns nothing for DoNotOptimize to hold, so ClobberMemory forces the map
        // writes to count as observable.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareMapSet);

RTCB_RATIO("BM_KeyshelfGet", "BM_BareMapGet");
RTCB_RATIO("BM_KeyshelfSet", "BM_BareMapSet");

}  // namespace

RTCB_BENCH_MAIN()
