#include "separation/network/conv.h"

#include "separation/network/gemm.h"
#include "separation/network/norms.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

// Layouts the products rely on. A (C, H, W) tensor keeps the C channels of
// one position (h, w) together, so its memory is a C x (H W) column-major
// matrix with one column per position. The weight [C_out, C_in, KH, KW] is,
// as stored, the C_out x (C_in KH KW) matrix whose column c + C_in (kh + KH
// kw) holds the taps of input channel c at offset (kh, kw): it multiplies a
// patch column laid out the same way without being reordered. The 1-D layout
// (N, C, L) keeps N rows of one channel together instead; with N = 1 it is
// the (C, L, 1) layout of the 2-D form.

namespace demucscpp
{

namespace
{
    /** A tile of positions aims at about 1 MB of patch (or tap) columns, so
        that the product finds its operand and the bias and GELU passes find
        the output in cache, but takes at least 2048 positions to keep the
        product wide, unless that would pass 16 MB. */
    constexpr int64_t tile_target_bytes = int64_t (1) << 20;
    constexpr int64_t tile_cap_bytes = int64_t (16) << 20;
    constexpr int64_t min_tile_positions = 2048;

    /** Positions per tile forced by a test; 0 leaves the byte sizes in charge. */
    std::atomic<int64_t> forced_tile_positions { 0 };

    int64_t tile_positions (int64_t floats_per_position)
    {
        if (const auto forced = forced_tile_positions.load (std::memory_order_relaxed); forced > 0)
            return forced;

        const auto bytes = int64_t (sizeof (float)) * std::max<int64_t> (1, floats_per_position);
        return std::max<int64_t> (1, std::max (tile_target_bytes / bytes, std::min (min_tile_positions, tile_cap_bytes / bytes)));
    }

    std::string dims (const int64_t* d, int n)
    {
        std::string text = "[";

        for (int i = 0; i < n; ++i)
            text += (i > 0 ? ", " : "") + std::to_string (d[i]);

        return text + "]";
    }

    void check (bool ok, const std::string& what)
    {
        if (! ok)
            throw network_error (what);
    }

    void check_input (const conv_shape& shape, int64_t channels, const char* entry)
    {
        check (channels == shape.in_channels, std::string (entry) + ": input has " + std::to_string (channels)
                                                  + " channels, the layer takes " + std::to_string (shape.in_channels));
    }

    void check_bias (const conv_shape& shape, const tensor1& bias, const char* entry)
    {
        check (bias.size() == shape.out_channels, std::string (entry) + ": bias has " + std::to_string (bias.size())
                                                      + " elements, the layer needs " + std::to_string (shape.out_channels));
    }

    template <int Rank>
    void check_weight (const Eigen::Tensor<float, Rank>& weight, const int64_t (&expected)[Rank], const char* entry)
    {
        bool same = true;

        for (int i = 0; i < Rank; ++i)
            same = same && weight.dimension (i) == expected[i];

        int64_t actual[Rank];

        for (int i = 0; i < Rank; ++i)
            actual[i] = weight.dimension (i);

        check (same, std::string (entry) + ": weight is " + dims (actual, Rank) + ", the layer needs " + dims (expected, Rank));
    }

    /** Every column of the rows x columns block at y (leading dimension rows)
        set to bias, so that the product can accumulate onto it: the same
        pass the product would spend zeroing its destination. */
    void fill_columns (float* y, int64_t rows, int64_t columns, const float* bias)
    {
        for (int64_t j = 0; j < columns; ++j)
            std::memcpy (y + rows * j, bias, sizeof (float) * (size_t) rows);
    }

    /** Input taps [first, end) of a window starting at `start` with the given
        dilation that fall inside 0 .. size - 1; empty when first >= end. */
    void inside_taps (int64_t start, int64_t dilation, int64_t kernel, int64_t size, int64_t& first, int64_t& end)
    {
        first = start >= 0 ? 0 : std::min (kernel, (-start + dilation - 1) / dilation);
        end = start >= size ? 0 : std::min (kernel, (size - 1 - start) / dilation + 1);
    }

    Eigen::Map<const Eigen::VectorXf> column_of (const float* data, int64_t size)
    {
        return Eigen::Map<const Eigen::VectorXf> (data, size);
    }

    /** A (C, H, W) input as the 2-D members read it. */
    struct planes
    {
        const float* data;
        int64_t channels, height, width;
    };

