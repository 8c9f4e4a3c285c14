#include "analysis/Segmenters.h"

namespace torvex
{

AnalysisResult OnsetSegmenter::analyze (const juce::File&, const OnsetConfig&, const std::atomic<bool>*) const
{
    return {};
}

} // namespace torvex
