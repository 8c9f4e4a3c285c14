// The element-wise routines shared by the kernel translation units, included
// after <Eigen/Core> and Eigen's special functions. Internal linkage keeps
// each unit's instance, compiled with its own instruction set.

#include <cmath>

namespace
{

/** The exact GELU, x / 2 (1 + erf (x / sqrt 2)), in place. */
void gelu (float* data, int64_t size)
{
    constexpr float sqrt2 = 1.4142135f;
    Eigen::Map<Eigen::ArrayXf> values (data, size);
    values = ((values / sqrt2).erf() + 1.0f) * (values * 0.5f);
}

/** Each of the columns of rows values (contiguous, one after the other)
    divided by divisor and replaced by its softmax. */
void softmax_columns (float* scores, int64_t rows, int64_t columns, float divisor)
{
    // Dividing by a power of two is exactly multiplying by its reciprocal
    // (8 for the 64-wide heads of the 4-source model); any other divisor
    // keeps the division.
    int exponent = 0;
    const auto power_of_two = std::frexp (divisor, &exponent) == 0.5f;
    const auto reciprocal = 1.0f / divisor;

    for (int64_t t = 0; t < columns; ++t)
    {
        Eigen::Map<Eigen::ArrayXf> column (scores + t * rows, rows);

        if (power_of_two)
            column *= reciprocal;
        else
            column /= divisor;

        const auto largest = column.maxCoeff();
        column = (column - largest).exp();
        column /= column.sum();
    }
}

} // namespace
