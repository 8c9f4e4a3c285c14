#include "analysis/AnalysisProvider.h"

namespace torvex
{

float AnalysisProvider::getCachedBpm (int, const juce::File&) const
{
    return 0.0f;
}

} // namespace torvex
