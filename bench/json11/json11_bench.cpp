// The JSON layer's parse against nlohmann/json's parse of the same text, for
// a hub command, a volume report, a larger document of every kind of value
// and large arrays; then the heap each parse leaves held, against nlohmann's
// and against what json11's own layout would hold for the same tree.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "json11.hpp"
#include "ratio_main.h"

// Every allocation of the program is counted by the size malloc gives it, so
// the figures include malloc's own rounding. Benchmarks run on one thread:
// plain loads and stores keep the count cheap and free of locked operations.
namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void count_alloc(void* p) {
    const long long live =
        g_live.load(std::memory_order_relaxed) + static_cast<long long>(malloc_usable_size(p));
    g_live.store(live, std::memory_order_relaxed);
    if (live > g_peak.load(std::memory_order_relaxed))
        g_peak.store(live, std::memory_order_relaxed);
}

void count_free(void* p) {
    g_live.store(
        g_live.load(std::memory_order_relaxed) - static_cast<long long>(malloc_usable_size(p)),
        std::memory_order_relaxed);
}

void* counted_new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    count_alloc(p);
    return p;
}

void counted_delete(void* p) noexcept {
    if (!p) return;
    count_free(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace {

const std::string& command() {
    static const std::string t = R"({"type": 1, "id": "castvane-preview-7"})";
    return t;
}

const std::string& report() {
    static const std::string t = [] {
        std::string s = "[";
        for (int i = 0; i < 200; i++) {
            if (i) s += ", ";
            s += R"({"uid": ")" + std::to_string(100000 + i * 7919) + R"(", "vol": )" +
                 std::to_string(i % 256) + "}";
        }
        return s + "]";
    }();
    return t;
}

// Texts with escapes and UTF-8, fractions and exponents, nesting.
const std::string& document() {
    static const std::string t = [] {
        std::string s = "{";
        for (int i = 0; i < 100; i++) {
            if (i) s += ", ";
            s += "\"key-" + std::to_string(i) + "\": {\"name\": \"caf\xc3\xa9 \\\"" +
                 std::to_string(i) + "\\\"\\n\\u00e9\", \"ratio\": " + std::to_string(i) +
                 ".125e-3, \"list\": [true, false, null, -" + std::to_string(i * 31) +
                 ", 12345678901, [[]]]}";
        }
        return s + "}";
    }();
    return t;
}

// An array of `item` grown to at least `bytes` of text.
std::string array_of(const char* item, size_t bytes) {
    std::string s = "[";
    while (s.size() < bytes) {
        if (s.size() > 1) s += ", ";
        s += item;
    }
    return s + "]";
}

const std::string& ints() {
    static const std::string t = [] {
        std::string s = "[";
        for (int i = 0; i < 10000; i++) {
            if (i) s += ", ";
            s += std::to_string(i * 7919 % 2000000 - 1000000);
        }
        return s + "]";
    }();
    return t;
}

const std::string& objects() {
    static const std::string t = [] {
        std::string s = "[";
        for (int i = 0; i < 10000; i++) {
            if (i) s += ", ";
            s += R"({"type": 1, "id": "peer)" + std::to_string(i) + "\"}";
        }
        return s + "]";
    }();
    return t;
}

const std::string& doubles() {
    static const std::string t = array_of("1.5", 1 << 20);
    return t;
}

const std::string& ones() {
    static const std::string t = array_of("1", 16 << 20);
    return t;
}

template <const std::string& (*Text)()>
void BM_Json11Parse(benchmark::State& state) {
    const std::string& text = Text();
    std::string err;
    if (json11::Json::parse(text, err).is_null()) state.SkipWithError("does not parse");
    for (auto _ : state) {
        json11::Json v = json11::Json::parse(text, err);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <const std::string& (*Text)()>
void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = Text();
    if (nlohmann::json::parse(text, nullptr, false).is_discarded())
        state.SkipWithError("does not parse");
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_TEMPLATE(BM_Json11Parse, command);
BENCHMARK_TEMPLATE(BM_NlohmannParse, command);
BENCHMARK_TEMPLATE(BM_Json11Parse, report);
BENCHMARK_TEMPLATE(BM_NlohmannParse, report);
BENCHMARK_TEMPLATE(BM_Json11Parse, document);
BENCHMARK_TEMPLATE(BM_NlohmannParse, document);
BENCHMARK_TEMPLATE(BM_Json11Parse, ints);
BENCHMARK_TEMPLATE(BM_NlohmannParse, ints);
BENCHMARK_TEMPLATE(BM_Json11Parse, objects);
BENCHMARK_TEMPLATE(BM_NlohmannParse, objects);
BENCHMARK_TEMPLATE(BM_Json11Parse, doubles);
BENCHMARK_TEMPLATE(BM_NlohmannParse, doubles);

RTCB_RATIO("BM_Json11Parse<command>", "BM_NlohmannParse<command>");
RTCB_RATIO("BM_Json11Parse<report>", "BM_NlohmannParse<report>");
RTCB_RATIO("BM_Json11Parse<document>", "BM_NlohmannParse<document>");
RTCB_RATIO("BM_Json11Parse<ints>", "BM_NlohmannParse<ints>");
RTCB_RATIO("BM_Json11Parse<objects>", "BM_NlohmannParse<objects>");
RTCB_RATIO("BM_Json11Parse<doubles>", "BM_NlohmannParse<doubles>");

// What malloc hands out for a request of n bytes: glibc on 64 bits, a 16-byte
// granule with 8 bytes of header, 24 at least.
long long malloc_size(long long n) {
    const long long chunk = (n + 8 + 15) / 16 * 16;
    return chunk < 32 ? 24 : chunk - 8;
}

long long string_heap(const std::string& s) {
    // Past the 15 bytes held inline, the buffer is on the heap.
    return s.capacity() > 15 ? malloc_size(static_cast<long long>(s.capacity()) + 1) : 0;
}

// The heap json11's own layout holds for a tree: each value but null, true
// and false (shared) one make_shared block of control block (16 bytes), vptr
// (8) and payload (int, double or bool padded to 8; string 32, vector 24,
// map 48); a Json handle is one shared_ptr of 16 bytes in a vector or a map
// node (node header 32 and key 32 besides). Vectors grow as push_back grows
// them, so their capacities are this tree's.
long long json11_layout_heap(const json11::Json& v) {
    constexpr long long block = 16 + 8;
    switch (v.type()) {
        case json11::Json::NUL:
        case json11::Json::BOOL:
            return 0;
        case json11::Json::NUMBER:
            return malloc_size(block + 8);
        case json11::Json::STRING:
            return malloc_size(block + 32) + string_heap(v.string_value());
        case json11::Json::ARRAY: {
            const auto& items = v.array_items();
            long long n = malloc_size(block + 24);
            if (items.capacity()) n += malloc_size(static_cast<long long>(items.capacity()) * 16);
            for (const auto& item : items) n += json11_layout_heap(item);
            return n;
        }
        case json11::Json::OBJECT: {
            long long n = malloc_size(block + 48);
            for (const auto& kv : v.object_items())
                n += malloc_size(32 + 32 + 16) + string_heap(kv.first) +
                     json11_layout_heap(kv.second);
            return n;
        }
    }
    return 0;
}

long long count_values(const json11::Json& v) {
    long long n = 1;
    for (const auto& item : v.array_items()) n += count_values(item);
    for (const auto& kv : v.object_items()) n += count_values(kv.second);
    return n;
}

struct Held {
    long long held;  // after the parse, the value alive
    long long peak;  // during the parse, above what was held before it
};

template <typename Parse>
Held measure(Parse parse) {
    const long long before = g_live.load();
    g_peak.store(before);
    auto v = parse();
    const Held h{g_live.load() - before, g_peak.load() - before};
    benchmark::DoNotOptimize(v);
    return h;
}

void print_memory() {
    struct Text {
        const char* name;
        const std::string& (*text)();
    };
    const Text texts[] = {{"command", command},   {"report", report},   {"document", document},
                          {"ints", ints},         {"objects", objects}, {"doubles", doubles},
                          {"ones (16 MiB)", ones}};
    std::printf(
        "\nheap held by the parsed value, bytes per value (values counted in the tree;\n"
        "json11 layout: computed for the same tree):\n");
    std::printf("  %-14s %9s %10s %10s %10s %8s %8s\n", "text", "values", "json11", "nlohmann",
                "j11layout", "/nlohm", "/layout");
    for (const Text& t : texts) {
        const std::string& text = t.text();
        std::string err;
        const json11::Json tree = json11::Json::parse(text, err);
        const long long values = count_values(tree);
        const double layout = static_cast<double>(json11_layout_heap(tree));
        const Held ours = measure([&] { return json11::Json::parse(text, err); });
        const Held theirs = measure([&] { return nlohmann::json::parse(text, nullptr, false); });
        const auto per = [&](double bytes) { return bytes / static_cast<double>(values); };
        std::printf("  %-14s %9lld %10.2f %10.2f %10.2f %8.3f %8.3f\n", t.name, values,
                    per(static_cast<double>(ours.held)), per(static_cast<double>(theirs.held)),
                    per(layout), static_cast<double>(ours.held) / static_cast<double>(theirs.held),
                    static_cast<double>(ours.held) / layout);
        if (t.text == ones)
            std::printf(
                "  %-14s peak heap during the parse: json11 %.1f MB, nlohmann %.1f MB "
                "(text %.1f MB apart)\n",
                "", static_cast<double>(ours.peak) / 1e6, static_cast<double>(theirs.peak) / 1e6,
                static_cast<double>(text.size()) / 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int status = ::rtcb_bench::main(argc, argv);
    print_memory();
    return status;
}
