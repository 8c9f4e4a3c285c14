#pragma once

#include <juce_core/juce_core.h>

namespace torvex
{

/** Runs and caches the analyses of audio files. The document holds it so
    that views reach analysis results through their track. */
class AnalysisProvider
{
public:
    virtual ~AnalysisProvider() = default;

    /** The tempo stored for the file and type; 0 when nothing is cached. */
    float getCachedBpm (int analysisType, const juce::File& file) const;
};

} // namespace torvex
