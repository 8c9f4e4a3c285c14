#include "analysis/AudioLoader.h"
#include "analysis/Segmenters.h"

namespace torvex
{

AnalysisResult SBicSegmenter::analyze (const juce::File& file, const SBicConfig& config, const std::atomic<bool>* abandon) const
{
    if (! file.existsAsFile() || isAbandoned (abandon))
        return {};

    // Decodes only, so that callers meet the same failures and abandon
    // points as a full analysis.
    loadMonoAudio (file, config.sampleRate, abandon);
    return {};
}

} // namespace torvex
