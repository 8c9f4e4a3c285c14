#pragma once

#include "separation/inference.h"

#include <functional>
#include <memory>
#include <random>
#include <utility>

namespace torvex::test
{

/** Called with every segment a fake pass receives, before it answers. */
using SegmentSpy = std::function<void (const Eigen::MatrixXf& segment, const demucscpp::progress_callback& progress,
                                       float base, float share)>;

/** How a fake pass answers source s, channel c of the k-th segment it
    receives (counted from 0): every column t of the answer is
    left · segment(0, t) + right · segment(1, t) + offset, in double
    precision and then rounded to float. */
struct SegmentWeights
{
    double left = 0.0;
    double right = 0.0;
    double offset = 0.0;
};

using SegmentAnswer = std::function<SegmentWeights (int k, int s, int c)>;

/** A forward pass without the network that answers every row of every
    segment through `answer`, calling `spy` first. The rows are written
    through plain pointers: these passes answer millions of values a test,
    and under the sanitizers every access the loop makes is checked. */
inline demucscpp::forward_pass answeringPass (SegmentAnswer answer, SegmentSpy spy = {})
{
    return [answer, spy] (const demucscpp::demucs_model&)
    {
        auto sources = std::make_shared<demucscpp::tensor3> (demucscpp::source_count, 2, demucscpp::segment_length);
        auto segments = std::make_shared<int> (0);

        return demucscpp::segment_pass (
            [sources, segments, answer, spy] (const Eigen::MatrixXf& segment,
                                              const demucscpp::progress_callback& progress, float base,
                                              float share) -> const demucscpp::tensor3&
            {
                if (spy)
                    spy (segment, progress, base, share);

                const int k = (*segments)++;
                const float* in = segment.data();
                const Eigen::Index columns = segment.cols();

                for (int s = 0; s < demucscpp::source_count; ++s)
                {
                    for (int c = 0; c < 2; ++c)
                    {
                        const SegmentWeights w = answer (k, s, c);
                        float* out = sources->data() + s + demucscpp::source_count * c;

                        for (Eigen::Index t = 0; t < columns; ++t)
                            out[2 * demucscpp::source_count * t] =
                                (float) (w.left * in[2 * t] + w.right * in[2 * t + 1] + w.offset);
                    }
                }

                return *sources;
            });
    };
}

/** A forward pass without the network: source s, channel c of its answer is
    channel (c + s) % 2 of the segment. Standardisation treats both channels
    alike, so a driver or runner around it must give back the input, with the
    channels swapped in the odd sources; a misplaced sample, channel or
    source shows. */
inline demucscpp::forward_pass channelRotatingPass (SegmentSpy spy = {})
{
    return answeringPass (
        [] (int, int s, int c)
        {
            const bool left = (c + s) % 2 == 0;
            return SegmentWeights { left ? 1.0 : 0.0, left ? 0.0 : 1.0, 0.0 };
        },
        std::move (spy));
}

/** A container the fake passes never read; its storage is never touched. */
inline const demucscpp::demucs_model& unreadModel()
{
    static const auto model = std::make_unique<demucscpp::demucs_model>();
    return *model;
}

/** Seeded noise of the given scale around a DC offset, so that the
    standardisation has a mean and a deviation to undo. */
inline Eigen::MatrixXf randomStereo (Eigen::Index n, unsigned seed, float scale = 0.3f, float offset = 0.05f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-scale, scale);
    Eigen::MatrixXf mix (2, n);

    for (Eigen::Index t = 0; t < n; ++t)
        for (int c = 0; c < 2; ++c)
            mix (c, t) = offset + uniform (generator);

    return mix;
}

} // namespace torvex::test
