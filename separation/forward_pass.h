#pragma once

#include "separation/network/crosstransformer.h"
#include "separation/network/decoders.h"
#include "separation/network/encoders.h"
#include "separation/network/model.h"
#include "separation/network/tensors.h"
#include "separation/stft.h"

#include <functional>
#include <utility>

/** The forward pass of the 4-source separation network over one segment
    of 343980 stereo samples: a frequency branch on the segment's
    spectrogram and a time branch on its samples, four encoders each, the
    cross-domain transformer between them at 512 channels, four decoders
    each, and the two branches summed into four stereo sources.

    apply_model() runs on the thread of one split driver, with that driver's
    buffers and STFT workspace; the model is shared, read only, by every
    driver at once. */
namespace demucscpp
{

/** The tensors one driver hands to apply_model(): the segment in, the four
    sources out, and the encoder outputs the decoders read back as skips.

    Only the skips outlive a layer call. Each skip is written by its encoder
    and released by the decoder that reads it, so a segment's peak holds the
    skips still to be read and the tensors of the layer in work, never a
    second copy of every level. */
struct demucs_segment_buffers
{
    /** Geometry for nb_channels (2) and nb_sources (4) sources of
        segment_samples samples; allocates mix and sources_out. Throws
        network_error for anything but 2 channels and 4 sources. */
    demucs_segment_buffers (int nb_channels, int segment_samples, int nb_sources);

    int segment_length;
    /** ceil (segment_length / 1024): the frames of the frequency branch. */
    int segment_frames;
    /** Mirror padding of the segment before its STFT: 1536 in front,
        segment_frames 1024 - segment_length + 1536 behind. */
    int pad_left;
    int pad_right;
    /** segment_frames 1024 + 3072: the STFT workspace's signal length. */
    int padded_length;
    /** segment_length / 1024 + 1. */
    int z_frames;
    int n_bins = 2049;

    /** The segment, 2 x segment_length: written by the driver. */
    Eigen::MatrixXf mix;
    /** The result (source, channel, sample). */
    tensor3 sources_out;
    /** Encoder outputs of levels 0..3: (48, 512, T) ... (384, 8, T) and
        (1, 48, L1) ... (1, 384, L4). Empty between segments. */
    tensor3 freq_skip[4];
    tensor3 time_skip[4];
};

/** The layers apply_model() calls, as replaceable functions: the real ones
    by default; tests put spies in their place to see the glue between
    them. */
struct segment_layers
{
    std::function<void (const demucs_model&, int, const tensor3&, tensor3&)> freq_encoder = apply_freq_encoder;
    std::function<void (const demucs_model&, int, const tensor3&, tensor3&)> time_encoder = apply_time_encoder;
    std::function<void (const demucs_model&, tensor3&, tensor3&, progress_callback, float, float)> crosstransformer
        = apply_crosstransformer;
    /** The decoders are handed their input and skip to consume: the pass
        is done with both. */
    std::function<void (const demucs_model&, int, tensor3&&, tensor3&, tensor3&&)> freq_decoder
        = [] (const demucs_model& model, int level, tensor3&& x_in, tensor3& out, tensor3&& skip)
    { apply_freq_decoder (model, level, std::move (x_in), out, std::move (skip)); };
    std::function<void (const demucs_model&, int, tensor3&&, tensor3&, tensor3&&, int64_t)> time_decoder
        = [] (const demucs_model& model, int level, tensor3&& x_in, tensor3& out, tensor3&& skip, int64_t out_length)
    { apply_time_decoder (model, level, std::move (x_in), out, std::move (skip), out_length); };
};

/** Separates buffers.mix into buffers.sources_out with the 4-source model.
    stft is the driver's workspace for buffers.padded_length samples.
    Reports 32 times, plus the transformer's 13 reports, at fractions from
    base to base + share that never decrease; an exception thrown by
    progress ends the call and reaches the caller unchanged, the buffers
    then holding partial data. */
void apply_model (const demucs_model& model, demucs_segment_buffers& buffers, stft_workspace& stft,
                  const progress_callback& progress, float base, float share);

/** The same through the given layers. */
void apply_model (const demucs_model& model, demucs_segment_buffers& buffers, stft_workspace& stft,
                  const progress_callback& progress, float base, float share, const segment_layers& layers);

} // namespace demucscpp
