#include "separation/network/transformer.h"

#include "separation/network/conv.h"
#include "separation/network/gemm.h"
#include "separation/network/norms.h"

#include <cmath>
#include <string>

namespace demucscpp
{

namespace
{
    using matrix = Eigen::MatrixXf;

    void check (bool ok, const std::string& what)
    {
        if (! ok)
            throw network_error ("apply_transformer_layer: " + what);
    }

    std::string sizes (int64_t rows, int64_t cols)
    {
        return std::to_string (rows) + " x " + std::to_string (cols);
    }

    void check_matrix (const matrix& m, int64_t rows, int64_t cols, const char* name)
    {
        check (m.rows() == rows && m.cols() == cols,
               std::string (name) + " is " + sizes (m.rows(), m.cols()) + ", the layer needs " + sizes (rows, cols));
    }

    void check_vector (int64_t size, int64_t expected, const char* name)
    {
        check (size == expected, std::string (name) + " has " + std::to_string (size) + " elements, the layer needs "
                                     + std::to_string (expected));
    }

    void check_norm (const tensor1& weight, const tensor1& bias, int64_t width, const char* name)
    {
        check_vector (weight.size(), width, name);
        check_vector (bias.size(), width, name);
    }

    /** The shape checks of one layer call; F comes from linear1. */
    void check_layer (const tensor3& x, const tensor3& kv, const matrix& in_proj_weight, const Eigen::VectorXf& in_proj_bias,
                      const matrix& out_proj_weight, const Eigen::VectorXf& out_proj_bias, const Eigen::VectorXf& gamma_1,
                      const matrix& linear1_weight, const Eigen::VectorXf& linear1_bias, const matrix& linear2_weight,
                      const Eigen::VectorXf& linear2_bias, const Eigen::VectorXf& gamma_2, int num_heads)
    {
        const auto width = x.dimension (2);
        check (x.dimension (0) == 1 && kv.dimension (0) == 1, "the sequences must be one batch item");
        check (x.dimension (1) > 0 && kv.dimension (1) > 0, "the sequences must not be empty");
        check (kv.dimension (2) == width, "keys and values have " + std::to_string (kv.dimension (2))
                                              + " features, the queries " + std::to_string (width));
        check (num_heads > 0 && width % num_heads == 0,
               std::to_string (num_heads) + " heads do not divide the width " + std::to_string (width));

        const auto ff = linear1_weight.rows();
        check_matrix (in_proj_weight, 3 * width, width, "in_proj weight");
        check_vector (in_proj_bias.size(), 3 * width, "in_proj bias");
        check_matrix (out_proj_weight, width, width, "out_proj weight");
        check_vector (out_proj_bias.size(), width, "out_proj bias");
        check_matrix (linear1_weight, ff, width, "linear1 weight");
        check_vector (linear1_bias.size(), ff, "linear1 bias");
        check_matrix (linear2_weight, width, ff, "linear2 weight");
        check_vector (linear2_bias.size(), width, "linear2 bias");
        check_vector (gamma_1.size(), width, "gamma_1 scale");
        check_vector (gamma_2.size(), width, "gamma_2 scale");
    }

    /** out (rows x out_width) = in (rows x in_width) W^T + b, where W's
        out_width rows start at weight with leading dimension ldw; with
        in_transposed, in is stored in_width x rows. The bias fills the
        columns first and the product is added to it. */
    void project (const float* in, int64_t rows, int64_t in_width, const float* weight, int64_t ldw,
                  const float* bias, int64_t out_width, float* out, bool in_transposed = false)
    {
        for (int64_t j = 0; j < out_width; ++j)
            Eigen::Map<Eigen::VectorXf> (out + j * rows, rows).setConstant (bias[j]);

        sgemm (in_transposed, true, rows, out_width, in_width, 1.0f, in, in_transposed ? in_width : rows, weight, ldw,
               1.0f, out, rows);
    }

    /** The heads' queries, keys and values: head h owns columns h d ... h d
        + d - 1 of each. */
    struct projections
    {
        const float* q;
        const float* k;
        const float* v;
        int64_t queries, keys;
    };

