#include "analysis/Segmenters.h"

namespace torvex
{

AnalysisResult BeatSegmenter::analyze (const juce::File&, const BeatConfig&, const std::atomic<bool>*) const
{
    return {};
}

} // namespace torvex
