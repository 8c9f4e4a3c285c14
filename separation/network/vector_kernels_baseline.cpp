// Compiled for baseline x86-64: the element-wise routines every CPU runs.

#include "separation/network/vector_kernels.h"

#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>

#include "separation/network/vector_kernels.inl"

namespace demucscpp::vector_kernels
{

void gelu_baseline (float* data, int64_t size)
{
    gelu (data, size);
}

void softmax_columns_baseline (float* scores, int64_t rows, int64_t columns, float divisor)
{
    softmax_columns (scores, rows, columns, divisor);
}

} // namespace demucscpp::vector_kernels
