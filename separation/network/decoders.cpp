#include "separation/network/decoders.h"

#include "separation/network/conv.h"
#include "separation/network/dconv.h"
#include "separation/network/norms.h"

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

    /** x_in + skip, element by element. */
    tensor3 sum (const tensor3& x_in, const tensor3& skip)
    {
        tensor3 y = x_in + skip;
        return y;
    }

    /** extent positions of axis `axis` from crop_offset on. */
    tensor3 crop (const tensor3& x, int axis, int64_t extent)
    {
        Eigen::array<Eigen::Index, 3> offsets { 0, 0, 0 };
        Eigen::array<Eigen::Index, 3> extents { x.dimension (0), x.dimension (1), x.dimension (2) };
        offsets[(size_t) axis] = crop_offset;
        extents[(size_t) axis] = extent;
        tensor3 y = x.slice (offsets, extents);
        return y;
    }

    /** (A, B, T) -> (B, A, T); frees x, which the caller moves in. */
    tensor3 swap_first_axes (tensor3 x)
    {
        const Eigen::array<Eigen::Index, 3> order { 1, 0, 2 };
        tensor3 y = x.shuffle (order);
        return y;
    }
}

void apply_freq_decoder (const demucs_model& model, int level, const tensor3& x_in, tensor3& out, const tensor3& skip)
{
    check_layer (level, x_in, x_in.dimension (0), skip, "apply_freq_decoder");

    // The DConv branch runs along the frames with every frequency row
    // independent; decoder i holds the weights of slot 3 - i.
    auto rows = swap_first_axes (glu (conv2d (conv::freq_decoder_rewrite[level], sum (x_in, skip),
                                              model.decoder_rewrite_weight[level], model.decoder_rewrite_bias[level]),
                                      0));
    apply_dconv (model, rows, 0, 1, 3 - level, rows.dimension (2));

    const auto& shape = level == 3 && ! model.is_4s ? conv::freq_decoder_tr_6s : conv::freq_decoder_tr[level];
    const auto stretched = conv2d_tr (shape, swap_first_axes (std::move (rows)), model.decoder_conv_tr_weight[level],
                                      model.decoder_conv_tr_bias[level]);
    out = crop (stretched, 1, stretched.dimension (1) - 2 * crop_offset);
}

void apply_time_decoder (const demucs_model& model, int level, const tensor3& x_in, tensor3& out, const tensor3& skip,
                         int64_t out_length)
{
    check_layer (level, x_in, x_in.dimension (1), skip, "apply_time_decoder");
    const auto stretched_length = 4 * x_in.dimension (2) + 4;

    if (out_length < 1 || out_length > stretched_length - crop_offset)
        throw network_error ("apply_time_decoder: output length " + std::to_string (out_length) + " is outside 1.."
                             + std::to_string (stretched_length - crop_offset));

    auto y = glu (conv1d (conv::time_decoder_rewrite[level], sum (x_in, skip), model.tdecoder_rewrite_weight[level],
                          model.tdecoder_rewrite_bias[level]),
                  1);
    apply_dconv (model, y, 1, 1, 3 - level, y.dimension (2));

    const auto& shape = level == 3 && ! model.is_4s ? conv::time_decoder_tr_6s : conv::time_decoder_tr[level];
    const auto stretched = conv1d_tr (shape, y, model.tdecoder_conv_tr_weight[level], model.tdecoder_conv_tr_bias[level]);
    out = crop (stretched, 2, out_length);
}

} // namespace demucscpp
