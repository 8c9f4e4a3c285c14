#include "separation/network/decoders.h"

#include "separation/network/conv.h"
#include "separation/network/dconv.h"

#include <utility>

namespace demucscpp
{

namespace
{
    /** The transposed output keeps its rows from this offset on. */
    constexpr int64_t crop_offset = 2;

    void check_layer (int level, const tensor3& x_in, int64_t channels, const tensor3& skip, const char* entry)
    {
        if (level < 0 || level > 3)
            throw network_error (std::string (entry) + ": layer " + std::to_string (level) + " is outside 0..3");

        const auto expected = int64_t { 384 } >> level;

        if (channels != expected)
            throw network_error (std::string (entry) + ": input has " + std::to_string (channels) + " channels, layer "
                                 + std::to_string (level) + " takes " + std::to_string (expected));

        if (skip.dimensions() != x_in.dimensions())
            throw network_error (std::string (entry) + ": the skip must have the input's shape");
    }

    /** x_in + skip, element by element, as a tensor of its own. */
    tensor3 sum (const tensor3& x_in, const tensor3& skip)
    {
        tensor3 y = x_in + skip;
        return y;
    }

    /** x_in + skip into x_in's own memory; the skip is released here. */
    tensor3 sum_into (tensor3&& x_in, tensor3&& skip)
    {
        tensor3 y = std::move (x_in);
        const tensor3 added = std::move (skip);
        Eigen::Map<Eigen::ArrayXf> (y.data(), y.size()) += Eigen::Map<const Eigen::ArrayXf> (added.data(), added.size());
        return y;
    }

    /** The frequency layer from the sum of its input and skip on. The
        rewrite gates its output into the rows-first (F, C_in, T) form the
        DConv branch takes (every frequency row independent, convolved along
        the frames; decoder i holds the weights of slot 3 - i), and the
        transposed convolution reads that form and computes only the rows
        the crop keeps. The sum is released once the rewrite has read it. */
    void freq_from_sum (const demucs_model& model, int level, tensor3 y, tensor3& out)
    {
        auto rows = conv2d_glu (conv::freq_decoder_rewrite[level], y, model.decoder_rewrite_weight[level],
                                model.decoder_rewrite_bias[level], plane_order::channels_first, plane_order::rows_first);
        y = tensor3();
        apply_dconv (model, rows, 0, 1, 3 - level, rows.dimension (2));

        const auto& shape = level == 3 && ! model.is_4s ? conv::freq_decoder_tr_6s : conv::freq_decoder_tr[level];
        const auto stretched = (rows.dimension (0) - 1) * shape.stride_h + shape.kernel_h;
        out = conv2d_tr (shape, rows, model.decoder_conv_tr_weight[level], model.decoder_conv_tr_bias[level],
                         plane_order::rows_first, crop_offset, stretched - 2 * crop_offset);
    }

    /** The time layer from the sum of its input and skip on; the
        transposed convolution computes only the out_length kept samples. */
    void time_from_sum (const demucs_model& model, int level, tensor3 y, tensor3& out, int64_t out_length)
    {
        auto gated = conv1d_glu (conv::time_decoder_rewrite[level], y, model.tdecoder_rewrite_weight[level],
                                 model.tdecoder_rewrite_bias[level]);
        y = tensor3();
        apply_dconv (model, gated, 1, 1, 3 - level, gated.dimension (2));

        const auto& shape = level == 3 && ! model.is_4s ? conv::time_decoder_tr_6s : conv::time_decoder_tr[level];
        out = conv1d_tr (shape, gated, model.tdecoder_conv_tr_weight[level], model.tdecoder_conv_tr_bias[level], crop_offset,
                         out_length);
    }

    void check_time_length (const tensor3& x_in, int64_t out_length)
    {
        const auto stretched_length = 4 * x_in.dimension (2) + 4;

        if (out_length < 1 || out_length > stretched_length - crop_offset)
            throw network_error ("apply_time_decoder: output length " + std::to_string (out_length) + " is outside 1.."
                                 + std::to_string (stretched_length - crop_offset));
    }
}

void apply_freq_decoder (const demucs_model& model, int level, const tensor3& x_in, tensor3& out, const tensor3& skip)
{
    check_layer (level, x_in, x_in.dimension (0), skip, "apply_freq_decoder");
    freq_from_sum (model, level, sum (x_in, skip), out);
}

void apply_freq_decoder (const demucs_model& model, int level, tensor3&& x_in, tensor3& out, tensor3&& skip)
{
    check_layer (level, x_in, x_in.dimension (0), skip, "apply_freq_decoder");
    freq_from_sum (model, level, sum_into (std::move (x_in), std::move (skip)), out);
}

void apply_time_decoder (const demucs_model& model, int level, const tensor3& x_in, tensor3& out, const tensor3& skip,
                         int64_t out_length)
{
    check_layer (level, x_in, x_in.dimension (1), skip, "apply_time_decoder");
    check_time_length (x_in, out_length);
    time_from_sum (model, level, sum (x_in, skip), out, out_length);
}

void apply_time_decoder (const demucs_model& model, int level, tensor3&& x_in, tensor3& out, tensor3&& skip,
                         int64_t out_length)
{
    check_layer (level, x_in, x_in.dimension (1), skip, "apply_time_decoder");
    check_time_length (x_in, out_length);
    time_from_sum (model, level, sum_into (std::move (x_in), std::move (skip)), out, out_length);
}

} // namespace demucscpp
