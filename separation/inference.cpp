#include "separation/inference.h"

#include "separation/forward_pass.h"
#include "separation/model_file.h"
#include "separation/stft.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <functional>

namespace demucscpp
{

namespace
{

using Eigen::Index;

/** Below this a deviation is treated as zero: the signal is silent or
    constant, and dividing by it would leave no finite value. */
constexpr double deviation_floor = 1e-8;

/** Values per segment column: every source's two channels. */
constexpr int column_values = 2 * source_count;

/** Segment positions below this are also covered by the previous segment. */
constexpr int64_t overlap_length = segment_length - split_stride;

/** The blend weight of segment position l: a triangle rising from 1/171990
    to 1 at positions 171989 and 171990 and falling back. */
float triangle (int64_t l)
{
    return (float) std::min<int64_t> (l + 1, segment_length - l) / (float) (segment_length / 2);
}

float window_sample (const stereo_window& mix, int channel, int64_t i)
{
    const int64_t g = mix.start + i;

    if (g < 0 || g >= mix.signal_length)
        return 0.0f;

    return mix.channel[channel][g * mix.stride];
}

struct standardisation
{
    float mean = 0.0f;
    float deviation = 1.0f;
};

/** Mean and unbiased deviation of the mono reference (L + R) / 2. When that
    deviation vanishes (silence, a constant, L = -R) the deviation of both
    channels pooled about the same mean stands in, and 1 when that vanishes
    too, so that the standardised signal stays finite. */
standardisation measure (const stereo_window& mix)
{
    const int64_t n = mix.length;
    double sum = 0.0;

    for (int64_t i = 0; i < n; ++i)
        sum += 0.5 * ((double) window_sample (mix, 0, i) + (double) window_sample (mix, 1, i));

    const double mean = sum / (double) n;
    double mono = 0.0;
    double pooled = 0.0;

    for (int64_t i = 0; i < n; ++i)
    {
        const double l = (double) window_sample (mix, 0, i) - mean;
        const double r = (double) window_sample (mix, 1, i) - mean;
        mono += 0.25 * (l + r) * (l + r);
        pooled += l * l + r * r;
    }

    double deviation = n > 1 ? std::sqrt (mono / (double) (n - 1)) : 0.0;

    if (deviation < deviation_floor)
        deviation = std::sqrt (pooled / (double) (2 * n - 1));

    if (deviation < deviation_floor)
        deviation = 1.0;

    return { (float) mean, (float) deviation };
}

/** Fills the segment matrix with `count` columns of the split's input from
    column `first` on, centred between zero columns; returns how many zero
    columns precede them. */
using segment_reader = std::function<int (Eigen::MatrixXf& segment, Index first, Index count)>;

/** Reads `count` window positions from `first` (which may lie in the shift
    padding, before 0 or past the window) standardised into the segment,
    centred as pad_zero_centred centres them: the padding reads zeros, the
    standardised mean. */
int read_standardised (Eigen::MatrixXf& segment, const stereo_window& mix, standardisation stats, int64_t first,
                       Index count)
{
    const int left = (int) (segment_length - count) / 2;
    segment.setZero();

    for (Index i = 0; i < count; ++i)
    {
        const int64_t t = first + i;

        if (t >= 0 && t < mix.length)
            for (int c = 0; c < 2; ++c)
                segment (c, left + i) = (window_sample (mix, c, t) - stats.mean) / stats.deviation;
    }

    return left;
}

void check_sources (const tensor3& sources)
{
    if (sources.dimension (0) != source_count || sources.dimension (1) != 2
        || sources.dimension (2) != segment_length)
        throw network_error ("apply_model_split: the forward pass must return (4, 2, 343980) sources");
}

/** Splits an input of m columns into segments, runs the pass on each and
    hands `sink` the block of every segment over the input columns
    crop .. crop + n_out - 1, numbered from 0 as window positions. */
void split_stream (const demucs_model& model, Index m, const segment_reader& read, Index crop, Index n_out,
                   standardisation stats, const progress_callback& progress, const forward_pass& pass,
                   const segment_sink& sink)
{
    const segment_pass run = pass (model);
    Eigen::MatrixXf segment (2, segment_length);
    const Index segments = (m + split_stride - 1) / split_stride;
    const float step = 1.0f / std::ceil ((float) m / (float) split_stride);
    float base = 0.0f;

    for (Index k = 0; k < segments; ++k)
    {
        const Index offset = k * split_stride;
        const Index n = std::min<Index> (segment_length, m - offset);

        write_console_text (false, "2., apply model w/ split, offset: " + std::to_string (offset) + ", chunk shape: (2, "
                                       + std::to_string (n) + ")\n");

        const int left = read (segment, offset, n);
        const tensor3& sources = run (segment, progress, base, step);
        check_sources (sources);

        const Index first = std::max<Index> (0, crop - offset);
        const Index last = std::min<Index> (n, crop + n_out - offset);

        if (first < last)
        {
            segment_block block { sources };
            block.column = left + first;
            block.position = offset + first - crop;
            block.count = last - first;
            block.segment_position = first;
            block.after_previous = k > 0;
            block.before_next = k + 1 < segments;
            block.deviation = stats.deviation;
            block.mean = stats.mean;
            sink (block);
        }

        base += step;
    }
}

/** A sink that adds every block into a zeroed (4, 2, n) result. */
segment_sink accumulate_into (tensor3& out)
{
    out.setZero();

    return [&out] (const segment_block& block)
    {
        float values[column_values];

        for (int64_t i = 0; i < block.count; ++i)
        {
            block.contributions (i, values);
            float* column = out.data() + column_values * (block.position + i);

            for (int k = 0; k < column_values; ++k)
                column[k] += values[k];
        }
    };
}

} // namespace

std::pair<int, int> pad_zero_centred (Eigen::MatrixXf& out, const Eigen::Ref<const Eigen::MatrixXf>& in, int count)
{
    const int left = count / 2;
    const int right = count - left;
    const Index n = in.cols();

    out.resize (in.rows(), n + count);
    out.leftCols (left).setZero();
    out.middleCols (left, n) = in;
    out.rightCols (right).setZero();

    return { right, left };
}

float segment_block::share (int64_t i) const
{
    const int64_t l = segment_position + i;
    const float own = triangle (l);

    if (after_previous && l < overlap_length)
        return own / (triangle (l + split_stride) + own);

    if (before_next && l >= split_stride)
        return own / (own + triangle (l - split_stride));

    return 1.0f;
}

void segment_block::contributions (int64_t i, float* values) const
{
    const float w = share (i);
    // Column-major (4, 2, T): the eight values of one column lie together,
    // source fastest.
    const float* source = sources.data() + column_values * (column + i);

    for (int k = 0; k < column_values; ++k)
        values[k] = w * (deviation * source[k] + mean);
}

tensor3 apply_model_split (const demucs_model& model, const Eigen::MatrixXf& mix, const progress_callback& progress,
                           const forward_pass& pass)
{
    const Index m = mix.cols();
    tensor3 out (source_count, 2, m);
    const segment_reader read = [&mix] (Eigen::MatrixXf& segment, Index first, Index count)
    { return pad_zero_centred (segment, mix.middleCols (first, count), (int) (segment_length - count)).second; };

    split_stream (model, m, read, 0, m, {}, progress, pass, accumulate_into (out));
    return out;
}

void stream_model_shift (const demucs_model& model, const stereo_window& mix, const progress_callback& progress,
                         const segment_sink& sink, const driver_hooks& hooks)
{
    const int64_t n = mix.length;

    if (n == 0)
        return;

    const standardisation stats = measure (mix);
    const int offset = hooks.draw_offset();

    write_console_text (false, "1., apply model w/ shift, offset: " + std::to_string (offset) + "\n");

    // Input column j of the split is window position j - crop: the window
    // sits after max_shift zero columns, of which the shift drops `offset`.
    const Index crop = max_shift - offset;
    const segment_reader read = [&mix, stats, crop] (Eigen::MatrixXf& segment, Index first, Index count)
    { return read_standardised (segment, mix, stats, first - crop, count); };

    split_stream (model, n + max_shift - offset, read, crop, n, stats, progress, hooks.pass, sink);
}

tensor3 apply_model_shift (const demucs_model& model, const stereo_window& mix, const progress_callback& progress,
                           const driver_hooks& hooks)
{
    tensor3 out (source_count, 2, mix.length);
    stream_model_shift (model, mix, progress, accumulate_into (out), hooks);
    return out;
}

tensor3 apply_model_shift (const demucs_model& model, const Eigen::MatrixXf& mix, const progress_callback& progress,
                           const driver_hooks& hooks)
{
    stereo_window window;
    window.channel[0] = mix.data();
    window.channel[1] = mix.data() + 1;
    window.stride = 2;
    window.signal_length = mix.cols();
    window.length = mix.cols();

    return apply_model_shift (model, window, progress, hooks);
}

segment_pass network_segment_pass (const demucs_model& model)
{
    struct scratch
    {
        demucs_segment_buffers buffers { 2, segment_length, source_count };
        stft_workspace workspace { buffers.padded_length };
    };

    auto held = std::make_shared<scratch>();

    return [&model, held] (const Eigen::MatrixXf& segment, const progress_callback& progress, float base,
                           float share) -> const tensor3&
    {
        held->buffers.mix = segment;
        apply_model (model, held->buffers, held->workspace, progress, base, share);
        return held->buffers.sources_out;
    };
}

int64_t driver_bytes()
{
    return 2 * (int64_t) segment_length * (int64_t) sizeof (float);
}

} // namespace demucscpp
