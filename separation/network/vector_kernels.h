#pragma once

#include <cstdint>

/** The element-wise routines behind apply_gelu() and softmax_columns(), one
    copy per translation unit like the product's. This header must stay free
    of Eigen, for the reason gemm_kernels.h gives. */
namespace demucscpp::vector_kernels
{

/** Compiled for baseline x86-64. */
void gelu_baseline (float* data, int64_t size);
/** Compiled with -mavx2 -mfma; only to be called on a CPU that has both. */
void gelu_avx2_fma (float* data, int64_t size);

/** Compiled for baseline x86-64. */
void softmax_columns_baseline (float* scores, int64_t rows, int64_t columns, float divisor);
/** Compiled with -mavx2 -mfma; only to be called on a CPU that has both. */
void softmax_columns_avx2_fma (float* scores, int64_t rows, int64_t columns, float divisor);

} // namespace demucscpp::vector_kernels
