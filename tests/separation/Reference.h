#pragma once

// Double-precision references of the separation network's building blocks,
// written straight from their definitions (no patch matrices, no GEMM), for
// checking the single-precision layers.

#include "separation/network/conv.h"
#include "separation/network/tensors.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace torvex::test
{

using dtensor1 = Eigen::Tensor<double, 1>;
using dtensor3 = Eigen::Tensor<double, 3>;
using dtensor4 = Eigen::Tensor<double, 4>;

/** A float tensor of the given sizes, uniform in [-scale, scale]. */
template <int Rank>
Eigen::Tensor<float, Rank> randomTensor (const std::array<Eigen::Index, Rank>& sizes, unsigned seed, float scale = 1.0f)
{
    Eigen::Tensor<float, Rank> t (sizes);
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-scale, scale);

    for (Eigen::Index i = 0; i < t.size(); ++i)
        t.data()[i] = uniform (generator);

    return t;
}

template <int Rank>
Eigen::Tensor<double, Rank> toDouble (const Eigen::Tensor<float, Rank>& t)
{
    return t.template cast<double>();
}

/** max |a - b| / max |b| over same-shaped tensors; infinity when the sizes
    differ. */
template <int Rank>
double relativeError (const Eigen::Tensor<float, Rank>& actual, const Eigen::Tensor<double, Rank>& reference)
{
    if (actual.dimensions() != reference.dimensions())
        return INFINITY;

    double worst = 0.0, scale = 0.0;

    for (Eigen::Index i = 0; i < reference.size(); ++i)
    {
        worst = std::max (worst, std::abs ((double) actual.data()[i] - reference.data()[i]));
        scale = std::max (scale, std::abs (reference.data()[i]));
    }

    return scale > 0.0 ? worst / scale : worst;
}

inline double geluReference (double x) { return 0.5 * x * (1.0 + std::erf (x / std::sqrt (2.0))); }

/** Y(o, oh, ow) = bias[o] + sum of weight[o][c][kh][kw] X(c, oh sH - pH + kh dH, ow sW - pW + kw dW). */
inline dtensor3 conv2dReference (const demucscpp::conv_shape& s, const dtensor3& x, const dtensor4& w, const dtensor1& bias)
{
    const auto H = x.dimension (1), W = x.dimension (2);
    const auto outH = demucscpp::conv_output_size (H, s.kernel_h, s.stride_h, s.pad_h, s.dilation_h);
    const auto outW = demucscpp::conv_output_size (W, s.kernel_w, s.stride_w, s.pad_w, s.dilation_w);
    dtensor3 y (s.out_channels, outH, outW);

    for (Eigen::Index o = 0; o < s.out_channels; ++o)
        for (Eigen::Index oh = 0; oh < outH; ++oh)
            for (Eigen::Index ow = 0; ow < outW; ++ow)
            {
                double sum = bias (o);

                for (Eigen::Index c = 0; c < s.in_channels; ++c)
                    for (Eigen::Index kh = 0; kh < s.kernel_h; ++kh)
                        for (Eigen::Index kw = 0; kw < s.kernel_w; ++kw)
                        {
                            const auto ih = oh * s.stride_h - s.pad_h + kh * s.dilation_h;
                            const auto iw = ow * s.stride_w - s.pad_w + kw * s.dilation_w;

                            if (ih >= 0 && ih < H && iw >= 0 && iw < W)
                                sum += w (o, c, kh, kw) * x (c, ih, iw);
                        }

                y (o, oh, ow) = s.gelu ? geluReference (sum) : sum;
            }

    return y;
}

/** Y(o, h, w) = bias[o] + sum over c and taps t with h - t = k sH, 0 <= k < H, of weight[c][o][t][0] X(c, k, w). */
inline dtensor3 conv2dTrReference (const demucscpp::conv_shape& s, const dtensor3& x, const dtensor4& w, const dtensor1& bias)
{
    const auto H = x.dimension (1), W = x.dimension (2);
    const auto outH = (H - 1) * s.stride_h + s.kernel_h;
    dtensor3 y (s.out_channels, outH, W);

    for (Eigen::Index o = 0; o < s.out_channels; ++o)
        for (Eigen::Index h = 0; h < outH; ++h)
            for (Eigen::Index iw = 0; iw < W; ++iw)
            {
                double sum = bias (o);

                for (Eigen::Index c = 0; c < s.in_channels; ++c)
                    for (Eigen::Index t = 0; t < s.kernel_h; ++t)
                        if (const auto k = h - t; k >= 0 && k % s.stride_h == 0 && k / s.stride_h < H)
                            sum += w (c, o, t, 0) * x (c, k / s.stride_h, iw);

                y (o, h, iw) = s.gelu ? geluReference (sum) : sum;
            }

    return y;
}

