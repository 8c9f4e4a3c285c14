#pragma once

#include "separation/network/model.h"
#include "separation/network/tensors.h"

#include <functional>
#include <string>

/** The cross-domain transformer between the encoders and the decoders:
    five layers per branch, layers 0, 2 and 4 attending within a branch,
    layers 1 and 3 attending to the other branch.

    The frequency branch is (d, F, T) channels first; inside the transformer
    it is F T tokens of d features, token t F + f carrying the channels at
    row f and frame t (the row runs fastest). The time branch (1, d, L) is L
    tokens. The weights are the model's transformer object, only read; the
    functions keep no state, so each chunk thread may run its own call. */
namespace demucscpp
{

/** Told the fraction of the whole separation reached and the step's text.
    Called on the thread that runs the transformer; it may throw to cancel,
    and the exception passes through. */
using progress_callback = std::function<void (float, const std::string&)>;

/** Runs the transformer on both branches in place: x (d, F, T) keeps its
    sizes and element order, xt (1, d, L) too. Reports 13 times, at
    share * k / 26 + base for k = 8 (three reports), 9 ... 18. The token
    counts come from the tensors; d must be the model's transformer width.
    Throws network_error when the model has no transformer or a branch's
    shape does not fit it; std::bad_function_call when progress is empty.

    Beyond x and xt it holds both branches as tokens, during a cross layer
    pair a copy of the frequency tokens, and one layer's temporaries; the
    results are written back into x's and xt's storage. */
void apply_crosstransformer (const demucs_model& model, tensor3& x, tensor3& xt, progress_callback progress,
                             float base, float share);

/** Self-attention layer k (0, 1, 2: transformer layers 0, 2, 4) of branch
    0 (frequency) or 1 (time) on tokens (1, N, d), in place. */
void apply_self_attention_layer (const demucs_model& model, tensor3& tokens, int branch, int k);

/** The frequency branch's two-dimensional encoding, a new (d, F, T): with
    h = d / 2 and div[k] = 10000^(-2k / h), channels 2k and 2k + 1 hold
    sin and cos of t div[k], channels h + 2k and h + 2k + 1 sin and cos of
    f div[k]. Throws network_error "Cannot use sin/cos positional encoding
    with odd dimension" unless d is a multiple of 4. */
tensor3 sincos_positional_encoding (int d, int F, int T);

/** The time branch's encoding in token form, a new (1, L, d): with
    h = d / 2 and phase = t / 10000^(k / (h - 1)), feature k holds
    cos (phase) and feature h + k sin (phase). Throws network_error for an
    odd d (its last feature would stay unfilled) and for d 2 (h - 1 = 0). */
tensor3 time_positional_encoding (int d, int L);

/** x (d, F, T) as tokens (1, F T, d), token t F + f. */
tensor3 frequency_tokens (const tensor3& x);

/** The inverse of frequency_tokens: tokens (1, F T, d) back to (d, F, T). */
tensor3 frequency_channels (const tensor3& tokens, Eigen::Index F, Eigen::Index T);

} // namespace demucscpp
