// The JSON layer's parse against nlohmann/json's parse of the same text, for
// a hub command, a volume report and a larger document of every kind of value.
#include <nlohmann/json.hpp>
#include <string>

#include "json11.hpp"
#include "ratio_main.h"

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

RTCB_RATIO("BM_Json11Parse<command>", "BM_NlohmannParse<command>");
RTCB_RATIO("BM_Json11Parse<report>", "BM_NlohmannParse<report>");
RTCB_RATIO("BM_Json11Parse<document>", "BM_NlohmannParse<document>");

}  // namespace

RTCB_BENCH_MAIN()
