// Each piece of work is measured twice in one run: through our code ("ours")
// and with the raw libraries alone ("baseline"). scripts/bench.sh pairs them
// by name and prints the ratio of their CPU times (the machine may be shared,
// which makes wall-clock times noisy).
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

template <class Ours, class Baseline>
void registerPair(const std::string& work, Ours&& ours, Baseline&& baseline)
{
    benchmark::RegisterBenchmark((work + "/ours").c_str(), std::forward<Ours>(ours))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((work + "/baseline").c_str(), std::forward<Baseline>(baseline))
        ->Unit(benchmark::kMillisecond);
}

// main() of a benchmark program whose pairs registerBenchmarks() adds.
#define VEXILCSP_BENCH_MAIN(registerBenchmarks)                \
    int main(int argc, char** argv)                            \
    {                                                          \
        benchmark::Initialize(&argc, argv);                    \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) \
            return 1;                                          \
        registerBenchmarks();                                  \
        benchmark::RunSpecifiedBenchmarks();                   \
        benchmark::Shutdown();                                 \
        return 0;                                              \
    }
