#include "analysis/BeatTracking.h"

namespace torvex
{

std::optional<std::vector<float>> complexSpectralDifference (const std::vector<float>&, const std::atomic<bool>*)
{
    return std::vector<float>();
}

std::optional<std::vector<float>> trackBeatsDegara (const std::vector<float>&, int, int, const std::atomic<bool>*)
{
    return std::vector<float>();
}

float tempoFromTicks (const std::vector<float>&)
{
    return 0.0f;
}

} // namespace torvex
