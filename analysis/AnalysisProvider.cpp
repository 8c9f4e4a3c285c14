#include "analysis/AnalysisProvider.h"

namespace torvex
{

AnalysisProvider::AnalysisProvider (std::shared_ptr<SBicSegmenter> sbic, std::shared_ptr<OnsetSegmenter> onset,
                                    std::shared_ptr<BeatSegmenter> beat, std::shared_ptr<AnalysisCache> analysisCache)
    : sbicSegmenter (std::move (sbic)),
      onsetSegmenter (std::move (onset)),
      beatSegmenter (std::move (beat)),
      cache (std::move (analysisCache))
{
}

AnalysisProvider::~AnalysisProvider() = default;

std::vector<float> AnalysisProvider::analyzeFile (const juce::File&, int, const std::atomic<bool>*, std::string*)
{
    return {};
}

float AnalysisProvider::getCachedBpm (int, const juce::File&) const
{
    return 0.0f;
}

} // namespace torvex