    /** Writes the patch column of output position (oh, ow): K = C_in KH KW
        values in the weight's column order, zero where the window leaves the
        input (the padding, and the tail the ceiling may add). */
    void patch_column (const conv_shape& s, const planes& x, int64_t oh, int64_t ow, float* column)
    {
        const auto run = s.in_channels * s.kernel_h;
        const auto startH = oh * s.stride_h - s.pad_h;

        for (int64_t kw = 0; kw < s.kernel_w; ++kw, column += run)
        {
            const auto iw = ow * s.stride_w - s.pad_w + kw * s.dilation_w;

            if (iw < 0 || iw >= x.width)
            {
                std::fill (column, column + run, 0.0f);
                continue;
            }

            int64_t first, end;
            inside_taps (startH, s.dilation_h, s.kernel_h, x.height, first, end);
            end = std::max (first, end);
            std::fill (column, column + s.in_channels * first, 0.0f);
            std::fill (column + s.in_channels * end, column + run, 0.0f);

            if (end == first)
                continue;

            const float* source = x.data + x.channels * (startH + first * s.dilation_h + x.height * iw);

            if (s.dilation_h == 1)
                std::memcpy (column + s.in_channels * first, source, sizeof (float) * (size_t) (s.in_channels * (end - first)));
            else
                for (int64_t kh = first; kh < end; ++kh)
                    std::memcpy (column + s.in_channels * kh, source + s.in_channels * (kh - first) * s.dilation_h,
                                 sizeof (float) * (size_t) s.in_channels);
        }
    }

    /** Regular member on raw (C, H, W) memory into y (C_out, H_out, W_out):
        tiles of output positions, each a patch matrix and one product
        Y_tile = M P_tile onto the bias, then the GELU while the tile is warm.
        A 1x1 stride-1 unpadded member multiplies the input itself. */
    void regular (const conv_shape& s, const planes& x, const float* weight, const float* bias,
                  int64_t outH, int64_t outW, float* y)
    {
        const auto depth = s.in_channels * s.kernel_h * s.kernel_w;
        const auto positions = outH * outW;
        const bool direct = s.kernel_h == 1 && s.kernel_w == 1 && s.stride_h == 1 && s.stride_w == 1
                         && s.pad_h == 0 && s.pad_w == 0;
        const auto tile = std::min (positions, tile_positions (direct ? s.out_channels : depth));
        std::vector<float> patches (direct ? 0 : (size_t) (depth * tile));

        for (int64_t first = 0; first < positions; first += tile)
        {
            const auto count = std::min (tile, positions - first);
            const float* operand = x.data + x.channels * first;

            if (! direct)
            {
                for (int64_t q = first; q < first + count; ++q)
                    patch_column (s, x, q % outH, q / outH, patches.data() + depth * (q - first));

                operand = patches.data();
            }

            float* out = y + s.out_channels * first;
            fill_columns (out, s.out_channels, count, bias);
            sgemm (false, false, s.out_channels, count, depth, 1.0f, weight, s.out_channels, operand, depth, 1.0f,
                   out, s.out_channels);

            if (s.gelu)
                apply_gelu (out, s.out_channels * count);
        }
    }

    /** Regular member along L of x (N, C_in, L) with N > 1, one product per
        output position t straight into y (N, C_out, L_out): with dilation 1
        the window's rows x(:, :, l .. l + K - 1) already form the patch
        matrix N x (C_in K), column c + C_in k, so only dilated members
        gather theirs. Taps outside the input are left out of the product. */
    void regular_rows (const conv_shape& s, const tensor3& x, const float* weight, const float* bias, int64_t outL, float* y)
    {
        const auto rows = x.dimension (0), length = x.dimension (2);
        const auto slab = rows * s.in_channels;
        const auto block = rows * s.out_channels;
        std::vector<float> gathered (s.dilation_h == 1 ? 0 : (size_t) (slab * s.kernel_h));

        for (int64_t t = 0; t < outL; ++t)
        {
            float* out = y + block * t;

            for (int64_t o = 0; o < s.out_channels; ++o)
                std::fill (out + rows * o, out + rows * (o + 1), bias[o]);

            const auto start = t * s.stride_h - s.pad_h;
            int64_t first, end;
            inside_taps (start, s.dilation_h, s.kernel_h, length, first, end);

            if (end > first)
            {
                const float* operand = x.data() + slab * (start + first);

                if (s.dilation_h != 1)
                {
                    for (int64_t k = first; k < end; ++k)
                        std::memcpy (gathered.data() + slab * (k - first), x.data() + slab * (start + k * s.dilation_h),
                                     sizeof (float) * (size_t) slab);

                    operand = gathered.data();
                }

                sgemm (false, true, rows, s.out_channels, s.in_channels * (end - first), 1.0f, operand, rows,
                       weight + s.out_channels * s.in_channels * first, s.out_channels, 1.0f, out, rows);
            }

            if (s.gelu)
                apply_gelu (out, block);
        }
    }

