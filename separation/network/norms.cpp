#include "separation/network/norms.h"

#include <cmath>

namespace demucscpp
{

namespace
{
    constexpr float sqrt2 = 1.4142135f;

    void check_affine (const tensor1& weight, const tensor1& bias, int64_t size, const char* what)
    {
        if (weight.size() != size || bias.size() != size)
            throw network_error (std::string (what) + ": weight and bias must have " + std::to_string (size)
                                 + " elements, not " + std::to_string (weight.size()) + " and "
                                 + std::to_string (bias.size()));
    }

    /** Mean and sigma of n values that lie `step` apart. */
    void statistics (const float* data, int64_t n, int64_t step, float eps, float& mean, float& sigma)
    {
        float sum = 0.0f;

        for (int64_t k = 0; k < n; ++k)
            sum += data[k * step];

        mean = sum / (float) n;
        float squares = 0.0f;

        for (int64_t k = 0; k < n; ++k)
        {
            const auto d = data[k * step] - mean;
            squares += d * d;
        }

        sigma = std::sqrt (squares / (float) (n - 1) + eps);
    }

    tensor3 group_norm_impl (const tensor3& x, const tensor1& weight, const tensor1& bias, float eps, bool fused_gelu)
    {
        const auto rows = x.dimension (0);
        const auto channels = x.dimension (1);
        const auto positions = x.dimension (2);
        check_affine (weight, bias, channels, "group_norm");

        if (channels * positions < 2)
            throw network_error ("group_norm: a group needs at least two elements");

        tensor3 y (rows, channels, positions);

        for (int64_t i = 0; i < rows; ++i)
        {
            // The group of row i is strided by the row count; gather it once
            // so the reductions read contiguous memory.
            Eigen::VectorXf group (channels * positions);

            for (int64_t e = 0; e < channels * positions; ++e)
                group[e] = x.data()[i + rows * e];

            const auto mean = group.mean();
            const auto variance = (group.array() - mean).square().sum() / (float) (channels * positions - 1);
            const auto sigma = std::sqrt (variance + eps);

            for (int64_t t = 0; t < positions; ++t)
                for (int64_t c = 0; c < channels; ++c)
                {
                    auto v = (x (i, c, t) - mean) / sigma * weight (c) + bias (c);
                    y (i, c, t) = fused_gelu ? gelu (v) : v;
                }
        }

        return y;
    }
}

float gelu (float x)
{
    return (std::erf (x / sqrt2) + 1.0f) * (x * 0.5f);
}

void apply_gelu (float* data, int64_t size)
{
    Eigen::Map<Eigen::ArrayXf> values (data, size);
    values = ((values / sqrt2).erf() + 1.0f) * (values * 0.5f);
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
    const auto rows = x.dimension (0);
    const auto positions = x.dimension (1);
    const auto features = x.dimension (2);
    check_affine (weight, bias, features, "layer_norm");

    if (features < 2)
        throw network_error ("layer_norm: a position needs at least two features");

    tensor3 y (rows, positions, features);
    const auto step = rows * positions;

    for (int64_t j = 0; j < positions; ++j)
        for (int64_t i = 0; i < rows; ++i)
        {
            const auto offset = i + rows * j;
            float mean = 0.0f, sigma = 1.0f;
            statistics (x.data() + offset, features, step, eps, mean, sigma);

            for (int64_t k = 0; k < features; ++k)
                y.data()[offset + k * step] = (x.data()[offset + k * step] - mean) / sigma * weight (k) + bias (k);
        }

    return y;
}

tensor3 glu (const tensor3& x, int dim)
{
    if (dim < 0 || dim > 2)
        throw network_error ("glu: dimension " + std::to_string (dim) + " does not exist");

    const auto size = x.dimension (dim);

    if (size % 2 != 0)
        throw network_error ("Dimension size must be evenly divisible by 2");

    Eigen::array<Eigen::Index, 3> extents { x.dimension (0), x.dimension (1), x.dimension (2) };
    extents[(size_t) dim] = size / 2;
    Eigen::array<Eigen::Index, 3> first { 0, 0, 0 };
    Eigen::array<Eigen::Index, 3> second { 0, 0, 0 };
    second[(size_t) dim] = size / 2;

    tensor3 y = x.slice (first, extents) * x.slice (second, extents).sigmoid();
    return y;
}

} // namespace demucscpp
