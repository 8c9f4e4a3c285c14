#pragma once

#include "separation/network/tensors.h"

/** The convolution family of the separation network: every strided,
    rewrite, residual-branch, sampler and transposed convolution is one named
    shape over one routine whose spatial sizes come from the input.

    A shape's axis H carries the kernel length and stride; W is a second
    axis along which the kernel is 1 except in the 3x3 rewrites. Output size
    per axis (regular): ceil ((size + 2 pad - dilation (kernel - 1) - 1) /
    stride) + 1, the division and ceiling in single precision; transposed:
    (size - 1) stride + kernel, uncropped.

    The functions read their input, weight and bias and return a new tensor;
    they keep no state, so any number of threads may call them at once. A
    wrong channel count, weight shape or bias length throws network_error. */
namespace demucscpp
{

struct conv_shape
{
    int64_t in_channels;
    int64_t out_channels;
    int64_t kernel_h, kernel_w;
    int64_t stride_h, stride_w;
    int64_t pad_h, pad_w;
    int64_t dilation_h, dilation_w;
    /** The exact GELU is applied to the output. */
    bool gelu;
};

/** Output size along one axis of a regular convolution. */
int64_t conv_output_size (int64_t size, int64_t kernel, int64_t stride, int64_t pad, int64_t dilation);

/** Regular convolution of x (C_in, H, W) with weight [C_out, C_in, KH, KW]
    and bias [C_out]: a new (C_out, H_out, W_out). */
tensor3 conv2d (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias);

/** The same along L of x (N, C_in, L), its N rows independent, with weight
    [C_out, C_in, K]: a new (N, C_out, L_out). Shapes of this entry have
    kernel_w 1. */
tensor3 conv1d (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias);

/** Transposed convolution of x (C_in, H, W) with weight [C_in, C_out, KH, 1]
    and bias [C_out]: a new (C_out, (H - 1) sH + KH, W). */
tensor3 conv2d_tr (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias);

/** The same along L of x (N, C_in, L) with weight [C_in, C_out, K]: a new
    (N, C_out, (L - 1) s + K). */
tensor3 conv1d_tr (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias);

/** The memory order of a 2-D member's input or output. channels_first is
    the (C, H, W) tensor the plain entries take; rows_first is the same
    values as an (H, C, W) tensor, each row h a separate row of the
    residual branch that runs along W. */
enum class plane_order
{
    channels_first,
    rows_first,
};

/** conv2d with x and the result in the given orders: x is (C_in, H, W) or
    (H, C_in, W), the result (C_out, H_out, W_out) or (H_out, C_out, W_out).
    The same arithmetic as the plain entry; no reordered copy of either. */
tensor3 conv2d (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias, plane_order x_order,
                plane_order y_order);

/** conv2d followed by glu over the channels, without the 2 C-channel
    result: each tile of output positions is gated as it leaves the
    product. The result has C_out / 2 channels, in y_order. Throws
    network_error "Dimension size must be evenly divisible by 2" for an odd
    C_out. */
tensor3 conv2d_glu (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias,
                    plane_order x_order, plane_order y_order);

/** conv1d followed by glu over the channels (dimension 1): (N, C_out / 2,
    L_out). A single row is gated tile by tile as conv2d_glu does. */
tensor3 conv1d_glu (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias);

/** conv2d_tr computing only the output rows first_row .. first_row + rows
    - 1 of every column, x being (C_in, H, W) or (H, C_in, W) by x_order:
    a new (C_out, rows, W), the crop of the full result without it. Throws
    network_error unless the window lies within 0 .. (H - 1) sH + KH - 1
    and rows >= 1. */
tensor3 conv2d_tr (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias,
                   plane_order x_order, int64_t first_row, int64_t rows);

/** conv1d_tr computing only the positions first .. first + length - 1: a
    new (N, C_out, length). The same window checks as conv2d_tr. */
tensor3 conv1d_tr (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias, int64_t first,
                   int64_t length);

/** Test hook: makes the regular and transposed members work in tiles of
    this many output (regular) or input (transposed) positions, so that
    tests can cross tile boundaries on small inputs; 0 restores the default
    (about 1 MB of patch or tap columns, at least 2048 positions unless that
    passes 4 MB). Shared by every thread. */
void force_conv_tile_positions (int64_t positions);

/** The named shapes of the network. */
namespace conv
{
    /** Encoder i's strided convolution, kernel 8, stride 4, padding 2, GELU:
        frequency 4 -> 48, 48 -> 96, 96 -> 192, 192 -> 384. */
    inline constexpr conv_shape freq_encoder[4] = {
        { 4, 48, 8, 1, 4, 1, 2, 0, 1, 1, true },
        { 48, 96, 8, 1, 4, 1, 2, 0, 1, 1, true },
        { 96, 192, 8, 1, 4, 1, 2, 0, 1, 1, true },
        { 192, 384, 8, 1, 4, 1, 2, 0, 1, 1, true },
    };
    /** The time encoders: only layer 0 differs (2 input channels). */
    inline constexpr conv_shape time_encoder[4] = {
        { 2, 48, 8, 1, 4, 1, 2, 0, 1, 1, true },
        freq_encoder[1], freq_encoder[2], freq_encoder[3],
    };
    /** Encoder i's 1x1 rewrite, C -> 2C, no activation. */
    inline constexpr conv_shape encoder_rewrite[4] = {
        { 48, 96, 1, 1, 1, 1, 0, 0, 1, 1, false },
        { 96, 192, 1, 1, 1, 1, 0, 0, 1, 1, false },
        { 192, 384, 1, 1, 1, 1, 0, 0, 1, 1, false },
        { 384, 768, 1, 1, 1, 1, 0, 0, 1, 1, false },
    };
    /** Frequency decoder i's 3x3 rewrite, padding 1 on both axes: D -> 2D. */
    inline constexpr conv_shape freq_decoder_rewrite[4] = {
        { 384, 768, 3, 3, 1, 1, 1, 1, 1, 1, false },
        { 192, 384, 3, 3, 1, 1, 1, 1, 1, 1, false },
        { 96, 192, 3, 3, 1, 1, 1, 1, 1, 1, false },
        { 48, 96, 3, 3, 1, 1, 1, 1, 1, 1, false },
    };
    /** Time decoder i's 3-tap rewrite, padding 1: D -> 2D. */
    inline constexpr conv_shape time_decoder_rewrite[4] = {
        { 384, 768, 3, 1, 1, 1, 1, 0, 1, 1, false },
        { 192, 384, 3, 1, 1, 1, 1, 0, 1, 1, false },
        { 96, 192, 3, 1, 1, 1, 1, 0, 1, 1, false },
        { 48, 96, 3, 1, 1, 1, 1, 0, 1, 1, false },
    };
    /** Decoder i's transposed convolution, kernel 8, stride 4, GELU but the
        last; frequency and time share the first three. */
    inline constexpr conv_shape freq_decoder_tr[4] = {
        { 384, 192, 8, 1, 4, 1, 0, 0, 1, 1, true },
        { 192, 96, 8, 1, 4, 1, 0, 0, 1, 1, true },
        { 96, 48, 8, 1, 4, 1, 0, 0, 1, 1, true },
        { 48, 16, 8, 1, 4, 1, 0, 0, 1, 1, false },
    };
    inline constexpr conv_shape time_decoder_tr[4] = {
        freq_decoder_tr[0], freq_decoder_tr[1], freq_decoder_tr[2],
        { 48, 8, 8, 1, 4, 1, 0, 0, 1, 1, false },
    };
    /** The last decoders of a 6-source model. */
    inline constexpr conv_shape freq_decoder_tr_6s = { 48, 24, 8, 1, 4, 1, 0, 0, 1, 1, false };
    inline constexpr conv_shape time_decoder_tr_6s = { 48, 12, 8, 1, 4, 1, 0, 0, 1, 1, false };
    /** The residual branch of slot l: squeeze C -> C/8 with kernel 3
        (sub-layer 0 dilation 1 padding 1, sub-layer 1 dilation 2 padding 2),
        widen C/8 -> 2C with kernel 1. */
    inline constexpr conv_shape dconv_squeeze[2][4] = {
        { { 48, 6, 3, 1, 1, 1, 1, 0, 1, 1, false },
          { 96, 12, 3, 1, 1, 1, 1, 0, 1, 1, false },
          { 192, 24, 3, 1, 1, 1, 1, 0, 1, 1, false },
          { 384, 48, 3, 1, 1, 1, 1, 0, 1, 1, false } },
        { { 48, 6, 3, 1, 1, 1, 2, 0, 2, 1, false },
          { 96, 12, 3, 1, 1, 1, 2, 0, 2, 1, false },
          { 192, 24, 3, 1, 1, 1, 2, 0, 2, 1, false },
          { 384, 48, 3, 1, 1, 1, 2, 0, 2, 1, false } },
    };
    inline constexpr conv_shape dconv_widen[4] = {
        { 6, 96, 1, 1, 1, 1, 0, 0, 1, 1, false },
        { 12, 192, 1, 1, 1, 1, 0, 0, 1, 1, false },
        { 24, 384, 1, 1, 1, 1, 0, 0, 1, 1, false },
        { 48, 768, 1, 1, 1, 1, 0, 0, 1, 1, false },
    };
    /** The 1x1 channel samplers around the 4-source transformer. */
    inline constexpr conv_shape channel_upsampler = { 384, 512, 1, 1, 1, 1, 0, 0, 1, 1, false };
    inline constexpr conv_shape channel_downsampler = { 512, 384, 1, 1, 1, 1, 0, 0, 1, 1, false };
}

} // namespace demucscpp
