// The cross-domain transformer's layers and the channel samplers at one
// segment's shapes (2688 frequency tokens, 1344 time tokens, width 512,
// feed-forward 2048), single-threaded with the CPU's best product variant.
//
// Counters: layer_GFLOPs counts 2 x the useful multiply-adds by the shapes
// over the whole call; gemm_GFLOPs the same over the time spent inside
// sgemm only; peak_GFLOPs is sgemm at 1536^3 measured in the same run;
// elementwise_pct is the share of the call outside sgemm (norms, softmax,
// GELU, bias and residual passes, copies). The gemm_* cases time the
// layer's product shapes alone: projections, per-head scores and values,
// feed-forward.

#include "SeparationLayerMeasure.h"

#include "separation/network/gemm.h"
#include "separation/network/transformer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

using namespace demucscpp;
using namespace kestrolin::bench;

namespace
{

constexpr int64_t width = 512, ff = 2048, heads = 8;
constexpr int64_t freqTokens = 8 * 336, timeTokens = 1344;

tensor1 vector1 (int64_t size, unsigned seed, float scale)
{
    tensor1 v (size);
    fillUniform (v.data(), size, seed, scale);
    return v;
}

Eigen::MatrixXf matrix (int64_t rows, int64_t cols, unsigned seed, float scale)
{
    Eigen::MatrixXf m (rows, cols);
    fillUniform (m.data(), m.size(), seed, scale);
    return m;
}

tensor3 tensor (int64_t d0, int64_t d1, int64_t d2, unsigned seed)
{
    tensor3 t (d0, d1, d2);
    fillUniform (t.data(), t.size(), seed, 1.0f);
    return t;
}

/** One layer's weights, seeded, scaled like a trained layer's. */
struct Layer
{
    Layer()
        : norm1Weight (vector1 (width, 1, 1.0f)), norm1Bias (vector1 (width, 2, 0.1f)),
          kvNormWeight (vector1 (width, 3, 1.0f)), kvNormBias (vector1 (width, 4, 0.1f)),
          inProjWeight (matrix (3 * width, width, 5, 0.05f)), inProjBias (matrix (3 * width, 1, 6, 0.1f)),
          outProjWeight (matrix (width, width, 7, 0.05f)), outProjBias (matrix (width, 1, 8, 0.1f)),
          gamma1 (matrix (width, 1, 9, 0.1f)), norm2Weight (vector1 (width, 10, 1.0f)), norm2Bias (vector1 (width, 11, 0.1f)),
          linear1Weight (matrix (ff, width, 12, 0.05f)), linear1Bias (matrix (ff, 1, 13, 0.1f)),
          linear2Weight (matrix (width, ff, 14, 0.02f)), linear2Bias (matrix (width, 1, 15, 0.1f)),
          gamma2 (matrix (width, 1, 16, 0.1f)), normOutWeight (vector1 (width, 17, 1.0f)), normOutBias (vector1 (width, 18, 0.1f))
    {
    }

    void apply (tensor3& x, const tensor3& kv, bool self) const
    {
        apply_transformer_layer (x, kv, norm1Weight, norm1Bias, kvNormWeight, kvNormBias, inProjWeight, inProjBias,
                                 outProjWeight, outProjBias, gamma1, norm2Weight, norm2Bias, linear1Weight, linear1Bias,
                                 linear2Weight, linear2Bias, gamma2, normOutWeight, normOutBias, (int) heads, 1e-5f, self);
    }

    tensor1 norm1Weight, norm1Bias, kvNormWeight, kvNormBias;
    Eigen::MatrixXf inProjWeight;
    Eigen::VectorXf inProjBias;
    Eigen::MatrixXf outProjWeight;
    Eigen::VectorXf outProjBias, gamma1;
    tensor1 norm2Weight, norm2Bias;
    Eigen::MatrixXf linear1Weight;
    Eigen::VectorXf linear1Bias;
    Eigen::MatrixXf linear2Weight;
    Eigen::VectorXf linear2Bias, gamma2;
    tensor1 normOutWeight, normOutBias;
};

/** 2 x the multiply-adds of one layer: projections, scores, values,
    out-projection, feed-forward. */
double layerFlops (int64_t queries, int64_t keys)
{
    return 2.0 * (double) (queries * width * width + 2 * keys * width * width + 2 * queries * keys * width
                           + queries * width * width + 2 * queries * width * ff);
}

void layerCase (benchmark::State& state, int64_t queries, int64_t keys, bool self)
{
    static const Layer layer;
    auto x = tensor (1, queries, width, 21);
    const auto kv = self ? tensor3() : tensor (1, keys, width, 22);

    // The layer ends in a normalisation, so repeating it in place keeps x
    // in the range a real sequence has.
    measureLayer (state, layerFlops (queries, keys), [&] { layer.apply (x, self ? x : kv, self); });
}

void samplerCase (benchmark::State& state, int64_t in, int64_t out, int64_t length)
{
    const auto x = tensor (1, in, length, 31);
    const auto weight = tensor (out, in, 1, 32);
    const auto bias = vector1 (out, 33, 0.1f);

    measureLayer (state, 2.0 * (double) (in * out * length), [&]
    {
        auto y = in < out ? apply_channel_upsampler (x, weight, bias) : apply_channel_downsampler (x, weight, bias);
        benchmark::DoNotOptimize (y.data());
    });
}

/** One product shape of the layer alone: C (m x n) = op (A) op (B). */
void gemmCase (benchmark::State& state, bool transA, bool transB, int64_t m, int64_t n, int64_t k)
{
    std::vector<float> a ((size_t) (m * k)), b ((size_t) (k * n)), c ((size_t) (m * n));
    fillUniform (a.data(), m * k, 41, 1.0f);
    fillUniform (b.data(), k * n, 42, 1.0f);

    measureLayer (state, 2.0 * (double) (m * n * k), [&]
    {
        sgemm (transA, transB, m, n, k, 1.0f, a.data(), transA ? k : m, b.data(), transB ? n : k, 0.0f, c.data(), m);
        benchmark::DoNotOptimize (c.data());
    });
}

} // namespace

BENCHMARK_CAPTURE (layerCase, freq_self, freqTokens, freqTokens, true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (layerCase, time_self, timeTokens, timeTokens, true)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (layerCase, freq_cross, freqTokens, timeTokens, false)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (layerCase, time_cross, timeTokens, freqTokens, false)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE (samplerCase, freq_upsampler, 384, 512, freqTokens)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (samplerCase, time_upsampler, 384, 512, timeTokens)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (samplerCase, freq_downsampler, 512, 384, freqTokens)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (samplerCase, time_downsampler, 512, 384, timeTokens)->Unit (benchmark::kMillisecond)->UseRealTime();

// The frequency self layer's products: Q, K, V in one; the scores of one
// head (keys x queries, so each query's keys are contiguous); its values,
// written transposed (V_h^T P); the feed-forward.
BENCHMARK_CAPTURE (gemmCase, freq_self_qkv, false, true, freqTokens, 3 * width, width)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (gemmCase, freq_self_scores, false, true, freqTokens, freqTokens, width / heads)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (gemmCase, freq_self_values, true, false, width / heads, freqTokens, freqTokens)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (gemmCase, freq_linear1, false, true, freqTokens, ff, width)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (gemmCase, freq_linear2, false, true, freqTokens, width, ff)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