/** The 1-D entries: x (N, C, L) with a three-index weight, as the 2-D
    forms over (C, L, N). */
inline dtensor3 conv1dReference (const demucscpp::conv_shape& s, const dtensor3& x, const dtensor3& w, const dtensor1& bias,
                                 bool transposed = false)
{
    const Eigen::array<Eigen::Index, 3> rowsLast { 1, 2, 0 }, rowsFirst { 2, 0, 1 };
    const dtensor3 xr = x.shuffle (rowsLast);
    const Eigen::array<Eigen::Index, 4> withW { w.dimension (0), w.dimension (1), w.dimension (2), 1 };
    const dtensor4 w4 = w.reshape (withW);
    auto flat = s;
    flat.kernel_w = 1;
    flat.stride_w = 1;
    flat.pad_w = 0;
    flat.dilation_w = 1;
    const dtensor3 y = transposed ? conv2dTrReference (flat, xr, w4, bias) : conv2dReference (flat, xr, w4, bias);
    return y.shuffle (rowsFirst);
}

/** One group per row of dimension 0 (all channels and positions), unbiased
    variance, then per-channel weight and bias; GELU when asked. */
inline dtensor3 groupNormReference (const dtensor3& x, const dtensor1& weight, const dtensor1& bias, double eps, bool gelu = false)
{
    dtensor3 y (x.dimensions());
    const auto n = (double) (x.dimension (1) * x.dimension (2));

    for (Eigen::Index i = 0; i < x.dimension (0); ++i)
    {
        double sum = 0.0, squares = 0.0;

        for (Eigen::Index c = 0; c < x.dimension (1); ++c)
            for (Eigen::Index t = 0; t < x.dimension (2); ++t)
                sum += x (i, c, t);

        const auto mean = sum / n;

        for (Eigen::Index c = 0; c < x.dimension (1); ++c)
            for (Eigen::Index t = 0; t < x.dimension (2); ++t)
                squares += (x (i, c, t) - mean) * (x (i, c, t) - mean);

        const auto sigma = std::sqrt (squares / (n - 1.0) + eps);

        for (Eigen::Index c = 0; c < x.dimension (1); ++c)
            for (Eigen::Index t = 0; t < x.dimension (2); ++t)
            {
                const auto v = (x (i, c, t) - mean) / sigma * weight (c) + bias (c);
                y (i, c, t) = gelu ? geluReference (v) : v;
            }
    }

    return y;
}

/** One group per position (i, j) over the features k of dimension 2. */
inline dtensor3 layerNormReference (const dtensor3& x, const dtensor1& weight, const dtensor1& bias, double eps)
{
    dtensor3 y (x.dimensions());
    const auto n = (double) x.dimension (2);

    for (Eigen::Index i = 0; i < x.dimension (0); ++i)
        for (Eigen::Index j = 0; j < x.dimension (1); ++j)
        {
            double sum = 0.0, squares = 0.0;

            for (Eigen::Index k = 0; k < x.dimension (2); ++k)
                sum += x (i, j, k);

            const auto mean = sum / n;

            for (Eigen::Index k = 0; k < x.dimension (2); ++k)
                squares += (x (i, j, k) - mean) * (x (i, j, k) - mean);

            const auto sigma = std::sqrt (squares / (n - 1.0) + eps);

            for (Eigen::Index k = 0; k < x.dimension (2); ++k)
                y (i, j, k) = (x (i, j, k) - mean) / sigma * weight (k) + bias (k);
        }

    return y;
}

/** The first half of dimension dim times the logistic of the second half. */
inline dtensor3 gluReference (const dtensor3& x, int dim)
{
    auto sizes = x.dimensions();
    const auto half = sizes[(size_t) dim] / 2;
    sizes[(size_t) dim] = half;
    dtensor3 y (sizes);

    for (Eigen::Index i = 0; i < sizes[0]; ++i)
        for (Eigen::Index j = 0; j < sizes[1]; ++j)
            for (Eigen::Index k = 0; k < sizes[2]; ++k)
            {
                std::array<Eigen::Index, 3> gate { i, j, k };
                gate[(size_t) dim] += half;
                y (i, j, k) = x (i, j, k) / (1.0 + std::exp (-x (gate[0], gate[1], gate[2])));
            }

    return y;
}

} // namespace torvex::test
