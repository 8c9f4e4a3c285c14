#include "analysis/Segmenters.h"

namespace torvex
{

AnalysisResult SBicSegmenter::analyze (const juce::File&, const SBicConfig&, const std::atomic<bool>*) const
{
    return {};
}

} // namespace torvex
