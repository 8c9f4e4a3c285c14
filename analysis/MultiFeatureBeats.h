#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

namespace torvex
{

/** The onset functions the multi-feature beat tracker uses besides the
    complex spectral difference, in this order: energy flux, mel flux, beat
    emphasis, information gain. Each holds one value per beatOnsetFrameRate
    frame of the 44.1 kHz mono signal, aligned and as long as
    complexSpectralDifference's. Nothing when abandoned. */
std::optional<std::vector<std::vector<float>>> multiFeatureOnsetFunctions (const std::vector<float>& signal,
                                                                           const std::atomic<bool>* abandon);

/** The index of the beat sequence (times in seconds) that agrees best, on
    average, with all the others; 0 for fewer than two sequences. */
size_t chooseByMaxAgreement (const std::vector<std::vector<float>>& sequences);

} // namespace torvex
