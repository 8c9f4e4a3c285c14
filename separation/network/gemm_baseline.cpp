// Compiled for baseline x86-64 (SSE2): runs on every CPU the program does.

#include "separation/network/gemm_kernels.h"

#include <Eigen/Core>

#include "separation/network/gemm_eigen_product.inl"

namespace demucscpp::gemm_kernels
{

void sgemm_baseline (const operands<float>& p)
{
    multiply (p);
}

void dgemm_baseline (const operands<double>& p)
{
    multiply (p);
}

} // namespace demucscpp::gemm_kernels
