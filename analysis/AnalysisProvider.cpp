#include "analysis/AnalysisProvider.h"

namespace torvex
{

AnalysisProvider::AnalysisProvider (std::shared_ptr<AnalysisCache> analysisCache)
    : cache (std::move (analysisCache))
{
}

float AnalysisProvider::getCachedBpm (int, const juce::File&) const
{
    return 0.0f;
}

} // namespace torvex