    /** The heads' outputs side by side, stored transposed: attention_t
        (width x queries) holds head h's P V in rows h d ... h d + d - 1, so
        that each head's value product runs with its small side (d) as the
        output's rows. One score buffer serves every head in turn, so the
        working memory does not grow with the number of heads. */
    void attend (const projections& p, int64_t width, int num_heads, float* attention_t)
    {
        const auto d = width / num_heads;
        const auto divisor = std::sqrt ((float) d);
        matrix scores (p.keys, p.queries);

        for (int h = 0; h < num_heads; ++h)
        {
            const auto offset_q = h * d * p.queries, offset_kv = h * d * p.keys;
            sgemm (false, true, p.keys, p.queries, d, 1.0f, p.k + offset_kv, p.keys, p.q + offset_q, p.queries,
                   0.0f, scores.data(), p.keys);
            softmax_columns (scores.data(), p.keys, p.queries, divisor);
            sgemm (true, false, d, p.queries, p.keys, 1.0f, p.v + offset_kv, p.keys, scores.data(), p.keys,
                   0.0f, attention_t + h * d, width);
        }
    }

    /** The multi-head attention of normalised queries xn over normalised
        keys and values kvn (the same tensor in a self layer), before the
        out-projection, as width x queries. Q, K and V are each computed
        once for all heads; a self layer gets all three from one product. */
    matrix attention (const tensor3& xn, const tensor3& kvn, bool self_attention, const matrix& in_proj_weight,
                      const Eigen::VectorXf& in_proj_bias, int num_heads)
    {
        const auto queries = xn.dimension (1), keys = kvn.dimension (1), width = xn.dimension (2);
        const auto ldw = in_proj_weight.rows();
        matrix result (width, queries);

        if (self_attention)
        {
            matrix qkv (queries, 3 * width);
            project (xn.data(), queries, width, in_proj_weight.data(), ldw, in_proj_bias.data(), 3 * width, qkv.data());
            const projections p { qkv.data(), qkv.data() + width * queries, qkv.data() + 2 * width * queries, queries, queries };
            attend (p, width, num_heads, result.data());
            return result;
        }

        matrix q (queries, width), kv (keys, 2 * width);
        project (xn.data(), queries, width, in_proj_weight.data(), ldw, in_proj_bias.data(), width, q.data());
        project (kvn.data(), keys, width, in_proj_weight.data() + width, ldw, in_proj_bias.data() + width, 2 * width, kv.data());
        const projections p { q.data(), kv.data(), kv.data() + width * keys, queries, keys };
        attend (p, width, num_heads, result.data());
        return result;
    }

    /** The out-projection of the heads' outputs (width x queries, stored
        transposed): queries x width. */
    matrix out_projection (const matrix& heads_t, const matrix& weight, const Eigen::VectorXf& bias)
    {
        const auto width = heads_t.rows(), rows = heads_t.cols();
        matrix projected (rows, width);
        project (heads_t.data(), rows, width, weight.data(), width, bias.data(), width, projected.data(), true);
        return projected;
    }

    /** x (rows x width) += branch with column c scaled by scale[c]. */
    void add_scaled (float* x, const matrix& branch, const Eigen::VectorXf& scale)
    {
        const auto rows = branch.rows();

        for (int64_t c = 0; c < branch.cols(); ++c)
            Eigen::Map<Eigen::VectorXf> (x + c * rows, rows) += branch.col (c) * scale[c];
    }

    /** The position-wise feed-forward network on fn (1, T, C): linear1, the
        exact GELU, linear2; T x C. */
    matrix feed_forward (const tensor3& fn, const matrix& linear1_weight, const Eigen::VectorXf& linear1_bias,
                         const matrix& linear2_weight, const Eigen::VectorXf& linear2_bias)
    {
        const auto rows = fn.dimension (1), width = fn.dimension (2), ff = linear1_weight.rows();
        matrix hidden (rows, ff);
        project (fn.data(), rows, width, linear1_weight.data(), ff, linear1_bias.data(), ff, hidden.data());
        apply_gelu (hidden.data(), hidden.size());

        matrix y (rows, width);
        project (hidden.data(), rows, ff, linear2_weight.data(), width, linear2_bias.data(), width, y.data());
        return y;
    }

    /** group_norm over the whole sequence, taken channels first. */
    void normalise_output (tensor3& x, const tensor1& weight, const tensor1& bias, float eps)
    {
        const Eigen::array<Eigen::Index, 3> swap { 0, 2, 1 };
        const tensor3 channels_first = x.shuffle (swap);
        const tensor3 normalised = group_norm (channels_first, weight, bias, eps);
        x = normalised.shuffle (swap);
    }

