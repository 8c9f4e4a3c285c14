#pragma once

#include "separation/network/tensors.h"

/** One pre-normalised transformer encoder layer of the cross-domain
    transformer, and the 1x1 channel samplers that widen the deepest
    encoders' 384 channels to the transformer's 512 and narrow them back.

    A sequence is a (1, T, C) tensor: T positions of C features, stored as a
    T x C column-major matrix (one row per position). Matrix weights are
    column-major Eigen matrices whose element (i, j) is the model file's
    [i][j], so a projection is Y = X W^T + b.

    Free functions without state: any number of threads may call them at
    once on their own tensors with shared, read-only weights. Every dense
    product goes through sgemm(). Bad shapes throw network_error. */
namespace demucscpp
{

/** One transformer layer on x (1, T, C), in place; kv (1, Tk, C) supplies
    keys and values in a cross-attention layer and is only read (in a self
    layer callers pass x itself and only its sizes are read).

    Queries come from layer_norm (x, norm1); keys and values from the same
    normalised x when self_attention is set, else from layer_norm (kv,
    kv_norm). Multi-head attention over num_heads heads of C / num_heads
    features, the scores divided by sqrt (C / num_heads) in single
    precision, softmax over the keys with the row maximum subtracted; then
    x += gamma_1 * out_proj (attention) and x += gamma_2 * linear2 (GELU
    (linear1 (layer_norm (x, norm2)))); last, x becomes group_norm of its
    (1, C, T) transpose with norm_out, transposed back. eps is used by every
    normalisation. The in-projection stacks the query, key and value rows
    (3C x C, bias 3C); linear1 is F x C, linear2 C x F.

    Throws network_error, before x is touched, when x is not one batch
    item, a sequence is empty, the heads do not divide C, kv's width
    differs from x's, or a weight or bias does not fit C and F. On
    bad_alloc during the computation x may hold the attention residual
    already.

    Beyond x and kv it holds the keys and values of the whole key sequence
    (Tk x C each) and the temporaries of one block of queries or positions,
    none past about 4 MB (one head's scores, or the feed-forward's hidden
    rows); the normalised sequences, the queries and the heads' outputs
    exist only a block at a time, and both residual adds and the output
    normalisation work in x. */
void apply_transformer_layer (tensor3& x, const tensor3& kv,
                              const tensor1& norm1_weight, const tensor1& norm1_bias,
                              const tensor1& kv_norm_weight, const tensor1& kv_norm_bias,
                              const Eigen::MatrixXf& in_proj_weight, const Eigen::VectorXf& in_proj_bias,
                              const Eigen::MatrixXf& out_proj_weight, const Eigen::VectorXf& out_proj_bias,
                              const Eigen::VectorXf& gamma_1_scale,
                              const tensor1& norm2_weight, const tensor1& norm2_bias,
                              const Eigen::MatrixXf& linear1_weight, const Eigen::VectorXf& linear1_bias,
                              const Eigen::MatrixXf& linear2_weight, const Eigen::VectorXf& linear2_bias,
                              const Eigen::VectorXf& gamma_2_scale,
                              const tensor1& norm_out_weight, const tensor1& norm_out_bias,
                              int num_heads, float eps, bool self_attention);

/** Test hook: makes apply_transformer_layer work in blocks of this many
    queries, positions and keys, so that tests cross block boundaries on
    short sequences; 0 restores the default (temporaries of about 4 MB, at
    most 512 rows). Shared by every thread. */
void force_transformer_block_rows (int64_t rows);

/** Widens x (B, 384, L) to a new (B, 512, L):
    out (b, o, l) = bias[o] + sum over i of weight (o, i, 0) x (b, i, l),
    with weight [512, 384, 1] and bias [512]. x is not changed. */
tensor3 apply_channel_upsampler (const tensor3& x, const tensor3& weight, const tensor1& bias);

/** Narrows x (B, 512, L) to a new (B, 384, L) the same way, with weight
    [384, 512, 1] and bias [384]. */
tensor3 apply_channel_downsampler (const tensor3& x, const tensor3& weight, const tensor1& bias);

} // namespace demucscpp
