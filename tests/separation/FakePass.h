#pragma once

#include "separation/inference.h"

#include <functional>
#include <memory>
#include <random>

namespace torvex::test
{

/** Called with every segment a fake pass receives, before it answers. */
using SegmentSpy = std::function<void (const Eigen::MatrixXf& segment, const demucscpp::progress_callback& progress,
                                       float base, float share)>;

/** A forward pass without the network: source s, channel c of its answer is
    channel (c + s) % 2 of the segment. Standardisation treats both channels
    alike, so a driver or runner around it must give back the input, with the
    channels swapped in the odd sources; a misplaced sample, channel or
    source shows. */
inline demucscpp::forward_pass channelRotatingPass (SegmentSpy spy = {})
{
    return [spy] (const demucscpp::demucs_model&)
    {
        auto sources = std::make_shared<demucscpp::tensor3> (demucscpp::source_count, 2, demucscpp::segment_length);

        return demucscpp::segment_pass (
            [sources, spy] (const Eigen::MatrixXf& segment, const demucscpp::progress_callback& progress, float base,
                            float share) -> const demucscpp::tensor3&
            {
                if (spy)
                    spy (segment, progress, base, share);

                for (Eigen::Index t = 0; t < segment.cols(); ++t)
                    for (int c = 0; c < 2; ++c)
                        for (int s = 0; s < demucscpp::source_count; ++s)
                            (*sources) (s, c, t) = segment ((c + s) % 2, t);

                return *sources;
            });
    };
}

/** The answer of a fake pass at source s, channel c, column t of the k-th
    segment it receives (counted from 0). */
using SegmentAnswer =
    std::function<float (const Eigen::MatrixXf& segment, int k, int s, int c, Eigen::Index t)>;

/** A forward pass without the network that answers every value of every
    segment through `answer`. */
inline demucscpp::forward_pass answeringPass (SegmentAnswer answer)
{
    return [answer] (const demucscpp::demucs_model&)
    {
        auto sources = std::make_shared<demucscpp::tensor3> (demucscpp::source_count, 2, demucscpp::segment_length);
        auto segments = std::make_shared<int> (0);

        return demucscpp::segment_pass (
            [sources, segments, answer] (const Eigen::MatrixXf& segment, const demucscpp::progress_callback&, float,
                                         float) -> const demucscpp::tensor3&
            {
                const int k = (*segments)++;

                for (Eigen::Index t = 0; t < segment.cols(); ++t)
                    for (int c = 0; c < 2; ++c)
                        for (int s = 0; s < demucscpp::source_count; ++s)
                            (*sources) (s, c, t) = answer (segment, k, s, c, t);

                return *sources;
            });
    };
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
