#pragma once

#include <atomic>
#include <optional>
#include <vector>

namespace torvex
{

/** Frames per second of every beat onset function: 44100 / 512. */
inline constexpr float beatOnsetFrameRate = 44100.0f / 512.0f;

/** The complex spectral difference onset function of a 44.1 kHz mono
    signal (2048-sample frames every 1024 samples, upsampled twice), one
    value per beatOnsetFrameRate frame; value i belongs to time
    i / beatOnsetFrameRate.

    Each bin is predicted from the previous frames (their magnitude, the
    phase advanced by its last step) and only bins gaining energy add their
    distance from the prediction. Spectrum frame k is centred on sample
    1024 k and gives value 2 k; value 2 k + 1 is the mean of its neighbours.
    So an onset peaks at the spectrum frame centre nearest to it, at most
    512 samples away. The length is twice the number of spectrum frames.
    Nothing when abandoned. */
std::optional<std::vector<float>> complexSpectralDifference (const std::vector<float>& signal,
                                                             const std::atomic<bool>* abandon);

/** Beat times in seconds tracked in one onset function: beat periods from
    6-second windows every 1.5 seconds (autocorrelation weighted towards
    likely tempi, the period path chosen by Viterbi), then beat positions
    decoded Viterbi-style. Tempi outside [minTempo, maxTempo] bpm are never
    chosen, nor periods longer than about 3 seconds. Ticks lie on the frame
    grid, between the first and the last onset that is at most 60 dB below
    the loudest (a quiet intro has its beats). Nothing when abandoned;
    empty when the function holds no beats: empty, flat, or fewer than three
    onsets. Throws std::invalid_argument for a tempo range that is not
    0 < minTempo <= maxTempo and for values that are not finite. */
std::optional<std::vector<float>> trackBeatsDegara (const std::vector<float>& onsetFunction, int minTempo,
                                                    int maxTempo, const std::atomic<bool>* abandon);

/** The tempo in bpm that the tick intervals show: the most common
    interval (the one with most intervals within 10 % of it), refined by the
    mean of the intervals within 10 % of it, so that a missed or an extra
    tick does not move it and ticks on a frame grid still give the tempo
    between the grid's steps. 0 with fewer than two distinct ticks. */
float tempoFromTicks (const std::vector<float>& ticks);

} // namespace torvex
