#include "separation/network/dconv.h"

#include "separation/network/conv.h"
#include "separation/network/gemm.h"
#include "separation/network/norms.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

// Layout: an (N, C, L) tensor keeps the N rows of one channel together and
// one position's N x C "slab" contiguous, so a run of positions is one
// contiguous block. The widened (N, 2C, L) tensor of a sub-layer is the
// largest thing the branch would hold (66 MB at the first frequency level),
// so it never exists whole: it is made a tile of positions at a time, once
// for its per-row statistics and once more, from the same squeeze output,
// to be normalised, gated and added into the output.

namespace demucscpp
{

namespace
{
    constexpr float eps = 1e-5f;

    /** A tile of widened values aims at about 1 MB, so that it stays in
        cache between the product that makes it and the pass that reads it. */
    constexpr int64_t tile_target_bytes = int64_t (1) << 20;

    /** Positions per tile forced by a test; 0 leaves the byte size in charge. */
    std::atomic<int64_t> forced_tile_positions { 0 };

    int64_t tile_positions (int64_t floats_per_position, int64_t positions)
    {
        auto tile = forced_tile_positions.load (std::memory_order_relaxed);

        if (tile <= 0)
            tile = std::max<int64_t> (1, tile_target_bytes / (int64_t (sizeof (float)) * floats_per_position));

        return std::min (tile, positions);
    }

    /** The weights of one sub-layer. */
    struct sub_layer
    {
        const tensor3& squeeze_weight;
        const tensor1& squeeze_bias;
        const tensor1& norm1_weight;
        const tensor1& norm1_bias;
        const tensor3& widen_weight;
        const tensor1& widen_bias;
        const tensor1& norm2_weight;
        const tensor1& norm2_bias;
        const tensor1& scale;
    };

    sub_layer weights_of (const demucs_model& model, int family, int slot, int j)
    {
        return { model.dconv_layers_0_weight[family][slot][j], model.dconv_layers_0_bias[family][slot][j],
                 model.dconv_layers_1_weight[family][slot][j], model.dconv_layers_1_bias[family][slot][j],
                 model.dconv_layers_3_weight[family][slot][j], model.dconv_layers_3_bias[family][slot][j],
                 model.dconv_layers_4_weight[family][slot][j], model.dconv_layers_4_bias[family][slot][j],
                 model.dconv_layers_6_scale[family][slot][j] };
    }

    void check_arguments (const tensor3& x, int branch, int side, int slot, int64_t crop)
    {
        if (branch < 0 || branch > 1 || side < 0 || side > 1)
            throw network_error ("apply_dconv: branch " + std::to_string (branch) + " and side " + std::to_string (side)
                                 + " must each be 0 or 1");

        if (slot < 0 || slot > 3)
            throw network_error ("apply_dconv: slot " + std::to_string (slot) + " is outside 0..3");

        const auto channels = int64_t { 48 } << slot;

        if (x.dimension (1) != channels)
            throw network_error ("apply_dconv: input has " + std::to_string (x.dimension (1)) + " channels, slot "
                                 + std::to_string (slot) + " takes " + std::to_string (channels));

        if (crop < 1 || crop > x.dimension (2))
            throw network_error ("apply_dconv: crop " + std::to_string (crop) + " is outside 1.."
                                 + std::to_string (x.dimension (2)));
    }

    /** The first `length` positions of x; x itself when it has no more. */
    tensor3 first_positions (tensor3 x, int64_t length)
    {
        if (length == x.dimension (2))
            return x;

        const Eigen::array<Eigen::Index, 3> offsets { 0, 0, 0 };
        const Eigen::array<Eigen::Index, 3> extents { x.dimension (0), x.dimension (1), length };
        tensor3 y = x.slice (offsets, extents);
        return y;
    }

    using array_map = Eigen::Map<Eigen::ArrayXf>;
    using const_array = Eigen::Map<const Eigen::ArrayXf>;
    using const_matrix = Eigen::Map<const Eigen::ArrayXXf>;

    /** group_norm_fused_gelu of the squeeze output in place: the same
        statistics and the same arithmetic per element, without a second
        tensor. */
    void normalise_gelu_in_place (const sub_layer& w, tensor3& x)
    {
        const auto rows = x.dimension (0), channels = x.dimension (1);
        Eigen::ArrayXf mean, sigma;
        group_statistics (x, eps, mean, sigma);

        for (int64_t t = 0; t < x.dimension (2); ++t)
        {
            float* slab = x.data() + rows * channels * t;

            if (rows == 1)
                array_map (slab, channels) = (array_map (slab, channels) - mean[0]) / sigma[0]
                                               * const_array (w.norm1_weight.data(), channels)
                                           + const_array (w.norm1_bias.data(), channels);
            else
                for (int64_t c = 0; c < channels; ++c)
                    array_map (slab + rows * c, rows) = (array_map (slab + rows * c, rows) - mean) / sigma * w.norm1_weight (c)
                                                      + w.norm1_bias (c);

            apply_gelu (slab, rows * channels);
        }
    }

