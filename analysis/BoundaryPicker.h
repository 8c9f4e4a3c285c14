#pragma once

#include <string>
#include <vector>

namespace torvex
{

/** One list of analysis events fed to the boundary picker. */
struct EventStream
{
    std::string name;
    /** 0: segment boundaries; any other value: beats. */
    int kind = 0;
    /** Event times in seconds, ascending. */
    std::vector<float> times;
};

/** The picker's parameters; the defaults are those AutoEdit starts from. */
struct BoundaryPickerConfig
{
    int hop = 512;
    float sampleRate = 22050.0f;
    int boundaryCount = 20;
    int waveletPoints = 250;
    float widthDivisor = 10.0f;
    int minPeakDistance = 43;
    bool weightByStream = false;
    int peakOffset = -2;
    bool dropLastSegmentEvent = true;

    /** The nearest frame of a time (halves away from zero); 0 for an unusable grid. */
    int secondsToFrame (double seconds) const;
    /** The time of a frame; 0 for an unusable grid. */
    float frameToSeconds (double frame) const;
    /** Whole frames in a duration; 0 for an unusable grid or duration. */
    int frameCountFor (double durationSeconds) const;
};

/** The picker's intermediate record: per kept stream, its mean event spacing
    in frames and its impulse curve; segment-boundary streams first. */
struct StreamCurveSet
{
    int numFrames = 0;
    std::vector<float> meanSpacings;
    std::vector<std::vector<float>> impulseCurves;
};

/** The picker's answer; both lists are empty when nothing could be picked. */
struct BoundaryPickerResult
{
    /** Chosen boundary times in seconds, ascending, the first 0. */
    std::vector<float> boundaries;
    /** The novelty curve, one value per frame. */
    std::vector<float> curve;
};

/** Picks spaced segment boundaries from event streams of a file of the
    given length: impulse curves smoothed by Ricker wavelets, summed, the
    highest frames taken and thinned. boundaryCount and minPeakDistance are
    bounded by the file's frame count. Pure and safe to call from any thread;
    empty when nothing can be picked. */
BoundaryPickerResult pickSegmentBoundaries (const std::vector<EventStream>& streams, const BoundaryPickerConfig& config,
                                            float durationSeconds);
BoundaryPickerResult pickSegmentBoundaries (const std::vector<EventStream>& streams, float durationSeconds);

/** The impulse curve and mean event spacing (in frames) of every stream of
    at least two events: segment-boundary streams first, then beat streams,
    each group in input order. A segment-boundary stream's last event sets no
    impulse when dropLastSegmentEvent is set; it still counts for the spacing. */
StreamCurveSet buildStreamCurves (const std::vector<EventStream>& streams, int numFrames, const BoundaryPickerConfig& config);
/** numFrames zeros with 1 at each of the first `count` frames that lie on
    the grid; frames outside it are ignored. */
std::vector<float> makeImpulseCurve (const std::vector<int>& frames, int count, int numFrames);
/** The novelty curve: the sum of every stream's impulse curve smoothed by a
    Ricker wavelet of width (mean spacing / widthDivisor), at most
    numFrames points long. Streams without a positive width add nothing;
    empty when the set has no stream or no frames. */
std::vector<float> combineStreamResponses (const StreamCurveSet& set, const BoundaryPickerConfig& config);
/** The Ricker wavelet (Mexican hat) of the width, sampled at `points`
    points symmetric about the middle, unnormalised; empty for a
    non-positive count or width. */
std::vector<float> rickerWavelet (int points, float width);
/** The full convolution cut symmetrically to the longer input's length,
    accumulated in double precision; empty when either input is. */
std::vector<float> convolveSame (const std::vector<float>& signal, const std::vector<float>& kernel);
/** The `count` frames of highest value (equal values: lower frame first),
    each moved by peakOffset, ascending. Not a search for local maxima:
    neighbours on one broad peak may all be taken. */
std::vector<int> topPeakFrames (const std::vector<float>& curve, int count, const BoundaryPickerConfig& config);
/** Frame 0, then every entry of (0, the sorted candidates, numFrames - 1)
    lying more than minPeakDistance frames after the entry before it in that
    list, kept or not. Empty when numFrames is not positive. */
std::vector<int> selectSpacedBoundaries (const std::vector<int>& candidates, int numFrames, const BoundaryPickerConfig& config);

/** The picker's input from cached analyses: "sbic" (kind 0) and
    "beats_degara" (kind 1), each only when its list is not empty. */
std::vector<EventStream> makeEventStreams (const std::vector<float>& sbicEvents, const std::vector<float>& beatEvents);

} // namespace torvex
