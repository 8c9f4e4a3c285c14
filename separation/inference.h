#pragma once

#include "separation/network/crosstransformer.h"
#include "separation/network/model.h"

#include <Eigen/Core>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>

/** The shift-and-split driver: turns the forward pass, which only takes
    segments of exactly 343980 stereo samples, into a function of a stereo
    signal of any length. Each call owns all of its memory; many calls may run
    at once on different threads over the same model, which they only read. */
namespace demucscpp
{

/** Samples per segment of the forward pass (7.8 s at 44100 Hz). */
constexpr int segment_length = 343980;

/** Samples between segment starts: a quarter of a segment overlaps. */
constexpr int split_stride = 257985;

/** Zero padding on each side before the random shift; the shift is below it. */
constexpr int max_shift = 22050;

/** Sources the 4-source network separates. */
constexpr int source_count = 4;

/** One thread's forward pass: takes a 2 x 343980 segment, reports from base
    to base + share through the callback, and returns the (4, 2, 343980)
    sources of that segment. The returned tensor belongs to the pass and is
    valid until its next call; the pass's scratch lives as long as it does. */
using segment_pass = std::function<const tensor3& (const Eigen::MatrixXf& segment, const progress_callback& progress,
                                                   float base, float share)>;

/** Makes the segment pass for one driver call on a model. The driver calls it
    once per apply_model_split call, on that call's thread, and drops the pass
    when the call ends, so that the scratch of a pass is freed with it. */
using forward_pass = std::function<segment_pass (const demucs_model& model)>;

/** The network's own forward pass over its segment buffers and STFT
    workspace. */
segment_pass network_segment_pass (const demucs_model& model);

/** What a driver call runs: the forward pass, and the source of the shift
    offset (0 .. max_shift - 1). The default offset comes from the C
    library's rand(), which nothing in the program seeds, so a fresh process
    draws the same sequence. */
struct driver_hooks
{
    forward_pass pass = network_segment_pass;
    std::function<int ()> draw_offset = [] { return std::rand() % max_shift; };
};

/** A stereo signal read in place: sample i of channel c is at
    channel[c][i * stride]. A window of `length` samples starting at `start`
    (which may be negative) reads zeros where it reaches outside the
    signal's `signal_length` samples. */
struct stereo_window
{
    const float* channel[2] = { nullptr, nullptr };
    std::ptrdiff_t stride = 1;
    int64_t signal_length = 0;
    int64_t start = 0;
    int64_t length = 0;
};

/** What one segment adds to a driver result over a run of window positions:
    at block position i (window position `position` + i, column `column` + i
    of `sources`) it adds share (i) * (deviation * source + mean). The shares
    of the segments covering a position sum to one: each is the segment's
    triangular weight there over the summed weights of the (at most two)
    segments covering it, worked out from the geometry alone. */
struct segment_block
{
    /** The segment's (4, 2, segment_length) sources, as the pass returned
        them; valid only during the sink's call. */
    const tensor3& sources;

    /** Column of `sources` that holds the block's first position. */
    int64_t column = 0;

    /** Window position of the block's first position. */
    int64_t position = 0;

    /** Positions in the block. */
    int64_t count = 0;

    /** Position of the block's first position within its segment's weight
        triangle. */
    int64_t segment_position = 0;

    /** The previous segment also covers the start of this one. */
    bool after_previous = false;

    /** The next segment also covers the end of this one. */
    bool before_next = false;

    /** The standardisation to undo. */
    float deviation = 1.0f;
    float mean = 0.0f;

    /** The segment's share of the blend at block position i. */
    float share (int64_t i) const;

    /** Writes the contribution at block position i of source s, channel c
        to values[s + 4 * c], for all eight. */
    void contributions (int64_t i, float* values) const;
};

/** Receives each segment's block as soon as that segment is done, on the
    driver's thread. */
using segment_sink = std::function<void (const segment_block& block)>;

/** Separates a 2 x N window like apply_model_shift, but hands each segment's
    contribution to `sink` instead of keeping a result: summed over the
    blocks, the contributions at window position t give apply_model_shift's
    result at t. It holds no buffer as long as the window: the window is read
    and standardised straight into the one segment matrix. */
void stream_model_shift (const demucs_model& model, const stereo_window& mix, const progress_callback& progress,
                         const segment_sink& sink, const driver_hooks& hooks = {});

/** Separates a 2 x N mix: standardises it, pads 22050 zero columns on each
    side, drops a random number of leading columns, splits, crops the shift
    away and undoes the standardisation. Returns (4, 2, N). Writes the line
    "1., apply model w/ shift, offset: <offset>" to standard output.
    Exceptions from the progress callback and the allocator pass through with
    everything freed. */
tensor3 apply_model_shift (const demucs_model& model, const Eigen::MatrixXf& mix, const progress_callback& progress,
                           const driver_hooks& hooks = {});

/** apply_model_shift over a window of a signal read in place. */
tensor3 apply_model_shift (const demucs_model& model, const stereo_window& mix, const progress_callback& progress,
                           const driver_hooks& hooks = {});

/** Separates a 2 x M mix segment by segment: 343980 samples every 257985,
    each zero-padded about its centre when short, blended with triangular
    weights. Returns (4, 2, M). Writes the line
    "2., apply model w/ split, offset: <start>, chunk shape: (2, <n>)" to
    standard output for every segment. */
tensor3 apply_model_split (const demucs_model& model, const Eigen::MatrixXf& mix, const progress_callback& progress,
                           const forward_pass& pass = network_segment_pass);

/** Copies `in` (2 x n) into `out` (2 x (n + count), resized when it differs)
    after floor(count / 2) zero columns and fills the remaining count - left
    columns after it with zeros. Returns (right, left) in that order. */
std::pair<int, int> pad_zero_centred (Eigen::MatrixXf& out, const Eigen::Ref<const Eigen::MatrixXf>& in, int count);

/** Working memory of one stream_model_shift call besides the forward pass's
    own scratch and what its sink keeps: the segment matrix. The same for any
    window length. */
int64_t driver_bytes();

} // namespace demucscpp