    /** Output row h of a transposed member: the bias plus every tap t = h -
        k sH of an input row 0 <= k < H, whose values are column k + base of
        z (C_out KH rows, tap t at rows C_out t). */
    void sum_taps (const conv_shape& s, const float* z, int64_t base, int64_t height, int64_t h, const float* bias, float* row)
    {
        const auto taps = s.out_channels * s.kernel_h;
        const auto lowest = std::max (h % s.stride_h, h - (height - 1) * s.stride_h);
        const auto highest = std::min (h, s.kernel_h - 1);
        const auto tap = [&] (int64_t t)
        {
            return column_of (z + taps * ((h - t) / s.stride_h + base) + s.out_channels * t, s.out_channels);
        };
        const auto offset = column_of (bias, s.out_channels);
        Eigen::Map<Eigen::VectorXf> target (row, s.out_channels);

        // Kernel 8 at stride 4 reaches a row from two taps (one at the
        // ends), which one pass writes onto the bias.
        if (lowest > highest)
            target = offset;
        else if (lowest + s.stride_h > highest)
            target = offset + tap (lowest);
        else
        {
            target = offset + tap (lowest) + tap (lowest + s.stride_h);

            for (auto t = lowest + 2 * s.stride_h; t <= highest; t += s.stride_h)
                target += tap (t);
        }
    }

    /** Transposed member on raw (C_in, H, W) memory into y (C_out, H_out, W):
        per tile of input positions one product Z = Wm^T X_tile, where the
        weight [C_in, C_out, KH, 1] as stored is Wm (C_in x C_out KH) and
        column p of Z holds tap t of every output channel at rows C_out t;
        then each output row h adds, onto the bias, the taps t = h - k sH of
        its input rows k. A tile writes the output rows its positions own
        (rows k sH .. k sH + sH - 1, and every row after the last input row's
        start for k = H - 1), so it also computes the columns of the few
        positions before it that reach those rows. */
    void transposed (const conv_shape& s, const planes& x, const float* weight, const float* bias, int64_t outH, float* y)
    {
        const auto height = x.height, positions = x.height * x.width;
        const auto taps = s.out_channels * s.kernel_h;
        const auto reach = (s.kernel_h - 1) / s.stride_h;
        const auto tile = std::min (positions, tile_positions (taps));
        std::vector<float> z ((size_t) (taps * (tile + reach)));

        for (int64_t first = 0; first < positions; first += tile)
        {
            const auto end = std::min (positions, first + tile);
            const auto from = std::max<int64_t> (0, first - reach);
            sgemm (true, false, taps, end - from, s.in_channels, 1.0f, weight, s.in_channels,
                   x.data + s.in_channels * from, s.in_channels, 0.0f, z.data(), taps);

            for (int64_t p = first; p < end;)
            {
                const auto w = p / height;
                const auto stop = std::min (end, (w + 1) * height);
                const auto rowBegin = (p - w * height) * s.stride_h;
                const auto rowEnd = stop == (w + 1) * height ? outH : (stop - w * height) * s.stride_h;
                float* out = y + s.out_channels * (rowBegin + outH * w);

                for (int64_t h = rowBegin; h < rowEnd; ++h)
                    sum_taps (s, z.data(), height * w - from, height, h, bias, y + s.out_channels * (h + outH * w));

                if (s.gelu)
                    apply_gelu (out, s.out_channels * (rowEnd - rowBegin));

                p = stop;
            }
        }
    }

    /** (N, C, L) as (C, L, N) and back. */
    tensor3 rows_last (const tensor3& x)
    {
        Eigen::array<Eigen::Index, 3> order { 1, 2, 0 };
        tensor3 y = x.shuffle (order);
        return y;
    }

    tensor3 rows_first (const tensor3& x)
    {
        Eigen::array<Eigen::Index, 3> order { 2, 0, 1 };
        tensor3 y = x.shuffle (order);
        return y;
    }

    int64_t checked_size (int64_t size, int64_t kernel, int64_t stride, int64_t pad, int64_t dilation, const char* entry)
    {
        const auto out = conv_output_size (size, kernel, stride, pad, dilation);
        check (out > 0, std::string (entry) + ": the input is smaller than the kernel");
        return out;
    }

