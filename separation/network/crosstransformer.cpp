#include "separation/network/crosstransformer.h"

#include "separation/network/norms.h"
#include "separation/network/transformer.h"

#include <cmath>

namespace demucscpp
{

namespace
{
    constexpr int heads = 8;
    constexpr float eps = 1e-5f;
    /** ln 10000 in single precision. */
    constexpr float log_10000 = 9.2103405f;
    constexpr const char* odd_dimension = "Cannot use sin/cos positional encoding with odd dimension";

    const crosstransformer_base& transformer_of (const demucs_model& model, const char* entry)
    {
        if (model.crosstransformer == nullptr)
            throw network_error (std::string (entry) + ": the model has no transformer");

        return *model.crosstransformer;
    }

    /** A d x N channels-first matrix as N tokens of d features, or back:
        both are one transpose of the column-major storage. */
    tensor3 transposed (const float* data, Eigen::Index rows, Eigen::Index cols, const Eigen::array<Eigen::Index, 3>& sizes)
    {
        tensor3 result (sizes);
        Eigen::Map<Eigen::MatrixXf> (result.data(), cols, rows) = Eigen::Map<const Eigen::MatrixXf> (data, rows, cols).transpose();
        return result;
    }

    /** One cross-attention layer k (0, 1: transformer layers 1, 3) of a
        branch: tokens attend over kv, which is only read. */
    void apply_cross_attention_layer (const crosstransformer_base& ct, tensor3& tokens, const tensor3& kv, int branch, int k)
    {
        const auto i = 2 * branch + k;
        apply_transformer_layer (tokens, kv, ct.cross_norm1_weight[i], ct.cross_norm1_bias[i],
                                 ct.cross_norm2_weight[i], ct.cross_norm2_bias[i],
                                 ct.cross_in_proj_weight[i], ct.cross_in_proj_bias[i],
                                 ct.cross_out_proj_weight[i], ct.cross_out_proj_bias[i], ct.cross_gamma_1_scale[i],
                                 ct.cross_norm3_weight[i], ct.cross_norm3_bias[i],
                                 ct.cross_linear1_weight[i], ct.cross_linear1_bias[i],
                                 ct.cross_linear2_weight[i], ct.cross_linear2_bias[i], ct.cross_gamma_2_scale[i],
                                 ct.cross_norm_out_weight[i], ct.cross_norm_out_bias[i], heads, eps, false);
    }

    void check_sincos (int d, int F, int T)
    {
        if (d < 0 || d % 4 != 0)
            throw network_error (odd_dimension);

        if (F < 0 || T < 0)
            throw network_error ("sincos_positional_encoding: negative size");
    }

    /** Calls visit (channel, f, t, value) for every value of the frequency
        branch's encoding: one formula for the encoding as a tensor and as
        it is added to the tokens. */
    template <typename Visit>
    void for_each_sincos_value (int d, int F, int T, Visit&& visit)
    {
        const auto h = d / 2;

        for (int k = 0; k < d / 4; ++k)
        {
            const auto div = std::exp ((float) (2 * k) * (-log_10000 / (float) h));

            for (int t = 0; t < T; ++t)
            {
                const auto frame = (float) t * div;

                for (int f = 0; f < F; ++f)
                {
                    const auto row = (float) f * div;
                    visit (2 * k, f, t, std::sin (frame));
                    visit (2 * k + 1, f, t, std::cos (frame));
                    visit (h + 2 * k, f, t, std::sin (row));
                    visit (h + 2 * k + 1, f, t, std::cos (row));
                }
            }
        }
    }

    void check_time_encoding (int d, int L)
    {
        if (d % 2 != 0)
            throw network_error (odd_dimension);

        // The exponent k / (h - 1) needs h of at least 2.
        if (d < 4)
            throw network_error ("Cannot use sin/cos positional encoding with dimension " + std::to_string (d));

        if (L < 0)
            throw network_error ("time_positional_encoding: negative length");
    }

    /** Calls visit (t, feature, value) for every value of the time
        branch's encoding. */
    template <typename Visit>
    void for_each_time_value (int d, int L, Visit&& visit)
    {
        const auto h = d / 2;

        for (int k = 0; k < h; ++k)
        {
            const auto period = std::pow (10000.0f, (float) k / (float) (h - 1));

            for (int t = 0; t < L; ++t)
            {
                const auto phase = (float) t / period;
                visit (t, k, std::cos (phase));
                visit (t, h + k, std::sin (phase));
            }
        }
    }

    /** The frequency branch's tokens, normalised and with the encoding
        added, unscaled; the encoding goes straight onto its tokens. */
    tensor3 embed_frequency (const crosstransformer_base& ct, const tensor3& x)
    {
        const auto d = (int) x.dimension (0), F = (int) x.dimension (1), T = (int) x.dimension (2);
        check_sincos (d, F, T);
        auto tokens = frequency_tokens (x);
        layer_norm_in_place (tokens, ct.norm_in_weight, ct.norm_in_bias, eps);
        for_each_sincos_value (d, F, T, [&] (int c, int f, int t, float value) { tokens (0, t * F + f, c) += value; });
        return tokens;
    }

    /** The same for the time branch's tokens. */
    tensor3 embed_time (const crosstransformer_base& ct, const tensor3& xt)
    {
        const auto d = xt.dimension (1), L = xt.dimension (2);
        check_time_encoding ((int) d, (int) L);
        auto tokens = transposed (xt.data(), d, L, { 1, L, d });
        layer_norm_in_place (tokens, ct.norm_in_t_weight, ct.norm_in_t_bias, eps);
        for_each_time_value ((int) d, (int) L, [&] (int t, int k, float value) { tokens (0, t, k) += value; });
        return tokens;
    }