    /** Positions first .. first + count - 1 of the widen convolution of g
        (N, H, T) into z, as (N, 2C, count): the bias, then the product
        added to it. One row is a single product over the whole tile;
        several rows take one product per position, N x H times H x 2C. */
    void widen_tile (const sub_layer& w, const tensor3& g, int64_t first, int64_t count, float* z)
    {
        const auto rows = g.dimension (0), hidden = g.dimension (1), wide = w.widen_bias.size();
        const const_array bias (w.widen_bias.data(), wide);

        if (rows == 1)
        {
            for (int64_t p = 0; p < count; ++p)
                array_map (z + wide * p, wide) = bias;

            sgemm (false, false, wide, count, hidden, 1.0f, w.widen_weight.data(), wide, g.data() + hidden * first, hidden,
                   1.0f, z, wide);
            return;
        }

        for (int64_t p = 0; p < count; ++p)
        {
            float* out = z + rows * wide * p;

            for (int64_t o = 0; o < wide; ++o)
                array_map (out + rows * o, rows).setConstant (bias[o]);

            sgemm (false, true, rows, wide, hidden, 1.0f, g.data() + rows * hidden * (first + p), rows,
                   w.widen_weight.data(), wide, 1.0f, out, rows);
        }
    }

    /** Per-row sums of the widened values and of their squares, both taken
        about a shift (each row's first value) so that a mean far from zero
        costs no precision: float within one position, double across
        positions, so the rounding does not grow with the length. */
    struct shifted_sums
    {
        Eigen::ArrayXf shift;
        Eigen::ArrayXd sum, squares;

        void add (const float* z, int64_t rows, int64_t wide, int64_t count)
        {
            if (shift.size() == 0)
            {
                shift = const_array (z, rows);
                sum = Eigen::ArrayXd::Zero (rows);
                squares = Eigen::ArrayXd::Zero (rows);
            }

            if (rows == 1)
            {
                const auto d = const_matrix (z, wide, count) - shift[0];
                sum[0] += d.colwise().sum().cast<double>().sum();
                squares[0] += d.square().colwise().sum().cast<double>().sum();
                return;
            }

            Eigen::ArrayXf s (rows), q (rows);

            for (int64_t p = 0; p < count; ++p)
            {
                const auto slab = const_matrix (z + rows * wide * p, rows, wide);
                s.setZero();
                q.setZero();

                for (int64_t c = 0; c < wide; ++c)
                {
                    const auto d = slab.col (c) - shift;
                    s += d;
                    q += d.square();
                }

                sum += s.cast<double>();
                squares += q.cast<double>();
            }
        }

        /** group_norm's mean and sigma = sqrt (variance + eps), the
            variance divided by n - 1. */
        void finish (int64_t n, Eigen::ArrayXf& mean, Eigen::ArrayXf& sigma) const
        {
            const auto count = (double) n;
            mean = (shift.cast<double>() + sum / count).cast<float>();
            const Eigen::ArrayXd variance = ((squares - sum.square() / count) / (count - 1.0)).max (0.0);
            sigma = (variance + (double) eps).sqrt().cast<float>();
        }
    };

    /** The second normalisation, the gating, the layer scale and the
        residual add of positions first .. first + count - 1, whose widened
        values z (N, 2C, count) the tile holds:

            out(b, c, t) = residual(b, c, t) + n(b, c, t) · sigmoid (n(b, C + c, t)) · scale[c]

        with n = group_norm (z) from the whole tensor's statistics. out may
        be the residual itself; the residual may be longer than out. */
    void normalise_gate_add (const sub_layer& w, const float* z, int64_t first, int64_t count, int64_t rows,
                             const Eigen::ArrayXf& mean, const Eigen::ArrayXf& sigma, const tensor3& residual, tensor3& out)
    {
        const auto channels = w.scale.size();

        for (int64_t p = 0; p < count; ++p)
        {
            const float* values = z + rows * 2 * channels * p;
            const float* gates = values + rows * channels;
            const auto offset = rows * channels * (first + p);

            if (rows == 1)
            {
                const auto m = mean[0], s = sigma[0];
                const auto a = (const_array (values, channels) - m) / s * const_array (w.norm2_weight.data(), channels)
                             + const_array (w.norm2_bias.data(), channels);
                const auto g = (const_array (gates, channels) - m) / s * const_array (w.norm2_weight.data() + channels, channels)
                             + const_array (w.norm2_bias.data() + channels, channels);
                array_map (out.data() + offset, channels)
                    = const_array (residual.data() + offset, channels) + a * g.logistic() * const_array (w.scale.data(), channels);
                continue;
            }

            for (int64_t c = 0; c < channels; ++c)
            {
                const auto a = (const_array (values + rows * c, rows) - mean) / sigma * w.norm2_weight (c) + w.norm2_bias (c);
                const auto g = (const_array (gates + rows * c, rows) - mean) / sigma * w.norm2_weight (channels + c)
                             + w.norm2_bias (channels + c);
                array_map (out.data() + offset + rows * c, rows)
                    = const_array (residual.data() + offset + rows * c, rows) + a * g.logistic() * w.scale (c);
            }
        }
    }