    /** The 1-D shape as the 2-D member sees it: nothing happens along W. */
    conv_shape along_h (conv_shape shape)
    {
        shape.stride_w = 1;
        shape.pad_w = 0;
        shape.dilation_w = 1;
        return shape;
    }
}

int64_t conv_output_size (int64_t size, int64_t kernel, int64_t stride, int64_t pad, int64_t dilation)
{
    const auto span = (float) (size + 2 * pad - dilation * (kernel - 1) - 1);
    return (int64_t) std::ceil (span / (float) stride) + 1;
}

tensor3 conv2d (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias)
{
    check_input (shape, x.dimension (0), "conv2d");
    check_weight<4> (weight, { shape.out_channels, shape.in_channels, shape.kernel_h, shape.kernel_w }, "conv2d");
    check_bias (shape, bias, "conv2d");
    const auto outH = checked_size (x.dimension (1), shape.kernel_h, shape.stride_h, shape.pad_h, shape.dilation_h, "conv2d");
    const auto outW = checked_size (x.dimension (2), shape.kernel_w, shape.stride_w, shape.pad_w, shape.dilation_w, "conv2d");
    tensor3 y (shape.out_channels, outH, outW);
    regular (shape, { x.data(), x.dimension (0), x.dimension (1), x.dimension (2) }, weight.data(), bias.data(), outH, outW, y.data());
    return y;
}

tensor3 conv1d (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias)
{
    check (shape.kernel_w == 1, "conv1d: the shape has a kernel along W");
    check_input (shape, x.dimension (1), "conv1d");
    check_weight<3> (weight, { shape.out_channels, shape.in_channels, shape.kernel_h }, "conv1d");
    check_bias (shape, bias, "conv1d");
    const auto rows = x.dimension (0);
    const auto outL = checked_size (x.dimension (2), shape.kernel_h, shape.stride_h, shape.pad_h, shape.dilation_h, "conv1d");
    tensor3 y (rows, shape.out_channels, outL);

    if (rows == 1)
        regular (along_h (shape), { x.data(), shape.in_channels, x.dimension (2), 1 }, weight.data(), bias.data(), outL, 1, y.data());
    else if (rows > 1)
        regular_rows (shape, x, weight.data(), bias.data(), outL, y.data());

    return y;
}

tensor3 conv2d_tr (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias)
{
    check (shape.kernel_w == 1 && shape.pad_h == 0, "conv2d_tr: only H x 1 kernels without padding");
    check_input (shape, x.dimension (0), "conv2d_tr");
    check_weight<4> (weight, { shape.in_channels, shape.out_channels, shape.kernel_h, 1 }, "conv2d_tr");
    check_bias (shape, bias, "conv2d_tr");
    check (x.dimension (1) > 0, "conv2d_tr: the input has no rows");
    const auto outH = (x.dimension (1) - 1) * shape.stride_h + shape.kernel_h;
    tensor3 y (shape.out_channels, outH, x.dimension (2));
    transposed (shape, { x.data(), x.dimension (0), x.dimension (1), x.dimension (2) }, weight.data(), bias.data(), outH, y.data());
    return y;
}

tensor3 conv1d_tr (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias)
{
    check (shape.kernel_w == 1 && shape.pad_h == 0, "conv1d_tr: only kernels without padding");
    check_input (shape, x.dimension (1), "conv1d_tr");
    check_weight<3> (weight, { shape.in_channels, shape.out_channels, shape.kernel_h }, "conv1d_tr");
    check_bias (shape, bias, "conv1d_tr");
    check (x.dimension (2) > 0, "conv1d_tr: the input has no positions");
    const auto outL = (x.dimension (2) - 1) * shape.stride_h + shape.kernel_h;

    // Several rows are only ever transposed in tests; reordering them costs
    // two copies, which the single-row time branch does not pay.
    if (x.dimension (0) != 1)
    {
        const tensor3 xr = rows_last (x);
        tensor3 yr (shape.out_channels, outL, x.dimension (0));
        transposed (shape, { xr.data(), shape.in_channels, x.dimension (2), x.dimension (0) }, weight.data(), bias.data(), outL, yr.data());
        return rows_first (yr);
    }

    tensor3 y (1, shape.out_channels, outL);
    transposed (shape, { x.data(), shape.in_channels, x.dimension (2), 1 }, weight.data(), bias.data(), outL, y.data());
    return y;
}

void force_conv_tile_positions (int64_t positions)
{
    forced_tile_positions.store (std::max<int64_t> (0, positions), std::memory_order_relaxed);
}

} // namespace demucscpp
