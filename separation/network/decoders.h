#pragma once

#include "separation/network/model.h"
#include "separation/network/tensors.h"

/** The decoder layers of the separation network. Layer i adds the skip
    kept from encoder 3 - i, doubles the channels with a rewrite convolution
    (3 x 3 over frequency and frames, or 3 taps along the samples) and gates
    them back with glu, runs the residual DConv branch of slot 3 - i, and
    stretches its axis by four with a transposed convolution (kernel 8,
    stride 4; GELU for layers 0..2) whose output is cut back at offset 2.
    Channels go 384 -> 192 -> 96 -> 48 -> the source channels (16 frequency,
    8 time; 24 and 12 for a six-source model).

    Each layer has two forms. The one with const inputs reads the model,
    the input and the skip only. The one that takes the input and the skip
    as rvalues consumes them: it adds the skip into the input's own memory
    and releases both as soon as the rewrite has read them, so that a
    forward pass done with them holds no copy; once past the argument
    checks they are left empty, also when the call throws. Both assign out
    at the end, so a refusal or an allocation failure leaves out as it
    was. Any number of threads may call them at once on their own tensors.
    A level outside 0..3, an input with the wrong channel count or a skip
    of another shape throws network_error. */
namespace demucscpp
{

/** Frequency decoder `level` on x_in and skip (C_in, F, T): out becomes
    (C_out, 4 F, T), the rows 2 .. 4 F + 1 of the transposed output. */
void apply_freq_decoder (const demucs_model& model, int level, const tensor3& x_in, tensor3& out, const tensor3& skip);

/** The same, consuming x_in and skip. */
void apply_freq_decoder (const demucs_model& model, int level, tensor3&& x_in, tensor3& out, tensor3&& skip);

/** Time decoder `level` on x_in and skip (1, C_in, L): out becomes
    (1, C_out, out_length), the samples 2 .. out_length + 1 of the
    transposed output of 4 L + 4 samples. The forward pass asks for the
    length of the matching encoder's input (5375, 21499, 85995, 343980 for a
    full segment). Throws network_error unless 1 <= out_length <= 4 L + 2. */
void apply_time_decoder (const demucs_model& model, int level, const tensor3& x_in, tensor3& out, const tensor3& skip,
                         int64_t out_length);

/** The same, consuming x_in and skip. */
void apply_time_decoder (const demucs_model& model, int level, tensor3&& x_in, tensor3& out, tensor3&& skip,
                         int64_t out_length);

} // namespace demucscpp