    /** A 1x1 convolution over (B, C_in, L): one product of the C_out x C_in
        weight with the C_in x (B L) input taken channels first. */
    tensor3 apply_sampler (const conv_shape& shape, const char* name, const tensor3& x, const tensor3& weight,
                           const tensor1& bias)
    {
        const auto in = shape.in_channels, out = shape.out_channels;
        const auto batch = x.dimension (0), length = x.dimension (2);
        const std::string entry (name);

        if (x.dimension (1) != in)
            throw network_error (entry + ": input has " + std::to_string (x.dimension (1)) + " channels, the layer needs "
                                 + std::to_string (in));

        if (weight.dimension (0) != out || weight.dimension (1) != in || weight.dimension (2) != 1)
            throw network_error (entry + ": weight is [" + std::to_string (weight.dimension (0)) + ", "
                                 + std::to_string (weight.dimension (1)) + ", " + std::to_string (weight.dimension (2))
                                 + "], the layer needs [" + std::to_string (out) + ", " + std::to_string (in) + ", 1]");

        if (bias.size() != out)
            throw network_error (entry + ": bias has " + std::to_string (bias.size()) + " elements, the layer needs "
                                 + std::to_string (out));

        // With one batch item the storage already is channels x positions.
        const Eigen::array<Eigen::Index, 3> channels_first { 1, 0, 2 };
        const tensor3 gathered = batch == 1 ? tensor3() : tensor3 (x.shuffle (channels_first));
        const float* input = batch == 1 ? x.data() : gathered.data();
        const auto columns = batch * length;

        tensor3 y (out, batch, length);

        for (int64_t j = 0; j < columns; ++j)
            Eigen::Map<Eigen::VectorXf> (y.data() + j * out, out) = Eigen::Map<const Eigen::VectorXf> (bias.data(), out);

        sgemm (false, false, out, columns, in, 1.0f, weight.data(), out, input, in, 1.0f, y.data(), out);

        if (batch == 1)
            return y.reshape (Eigen::array<Eigen::Index, 3> { 1, out, length });

        return y.shuffle (channels_first);
    }
}

void apply_transformer_layer (tensor3& x, const tensor3& kv,
                              const tensor1& norm1_weight, const tensor1& norm1_bias,
                              const tensor1& kv_norm_weight, const tensor1& kv_norm_bias,
                              const Eigen::MatrixXf& in_proj_weight, const Eigen::VectorXf& in_proj_bias,
                              const Eigen::MatrixXf& out_proj_weight, const Eigen::VectorXf& out_proj_bias,
                              const Eigen::VectorXf& gamma_1_scale,
                              const tensor1& norm2_weight, const tensor1& norm2_bias,
                              const Eigen::MatrixXf& linear1_weight, const Eigen::VectorXf& linear1_bias,
                              const Eigen::MatrixXf& linear2_weight, const Eigen::VectorXf& linear2_bias,
                              const Eigen::VectorXf& gamma_2_scale,
                              const tensor1& norm_out_weight, const tensor1& norm_out_bias,
                              int num_heads, float eps, bool self_attention)
{
    check_layer (x, kv, in_proj_weight, in_proj_bias, out_proj_weight, out_proj_bias, gamma_1_scale, linear1_weight,
                 linear1_bias, linear2_weight, linear2_bias, gamma_2_scale, num_heads);

    // Every normalisation is checked before x is touched, so that a refused
    // call leaves x as it was; the kv slot only where it is read.
    const auto width = x.dimension (2);
    check_norm (norm1_weight, norm1_bias, width, "query norm");
    check_norm (norm2_weight, norm2_bias, width, "pre-feed-forward norm");
    check_norm (norm_out_weight, norm_out_bias, width, "output norm");

    if (! self_attention)
        check_norm (kv_norm_weight, kv_norm_bias, width, "key/value norm");

    {
        const tensor3 xn = layer_norm (x, norm1_weight, norm1_bias, eps);
        const tensor3 kvn = self_attention ? tensor3() : layer_norm (kv, kv_norm_weight, kv_norm_bias, eps);
        const matrix heads = attention (xn, self_attention ? xn : kvn, self_attention, in_proj_weight, in_proj_bias, num_heads);
        add_scaled (x.data(), out_projection (heads, out_proj_weight, out_proj_bias), gamma_1_scale);
    }

    {
        const tensor3 fn = layer_norm (x, norm2_weight, norm2_bias, eps);
        add_scaled (x.data(), feed_forward (fn, linear1_weight, linear1_bias, linear2_weight, linear2_bias), gamma_2_scale);
    }

    normalise_output (x, norm_out_weight, norm_out_bias, eps);
}

tensor3 apply_channel_upsampler (const tensor3& x, const tensor3& weight, const tensor1& bias)
{
    return apply_sampler (conv::channel_upsampler, "apply_channel_upsampler", x, weight, bias);
}

tensor3 apply_channel_downsampler (const tensor3& x, const tensor3& weight, const tensor1& bias)
{
    return apply_sampler (conv::channel_downsampler, "apply_channel_downsampler", x, weight, bias);
}

} // namespace demucscpp
