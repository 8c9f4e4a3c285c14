#pragma once

#include "separation/network/model.h"
#include "separation/network/tensors.h"

namespace demucscpp
{

/** The residual DConv branch of an encoder or decoder layer, applied to x
    (B, C, L) in place: B independent rows (the frequency rows of the
    frequency branch, the single row of the time branch), C = 48 * 2^slot
    channels, L positions.

    Each of the two sub-layers squeezes C to C / 8 channels with a 3-tap
    convolution (dilation 1, then 2), normalises with the exact GELU, widens
    to 2C with a 1-tap convolution, normalises, gates back to C channels,
    scales each channel and adds its own input. Sub-layer 1 keeps only the
    first crop positions of its squeeze output and of its residual, so x
    leaves as (B, C, crop).

    branch is 0 (frequency) or 1 (time), side 0 (encoder) or 1 (decoder);
    the weights are the model's residual-branch arrays at
    [2 * branch + side][slot][sub-layer], so decoder d passes slot 3 - d.

    Throws network_error for a branch, side or slot outside range, a channel
    count other than the slot's, a crop outside 1..L, or weights of the
    wrong shape; x is then unchanged. An allocation failure may leave x
    partly updated, for the caller to discard. Reads the model only, so any number of
    threads may call it at once on their own tensors.

    Beyond x (and the cropped result) it holds two (B, C/8, L) tensors and
    about 1 MB of widened values: the (B, 2C, L) tensor of a sub-layer is
    made a tile of positions at a time, twice. */
void apply_dconv (const demucs_model& model, tensor3& x, int branch, int side, int slot, int64_t crop);

/** Test hook: makes apply_dconv widen this many positions per tile, so
    that tests cross tile boundaries on small inputs; 0 restores the default
    (about 1 MB of widened values). Shared by every thread. */
void force_dconv_tile_positions (int64_t positions);

} // namespace demucscpp
