// Single-thread SGEMM through the separation network's product entry point
// at 1536 x 1536 x 1536, once per variant this CPU runs: the peak the
// network's layers are measured against. The "GFLOP" rate counts 2·m·n·k
// per call.

#include "separation/network/gemm.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

constexpr int64_t size = 1536;

std::vector<float> randomMatrix (unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> values ((size_t) (size * size));

    for (auto& v : values)
        v = uniform (generator);

    return values;
}

void sgemmPeak (benchmark::State& state, demucscpp::gemm_variant variant)
{
    if (variant == demucscpp::gemm_variant::avx2_fma && ! demucscpp::cpu_supports_avx2_fma())
    {
        state.SkipWithError ("this CPU lacks AVX2 or FMA");
        return;
    }

    const auto previous = demucscpp::active_gemm_variant();
    demucscpp::force_gemm_variant (variant);

    const auto a = randomMatrix (1), b = randomMatrix (2);
    std::vector<float> c ((size_t) (size * size));

    for (auto _ : state)
    {
        demucscpp::sgemm (false, false, size, size, size, 1.0f, a.data(), size, b.data(), size, 0.0f, c.data(), size);
        benchmark::DoNotOptimize (c.data());
        benchmark::ClobberMemory();
    }

    state.counters["GFLOP"] = benchmark::Counter (2.0 * size * size * size * 1e-9,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    demucscpp::force_gemm_variant (previous);
}

} // namespace

BENCHMARK_CAPTURE (sgemmPeak, baseline, demucscpp::gemm_variant::baseline)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (sgemmPeak, avx2_fma, demucscpp::gemm_variant::avx2_fma)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
