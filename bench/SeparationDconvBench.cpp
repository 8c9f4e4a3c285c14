// The residual DConv branch of frequency encoder 0 (slot 0) at the full
// model's shape, (512 rows, 48 channels, 336 frames), once per product
// variant this CPU runs, beside the single-thread SGEMM peak of the same
// entry point at 1536^3.
//
// Counters: "layer_GFLOPs" counts twice the useful multiply-adds of the
// four convolutions (two squeezes of 3 taps C -> C/8, two widens C/8 -> 2C)
// over the layer's wall time; "gemm_GFLOPs" the product flops over the time
// spent inside sgemm(); "gemm_share" and "elementwise_share" split the
// layer's time between the products and everything else (patch building,
// norms, GELU, gating, copies). These 6- to 96-wide products are far from
// the peak by their shape.

#include "separation/network/dconv.h"
#include "separation/network/gemm.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <memory>
#include <random>
#include <vector>

namespace
{

using namespace demucscpp;

void fill (float* data, int64_t size, std::mt19937& generator, float scale)
{
    std::uniform_real_distribution<float> uniform (-scale, scale);

    for (int64_t i = 0; i < size; ++i)
        data[i] = uniform (generator);
}

/** The container with random residual-branch weights; the rest of it is
    left as allocated, since the branch reads nothing else. */
const demucs_model& benchModel()
{
    static const auto model = []
    {
        auto m = std::make_unique<demucs_model>();
        std::mt19937 generator (5);
        m->for_each_tensor ([&] (float* data, int64_t size) { fill (data, size, generator, 0.1f); });
        return m;
    }();
    return *model;
}

bool useVariant (benchmark::State& state, gemm_variant variant)
{
    if (variant == gemm_variant::avx2_fma && ! cpu_supports_avx2_fma())
    {
        state.SkipWithError ("this CPU lacks AVX2 or FMA");
        return false;
    }

    force_gemm_variant (variant);
    return true;
}

void freqDconvSlot0 (benchmark::State& state, gemm_variant variant)
{
    const auto previous = active_gemm_variant();

    if (! useVariant (state, variant))
        return;

    constexpr int64_t rows = 512, channels = 48, frames = 336, hidden = channels / 8;
    const auto& model = benchModel();
    std::mt19937 generator (6);
    tensor3 input (rows, channels, frames);
    fill (input.data(), input.size(), generator, 1.0f);

    auto& counters = thread_gemm_counters();
    counters = gemm_counters {};
    counters.enabled = true;
    double layerSeconds = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        tensor3 x = input;
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        apply_dconv (model, x, 0, 0, 0, frames);
        layerSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        benchmark::DoNotOptimize (x.data());
    }

    const auto iterations = (double) state.iterations();
    const double layerFlops = 2.0 * 2.0 * (double) (rows * frames) * (double) (3 * hidden * channels + 2 * channels * hidden);
    state.counters["layer_GFLOPs"] = layerFlops * iterations / layerSeconds * 1e-9;
    state.counters["gemm_GFLOPs"] = counters.seconds > 0.0 ? counters.flops / counters.seconds * 1e-9 : 0.0;
    state.counters["gemm_share"] = counters.seconds / layerSeconds;
    state.counters["elementwise_share"] = 1.0 - counters.seconds / layerSeconds;
    state.counters["gemm_calls"] = (double) counters.calls / iterations;
    counters = gemm_counters {};
    force_gemm_variant (previous);
}

void sgemmPeak (benchmark::State& state, gemm_variant variant)
{
    const auto previous = active_gemm_variant();

    if (! useVariant (state, variant))
        return;

    constexpr int64_t size = 1536;
    std::mt19937 generator (7);
    std::vector<float> a ((size_t) (size * size)), b (a.size()), c (a.size());
    fill (a.data(), size * size, generator, 1.0f);
    fill (b.data(), size * size, generator, 1.0f);

    for (auto _ : state)
    {
        sgemm (false, false, size, size, size, 1.0f, a.data(), size, b.data(), size, 0.0f, c.data(), size);
        benchmark::DoNotOptimize (c.data());
        benchmark::ClobberMemory();
    }

    state.counters["GFLOPs"] = benchmark::Counter (2.0 * size * size * size * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    force_gemm_variant (previous);
}

} // namespace

BENCHMARK_CAPTURE (sgemmPeak, baseline, gemm_variant::baseline)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (sgemmPeak, avx2_fma, gemm_variant::avx2_fma)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (freqDconvSlot0, baseline, gemm_variant::baseline)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (freqDconvSlot0, avx2_fma, gemm_variant::avx2_fma)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
