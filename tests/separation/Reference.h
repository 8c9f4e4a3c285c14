#pragma once

// Double-precision references of the separation network's building blocks,
// written straight from their definitions (no patch matrices, no GEMM), for
// checking the single-precision layers.

#include "separation/network/conv.h"
#include "separation/network/model.h"
#include "separation/network/tensors.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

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

/** Fills the matrix with seeded noise, uniform in [-scale, scale]. */
inline void fillNoise (Eigen::MatrixXf& m, unsigned seed, float scale = 1.0f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-scale, scale);

    for (Eigen::Index i = 0; i < m.size(); ++i)
        m.data()[i] = uniform (generator);
}

/** The reference that `compute` gives for the inputs that `key` names,
    computed once a process: the suites check every GEMM variant and every
    block or tile size against the same seeded inputs, and the references
    take most of their time. */
template <typename Compute>
const auto& memoisedReference (const std::string& key, Compute compute)
{
    using Reference = std::decay_t<decltype (compute())>;
    static std::map<std::string, Reference> references;
    auto found = references.find (key);

    if (found == references.end())
        found = references.emplace (key, compute()).first;

    return found->second;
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

/** The convolution references read and write only what their own thread
    made: the thread sanitizer leaves their loops (billions of checked reads
    a suite) out of its books. They index the tensors' column-major storage
    themselves, since a tensor's call operator would not be inlined into
    them and would be checked again. */
#define KESTROLIN_REFERENCE_LOOP __attribute__ ((no_sanitize ("thread")))

/** Y(o, oh, ow) = bias[o] + sum of weight[o][c][kh][kw] X(c, oh sH - pH + kh dH, ow sW - pW + kw dW). */
KESTROLIN_REFERENCE_LOOP inline dtensor3 conv2dReference (const demucscpp::conv_shape& s, const dtensor3& x, const dtensor4& w, const dtensor1& bias)
{
    const auto H = x.dimension (1), W = x.dimension (2);
    const auto outH = demucscpp::conv_output_size (H, s.kernel_h, s.stride_h, s.pad_h, s.dilation_h);
    const auto outW = demucscpp::conv_output_size (W, s.kernel_w, s.stride_w, s.pad_w, s.dilation_w);
    dtensor3 y (s.out_channels, outH, outW);
    const auto C = x.dimension (0), O = w.dimension (0), WC = w.dimension (1), KH = w.dimension (2);
    const double* const xs = x.data();
    const double* const ws = w.data();
    const double* const bs = bias.data();
    double* const ys = y.data();

    for (Eigen::Index o = 0; o < s.out_channels; ++o)
        for (Eigen::Index oh = 0; oh < outH; ++oh)
            for (Eigen::Index ow = 0; ow < outW; ++ow)
            {
                double sum = bs[o];

                for (Eigen::Index c = 0; c < s.in_channels; ++c)
                    for (Eigen::Index kh = 0; kh < s.kernel_h; ++kh)
                        for (Eigen::Index kw = 0; kw < s.kernel_w; ++kw)
                        {
                            const auto ih = oh * s.stride_h - s.pad_h + kh * s.dilation_h;
                            const auto iw = ow * s.stride_w - s.pad_w + kw * s.dilation_w;

                            // w (o, c, kh, kw) * x (c, ih, iw)
                            if (ih >= 0 && ih < H && iw >= 0 && iw < W)
                                sum += ws[o + O * (c + WC * (kh + KH * kw))] * xs[c + C * (ih + H * iw)];
                        }

                // y (o, oh, ow)
                ys[o + s.out_channels * (oh + outH * ow)] = s.gelu ? geluReference (sum) : sum;
            }

    return y;
}

/** Y(o, h, w) = bias[o] + sum over c and taps t with h - t = k sH, 0 <= k < H, of weight[c][o][t][0] X(c, k, w). */
KESTROLIN_REFERENCE_LOOP inline dtensor3 conv2dTrReference (const demucscpp::conv_shape& s, const dtensor3& x, const dtensor4& w, const dtensor1& bias)
{
    const auto H = x.dimension (1), W = x.dimension (2);
    const auto outH = (H - 1) * s.stride_h + s.kernel_h;
    dtensor3 y (s.out_channels, outH, W);
    const auto C = x.dimension (0), WC = w.dimension (0), O = w.dimension (1);
    const double* const xs = x.data();
    const double* const ws = w.data();
    const double* const bs = bias.data();
    double* const ys = y.data();

    for (Eigen::Index o = 0; o < s.out_channels; ++o)
        for (Eigen::Index h = 0; h < outH; ++h)
            for (Eigen::Index iw = 0; iw < W; ++iw)
            {
                double sum = bs[o];

                // w (c, o, t, 0) * x (c, k / sH, iw)
                for (Eigen::Index c = 0; c < s.in_channels; ++c)
                    for (Eigen::Index t = 0; t < s.kernel_h; ++t)
                        if (const auto k = h - t; k >= 0 && k % s.stride_h == 0 && k / s.stride_h < H)
                            sum += ws[c + WC * (o + O * t)] * xs[c + C * (k / s.stride_h + H * iw)];

                // y (o, h, iw)
                ys[o + s.out_channels * (h + outH * iw)] = s.gelu ? geluReference (sum) : sum;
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

using dmatrix = Eigen::MatrixXd;

/** A (1, T, C) sequence as its T x C matrix, in double. */
inline dmatrix sequenceToDouble (const demucscpp::tensor3& x)
{
    return Eigen::Map<const Eigen::MatrixXf> (x.data(), x.dimension (1), x.dimension (2)).cast<double>();
}

/** Rows first .. first + count - 1 of W applied to every row of x:
    Y(i, j) = b[first + j] + sum over k of x(i, k) W(first + j, k), in
    double precision (the network's own products are single precision and
    never go through Eigen's double product). */
inline dmatrix linearReference (const dmatrix& x, const Eigen::MatrixXf& w, const Eigen::VectorXf& b,
                                Eigen::Index first, Eigen::Index count)
{
    const dmatrix rows = w.middleRows (first, count).cast<double>();
    dmatrix y = x * rows.transpose();
    y.rowwise() += b.segment (first, count).cast<double>().transpose();
    return y;
}

/** Every row normalised over its columns (unbiased variance), then the
    per-column weight and bias. */
inline dmatrix layerNormRowsReference (const dmatrix& x, const demucscpp::tensor1& weight, const demucscpp::tensor1& bias,
                                       double eps)
{
    dmatrix y (x.rows(), x.cols());
    const auto n = (double) x.cols();

    for (Eigen::Index i = 0; i < x.rows(); ++i)
    {
        const auto mean = x.row (i).sum() / n;
        const auto variance = (x.row (i).array() - mean).square().sum() / (n - 1.0);
        const auto sigma = std::sqrt (variance + eps);

        for (Eigen::Index k = 0; k < x.cols(); ++k)
            y (i, k) = (x (i, k) - mean) / sigma * weight (k) + bias (k);
    }

    return y;
}

/** The weights of one transformer layer, in the order of its arguments. */
struct TransformerLayerWeights
{
    const demucscpp::tensor1& norm1Weight;
    const demucscpp::tensor1& norm1Bias;
    const demucscpp::tensor1& kvNormWeight;
    const demucscpp::tensor1& kvNormBias;
    const Eigen::MatrixXf& inProjWeight;
    const Eigen::VectorXf& inProjBias;
    const Eigen::MatrixXf& outProjWeight;
    const Eigen::VectorXf& outProjBias;
    const Eigen::VectorXf& gamma1;
    const demucscpp::tensor1& norm2Weight;
    const demucscpp::tensor1& norm2Bias;
    const Eigen::MatrixXf& linear1Weight;
    const Eigen::VectorXf& linear1Bias;
    const Eigen::MatrixXf& linear2Weight;
    const Eigen::VectorXf& linear2Bias;
    const Eigen::VectorXf& gamma2;
    const demucscpp::tensor1& normOutWeight;
    const demucscpp::tensor1& normOutBias;
};

/** Softmax attention of one head: P = softmax over the keys of
    q k^T / divisor (row maximum subtracted), returned P v. */
inline dmatrix headAttentionReference (const dmatrix& q, const dmatrix& k, const dmatrix& v, double divisor)
{
    dmatrix out = dmatrix::Zero (q.rows(), v.cols());

    for (Eigen::Index t = 0; t < q.rows(); ++t)
    {
        Eigen::VectorXd scores (k.rows());

        for (Eigen::Index j = 0; j < k.rows(); ++j)
            scores (j) = q.row (t).dot (k.row (j)) / divisor;

        const Eigen::VectorXd e = (scores.array() - scores.maxCoeff()).exp().matrix();
        const Eigen::VectorXd p = e / e.sum();

        for (Eigen::Index j = 0; j < k.rows(); ++j)
            out.row (t) += p (j) * v.row (j);
    }

    return out;
}

/** One pre-normalised transformer layer on the T x C matrix x with keys and
    values from kv (x's own normalised rows when selfAttention is set), by
    the definition; divisor 0 stands for sqrt (C / heads). */
inline dmatrix transformerLayerReference (const dmatrix& x, const dmatrix& kv, const TransformerLayerWeights& w, int heads,
                                          double eps, bool selfAttention, double divisor = 0.0)
{
    const auto width = x.cols(), d = width / heads;
    const auto scale = divisor > 0.0 ? divisor : std::sqrt ((double) d);

    const dmatrix xn = layerNormRowsReference (x, w.norm1Weight, w.norm1Bias, eps);
    const dmatrix kvn = selfAttention ? xn : layerNormRowsReference (kv, w.kvNormWeight, w.kvNormBias, eps);
    const dmatrix q = linearReference (xn, w.inProjWeight, w.inProjBias, 0, width);
    const dmatrix k = linearReference (kvn, w.inProjWeight, w.inProjBias, width, width);
    const dmatrix v = linearReference (kvn, w.inProjWeight, w.inProjBias, 2 * width, width);

    dmatrix attention (x.rows(), width);

    for (int h = 0; h < heads; ++h)
        attention.middleCols (h * d, d) = headAttentionReference (q.middleCols (h * d, d), k.middleCols (h * d, d),
                                                                  v.middleCols (h * d, d), scale);

    dmatrix y = x;
    const dmatrix o = linearReference (attention, w.outProjWeight, w.outProjBias, 0, width);

    for (Eigen::Index c = 0; c < width; ++c)
        y.col (c) += o.col (c) * (double) w.gamma1 (c);

    dmatrix hidden = linearReference (layerNormRowsReference (y, w.norm2Weight, w.norm2Bias, eps), w.linear1Weight,
                                      w.linear1Bias, 0, w.linear1Weight.rows());
    hidden = hidden.unaryExpr ([] (double u) { return geluReference (u); });
    const dmatrix f = linearReference (hidden, w.linear2Weight, w.linear2Bias, 0, width);

    for (Eigen::Index c = 0; c < width; ++c)
        y.col (c) += f.col (c) * (double) w.gamma2 (c);

    // One group over all T C values, per-feature affine.
    const auto n = (double) y.size();
    const auto mean = y.sum() / n;
    const auto sigma = std::sqrt ((y.array() - mean).square().sum() / (n - 1.0) + eps);

    for (Eigen::Index c = 0; c < width; ++c)
        y.col (c) = ((y.col (c).array() - mean) / sigma * (double) w.normOutWeight (c) + (double) w.normOutBias (c)).matrix();

    return y;
}

/** The self-attention layer k (0, 1, 2) of a branch. */
inline TransformerLayerWeights selfLayerWeights (const demucscpp::crosstransformer_base& ct, int branch, int k)
{
    const auto i = 3 * branch + k;
    return { ct.self_norm1_weight[i], ct.self_norm1_bias[i], ct.self_norm1_weight[i], ct.self_norm1_bias[i],
             ct.self_in_proj_weight[i], ct.self_in_proj_bias[i], ct.self_out_proj_weight[i], ct.self_out_proj_bias[i],
             ct.self_gamma_1_scale[i], ct.self_norm2_weight[i], ct.self_norm2_bias[i], ct.self_linear1_weight[i],
             ct.self_linear1_bias[i], ct.self_linear2_weight[i], ct.self_linear2_bias[i], ct.self_gamma_2_scale[i],
             ct.self_norm_out_weight[i], ct.self_norm_out_bias[i] };
}

/** The cross-attention layer k (0, 1) of a branch. */
inline TransformerLayerWeights crossLayerWeights (const demucscpp::crosstransformer_base& ct, int branch, int k)
{
    const auto i = 2 * branch + k;
    return { ct.cross_norm1_weight[i], ct.cross_norm1_bias[i], ct.cross_norm2_weight[i], ct.cross_norm2_bias[i],
             ct.cross_in_proj_weight[i], ct.cross_in_proj_bias[i], ct.cross_out_proj_weight[i], ct.cross_out_proj_bias[i],
             ct.cross_gamma_1_scale[i], ct.cross_norm3_weight[i], ct.cross_norm3_bias[i], ct.cross_linear1_weight[i],
             ct.cross_linear1_bias[i], ct.cross_linear2_weight[i], ct.cross_linear2_bias[i], ct.cross_gamma_2_scale[i],
             ct.cross_norm_out_weight[i], ct.cross_norm_out_bias[i] };
}

/** The frequency branch's encoding (d, F, T): channels 2k, 2k + 1 sin and
    cos of t 10000^(-2k / h), channels h + 2k, h + 2k + 1 the same of f. */
inline dtensor3 sincosEncodingReference (int d, int F, int T)
{
    const auto h = d / 2;
    dtensor3 p (d, F, T);

    for (int k = 0; k < d / 4; ++k)
    {
        const auto div = std::pow (10000.0, -2.0 * k / h);

        for (int f = 0; f < F; ++f)
            for (int t = 0; t < T; ++t)
            {
                p (2 * k, f, t) = std::sin (t * div);
                p (2 * k + 1, f, t) = std::cos (t * div);
                p (h + 2 * k, f, t) = std::sin (f * div);
                p (h + 2 * k + 1, f, t) = std::cos (f * div);
            }
    }

    return p;
}

/** The time branch's encoding as L x d: feature k cos, feature h + k sin of
    t / 10000^(k / (h - 1)). */
inline dmatrix timeEncodingReference (int d, int L)
{
    const auto h = d / 2;
    dmatrix q (L, d);

    for (int t = 0; t < L; ++t)
        for (int k = 0; k < h; ++k)
        {
            const auto phase = t / std::pow (10000.0, (double) k / (h - 1));
            q (t, k) = std::cos (phase);
            q (t, h + k) = std::sin (phase);
        }

    return q;
}

/** The cross-domain transformer on x (d, F, T) and xt (1, d, L), in place,
    by the definition: token t F + f of the frequency branch. With
    timeSeesUpdatedFreq the time branch's cross layers read the frequency
    tokens after the frequency cross layer (the wrong order, for tests that
    must tell the two apart). */
inline void crossTransformerReference (const demucscpp::crosstransformer_base& ct, dtensor3& x, dtensor3& xt,
                                       bool timeSeesUpdatedFreq = false)
{
    const auto d = (int) x.dimension (0), F = (int) x.dimension (1), T = (int) x.dimension (2), L = (int) xt.dimension (2);
    const auto p = sincosEncodingReference (d, F, T);
    dmatrix freq (F * T, d), time (L, d);

    for (int t = 0; t < T; ++t)
        for (int f = 0; f < F; ++f)
            for (int c = 0; c < d; ++c)
                freq (t * F + f, c) = x (c, f, t);

    for (int t = 0; t < L; ++t)
        for (int c = 0; c < d; ++c)
            time (t, c) = xt (0, c, t);

    freq = layerNormRowsReference (freq, ct.norm_in_weight, ct.norm_in_bias, 1e-5);
    time = layerNormRowsReference (time, ct.norm_in_t_weight, ct.norm_in_t_bias, 1e-5) + timeEncodingReference (d, L);

    for (int t = 0; t < T; ++t)
        for (int f = 0; f < F; ++f)
            for (int c = 0; c < d; ++c)
                freq (t * F + f, c) += p (c, f, t);

    for (int layer = 0; layer < 5; ++layer)
    {
        if (layer % 2 == 0)
        {
            freq = transformerLayerReference (freq, freq, selfLayerWeights (ct, 0, layer / 2), 8, 1e-5, true);
            time = transformerLayerReference (time, time, selfLayerWeights (ct, 1, layer / 2), 8, 1e-5, true);
            continue;
        }

        const dmatrix before = freq;
        freq = transformerLayerReference (freq, time, crossLayerWeights (ct, 0, layer / 2), 8, 1e-5, false);
        time = transformerLayerReference (time, timeSeesUpdatedFreq ? freq : before, crossLayerWeights (ct, 1, layer / 2), 8,
                                          1e-5, false);
    }

    for (int t = 0; t < T; ++t)
        for (int f = 0; f < F; ++f)
            for (int c = 0; c < d; ++c)
                x (c, f, t) = freq (t * F + f, c);

    for (int t = 0; t < L; ++t)
        for (int c = 0; c < d; ++c)
            xt (0, c, t) = time (t, c);
}

/** x with dimensions reordered: result dimension d is x's dimension order[d]. */
inline dtensor3 reorder (const dtensor3& x, const std::array<Eigen::Index, 3>& order)
{
    return x.shuffle (order);
}

/** extent elements of axis `axis` from offset on, every other axis whole. */
inline dtensor3 sliceAxis (const dtensor3& x, int axis, Eigen::Index offset, Eigen::Index extent)
{
    std::array<Eigen::Index, 3> offsets { 0, 0, 0 };
    std::array<Eigen::Index, 3> extents { x.dimension (0), x.dimension (1), x.dimension (2) };
    offsets[(size_t) axis] = offset;
    extents[(size_t) axis] = extent;
    return x.slice (offsets, extents);
}

/** The residual DConv branch on x (B, C, L) with the weights at
    [2 branch + side][slot][j]: per sub-layer the squeeze convolution, for
    sub-layer 1 the crop to the first `crop` positions, the GELU norm, the
    widen convolution, the norm, glu over the channels, the per-channel
    scale and the sub-layer's input added over the kept positions. */
inline dtensor3 dconvReference (const demucscpp::demucs_model& m, const dtensor3& input, int branch, int side, int slot,
                                Eigen::Index crop)
{
    const auto p = 2 * branch + side;
    dtensor3 x = input;

    for (int j = 0; j < 2; ++j)
    {
        dtensor3 y = conv1dReference (demucscpp::conv::dconv_squeeze[j][slot], x, toDouble (m.dconv_layers_0_weight[p][slot][j]),
                                      toDouble (m.dconv_layers_0_bias[p][slot][j]));
        const auto kept = j == 1 ? crop : x.dimension (2);
        y = sliceAxis (y, 2, 0, kept);
        y = groupNormReference (y, toDouble (m.dconv_layers_1_weight[p][slot][j]), toDouble (m.dconv_layers_1_bias[p][slot][j]),
                                1e-5, true);
        y = conv1dReference (demucscpp::conv::dconv_widen[slot], y, toDouble (m.dconv_layers_3_weight[p][slot][j]),
                             toDouble (m.dconv_layers_3_bias[p][slot][j]));
        y = groupNormReference (y, toDouble (m.dconv_layers_4_weight[p][slot][j]), toDouble (m.dconv_layers_4_bias[p][slot][j]),
                                1e-5);
        y = gluReference (y, 1);
        const auto& scale = m.dconv_layers_6_scale[p][slot][j];

        for (Eigen::Index b = 0; b < y.dimension (0); ++b)
            for (Eigen::Index c = 0; c < y.dimension (1); ++c)
                for (Eigen::Index t = 0; t < y.dimension (2); ++t)
                    y (b, c, t) = y (b, c, t) * scale (c) + x (b, c, t);

        x = y;
    }

    return x;
}

/** A 1-D kernel [O, I, K] as [O, I, K, 1]. */
inline dtensor4 with2dKernel (const demucscpp::tensor3& w)
{
    const std::array<Eigen::Index, 4> sizes { w.dimension (0), w.dimension (1), w.dimension (2), 1 };
    return toDouble (w).reshape (sizes);
}

/** Frequency encoder on x (C_in, F, T), arranged as the layer's steps say:
    frames as rows for the strided convolution along frequency, frequency
    rows as rows for the DConv branch along the frames, frames as rows for
    the rewrite, glu over the channels. */
inline dtensor3 freqEncoderReference (const demucscpp::demucs_model& m, int level, const dtensor3& x)
{
    using namespace demucscpp;
    dtensor3 y = conv1dReference (conv::freq_encoder[level], reorder (x, { 2, 0, 1 }), toDouble (m.encoder_conv_weight[level]),
                                  toDouble (m.encoder_conv_bias[level]));           // (T, C, F')
    y = reorder (y, { 2, 1, 0 });                                                    // (F', C, T)
    y = dconvReference (m, y, 0, 0, level, y.dimension (2));
    y = conv1dReference (conv::encoder_rewrite[level], reorder (y, { 2, 1, 0 }), toDouble (m.encoder_rewrite_weight[level]),
                         toDouble (m.encoder_rewrite_bias[level]));                  // (T, 2C, F')
    return gluReference (reorder (y, { 1, 2, 0 }), 0);                               // (C, F', T)
}

/** Time encoder on x (1, C_in, L). */
inline dtensor3 timeEncoderReference (const demucscpp::demucs_model& m, int level, const dtensor3& x)
{
    using namespace demucscpp;
    dtensor3 y = conv1dReference (conv::time_encoder[level], x, toDouble (m.tencoder_conv_weight[level]),
                                  toDouble (m.tencoder_conv_bias[level]));
    y = dconvReference (m, y, 1, 0, level, y.dimension (2));
    y = conv1dReference (conv::encoder_rewrite[level], y, toDouble (m.tencoder_rewrite_weight[level]),
                         toDouble (m.tencoder_rewrite_bias[level]));
    return gluReference (y, 1);
}

/** Frequency decoder on x and skip (C_in, F, T): sum, 3 x 3 rewrite, glu
    over the channels, DConv of slot 3 - level along the frames, transposed
    convolution along frequency, rows 2 .. 4 F + 1 kept. */
inline dtensor3 freqDecoderReference (const demucscpp::demucs_model& m, int level, const dtensor3& x, const dtensor3& skip)
{
    using namespace demucscpp;
    const dtensor3 sum = x + skip;
    dtensor3 y = conv2dReference (conv::freq_decoder_rewrite[level], sum, toDouble (m.decoder_rewrite_weight[level]),
                                  toDouble (m.decoder_rewrite_bias[level]));
    y = reorder (gluReference (y, 0), { 1, 0, 2 });                                  // (F, C, T)
    y = dconvReference (m, y, 0, 1, 3 - level, y.dimension (2));
    y = conv2dTrReference (conv::freq_decoder_tr[level], reorder (y, { 1, 0, 2 }), toDouble (m.decoder_conv_tr_weight[level]),
                           toDouble (m.decoder_conv_tr_bias[level]));
    return sliceAxis (y, 1, 2, 4 * x.dimension (1));
}

/** Time decoder on x and skip (1, C_in, L), samples 2 .. outLength + 1 of
    the transposed output kept. */
inline dtensor3 timeDecoderReference (const demucscpp::demucs_model& m, int level, const dtensor3& x, const dtensor3& skip,
                                      Eigen::Index outLength)
{
    using namespace demucscpp;
    const dtensor3 sum = x + skip;
    dtensor3 y = conv1dReference (conv::time_decoder_rewrite[level], sum, toDouble (m.tdecoder_rewrite_weight[level]),
                                  toDouble (m.tdecoder_rewrite_bias[level]));
    y = gluReference (y, 1);
    y = dconvReference (m, y, 1, 1, 3 - level, y.dimension (2));
    y = conv1dReference (conv::time_decoder_tr[level], y, toDouble (m.tdecoder_conv_tr_weight[level]),
                         toDouble (m.tdecoder_conv_tr_bias[level]), true);
    return sliceAxis (y, 2, 2, outLength);
}

} // namespace torvex::test
