#include "separation/network/conv.h"

#include "separation/network/norms.h"

#include <cmath>

// A plain, direct form of the family: correct for every shape and the
// contract the layers are written against. The products are to move onto
// the network's GEMM entry point.

namespace demucscpp
{

namespace
{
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

    void finish (const conv_shape& shape, tensor3& y)
    {
        if (shape.gelu)
            apply_gelu (y.data(), y.size());
    }

    /** Regular convolution with the weight read through w (o, c, kh, kw). */
    template <typename Weight>
    tensor3 regular (const conv_shape& s, const tensor3& x, Weight w, const tensor1& bias)
    {
        const auto height = x.dimension (1);
        const auto width = x.dimension (2);
        const auto outH = conv_output_size (height, s.kernel_h, s.stride_h, s.pad_h, s.dilation_h);
        const auto outW = conv_output_size (width, s.kernel_w, s.stride_w, s.pad_w, s.dilation_w);
        check (outH > 0 && outW > 0, "conv2d: the input is smaller than the kernel");
        tensor3 y (s.out_channels, outH, outW);

        for (int64_t ow = 0; ow < outW; ++ow)
            for (int64_t oh = 0; oh < outH; ++oh)
                for (int64_t o = 0; o < s.out_channels; ++o)
                {
                    float sum = bias (o);

                    for (int64_t kw = 0; kw < s.kernel_w; ++kw)
                    {
                        const auto iw = ow * s.stride_w - s.pad_w + kw * s.dilation_w;

                        if (iw < 0 || iw >= width)
                            continue;

                        for (int64_t kh = 0; kh < s.kernel_h; ++kh)
                        {
                            const auto ih = oh * s.stride_h - s.pad_h + kh * s.dilation_h;

                            if (ih < 0 || ih >= height)
                                continue;

                            for (int64_t c = 0; c < s.in_channels; ++c)
                                sum += w (o, c, kh, kw) * x (c, ih, iw);
                        }
                    }

                    y (o, oh, ow) = sum;
                }

        finish (s, y);
        return y;
    }

    /** Transposed convolution with the weight read through w (c, o, t). */
    template <typename Weight>
    tensor3 transposed (const conv_shape& s, const tensor3& x, Weight w, const tensor1& bias)
    {
        const auto height = x.dimension (1);
        const auto width = x.dimension (2);
        const auto outH = (height - 1) * s.stride_h + s.kernel_h;
        tensor3 y (s.out_channels, outH, width);

        for (int64_t iw = 0; iw < width; ++iw)
            for (int64_t h = 0; h < outH; ++h)
                for (int64_t o = 0; o < s.out_channels; ++o)
                {
                    float sum = bias (o);

                    for (int64_t t = 0; t < s.kernel_h; ++t)
                    {
                        const auto k = h - t;

                        if (k < 0 || k % s.stride_h != 0 || k / s.stride_h >= height)
                            continue;

                        for (int64_t c = 0; c < s.in_channels; ++c)
                            sum += w (c, o, t) * x (c, k / s.stride_h, iw);
                    }

                    y (o, h, iw) = sum;
                }

        finish (s, y);
        return y;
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
    return regular (shape, x, [&weight] (int64_t o, int64_t c, int64_t kh, int64_t kw) { return weight (o, c, kh, kw); }, bias);
}

tensor3 conv1d (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias)
{
    check (shape.kernel_w == 1, "conv1d: the shape has a kernel along W");
    check_input (shape, x.dimension (1), "conv1d");
    check_weight<3> (weight, { shape.out_channels, shape.in_channels, shape.kernel_h }, "conv1d");
    check_bias (shape, bias, "conv1d");
    auto flat = shape;
    flat.stride_w = 1;
    flat.pad_w = 0;
    flat.dilation_w = 1;
    return rows_first (regular (flat, rows_last (x), [&weight] (int64_t o, int64_t c, int64_t kh, int64_t) { return weight (o, c, kh); }, bias));
}

tensor3 conv2d_tr (const conv_shape& shape, const tensor3& x, const tensor4& weight, const tensor1& bias)
{
    check (shape.kernel_w == 1 && shape.pad_h == 0, "conv2d_tr: only H x 1 kernels without padding");
    check_input (shape, x.dimension (0), "conv2d_tr");
    check_weight<4> (weight, { shape.in_channels, shape.out_channels, shape.kernel_h, 1 }, "conv2d_tr");
    check_bias (shape, bias, "conv2d_tr");
    return transposed (shape, x, [&weight] (int64_t c, int64_t o, int64_t t) { return weight (c, o, t, 0); }, bias);
}

tensor3 conv1d_tr (const conv_shape& shape, const tensor3& x, const tensor3& weight, const tensor1& bias)
{
    check (shape.kernel_w == 1 && shape.pad_h == 0, "conv1d_tr: only kernels without padding");
    check_input (shape, x.dimension (1), "conv1d_tr");
    check_weight<3> (weight, { shape.in_channels, shape.out_channels, shape.kernel_h }, "conv1d_tr");
    check_bias (shape, bias, "conv1d_tr");
    return rows_first (transposed (shape, rows_last (x), [&weight] (int64_t c, int64_t o, int64_t t) { return weight (c, o, t); }, bias));
}

} // namespace demucscpp
