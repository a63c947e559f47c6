// A main for Google Benchmark programs that, after the usual report, prints
// each measured benchmark as a ratio against a baseline measured in the same
// run, taking the fastest of its repetitions. Programs declare their pairs
// with RTCB_RATIO(name, baseline).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rtcb_bench {

inline std::vector<std::pair<std::string, std::string>>& ratio_pairs() {
    static std::vector<std::pair<std::string, std::string>> pairs;
    return pairs;
}

struct RatioRegistrar {
    RatioRegistrar(const char* name, const char* baseline) {
        ratio_pairs().emplace_back(name, baseline);
    }
};

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // With repetitions, the fastest one: noise on a shared machine
            // only ever adds time.
            const double t = r.GetAdjustedRealTime();
            auto [it, fresh] = times.emplace(r.benchmark_name(), t);
            if (!fresh && t < it->second) it->second = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

inline int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nratios (measured / baseline, same run):\n");
    for (const auto& [name, base] : ratio_pairs()) {
        auto n = reporter.times.find(name), b = reporter.times.find(base);
        if (n == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
        std::printf("  %-48s vs %-40s %6.3f\n", name.c_str(), base.c_str(),
                    n->second / b->second);
    }
    return 0;
}

}  // namespace rtcb_bench

#define RTCB_RATIO_CAT2(a, b) a##b
#define RTCB_RATIO_CAT(a, b) RTCB_RATIO_CAT2(a, b)
#define RTCB_RATIO(name, baseline)                                                  \
    static ::rtcb_bench::RatioRegistrar RTCB_RATIO_CAT(rtcb_ratio_, __LINE__)(name, \
                                                                            baseline)
#define RTCB_BENCH_MAIN() \
    int main(int argc, char** argv) { return ::rtcb_bench::main(argc, argv); }
