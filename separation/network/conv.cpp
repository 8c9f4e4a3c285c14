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
// the (C, L, 1) layout of the 2-D form. A rows-first (H, C, W) operand or
// result is gathered or scattered one tile of positions at a time, so the
// products always see the channels-first columns.

namespace demucscpp
{

namespace
{
    /** A tile of positions aims at about 1 MB of patch (or tap) columns, so
        that the product finds its operand and the bias and GELU passes find
        the output in cache, but takes at least 2048 positions to keep the
        product wide, unless that would pass 4 MB: the deepest patches
        (3456 values at the first decoder) then take some 300 positions,
        still wide enough, while the skips of every level are held. */
    constexpr int64_t tile_target_bytes = int64_t (1) << 20;
    constexpr int64_t tile_cap_bytes = int64_t (4) << 20;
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

    /** A (C, H, W) input as the 2-D members read it, or its (H, C, W)
        rows-first form. */
    struct planes
    {
        const float* data;
        int64_t channels, height, width;
        plane_order order = plane_order::channels_first;
    };

    /** Positions first .. first + count - 1 (position q = h + H w) of x as
        a channels x count column-major matrix: x's own memory when it is
        channels-first, else a copy into scratch, one transposed run of rows
        per column w. */
    const float* position_columns (const planes& x, int64_t first, int64_t count, float* scratch)
    {
        if (x.order == plane_order::channels_first)
            return x.data + x.channels * first;

        for (auto q = first; q < first + count;)
        {
            const auto w = q / x.height, h = q - w * x.height;
            const auto n = std::min (first + count, (w + 1) * x.height) - q;
            const Eigen::Map<const Eigen::MatrixXf, 0, Eigen::OuterStride<>> run (
                x.data + h + x.height * x.channels * w, n, x.channels, Eigen::OuterStride<> (x.height));
            Eigen::Map<Eigen::MatrixXf> (scratch + x.channels * (q - first), x.channels, n) = run.transpose();
            q += n;
        }

        return scratch;
    }

    /** Writes the channels x count block (leading dimension ld) of output
        positions first .. first + count - 1 into y, which has `height` rows
        per column and the given order. */
    void store_columns (const float* block, int64_t ld, int64_t channels, int64_t first, int64_t count, int64_t height,
                        plane_order order, float* y)
    {
        using strided = Eigen::Map<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
        using target = Eigen::Map<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

        if (order == plane_order::channels_first)
        {
            target (y + channels * first, channels, count, Eigen::OuterStride<> (channels))
                = strided (block, channels, count, Eigen::OuterStride<> (ld));
            return;
        }

        for (auto q = first; q < first + count;)
        {
            const auto w = q / height, h = q - w * height;
            const auto n = std::min (first + count, (w + 1) * height) - q;
            target (y + h + height * channels * w, n, channels, Eigen::OuterStride<> (height))
                = strided (block + ld * (q - first), channels, n, Eigen::OuterStride<> (ld)).transpose();
            q += n;
        }
    }

    /** glu over the rows of the rows x count block, in place: the first
        half of every column becomes itself times the logistic sigmoid of
        the second half, which is left as it was. */
    void gate_columns (float* block, int64_t rows, int64_t count)
    {
        const auto half = rows / 2;
        Eigen::Map<Eigen::ArrayXXf, 0, Eigen::OuterStride<>> first (block, half, count, Eigen::OuterStride<> (rows));
        const Eigen::Map<const Eigen::ArrayXXf, 0, Eigen::OuterStride<>> second (block + half, half, count,
                                                                                  Eigen::OuterStride<> (rows));
        first = first * second.logistic();
    }

    /** Where the regular member puts its result: y with its order, and
        whether glu halves the channels on the way. */
    struct output_plan
    {
        float* data;
        plane_order order = plane_order::channels_first;
        bool gate = false;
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

            if (x.order == plane_order::rows_first)
            {
                for (int64_t kh = first; kh < end; ++kh)
                {
                    const float* source = x.data + startH + kh * s.dilation_h + x.height * x.channels * iw;

                    for (int64_t c = 0; c < s.in_channels; ++c)
                        column[c + s.in_channels * kh] = source[x.height * c];
                }

                continue;
            }

