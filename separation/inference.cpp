#include "separation/inference.h"

#include "separation/forward_pass.h"
#include "separation/stft.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

namespace demucscpp
{

namespace
{

using Eigen::Index;

/** Below this a deviation is treated as zero: the signal is silent or
    constant, and dividing by it would leave no finite value. */
constexpr double deviation_floor = 1e-8;

/** The blend weight of every segment position: a triangle rising from
    1/171990 to 1 at positions 171989 and 171990 and falling back. */
std::vector<float> segment_weights()
{
    constexpr int half = segment_length / 2;
    std::vector<float> weight (segment_length);

    for (int i = 0; i < half; ++i)
    {
        weight[(size_t) i] = (float) (i + 1) / (float) half;
        weight[(size_t) (segment_length - 1 - i)] = weight[(size_t) i];
    }

    return weight;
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

/** The standardised window between max_shift zero columns on each side. */
Eigen::MatrixXf standardised_padded (const stereo_window& mix, standardisation stats)
{
    Eigen::MatrixXf padded = Eigen::MatrixXf::Zero (2, mix.length + 2 * max_shift);

    for (int c = 0; c < 2; ++c)
        for (int64_t i = 0; i < mix.length; ++i)
            padded (c, max_shift + i) = (window_sample (mix, c, i) - stats.mean) / stats.deviation;

    return padded;
}

/** Accumulates the split result of `input` into `out` over the input columns
    crop .. crop + out.dimension (2) - 1 and normalises it there: the same
    values apply_model_split gives, without its full-length tensor. */
void split_into (const demucs_model& model, const Eigen::Ref<const Eigen::MatrixXf>& input, tensor3& out, Index crop,
                 const progress_callback& progress, const forward_pass& pass)
{
    const Index m = input.cols();
    const Index n_out = out.dimension (2);
    const segment_pass run = pass (model);
    const std::vector<float> weight = segment_weights();
    std::vector<float> sum_weight ((size_t) n_out, 0.0f);
    Eigen::MatrixXf segment (2, segment_length);

    out.setZero();

    const float step = 1.0f / std::ceil ((float) m / (float) split_stride);
    float base = 0.0f;

    for (Index offset = 0; offset < m; offset += split_stride)
    {
        const Index n = std::min<Index> (segment_length, m - offset);

        std::cout << "2., apply model w/ split, offset: " << offset << ", chunk shape: (2, " << n << ")" << std::endl;

        const int left = pad_zero_centred (segment, input.middleCols (offset, n), (int) (segment_length - n)).second;
        const tensor3& sources = run (segment, progress, base, step);

        const Index first = std::max<Index> (0, crop - offset);
        const Index last = std::min<Index> (n, crop + n_out - offset);

        for (Index l = first; l < last; ++l)
        {
            const Index t = offset + l - crop;
            const float w = weight[(size_t) l];

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < source_count; ++s)
                    out (s, c, t) += w * sources (s, c, left + l);

            sum_weight[(size_t) t] += w;
        }

        base += step;
    }

    for (Index t = 0; t < n_out; ++t)
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < source_count; ++s)
                out (s, c, t) /= sum_weight[(size_t) t];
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

tensor3 apply_model_split (const demucs_model& model, const Eigen::MatrixXf& mix, const progress_callback& progress,
                           const forward_pass& pass)
{
    tensor3 out (source_count, 2, mix.cols());
    split_into (model, mix, out, 0, progress, pass);
    return out;
}

tensor3 apply_model_shift (const demucs_model& model, const stereo_window& mix, const progress_callback& progress,
                           const driver_hooks& hooks)
{
    const int64_t n = mix.length;
    tensor3 out (source_count, 2, n);

    if (n == 0)
        return out;

    const standardisation stats = measure (mix);
    const Eigen::MatrixXf padded = standardised_padded (mix, stats);
    const int offset = hooks.draw_offset();

    std::cout << "1., apply model w/ shift, offset: " << offset << std::endl;

    const Index shifted_length = n + max_shift - offset;
    split_into (model, padded.middleCols (offset, shifted_length), out, max_shift - offset, progress, hooks.pass);

    Eigen::Map<Eigen::ArrayXf> values (out.data(), out.size());
    values = values * stats.deviation + stats.mean;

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

int64_t driver_bytes (int64_t n)
{
    const int64_t floats = 2 * (n + 2 * max_shift)          // standardised padded signal
                           + (int64_t) source_count * 2 * n // result
                           + n                              // blend weight sums
                           + segment_length                 // triangle
                           + 2 * (int64_t) segment_length;  // segment
    return floats * (int64_t) sizeof (float);
}

} // namespace demucscpp
