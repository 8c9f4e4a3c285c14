// Compiled with -mavx2 -mfma (this file only); called only after the CPU has
// been seen to support both.
//
// Eigen's templates are instantiated here and in the baseline unit with the
// same arguments. Under one name the linker would keep a single copy of
// each, possibly this unit's, and a CPU without AVX would run it. Renaming
// Eigen's namespace before its first include gives every instance here a
// name of its own. No header included before <Eigen/Core> may include Eigen.

#if defined (EIGEN_CORE_H)
 #error "Eigen was included before its namespace was renamed for this unit"
#endif

#define Eigen KestrolinEigenAvx2

#include "separation/network/gemm_kernels.h"

#include <Eigen/Core>

#include "separation/network/gemm_eigen_product.inl"

#if ! defined (EIGEN_VECTORIZE_AVX2) || ! defined (EIGEN_VECTORIZE_FMA)
 #error "this unit must be compiled with -mavx2 -mfma"
#endif

namespace demucscpp::gemm_kernels
{

void sgemm_avx2_fma (const operands<float>& p)
{
    multiply (p);
}

void dgemm_avx2_fma (const operands<double>& p)
{
    multiply (p);
}

} // namespace demucscpp::gemm_kernels
