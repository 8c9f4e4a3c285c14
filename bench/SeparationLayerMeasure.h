#pragma once

// What the separation network's layer benchmarks share: the single-thread
// SGEMM peak of the product entry point, measured in the same run, and the
// timing of one layer call split into its products and everything else.
//
// Counters of measureLayer:
//   layer_GFLOPs    2 x the useful multiply-adds by the shapes over the call time
//   gemm_GFLOPs     what sgemm() did over the time spent inside it
//   peak_GFLOPs     sgemm() at 1536^3 in the same run, same variant
//   layer_pct_peak, gemm_pct_peak   the two rates as shares of the peak
//   elementwise_pct share of the call outside sgemm(): patches, bias, GELU,
//                   norms, softmax, overlap-add, allocation

#include "separation/network/gemm.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <vector>

namespace kestrolin::bench
{

/** Uniform values in [-scale, scale]. */
inline void fillUniform (float* data, int64_t size, unsigned seed, float scale)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-scale, scale);

    for (int64_t i = 0; i < size; ++i)
        data[i] = uniform (generator);
}

/** The best of eight 1536^3 products through sgemm() with the active
    variant, in GFLOP/s; measured once per variant and run. */
inline double sgemmPeakGflops()
{
    static std::map<demucscpp::gemm_variant, double> peaks;
    const auto variant = demucscpp::active_gemm_variant();

    if (const auto known = peaks.find (variant); known != peaks.end())
        return known->second;

    constexpr int64_t n = 1536;
    std::vector<float> a ((size_t) (n * n)), b (a.size()), c (a.size());
    fillUniform (a.data(), n * n, 91, 1.0f);
    fillUniform (b.data(), n * n, 92, 1.0f);
    double best = 0.0;

    for (int run = 0; run < 8; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        demucscpp::sgemm (false, false, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::max (best, 2.0 * n * n * n / elapsed.count() * 1e-9);
    }

    return peaks[variant] = best;
}

/** Times call() once per iteration, after prepare() outside the timing, and
    sets the counters above; flops are the useful ones of one call. One call
    runs first, untimed, so that a heap that keeps freed pages serves the
    timed calls from memory already mapped. */
template <typename Call, typename Prepare>
void measureLayer (benchmark::State& state, double flops, Call&& call, Prepare&& prepare)
{
    const auto peak = sgemmPeakGflops();
    prepare();
    call();

    auto& counters = demucscpp::thread_gemm_counters();
    counters = demucscpp::gemm_counters();
    counters.enabled = true;
    double seconds = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        call();
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    const auto gemm = counters;
    counters = demucscpp::gemm_counters();
    const auto layer = flops * (double) state.iterations() / seconds * 1e-9;
    const auto product = gemm.seconds > 0.0 ? gemm.flops / gemm.seconds * 1e-9 : 0.0;

    state.counters["layer_GFLOPs"] = layer;
    state.counters["gemm_GFLOPs"] = product;
    state.counters["peak_GFLOPs"] = peak;
    state.counters["layer_pct_peak"] = 100.0 * layer / peak;
    state.counters["gemm_pct_peak"] = 100.0 * product / peak;
    state.counters["elementwise_pct"] = 100.0 * (seconds - gemm.seconds) / seconds;
    state.SetLabel (demucscpp::gemm_variant_name (demucscpp::active_gemm_variant()));
}

template <typename Call>
void measureLayer (benchmark::State& state, double flops, Call&& call)
{
    measureLayer (state, flops, std::forward<Call> (call), [] {});
}

} // namespace kestrolin::bench