    /** Tokens (1, N, d) back into the channels-first storage of x, whose
        d x N element order the branch keeps. */
    void channels_into (const tensor3& tokens, tensor3& x)
    {
        const auto n = tokens.dimension (1), d = tokens.dimension (2);
        Eigen::Map<Eigen::MatrixXf> (x.data(), d, n) = Eigen::Map<const Eigen::MatrixXf> (tokens.data(), n, d).transpose();
    }

    void check_branches (const tensor3& x, const tensor3& xt, Eigen::Index width)
    {
        if (x.dimension (0) != width || x.dimension (1) < 1 || x.dimension (2) < 1)
            throw network_error ("apply_crosstransformer: the frequency branch must be (" + std::to_string (width)
                                 + ", F, T), not (" + std::to_string (x.dimension (0)) + ", "
                                 + std::to_string (x.dimension (1)) + ", " + std::to_string (x.dimension (2)) + ")");

        if (xt.dimension (0) != 1 || xt.dimension (1) != width || xt.dimension (2) < 1)
            throw network_error ("apply_crosstransformer: the time branch must be (1, " + std::to_string (width)
                                 + ", L), not (" + std::to_string (xt.dimension (0)) + ", "
                                 + std::to_string (xt.dimension (1)) + ", " + std::to_string (xt.dimension (2)) + ")");
    }
}

tensor3 frequency_tokens (const tensor3& x)
{
    const auto d = x.dimension (0), n = x.dimension (1) * x.dimension (2);
    return transposed (x.data(), d, n, { 1, n, d });
}

tensor3 frequency_channels (const tensor3& tokens, Eigen::Index F, Eigen::Index T)
{
    const auto n = tokens.dimension (1), d = tokens.dimension (2);

    if (tokens.dimension (0) != 1 || n != F * T)
        throw network_error ("frequency_channels: " + std::to_string (n) + " tokens do not make " + std::to_string (F)
                             + " rows of " + std::to_string (T) + " frames");

    return transposed (tokens.data(), n, d, { d, F, T });
}

tensor3 sincos_positional_encoding (int d, int F, int T)
{
    check_sincos (d, F, T);
    tensor3 p (d, F, T);
    for_each_sincos_value (d, F, T, [&] (int c, int f, int t, float value) { p (c, f, t) = value; });
    return p;
}

tensor3 time_positional_encoding (int d, int L)
{
    check_time_encoding (d, L);
    tensor3 q (1, L, d);
    for_each_time_value (d, L, [&] (int t, int k, float value) { q (0, t, k) = value; });
    return q;
}

void apply_self_attention_layer (const demucs_model& model, tensor3& tokens, int branch, int k)
{
    if (branch < 0 || branch > 1 || k < 0 || k > 2)
        throw network_error ("apply_self_attention_layer: no self-attention layer " + std::to_string (k) + " in branch "
                             + std::to_string (branch));

    const auto& ct = transformer_of (model, "apply_self_attention_layer");
    const auto i = 3 * branch + k;

    // The key/value normalisation slot is not read by a self layer; norm1
    // fills it.
    apply_transformer_layer (tokens, tokens, ct.self_norm1_weight[i], ct.self_norm1_bias[i],
                             ct.self_norm1_weight[i], ct.self_norm1_bias[i],
                             ct.self_in_proj_weight[i], ct.self_in_proj_bias[i],
                             ct.self_out_proj_weight[i], ct.self_out_proj_bias[i], ct.self_gamma_1_scale[i],
                             ct.self_norm2_weight[i], ct.self_norm2_bias[i],
                             ct.self_linear1_weight[i], ct.self_linear1_bias[i],
                             ct.self_linear2_weight[i], ct.self_linear2_bias[i], ct.self_gamma_2_scale[i],
                             ct.self_norm_out_weight[i], ct.self_norm_out_bias[i], heads, eps, true);
}

void apply_crosstransformer (const demucs_model& model, tensor3& x, tensor3& xt, progress_callback progress,
                             float base, float share)
{
    const auto& ct = transformer_of (model, "apply_crosstransformer");
    const auto width = ct.norm_in_weight.size();
    check_branches (x, xt, width);

    const auto report = [&] (int k, const std::string& text) { progress (share * (float) k / 26.0f + base, text); };

    report (8, "Applying crosstransformer");
    auto freq = embed_frequency (ct, x);
    report (8, "Freq (crosstransformer): norm + pos_embed");

    auto time = embed_time (ct, xt);
    report (8, "Time (crosstransformer): norm + pos_embed");

    for (int layer = 0; layer < 5; ++layer)
    {
        const auto number = std::to_string (layer);

        // The time branch's cross layer reads the frequency tokens as they
        // were before the frequency cross layer of the same index; the copy
        // is freed with the layer pair that reads it.
        tensor3 freq_before;

        if (layer % 2 == 0)
            apply_self_attention_layer (model, freq, 0, layer / 2);
        else
        {
            freq_before = freq;
            apply_cross_attention_layer (ct, freq, time, 0, layer / 2);
        }

        report (9 + 2 * layer, "Freq (crosstransformer): layer " + number);

        if (layer % 2 == 0)
            apply_self_attention_layer (model, time, 1, layer / 2);
        else
            apply_cross_attention_layer (ct, time, freq_before, 1, layer / 2);

        report (10 + 2 * layer, "Time (crosstransformer): layer " + number);
    }

    // Both branches go back into the caller's storage, whose sizes they
    // kept.
    channels_into (freq, x);
    freq = tensor3();
    channels_into (time, xt);
}

} // namespace demucscpp