    /** Everything of a sub-layer after its squeeze (and crop): squeezed
        (N, H, T) is normalised with the GELU in place, then the widened
        values are made twice, tile by tile, first for their statistics,
        then for out (N, C, T) = residual + the gated branch. */
    void finish_sub_layer (const sub_layer& w, tensor3& squeezed, const tensor3& residual, tensor3& out)
    {
        normalise_gelu_in_place (w, squeezed);

        const auto rows = squeezed.dimension (0), positions = squeezed.dimension (2);
        const auto wide = w.widen_bias.size();
        const auto tile = tile_positions (rows * wide, positions);
        std::vector<float> z ((size_t) (rows * wide * tile));

        shifted_sums sums;

        for (int64_t first = 0; first < positions; first += tile)
        {
            const auto count = std::min (tile, positions - first);
            widen_tile (w, squeezed, first, count, z.data());
            sums.add (z.data(), rows, wide, count);
        }

        Eigen::ArrayXf mean, sigma;
        sums.finish (wide * positions, mean, sigma);

        for (int64_t first = 0; first < positions; first += tile)
        {
            const auto count = std::min (tile, positions - first);
            widen_tile (w, squeezed, first, count, z.data());
            normalise_gate_add (w, z.data(), first, count, rows, mean, sigma, residual, out);
        }
    }

    template <int Rank>
    void check_size (const Eigen::Tensor<float, Rank>& t, const std::array<int64_t, Rank>& expected, const char* name)
    {
        for (int i = 0; i < Rank; ++i)
            if (t.dimension (i) != expected[(size_t) i])
                throw network_error (std::string ("apply_dconv: ") + name + " has the wrong shape for its slot");
    }

    /** Every shape checked before x is touched, so a refusal leaves x as
        it was. */
    void check_weights (const sub_layer& w, int64_t channels)
    {
        const auto hidden = channels / 8;
        check_size<3> (w.squeeze_weight, { hidden, channels, 3 }, "the squeeze weight");
        check_size<1> (w.squeeze_bias, { hidden }, "the squeeze bias");
        check_size<1> (w.norm1_weight, { hidden }, "the first norm weight");
        check_size<1> (w.norm1_bias, { hidden }, "the first norm bias");
        check_size<3> (w.widen_weight, { 2 * channels, hidden, 1 }, "the widen weight");
        check_size<1> (w.widen_bias, { 2 * channels }, "the widen bias");
        check_size<1> (w.norm2_weight, { 2 * channels }, "the second norm weight");
        check_size<1> (w.norm2_bias, { 2 * channels }, "the second norm bias");
        check_size<1> (w.scale, { channels }, "the layer scale");
    }
}

void apply_dconv (const demucs_model& model, tensor3& x, int branch, int side, int slot, int64_t crop)
{
    check_arguments (x, branch, side, slot, crop);
    const auto family = 2 * branch + side;
    const auto first = weights_of (model, family, slot, 0);
    const auto second = weights_of (model, family, slot, 1);
    check_weights (first, x.dimension (1));
    check_weights (second, x.dimension (1));

    // Sub-layer 0: x is its own residual. Each position of x is read before
    // it is written and no tile reads x again, so the sum goes in place.
    {
        auto squeezed = conv1d (conv::dconv_squeeze[0][slot], x, first.squeeze_weight, first.squeeze_bias);
        finish_sub_layer (first, squeezed, x, x);
    }

    // Sub-layer 1: the crop follows the dilated squeeze, so the kept
    // positions still see their neighbours beyond the crop.
    auto squeezed = first_positions (conv1d (conv::dconv_squeeze[1][slot], x, second.squeeze_weight, second.squeeze_bias), crop);

    if (crop == x.dimension (2))
    {
        finish_sub_layer (second, squeezed, x, x);
        return;
    }

    tensor3 result (x.dimension (0), x.dimension (1), crop);
    finish_sub_layer (second, squeezed, x, result);
    x = std::move (result);
}

void force_dconv_tile_positions (int64_t positions)
{
    forced_tile_positions.store (std::max<int64_t> (0, positions), std::memory_order_relaxed);
}

} // namespace demucscpp
