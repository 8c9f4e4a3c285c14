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
    i / beatOnsetFrameRate. Nothing when abandoned. */
std::optional<std::vector<float>> complexSpectralDifference (const std::vector<float>& signal,
                                                             const std::atomic<bool>* abandon);

/** Beat times in seconds tracked in one onset function: beat periods from
    6-second windows every 1.5 seconds (autocorrelation weighted towards
    likely tempi, the period path chosen by Viterbi), then beat positions
    decoded Viterbi-style. Tempi outside [minTempo, maxTempo] bpm are never
    chosen. Nothing when abandoned; empty when the function holds no
    beats. */
std::optional<std::vector<float>> trackBeatsDegara (const std::vector<float>& onsetFunction, int minTempo,
                                                    int maxTempo, const std::atomic<bool>* abandon);

/** The tempo in bpm that the tick intervals show; 0 with fewer than two
    ticks. */
float tempoFromTicks (const std::vector<float>& ticks);

} // namespace torvex
