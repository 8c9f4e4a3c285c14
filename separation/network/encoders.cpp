#include "separation/network/encoders.h"

#include "separation/network/conv.h"
#include "separation/network/dconv.h"

namespace demucscpp
{

namespace
{
    /** Refuses a level outside 0..3, or an input whose channel count is
        not the input count of the level's strided convolution in shapes. */
    void check_layer (int level, int64_t channels, const conv_shape (&shapes)[4], const char* entry)
    {
        if (level < 0 || level > 3)
            throw network_error (std::string (entry) + ": layer " + std::to_string (level) + " is outside 0..3");

        const auto expected = shapes[level].in_channels;

        if (channels != expected)
            throw network_error (std::string (entry) + ": input has " + std::to_string (channels) + " channels, layer "
                                 + std::to_string (level) + " takes " + std::to_string (expected));
    }

    /** A 1-D kernel [O, I, K] as the 2-D kernel [O, I, K, 1]. */
    tensor4 as_2d_kernel (const tensor3& weight)
    {
        const Eigen::array<Eigen::Index, 4> sizes { weight.dimension (0), weight.dimension (1), weight.dimension (2), 1 };
        tensor4 w = weight.reshape (sizes);
        return w;
    }
}

void apply_freq_encoder (const demucs_model& model, int level, const tensor3& x_in, tensor3& out)
{
    check_layer (level, x_in.dimension (0), conv::freq_encoder, "apply_freq_encoder");

    // The strided convolution runs along the frequency rows with every
    // frame independent: a (8, 1) kernel over (C_in, F, T). The DConv
    // branch then runs along the frames with every frequency row
    // independent, so the convolution writes its rows-first (F', C_out, T)
    // form, and the rewrite reads it back from there.
    auto rows = conv2d (conv::freq_encoder[level], x_in, as_2d_kernel (model.encoder_conv_weight[level]),
                        model.encoder_conv_bias[level], plane_order::channels_first, plane_order::rows_first);
    apply_dconv (model, rows, 0, 0, level, rows.dimension (2));

    out = conv2d_glu (conv::encoder_rewrite[level], rows, as_2d_kernel (model.encoder_rewrite_weight[level]),
                      model.encoder_rewrite_bias[level], plane_order::rows_first, plane_order::channels_first);
}

void apply_time_encoder (const demucs_model& model, int level, const tensor3& x_in, tensor3& out)
{
    check_layer (level, x_in.dimension (1), conv::time_encoder, "apply_time_encoder");

    auto y = conv1d (conv::time_encoder[level], x_in, model.tencoder_conv_weight[level], model.tencoder_conv_bias[level]);
    apply_dconv (model, y, 1, 0, level, y.dimension (2));

    out = conv1d_glu (conv::encoder_rewrite[level], y, model.tencoder_rewrite_weight[level], model.tencoder_rewrite_bias[level]);
}

} // namespace demucscpp
