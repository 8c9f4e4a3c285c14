// The residual DConv branch of frequency encoder 0 (slot 0) at the full
// model's shape, (512 rows, 48 channels, 336 frames), and of time encoder 0
// (one row, 48 channels, 85995 samples), once per product variant this CPU
// runs, beside the single-thread SGEMM peak of the same entry point at
// 1536^3.
//
// Counters as SeparationLayerMeasure.h says; the layer's flops are twice the
// useful multiply-adds of its four convolutions (two squeezes of 3 taps
// C -> C/8, two widens C/8 -> 2C). These 6- to 96-wide products are far
// from the peak by their shape.

#include "SeparationLayerMeasure.h"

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
using namespace kestrolin::bench;

/** The container with random residual-branch weights; the rest of it is
    left as allocated, since the branch reads nothing else. */
const demucs_model& benchModel()
{
    static const auto model = []
    {
        auto m = std::make_unique<demucs_model>();
        unsigned seed = 5;
        m->for_each_tensor ([&] (float* data, int64_t size) { fillUniform (data, size, seed++, 0.1f); });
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

void dconvSlot0 (benchmark::State& state, gemm_variant variant, int branch, int64_t rows, int64_t length)
{
    const auto previous = active_gemm_variant();

    if (! useVariant (state, variant))
        return;

    constexpr int64_t channels = 48, hidden = channels / 8;
    const auto& model = benchModel();
    tensor3 input (rows, channels, length);
    fillUniform (input.data(), input.size(), 6, 1.0f);

    const double layerFlops = 2.0 * 2.0 * (double) (rows * length) * (double) (3 * hidden * channels + 2 * channels * hidden);
    tensor3 x;
    measureLayer (state, layerFlops, [&] { apply_dconv (model, x, branch, 0, 0, length); }, [&] { x = input; });
    force_gemm_variant (previous);
}

void freqDconvSlot0 (benchmark::State& state, gemm_variant variant)
{
    dconvSlot0 (state, variant, 0, 512, 336);
}

void timeDconvSlot0 (benchmark::State& state, gemm_variant variant)
{
    dconvSlot0 (state, variant, 1, 1, 85995);
}

} // namespace

BENCHMARK_CAPTURE (freqDconvSlot0, baseline, gemm_variant::baseline)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (freqDconvSlot0, avx2_fma, gemm_variant::avx2_fma)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (timeDconvSlot0, baseline, gemm_variant::baseline)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (timeDconvSlot0, avx2_fma, gemm_variant::avx2_fma)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