            const float* source = x.data + x.channels * (startH + first * s.dilation_h + x.height * iw);

            if (s.dilation_h == 1)
                std::memcpy (column + s.in_channels * first, source, sizeof (float) * (size_t) (s.in_channels * (end - first)));
            else
                for (int64_t kh = first; kh < end; ++kh)
                    std::memcpy (column + s.in_channels * kh, source + s.in_channels * (kh - first) * s.dilation_h,
                                 sizeof (float) * (size_t) s.in_channels);
        }
    }

    /** Regular member on raw (C, H, W) memory (or its rows-first form)
        into y (C_out, H_out, W_out): tiles of output positions, each a
        patch matrix and one product Y_tile = M P_tile onto the bias, then
        the GELU while the tile is warm. A 1x1 stride-1 unpadded member
        multiplies the input columns themselves. A gated or rows-first
        result goes through a tile of its own, gated and stored from there,
        so that only the final tensor is ever full size. */
    void regular (const conv_shape& s, const planes& x, const float* weight, const float* bias,
                  int64_t outH, int64_t outW, const output_plan& y)
    {
        const auto depth = s.in_channels * s.kernel_h * s.kernel_w;
        const auto positions = outH * outW;
        const bool direct = s.kernel_h == 1 && s.kernel_w == 1 && s.stride_h == 1 && s.stride_w == 1
                         && s.pad_h == 0 && s.pad_w == 0;
        const bool staged = y.gate || y.order != plane_order::channels_first;
        const auto tile = std::min (positions, tile_positions (direct ? s.out_channels : depth));
        const bool gathered = direct && x.order != plane_order::channels_first;
        std::vector<float> patches (direct && ! gathered ? 0 : (size_t) (depth * tile));
        std::vector<float> stage (staged ? (size_t) (s.out_channels * tile) : 0);
        const auto kept = y.gate ? s.out_channels / 2 : s.out_channels;

        for (int64_t first = 0; first < positions; first += tile)
        {
            const auto count = std::min (tile, positions - first);
            const float* operand = patches.data();

            if (direct)
                operand = position_columns (x, first, count, patches.data());
            else
                for (int64_t q = first; q < first + count; ++q)
                    patch_column (s, x, q % outH, q / outH, patches.data() + depth * (q - first));

            float* out = staged ? stage.data() : y.data + s.out_channels * first;
            fill_columns (out, s.out_channels, count, bias);
            sgemm (false, false, s.out_channels, count, depth, 1.0f, weight, s.out_channels, operand, depth, 1.0f,
                   out, s.out_channels);

            if (s.gelu)
                apply_gelu (out, s.out_channels * count);

            if (! staged)
                continue;

            if (y.gate)
                gate_columns (out, s.out_channels, count);

            store_columns (out, s.out_channels, kept, first, count, outH, y.order, y.data);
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

    /** The output rows first .. first + rows - 1 a transposed member
        computes; the others are never written. */
    struct row_window
    {
        int64_t first, rows;
    };

    /** Transposed member on raw (C_in, H, W) memory (or its rows-first
        form) into y (C_out, window.rows, W): per tile of input positions
        one product Z = Wm^T X_tile, where the weight [C_in, C_out, KH, 1]
        as stored is Wm (C_in x C_out KH) and column p of Z holds tap t of
        every output channel at rows C_out t; then each output row h of the
        window adds, onto the bias, the taps t = h - k sH of its input rows
        k. A tile writes the output rows its positions own (rows k sH .. k
        sH + sH - 1, and every row after the last input row's start for k =
        H - 1), so it also computes the columns of the few positions before
        it that reach those rows. */
    void transposed (const conv_shape& s, const planes& x, const float* weight, const float* bias, int64_t outH,
                     row_window window, float* y)
    {
        const auto height = x.height, positions = x.height * x.width;
        const auto taps = s.out_channels * s.kernel_h;
        const auto reach = (s.kernel_h - 1) / s.stride_h;
        const auto tile = std::min (positions, tile_positions (taps));
        std::vector<float> z ((size_t) (taps * (tile + reach)));
        std::vector<float> gathered (x.order == plane_order::channels_first ? 0 : (size_t) (s.in_channels * (tile + reach)));
        const auto windowEnd = window.first + window.rows;

        for (int64_t first = 0; first < positions; first += tile)
        {
            const auto end = std::min (positions, first + tile);
            const auto from = std::max<int64_t> (0, first - reach);
            sgemm (true, false, taps, end - from, s.in_channels, 1.0f, weight, s.in_channels,
                   position_columns (x, from, end - from, gathered.data()), s.in_channels, 0.0f, z.data(), taps);

            for (int64_t p = first; p < end;)
            {
                const auto w = p / height;
                const auto stop = std::min (end, (w + 1) * height);
                const auto rowBegin = std::max (window.first, (p - w * height) * s.stride_h);
                const auto rowEnd = std::min (windowEnd, stop == (w + 1) * height ? outH : (stop - w * height) * s.stride_h);
                float* column = y + s.out_channels * window.rows * w;

                for (int64_t h = rowBegin; h < rowEnd; ++h)
                    sum_taps (s, z.data(), height * w - from, height, h, bias, column + s.out_channels * (h - window.first));

                if (s.gelu && rowEnd > rowBegin)
                    apply_gelu (column + s.out_channels * (rowBegin - window.first), s.out_channels * (rowEnd - rowBegin));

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

namespace
{
    void check_even (const conv_shape& shape)
    {
        check (shape.out_channels % 2 == 0, "Dimension size must be evenly divisible by 2");
    }

    /** The 2-D regular entries, gated or not. */
    tensor3 regular_planes (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias,
                            plane_order x_order, const output_plan& plan, const char* entry)
    {
        const bool rowsFirst = x_order == plane_order::rows_first;
        const planes input { x.data(), x.dimension (rowsFirst ? 1 : 0), x.dimension (rowsFirst ? 0 : 1), x.dimension (2), x_order };
        check_input (shape, input.channels, entry);
        check_weight<4> (weight, { shape.out_channels, shape.in_channels, shape.kernel_h, shape.kernel_w }, entry);
        check_bias (shape, bias, entry);

        if (plan.gate)
            check_even (shape);

        const auto outH = checked_size (input.height, shape.kernel_h, shape.stride_h, shape.pad_h, shape.dilation_h, entry);
        const auto outW = checked_size (input.width, shape.kernel_w, shape.stride_w, shape.pad_w, shape.dilation_w, entry);
        const auto channels = plan.gate ? shape.out_channels / 2 : shape.out_channels;
        tensor3 y = plan.order == plane_order::rows_first ? tensor3 (outH, channels, outW) : tensor3 (channels, outH, outW);
        regular (shape, input, weight.data(), bias.data(), outH, outW, { y.data(), plan.order, plan.gate });
        return y;
    }

    /** The 1-D regular entries; several rows are gated after the product. */
    tensor3 regular_rows_entry (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias, bool gate,
                                const char* entry)
    {
        check (shape.kernel_w == 1, std::string (entry) + ": the shape has a kernel along W");
        check_input (shape, x.dimension (1), entry);
        check_weight<3> (weight, { shape.out_channels, shape.in_channels, shape.kernel_h }, entry);
        check_bias (shape, bias, entry);

        if (gate)
            check_even (shape);

        const auto rows = x.dimension (0);
        const auto outL = checked_size (x.dimension (2), shape.kernel_h, shape.stride_h, shape.pad_h, shape.dilation_h, entry);

        if (rows == 1)
        {
            tensor3 y (1, gate ? shape.out_channels / 2 : shape.out_channels, outL);
            regular (along_h (shape), { x.data(), shape.in_channels, x.dimension (2), 1 }, weight.data(), bias.data(), outL, 1,
                     { y.data(), plane_order::channels_first, gate });
            return y;
        }

        tensor3 y (rows, shape.out_channels, outL);

        if (rows > 1)
            regular_rows (shape, x, weight.data(), bias.data(), outL, y.data());

        if (gate)
            return glu (y, 1);

        return y;
    }

    /** Refuses a window of kept rows that leaves the full result's size rows. */
    void check_window (int64_t first, int64_t rows, int64_t size, const char* entry)
    {
        check (first >= 0 && rows >= 1 && first + rows <= size,
               std::string (entry) + ": rows " + std::to_string (first) + " .. " + std::to_string (first + rows - 1)
                   + " are outside the result's 0 .. " + std::to_string (size - 1));
    }
}

tensor3 conv2d (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias)
{
    return conv2d (shape, x, weight, bias, plane_order::channels_first, plane_order::channels_first);
}

tensor3 conv2d (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias, plane_order x_order,
                plane_order y_order)
{
    return regular_planes (shape, x, weight, bias, x_order, { nullptr, y_order, false }, "conv2d");
}

tensor3 conv2d_glu (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias,
                    plane_order x_order, plane_order y_order)
{
    return regular_planes (shape, x, weight, bias, x_order, { nullptr, y_order, true }, "conv2d_glu");
}

tensor3 conv1d (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias)
{
    return regular_rows_entry (shape, x, weight, bias, false, "conv1d");
}

tensor3 conv1d_glu (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias)
{
    return regular_rows_entry (shape, x, weight, bias, true, "conv1d_glu");
}

tensor3 conv2d_tr (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias)
{
    const auto rows = std::max<int64_t> (1, (x.dimension (1) - 1) * shape.stride_h + shape.kernel_h);
    return conv2d_tr (shape, x, weight, bias, plane_order::channels_first, 0, rows);
}

tensor3 conv2d_tr (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias,
                   plane_order x_order, int64_t first_row, int64_t rows)
{
    const bool rowsFirst = x_order == plane_order::rows_first;
    const planes input { x.data(), x.dimension (rowsFirst ? 1 : 0), x.dimension (rowsFirst ? 0 : 1), x.dimension (2), x_order };
    check (shape.kernel_w == 1 && shape.pad_h == 0, "conv2d_tr: only H x 1 kernels without padding");
    check_input (shape, input.channels, "conv2d_tr");
    check_weight<4> (weight, { shape.in_channels, shape.out_channels, shape.kernel_h, 1 }, "conv2d_tr");
    check_bias (shape, bias, "conv2d_tr");
    check (input.height > 0, "conv2d_tr: the input has no rows");
    const auto outH = (input.height - 1) * shape.stride_h + shape.kernel_h;
    check_window (first_row, rows, outH, "conv2d_tr");
    tensor3 y (shape.out_channels, rows, input.width);
    transposed (shape, input, weight.data(), bias.data(), outH, { first_row, rows }, y.data());
    return y;
}

tensor3 conv1d_tr (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias)
{
    const auto length = std::max<int64_t> (1, (x.dimension (2) - 1) * shape.stride_h + shape.kernel_h);
    return conv1d_tr (shape, x, weight, bias, 0, length);
}

tensor3 conv1d_tr (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias, int64_t first,
                   int64_t length)
{
    check (shape.kernel_w == 1 && shape.pad_h == 0, "conv1d_tr: only kernels without padding");
    check_input (shape, x.dimension (1), "conv1d_tr");
    check_weight<3> (weight, { shape.in_channels, shape.out_channels, shape.kernel_h }, "conv1d_tr");
    check_bias (shape, bias, "conv1d_tr");
    check (x.dimension (2) > 0, "conv1d_tr: the input has no positions");
    const auto outL = (x.dimension (2) - 1) * shape.stride_h + shape.kernel_h;
    check_window (first, length, outL, "conv1d_tr");

    // Several rows are only ever transposed in tests; reordering them costs
    // two copies, which the single-row time branch does not pay.
    if (x.dimension (0) != 1)
    {
        const tensor3 xr = rows_last (x);
        tensor3 yr (shape.out_channels, length, x.dimension (0));
        transposed (shape, { xr.data(), shape.in_channels, x.dimension (2), x.dimension (0) }, weight.data(), bias.data(), outL,
                    { first, length }, yr.data());
        return rows_first (yr);
    }

    tensor3 y (1, shape.out_channels, length);
    transposed (shape, { x.data(), shape.in_channels, x.dimension (2), 1 }, weight.data(), bias.data(), outL, { first, length },
                y.data());
    return y;
}

void force_conv_tile_positions (int64_t positions)
{
    forced_tile_positions.store (std::max<int64_t> (0, positions), std::memory_order_relaxed);
}

} // namespace demucscpp
