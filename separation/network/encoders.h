#pragma once

#include "separation/network/model.h"
#include "separation/network/tensors.h"

/** The encoder layers of the separation network. Layer i shrinks its axis by
    four with a strided convolution (kernel 8, stride 4, padding 2, GELU),
    runs the residual DConv branch of slot i, doubles the channels with a
    1-tap rewrite convolution and gates them back with glu. Channels go
    4 (frequency) or 2 (time) -> 48 -> 96 -> 192 -> 384.

    Both functions read the model and the input only and assign out at the
    end, so a refusal or an allocation failure leaves out as it was. Any
    number of threads may call them at once on their own tensors. A level
    outside 0..3 or an input with the wrong channel count throws
    network_error. */
namespace demucscpp
{

/** Frequency encoder `level` on x_in (C_in, F, T): the strided and rewrite
    convolutions run along the frequency rows F, the DConv branch along the
    frames T with every frequency row independent. out becomes
    (C_out, F', T), F' = ceil ((F - 4) / 4) + 1. */
void apply_freq_encoder (const demucs_model& model, int level, const tensor3& x_in, tensor3& out);

/** Time encoder `level` on x_in (1, C_in, L): out becomes (1, C_out, L'),
    L' = ceil ((L - 4) / 4) + 1; the DConv branch keeps all L' positions. */
void apply_time_encoder (const demucs_model& model, int level, const tensor3& x_in, tensor3& out);

} // namespace demucscpp
