#include "separation/network/norms.h"

#include "separation/network/gemm.h"
#include "separation/network/vector_kernels.h"

#include <cmath>

// Layout: a (D0, D1, D2) tensor is stored with dimension 0 fastest, so one
// "slab" (all rows and channels of one position) is a contiguous D0 x D1
// column-major matrix. The group normalisations take their statistics per
// row of dimension 0: with many rows they run down whole columns of a slab,
// which keeps every element operation vectorised; with a single row (the
// time branch) the row is the whole contiguous tensor.

namespace demucscpp
{

namespace
{
    constexpr float sqrt2 = 1.4142135f;

    using array = Eigen::ArrayXf;
    using array_map = Eigen::Map<Eigen::ArrayXf>;
    using const_array_map = Eigen::Map<const Eigen::ArrayXf>;
    using matrix_map = Eigen::Map<Eigen::ArrayXXf>;
    using const_matrix_map = Eigen::Map<const Eigen::ArrayXXf>;

    void check_affine (const tensor1& weight, const tensor1& bias, int64_t size, const char* what)
    {
        if (weight.size() != size || bias.size() != size)
            throw network_error (std::string (what) + ": weight and bias must have " + std::to_string (size)
                                 + " elements, not " + std::to_string (weight.size()) + " and "
                                 + std::to_string (bias.size()));
    }

    bool vectorise_with_avx2()
    {
        return active_gemm_variant() == gemm_variant::avx2_fma;
    }

    /** Per-row sums of the columns of a (rows, columns) matrix, in two
        levels (blocks of columns, then the blocks' sums) so that the
        rounding error grows with the block count, not the column count. */
    template <typename Column>
    array blocked_row_sums (int64_t rows, int64_t columns, Column&& column)
    {
        constexpr int64_t block = 256;
        array total = array::Zero (rows), partial (rows);

        for (int64_t start = 0; start < columns; start += block)
        {
            partial.setZero();

            for (int64_t j = start; j < std::min (columns, start + block); ++j)
                partial += column (j);

            total += partial;
        }

        return total;
    }

    /** Mean and sigma of every row of x viewed as (rows, columns). */
    void row_statistics (const float* x, int64_t rows, int64_t columns, float eps, array& mean, array& sigma)
    {
        const_matrix_map values (x, rows, columns);
        const auto n = (float) columns;
        mean = blocked_row_sums (rows, columns, [&] (int64_t j) { return values.col (j); }) / n;
        const auto squares = blocked_row_sums (rows, columns, [&] (int64_t j) { return (values.col (j) - mean).square(); });
        sigma = (squares / (n - 1.0f) + eps).sqrt();
    }

    /** Affine step (and GELU) of every row with its own statistics. */
    void group_norm_apply (const tensor3& x, const tensor1& weight, const tensor1& bias, const array& mean,
                           const array& sigma, bool fused_gelu, tensor3& y)
    {
        const auto rows = x.dimension (0);
        const auto channels = x.dimension (1);
        const auto positions = x.dimension (2);
        const const_array_map w (weight.data(), channels), b (bias.data(), channels);

        for (int64_t t = 0; t < positions; ++t)
        {
            const_matrix_map slab (x.data() + t * rows * channels, rows, channels);
            matrix_map out (y.data() + t * rows * channels, rows, channels);

            // A single row runs along the channels, several rows down each
            // channel's column.
            if (rows == 1)
                array_map (out.data(), channels) = (const_array_map (slab.data(), channels) - mean[0]) / sigma[0] * w + b;
            else
            {
                for (int64_t c = 0; c < channels; ++c)
                    out.col (c) = (slab.col (c) - mean) / sigma * weight (c) + bias (c);
            }

            if (fused_gelu)
                apply_gelu (out.data(), out.size());
        }
    }

