#pragma once

#include "separation/network/tensors.h"

/** Normalisations and gating of the separation network. Each reads its
    arguments only and returns a new tensor; all arithmetic is single
    precision and every variance divides by n - 1. Thread-safe: no state. */
namespace demucscpp
{

/** The exact error-function GELU in single precision:
    (erf (x / 1.4142135) + 1) * (x * 0.5). */
float gelu (float x);

/** GELU of every element, in place, vectorised with the instruction set
    the products use (see active_gemm_variant() in gemm.h). */
void apply_gelu (float* data, int64_t size);

/** Softmax of each of `columns` contiguous columns of `rows` values, in
    place, after dividing them by divisor: the attention weights of one
    query per column. Vectorised like apply_gelu. */
void softmax_columns (float* scores, int64_t rows, int64_t columns, float divisor);

/** One group per row of dimension 0: all D1 * D2 elements of row i share a
    mean and a variance; then y * weight[j] + bias[j] per channel j.
    Throws network_error unless weight and bias have D1 elements and each
    group at least two. */
tensor3 group_norm (const tensor3& x, const tensor1& weight, const tensor1& bias, float eps);

/** The statistics group_norm uses, for callers that fuse its affine step
    into a later pass: per row i of dimension 0, the mean of its D1 * D2
    elements and sigma = sqrt (variance + eps), the variance divided by
    n - 1. Throws network_error when a group has fewer than two elements. */
void group_statistics (const tensor3& x, float eps, Eigen::ArrayXf& mean, Eigen::ArrayXf& sigma);

/** group_norm followed by the exact GELU. */
tensor3 group_norm_fused_gelu (const tensor3& x, const tensor1& weight, const tensor1& bias, float eps);

/** One group per position (i, j): its D2 features; weight and bias are
    indexed by the feature k. Throws network_error unless weight and bias
    have D2 elements and D2 is at least two. */
tensor3 layer_norm (const tensor3& x, const tensor1& weight, const tensor1& bias, float eps);

/** Halves dimension dim: the first half times the logistic sigmoid of the
    second half. Throws network_error "Dimension size must be evenly
    divisible by 2" when that size is odd, and for dim outside 0..2. */
tensor3 glu (const tensor3& x, int dim);

/** layer_norm written over x itself: the same statistics and arithmetic
    without a second tensor. Throws network_error as layer_norm does, with
    x unchanged. */
void layer_norm_in_place (tensor3& x, const tensor1& weight, const tensor1& bias, float eps);

} // namespace demucscpp
