// Compiled with -mavx2 -mfma (this file only); called only after the CPU has
// been seen to support both. Eigen's namespace is renamed before its first
// include, as in the product's AVX2 unit, so that no instance here shares a
// symbol with the baseline unit's.

#if defined (EIGEN_CORE_H)
 #error "Eigen was included before its namespace was renamed for this unit"
#endif

#define Eigen KestrolinEigenAvx2Vector

#include "separation/network/vector_kernels.h"

#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>

#include "separation/network/vector_kernels.inl"

#if ! defined (EIGEN_VECTORIZE_AVX2) || ! defined (EIGEN_VECTORIZE_FMA)
 #error "this unit must be compiled with -mavx2 -mfma"
#endif

namespace demucscpp::vector_kernels
{

void gelu_avx2_fma (float* data, int64_t size)
{
    gelu (data, size);
}

void softmax_columns_avx2_fma (float* scores, int64_t rows, int64_t columns, float divisor)
{
    softmax_columns (scores, rows, columns, divisor);
}

} // namespace demucscpp::vector_kernels
