#include "separation/network/dconv.h"

#include "separation/network/conv.h"
#include "separation/network/norms.h"

#include <array>

namespace demucscpp
{

namespace
{
    constexpr float eps = 1e-5f;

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

    using const_array = Eigen::Map<const Eigen::ArrayXf>;
    using array_map = Eigen::Map<Eigen::ArrayXf>;

    /** The second normalisation, the gating, the layer scale and the
        residual add in one pass over the widened tensor z (B, 2C, T):

            out(b, c, t) = residual(b, c, t) + n(b, c, t) · sigmoid (n(b, C + c, t)) · scale[c]

        with n = group_norm (z), the same arithmetic in the same order as
        the separate steps, without their full-size intermediates. out may
        be the residual itself; the residual may be longer than z. */
    void normalise_gate_add (const sub_layer& w, const tensor3& z, const tensor3& residual, tensor3& out)
    {
        const auto rows = z.dimension (0);
        const auto channels = z.dimension (1) / 2;
        Eigen::ArrayXf mean, sigma;
        group_statistics (z, eps, mean, sigma);

        for (int64_t t = 0; t < z.dimension (2); ++t)
        {
            const float* values = z.data() + rows * 2 * channels * t;
            const float* gates = values + rows * channels;
            const auto offset = rows * channels * t;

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

    /** Squeeze output (B, H, T) through the GELU norm and the widen
        convolution: (B, 2C, T), not yet normalised. */
    tensor3 widen (const sub_layer& w, const tensor3& squeezed, int slot)
    {
        const auto normed = group_norm_fused_gelu (squeezed, w.norm1_weight, w.norm1_bias, eps);
        return conv1d (conv::dconv_widen[slot], normed, w.widen_weight, w.widen_bias);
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

    // Sub-layer 0: x is its own residual, so the sum is written in place
    // once the branch output is complete. Its widened tensor is freed
    // before sub-layer 1 makes its own.
    {
        const auto wide0 = widen (first, conv1d (conv::dconv_squeeze[0][slot], x, first.squeeze_weight, first.squeeze_bias), slot);
        normalise_gate_add (first, wide0, x, x);
    }

    // Sub-layer 1: the crop follows the dilated squeeze, so the kept
    // positions still see their neighbours beyond the crop.
    const auto squeezed = first_positions (conv1d (conv::dconv_squeeze[1][slot], x, second.squeeze_weight, second.squeeze_bias), crop);
    const auto wide1 = widen (second, squeezed, slot);

    if (crop == x.dimension (2))
    {
        normalise_gate_add (second, wide1, x, x);
        return;
    }

    tensor3 result (x.dimension (0), x.dimension (1), crop);
    normalise_gate_add (second, wide1, x, result);
    x = std::move (result);
}

} // namespace demucscpp