    tensor3 group_norm_impl (const tensor3& x, const tensor1& weight, const tensor1& bias, float eps, bool fused_gelu)
    {
        check_affine (weight, bias, x.dimension (1), "group_norm");

        Eigen::ArrayXf mean, sigma;
        group_statistics (x, eps, mean, sigma);
        tensor3 y (x.dimensions());
        group_norm_apply (x, weight, bias, mean, sigma, fused_gelu, y);
        return y;
    }
}

void group_statistics (const tensor3& x, float eps, Eigen::ArrayXf& mean, Eigen::ArrayXf& sigma)
{
    const auto rows = x.dimension (0);
    const auto n = x.dimension (1) * x.dimension (2);

    if (n < 2)
        throw network_error ("group_norm: a group needs at least two elements");

    if (rows > 1)
    {
        row_statistics (x.data(), rows, n, eps, mean, sigma);
        return;
    }

    // A single row is the whole contiguous tensor: per-position sums, then
    // their sum, so the rounding error grows with the position count, not
    // the element count.
    const_matrix_map values (x.data(), x.dimension (1), x.dimension (2));
    const auto m = values.colwise().sum().sum() / (float) n;
    const auto squares = (values - m).square().colwise().sum().sum();
    mean = array::Constant (1, m);
    sigma = array::Constant (1, std::sqrt (squares / (float) (n - 1) + eps));
}

float gelu (float x)
{
    return (std::erf (x / sqrt2) + 1.0f) * (x * 0.5f);
}

void apply_gelu (float* data, int64_t size)
{
    if (vectorise_with_avx2())
        vector_kernels::gelu_avx2_fma (data, size);
    else
        vector_kernels::gelu_baseline (data, size);
}

void softmax_columns (float* scores, int64_t rows, int64_t columns, float divisor)
{
    if (vectorise_with_avx2())
        vector_kernels::softmax_columns_avx2_fma (scores, rows, columns, divisor);
    else
        vector_kernels::softmax_columns_baseline (scores, rows, columns, divisor);
}

tensor3 group_norm (const tensor3& x, const tensor1& weight, const tensor1& bias, float eps)
{
    return group_norm_impl (x, weight, bias, eps, false);
}

tensor3 group_norm_fused_gelu (const tensor3& x, const tensor1& weight, const tensor1& bias, float eps)
{
    return group_norm_impl (x, weight, bias, eps, true);
}

tensor3 layer_norm (const tensor3& x, const tensor1& weight, const tensor1& bias, float eps)
{
    tensor3 y = x;
    layer_norm_in_place (y, weight, bias, eps);
    return y;
}

tensor3 glu (const tensor3& x, int dim)
{
    if (dim < 0 || dim > 2)
        throw network_error ("glu: dimension " + std::to_string (dim) + " does not exist");

    const auto size = x.dimension (dim);

    if (size % 2 != 0)
        throw network_error ("Dimension size must be evenly divisible by 2");

    // Below dimension dim the elements of one half are contiguous; above it
    // the halves repeat. Each half-block pairs with the one after it.
    int64_t inner = 1, outer = 1;

    for (int d = 0; d < dim; ++d)
        inner *= x.dimension (d);

    for (int d = dim + 1; d < 3; ++d)
        outer *= x.dimension (d);

    auto sizes = x.dimensions();
    sizes[(size_t) dim] = size / 2;
    tensor3 y (sizes);
    const auto half = inner * (size / 2);

    for (int64_t o = 0; o < outer; ++o)
    {
        const float* in = x.data() + o * 2 * half;
        array_map (y.data() + o * half, half) = const_array_map (in, half) * const_array_map (in + half, half).logistic();
    }

    return y;
}

void layer_norm_in_place (tensor3& x, const tensor1& weight, const tensor1& bias, float eps)
{
    const auto positions = x.dimension (0) * x.dimension (1);
    const auto features = x.dimension (2);
    check_affine (weight, bias, features, "layer_norm");

    if (features < 2)
        throw network_error ("layer_norm: a position needs at least two features");

    // Every statistic is taken before the first value is overwritten.
    array mean, sigma;
    row_statistics (x.data(), positions, features, eps, mean, sigma);
    matrix_map values (x.data(), positions, features);

    for (int64_t k = 0; k < features; ++k)
        values.col (k) = (values.col (k) - mean) / sigma * weight (k) + bias (k);
}

} // namespace demucscpp
