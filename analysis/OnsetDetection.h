#pragma once

#include <atomic>
#include <complex>
#include <optional>
#include <vector>

namespace torvex
{

/** The two onset detection functions of one frame. */
struct OnsetDetectionValues
{
    /** High-frequency content: the sum of k * |X_k|^2 over the bins k. */
    float highFrequencyContent = 0.0f;
    /** Complex-domain deviation: the summed distance of every bin from the
        value foretold by the two frames before it (the previous magnitude,
        the phase advanced by the previous phase step). */
    float complexDomain = 0.0f;
};

/** Turns the complex spectra of consecutive frames into onset detection
    values. It remembers the last two frames for the complex-domain
    prediction; before them, absent frames count as silent. One object per
    signal, used on one thread. */
class OnsetDetector
{
public:
    explicit OnsetDetector (int numBins);

    /** The values of the next frame from its numBins spectrum bins. */
    OnsetDetectionValues process (const std::complex<float>* spectrum) noexcept;

private:
    /** Per bin: the magnitude of the last frame, and the unit phasors of
        the last two frames (1 where a bin held nothing). */
    std::vector<float> lastMagnitude;
    std::vector<std::complex<float>> lastPhasor, phasorBefore;
};

/** How onsets are picked from detection functions. */
struct OnsetPicking
{
    /** Frames per second of the detection functions. */
    float frameRate = 44100.0f / 512.0f;
    /** Share of the mean a peak must rise above the median of the frames
        before it. */
    float alpha = 0.1f;
    /** Frames before a peak that set its threshold; a peak is the largest
        value within delay / 2 frames either side, so onsets lie more than
        delay / 2 frames apart. */
    int delay = 5;
    /** Frames whose combined, normalised value lies below this are never
        onsets. */
    float silenceThreshold = 0.02f;
};

/** Onset times in seconds from detection functions of equal length: each
    normalised by its maximum, summed with the weights, smoothed, cut at the
    silence threshold, and its peaks above the adaptive threshold (median
    plus alpha times mean of the delay frames before) taken. Frame i belongs
    to time i / frameRate; a peak's time is refined between frames by the
    parabola through it and its neighbours. Functions that are zero
    throughout give no onsets. Nothing when the abandon flag is raised
    meanwhile; std::invalid_argument when the functions differ in length or
    do not match the weights. */
std::optional<std::vector<float>> pickOnsets (const std::vector<std::vector<float>>& functions,
                                              const std::vector<float>& weights, const OnsetPicking& picking,
                                              const std::atomic<bool>* abandon);

} // namespace torvex
