#include "analysis/BoundaryPicker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace torvex
{

namespace
{
    /** Rounds or floors a frame position into the int range; an infinite
        or out-of-range value saturates and a NaN gives 0, so no conversion
        is ever undefined. */
    int saturateToInt (double value)
    {
        if (std::isnan (value))
            return 0;

        constexpr auto lowest = (double) std::numeric_limits<int>::min();
        constexpr auto highest = (double) std::numeric_limits<int>::max();
        return (int) std::clamp (value, lowest, highest);
    }

    int saturateToInt (std::int64_t value)
    {
        return (int) std::clamp<std::int64_t> (value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    }

    /** Ranking key of a curve value: a NaN ranks below every number so that
        the ordering stays strict and weak whatever the curve holds. */
    float rankingKey (float value)
    {
        return std::isnan (value) ? -std::numeric_limits<float>::infinity() : value;
    }

    /** The curve's frames of one stream and its place in the curve set. */
    struct ConvertedStream
    {
        std::vector<int> frames;
        bool isSegmentStream = false;
    };

    void addStreamCurve (StreamCurveSet& set, const ConvertedStream& stream, bool dropLastEvent)
    {
        const auto& frames = stream.frames;
        const auto count = (int) frames.size();
        const auto spacing = ((double) frames.back() - (double) frames.front()) / (double) (count - 1);

        set.meanSpacings.push_back ((float) spacing);
        set.impulseCurves.push_back (makeImpulseCurve (frames, dropLastEvent ? count - 1 : count, set.numFrames));
    }
}

int BoundaryPickerConfig::secondsToFrame (double seconds) const
{
    if (hop <= 0 || ! (sampleRate > 0.0f))
        return 0;

    return saturateToInt (std::round (seconds * (double) sampleRate / (double) hop));
}

float BoundaryPickerConfig::frameToSeconds (double frame) const
{
    if (hop <= 0 || ! (sampleRate > 0.0f))
        return 0.0f;

    return (float) (frame * (double) hop / (double) sampleRate);
}

int BoundaryPickerConfig::frameCountFor (double durationSeconds) const
{
    if (hop <= 0 || ! (sampleRate > 0.0f) || ! (durationSeconds > 0.0))
        return 0;

    return saturateToInt (std::floor (durationSeconds * (double) sampleRate / (double) hop));
}

BoundaryPickerResult pickSegmentBoundaries (const std::vector<EventStream>& streams, const BoundaryPickerConfig& config,
                                            float durationSeconds)
{
    BoundaryPickerResult result;

    if (streams.empty() || config.boundaryCount <= 0 || config.hop <= 0 || ! (config.sampleRate > 0.0f)
        || ! (durationSeconds > 0.0f))
        return result;

    const auto numFrames = config.frameCountFor (durationSeconds);

    if (numFrames <= 0)
        return result;

    // More candidates than frames, or a spacing wider than the grid, picks
    // nothing more; bounding both by N keeps a caller's huge values (from
    // a segment length of many measures) from sizing or wrapping anything.
    auto bounded = config;
    bounded.boundaryCount = std::min (config.boundaryCount, numFrames);
    bounded.minPeakDistance = std::min (config.minPeakDistance, numFrames);

    const auto set = buildStreamCurves (streams, numFrames, bounded);

    if (set.impulseCurves.empty())
        return result;

    auto curve = combineStreamResponses (set, bounded);

    if (curve.empty())
        return result;

    const auto candidates = topPeakFrames (curve, bounded.boundaryCount, bounded);
    const auto chosen = selectSpacedBoundaries (candidates, numFrames, bounded);

    result.boundaries.reserve (chosen.size());

    for (const auto frame : chosen)
        result.boundaries.push_back (bounded.frameToSeconds (frame));

    result.curve = std::move (curve);
    return result;
}

BoundaryPickerResult pickSegmentBoundaries (const std::vector<EventStream>& streams, float duration)
{
    return pickSegmentBoundaries (streams, BoundaryPickerConfig {}, duration);
}

StreamCurveSet buildStreamCurves (const std::vector<EventStream>& streams, int numFrames, const BoundaryPickerConfig& config)
{
    StreamCurveSet set;
    set.numFrames = std::max (numFrames, 0);

    std::vector<ConvertedStream> converted;
    converted.reserve (streams.size());

    for (const auto& stream : streams)
    {
        // Fewer than two events give no spacing, hence no wavelet width.
        if (stream.times.size() < 2)
            continue;

        ConvertedStream entry;
        entry.isSegmentStream = stream.kind == 0;
        entry.frames.reserve (stream.times.size());

        for (const auto time : stream.times)
            entry.frames.push_back (config.secondsToFrame (time));

        converted.push_back (std::move (entry));
    }

    // Segment-boundary streams take the first positions: the position is the
    // weight of a stream when streams are weighted.
    for (const auto& stream : converted)
        if (stream.isSegmentStream)
            addStreamCurve (set, stream, config.dropLastSegmentEvent);

    for (const auto& stream : converted)
        if (! stream.isSegmentStream)
            addStreamCurve (set, stream, false);

    return set;
}

std::vector<float> makeImpulseCurve (const std::vector<int>& frames, int count, int numFrames)
{
    std::vector<float> curve ((size_t) std::max (numFrames, 0), 0.0f);
    const auto used = std::clamp (count, 0, (int) frames.size());

    for (int i = 0; i < used; ++i)
        if (frames[(size_t) i] >= 0 && frames[(size_t) i] < numFrames)
            curve[(size_t) frames[(size_t) i]] = 1.0f;

    return curve;
}

std::vector<float> combineStreamResponses (const StreamCurveSet& set, const BoundaryPickerConfig& config)
{
    const auto numFrames = set.numFrames;

    if (set.impulseCurves.empty() || numFrames <= 0 || config.waveletPoints <= 0)
        return {};

    const auto points = std::min (config.waveletPoints, numFrames);
    std::vector<float> sum ((size_t) numFrames, 0.0f);

    for (size_t i = 0; i < set.impulseCurves.size(); ++i)
    {
        const auto spacing = i < set.meanSpacings.size() ? set.meanSpacings[i] : 0.0f;
        const float width = spacing / config.widthDivisor;

        // A stream whose events share one frame has no width (and a NaN
        // width none either); it keeps its position for the weights.
        if (! (width > 0.0f))
            continue;

        const auto response = convolveSame (set.impulseCurves[i], rickerWavelet (points, width));

        if (response.size() != sum.size())
            continue;

        const float weight = config.weightByStream ? (float) (i + 1) : 1.0f;

        for (size_t j = 0; j < sum.size(); ++j)
            sum[j] = response[j] * weight + sum[j];
    }

    return sum;
}

std::vector<float> rickerWavelet (int points, float width)
{
    if (points <= 0 || ! (width > 0.0f))
        return {};

    // The fourth root of pi.
    constexpr double quarterPowerOfPi = 1.3313353638003897;

    const auto a = (double) width;
    const auto amplitude = 2.0 / (std::sqrt (3.0 * a) * quarterPowerOfPi);
    const auto aSquared = a * a;

    std::vector<float> wavelet ((size_t) points);

    for (int i = 0; i < points; ++i)
    {
        const auto t = (double) i - (double) (points - 1) * 0.5;
        const auto tSquared = t * t;
        wavelet[(size_t) i] = (float) (amplitude * (1.0 - tSquared / aSquared) * std::exp (-tSquared / (2.0 * aSquared)));
    }

    return wavelet;
}

std::vector<float> convolveSame (const std::vector<float>& signal, const std::vector<float>& kernel)
{
    if (signal.empty() || kernel.empty())
        return {};

    const auto n = (std::int64_t) signal.size();
    const auto m = (std::int64_t) kernel.size();
    const auto length = std::max (n, m);
    const auto offset = (std::min (n, m) - 1) / 2;

    std::vector<float> output ((size_t) length, 0.0f);

    for (std::int64_t o = 0; o < length; ++o)
    {
        const auto s = o + offset;
        const auto lo = std::max (s - m + 1, (std::int64_t) 0);
        const auto hi = std::min (s, n - 1);
        double sum = 0.0;

        for (auto j = lo; j <= hi; ++j)
            sum += (double) signal[(size_t) j] * (double) kernel[(size_t) (s - j)];

        output[(size_t) o] = (float) sum;
    }

    return output;
}

std::vector<int> topPeakFrames (const std::vector<float>& curve, int count, const BoundaryPickerConfig& config)
{
    if (curve.empty() || count <= 0)
        return {};

    const auto taken = std::min (curve.size(), (size_t) count);

    std::vector<int> frames (curve.size());
    std::iota (frames.begin(), frames.end(), 0);

    // K best of N without sorting the rest; equal values rank the lower
    // frame first, so the choice never depends on the selection's order.
    std::partial_sort (frames.begin(), frames.begin() + (std::ptrdiff_t) taken, frames.end(),
                       [&curve] (int a, int b)
                       {
                           const auto valueA = rankingKey (curve[(size_t) a]);
                           const auto valueB = rankingKey (curve[(size_t) b]);
                           return valueA > valueB || (valueA == valueB && a < b);
                       });

    frames.resize (taken);

    for (auto& frame : frames)
        frame = saturateToInt ((std::int64_t) frame + config.peakOffset);

    std::sort (frames.begin(), frames.end());
    return frames;
}

std::vector<int> selectSpacedBoundaries (const std::vector<int>& candidates, int numFrames, const BoundaryPickerConfig& config)
{
    if (numFrames <= 0)
        return {};

    std::vector<int> list;
    list.reserve (candidates.size() + 2);
    list.push_back (0);
    list.insert (list.end(), candidates.begin(), candidates.end());
    std::sort (list.begin() + 1, list.end());
    list.push_back (numFrames - 1);

    std::vector<int> chosen { 0 };

    // Each gap is measured to the entry before in the list, kept or not, so
    // a dense run of candidates contributes at most its first frame. The
    // difference is taken in 64 bits: frames near the int limits never wrap.
    for (size_t i = 1; i < list.size(); ++i)
        if ((std::int64_t) list[i] - (std::int64_t) list[i - 1] > (std::int64_t) config.minPeakDistance)
            chosen.push_back (list[i]);

    return chosen;
}

std::vector<EventStream> makeEventStreams (const std::vector<float>& sbicEvents, const std::vector<float>& beatEvents)
{
    std::vector<EventStream> streams;

    if (! sbicEvents.empty())
        streams.push_back ({ "sbic", 0, sbicEvents });

    if (! beatEvents.empty())
        streams.push_back ({ "beats_degara", 1, beatEvents });

    return streams;
}

} // namespace torvex
