#include "separation/network/transformer.h"

#include "separation/network/conv.h"
#include "separation/network/gemm.h"
#include "separation/network/norms.h"

#include <algorithm>
#include <atomic>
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

    /** A block's largest temporary stays within about 4 MB: one head's
        scores (keys x queries) for a block of queries, at most 512 rows,
        whose smaller temporaries (rows x C) then stay near 1 MB. Products
        over fewer than a few hundred queries lose speed; the feed-forward's
        hidden rows (rows x F) run fastest at about 2 MB. */
    constexpr int64_t block_target_bytes = int64_t (4) << 20;
    constexpr int64_t max_block_rows = 512;

    /** Rows per block forced by a test; 0 leaves the byte size in charge. */
    std::atomic<int64_t> forced_block_rows { 0 };

    int64_t block_rows (int64_t floats_per_row, int64_t rows)
    {
        auto block = forced_block_rows.load (std::memory_order_relaxed);

        if (block <= 0)
            block = std::clamp<int64_t> (block_target_bytes / (int64_t (sizeof (float)) * floats_per_row), 1, max_block_rows);

        return std::min (block, rows);
    }

    /** A T x C sequence matrix, or a block of its rows, in place: rows
        first .. first + count - 1 of the matrix at data with leading
        dimension ld (T). */
    using rows_map = Eigen::Map<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
    using const_rows_map = Eigen::Map<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

    const_rows_map rows_of (const tensor3& x, int64_t first, int64_t count)
    {
        return const_rows_map (x.data() + first, count, x.dimension (2), Eigen::OuterStride<> (x.dimension (1)));
    }

    rows_map rows_of (tensor3& x, int64_t first, int64_t count)
    {
        return rows_map (x.data() + first, count, x.dimension (2), Eigen::OuterStride<> (x.dimension (1)));
    }

    /** layer_norm of rows first .. first + count - 1 of x: a (1, count, C)
        tensor, each row normalised exactly as layer_norm of the whole x
        would. */
    tensor3 normalised_rows (const tensor3& x, int64_t first, int64_t count, const tensor1& weight, const tensor1& bias,
                             float eps)
    {
        tensor3 block (1, count, x.dimension (2));
        Eigen::Map<Eigen::MatrixXf> (block.data(), count, x.dimension (2)) = rows_of (x, first, count);
        return layer_norm (block, weight, bias, eps);
    }

    /** out (rows x out_width, leading dimension ld_out) = in (rows x
        in_width) W^T + b, where W's out_width rows start at weight with
        leading dimension ldw; with in_transposed, in is stored in_width x
        rows. The bias fills the columns first and the product is added to
        it. */
    void project (const float* in, int64_t rows, int64_t in_width, const float* weight, int64_t ldw,
                  const float* bias, int64_t out_width, float* out, int64_t ld_out, bool in_transposed = false)
    {
        for (int64_t j = 0; j < out_width; ++j)
            Eigen::Map<Eigen::VectorXf> (out + j * ld_out, rows).setConstant (bias[j]);

        sgemm (in_transposed, true, rows, out_width, in_width, 1.0f, in, in_transposed ? in_width : rows, weight, ldw,
               1.0f, out, ld_out);
    }

    /** The keys and values of the whole key sequence (Tk x C each; head h
        owns columns h d ... h d + d - 1), projected from its normalised
        rows a block at a time, so that the normalised sequence never
        exists whole. */
    struct keys_and_values
    {
        matrix k, v;
    };

    keys_and_values project_keys_and_values (const tensor3& source, const tensor1& norm_weight, const tensor1& norm_bias,
                                             const matrix& in_proj_weight, const Eigen::VectorXf& in_proj_bias, float eps)
    {
        const auto keys = source.dimension (1), width = source.dimension (2), ldw = in_proj_weight.rows();
        keys_and_values kv { matrix (keys, width), matrix (keys, width) };
        const auto block = block_rows (width, keys);

        for (int64_t first = 0; first < keys; first += block)
        {
            const auto count = std::min (block, keys - first);
            const auto normalised = normalised_rows (source, first, count, norm_weight, norm_bias, eps);
            project (normalised.data(), count, width, in_proj_weight.data() + width, ldw, in_proj_bias.data() + width, width,
                     kv.k.data() + first, keys);
            project (normalised.data(), count, width, in_proj_weight.data() + 2 * width, ldw, in_proj_bias.data() + 2 * width,
                     width, kv.v.data() + first, keys);
        }

        return kv;
    }

    /** The heads' outputs for one block of queries q (queries x width),
        side by side and stored transposed: heads_t (width x queries) holds
        head h's P V in rows h d ... h d + d - 1, so that each head's value
        product runs with its small side (d) as the output's rows. One score
        buffer serves every head in turn. */
    void attend (const keys_and_values& kv, const matrix& q, int num_heads, matrix& scores, matrix& heads_t)
    {
        const auto keys = kv.k.rows(), queries = q.rows(), width = q.cols();
        const auto d = width / num_heads;
        const auto divisor = std::sqrt ((float) d);

        for (int h = 0; h < num_heads; ++h)
        {
            sgemm (false, true, keys, queries, d, 1.0f, kv.k.data() + h * d * keys, keys, q.data() + h * d * queries, queries,
                   0.0f, scores.data(), keys);
            softmax_columns (scores.data(), keys, queries, divisor);
            sgemm (true, false, d, queries, keys, 1.0f, kv.v.data() + h * d * keys, keys, scores.data(), keys,
                   0.0f, heads_t.data() + h * d, width);
        }
    }

    /** rows (count x width) += branch with column c scaled by scale[c]. */
    void add_scaled (rows_map rows, const matrix& branch, const Eigen::VectorXf& scale)
    {
        for (int64_t c = 0; c < branch.cols(); ++c)
            rows.col (c) += branch.col (c) * scale[c];
    }

    /** The weights of the attention half of a layer. */
    struct attention_weights
    {
        const tensor1& norm1_weight;
        const tensor1& norm1_bias;
        const tensor1& kv_norm_weight;
        const tensor1& kv_norm_bias;
        const matrix& in_proj_weight;
        const Eigen::VectorXf& in_proj_bias;
        const matrix& out_proj_weight;
        const Eigen::VectorXf& out_proj_bias;
        const Eigen::VectorXf& gamma_1;
    };

    /** x += gamma_1 * out_proj (attention), a block of queries at a time.
        Keys and values are taken whole first (from x itself in a self
        layer), so a block's update cannot reach another block's keys; each
        block's queries come from its own rows, which no earlier block
        wrote. */
    void add_attention (tensor3& x, const tensor3& kv, const attention_weights& w, int num_heads, float eps, bool self_attention)
    {
        const auto keys_and_values = self_attention
                                       ? project_keys_and_values (x, w.norm1_weight, w.norm1_bias, w.in_proj_weight, w.in_proj_bias, eps)
                                       : project_keys_and_values (kv, w.kv_norm_weight, w.kv_norm_bias, w.in_proj_weight, w.in_proj_bias, eps);
        const auto queries = x.dimension (1), width = x.dimension (2), keys = keys_and_values.k.rows();
        const auto block = block_rows (keys, queries);
        matrix q (block, width), scores (keys, block), heads_t (width, block), projected (block, width);

        for (int64_t first = 0; first < queries; first += block)
        {
            const auto count = std::min (block, queries - first);

            if (count < block)
            {
                q.resize (count, width);
                heads_t.resize (width, count);
                projected.resize (count, width);
            }

            const auto normalised = normalised_rows (x, first, count, w.norm1_weight, w.norm1_bias, eps);
            project (normalised.data(), count, width, w.in_proj_weight.data(), w.in_proj_weight.rows(), w.in_proj_bias.data(),
                     width, q.data(), count);
            attend (keys_and_values, q, num_heads, scores, heads_t);
            project (heads_t.data(), count, width, w.out_proj_weight.data(), width, w.out_proj_bias.data(), width,
                     projected.data(), count, true);
            add_scaled (rows_of (x, first, count), projected, w.gamma_1);
        }
    }

    /** x += gamma_2 * linear2 (GELU (linear1 (layer_norm (x)))), a block of
        positions at a time: every position is independent of the others. */
    void add_feed_forward (tensor3& x, const tensor1& norm_weight, const tensor1& norm_bias, const matrix& linear1_weight,
                           const Eigen::VectorXf& linear1_bias, const matrix& linear2_weight,
                           const Eigen::VectorXf& linear2_bias, const Eigen::VectorXf& gamma_2, float eps)
    {
        const auto rows = x.dimension (1), width = x.dimension (2), ff = linear1_weight.rows();
        // Half the target: see block_target_bytes.
        const auto block = block_rows (2 * ff, rows);
        matrix hidden (block, ff), y (block, width);

        for (int64_t first = 0; first < rows; first += block)
        {
            const auto count = std::min (block, rows - first);

            if (count < block)
            {
                hidden.resize (count, ff);
                y.resize (count, width);
            }

            const auto normalised = normalised_rows (x, first, count, norm_weight, norm_bias, eps);
            project (normalised.data(), count, width, linear1_weight.data(), ff, linear1_bias.data(), ff, hidden.data(), count);
            apply_gelu (hidden.data(), hidden.size());
            project (hidden.data(), count, ff, linear2_weight.data(), width, linear2_bias.data(), width, y.data(), count);
            add_scaled (rows_of (x, first, count), y, gamma_2);
        }
    }

    /** group_norm of x's (1, C, T) transpose, in place on x (1, T, C): that
        tensor is one group of all T C values, so its statistics are x's
        own, and its per-channel affine step runs down x's feature columns. */
    void normalise_output (tensor3& x, const tensor1& weight, const tensor1& bias, float eps)
    {
        Eigen::ArrayXf mean, sigma;
        group_statistics (x, eps, mean, sigma);
        auto values = rows_of (x, 0, x.dimension (1));

        for (int64_t c = 0; c < x.dimension (2); ++c)
            values.col (c).array() = (values.col (c).array() - mean[0]) / sigma[0] * weight (c) + bias (c);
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

        // (1, out, L) and (out, 1, L) share their element order, so one
        // batch item is written straight into the result.
        tensor3 y = batch == 1 ? tensor3 (1, out, length) : tensor3 (out, batch, length);

        for (int64_t j = 0; j < columns; ++j)
            Eigen::Map<Eigen::VectorXf> (y.data() + j * out, out) = Eigen::Map<const Eigen::VectorXf> (bias.data(), out);

        sgemm (false, false, out, columns, in, 1.0f, weight.data(), out, input, in, 1.0f, y.data(), out);

        if (batch == 1)
            return y;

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

    const attention_weights attention { norm1_weight, norm1_bias, kv_norm_weight, kv_norm_bias, in_proj_weight,
                                        in_proj_bias, out_proj_weight, out_proj_bias, gamma_1_scale };
    add_attention (x, kv, attention, num_heads, eps, self_attention);
    add_feed_forward (x, norm2_weight, norm2_bias, linear1_weight, linear1_bias, linear2_weight, linear2_bias,
                      gamma_2_scale, eps);
    normalise_output (x, norm_out_weight, norm_out_bias, eps);
}

void force_transformer_block_rows (int64_t rows)
{
    forced_block_rows.store (std::max<int64_t> (0, rows), std::memory_order_relaxed);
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
