#pragma once

#include <cstdint>

/** The compiled product routines behind sgemm() and dgemm(), one per
    translation unit. This header must stay free of Eigen: the AVX2 unit
    includes it, and any Eigen header reached before that unit renames
    Eigen's namespace would put baseline and AVX2 code under one symbol.
*/
namespace demucscpp::gemm_kernels
{

/** One checked product request: sizes and leading dimensions are valid,
    m and n are positive, and every pointer the product touches is set. */
template <typename Scalar>
struct operands
{
    bool trans_a;
    bool trans_b;
    int64_t m, n, k;
    Scalar alpha;
    const Scalar* a;
    int64_t lda;
    const Scalar* b;
    int64_t ldb;
    Scalar beta;
    Scalar* c;
    int64_t ldc;
};

/** Compiled for baseline x86-64. */
void sgemm_baseline (const operands<float>& p);

/** Compiled with -mavx2 -mfma; only to be called on a CPU that has both. */
void sgemm_avx2_fma (const operands<float>& p);

/** Compiled for baseline x86-64. */
void dgemm_baseline (const operands<double>& p);

/** Compiled with -mavx2 -mfma; only to be called on a CPU that has both. */
void dgemm_avx2_fma (const operands<double>& p);

} // namespace demucscpp::gemm_kernels
