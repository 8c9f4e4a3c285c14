#pragma once

#include "analysis/Segmenters.h"

#include <juce_core/juce_core.h>
#include <memory>

namespace torvex
{

class AnalysisCache;

/** Runs and caches the analyses of audio files. The document holds it so
    that views reach analysis results through their track. */
class AnalysisProvider
{
public:
    explicit AnalysisProvider (std::shared_ptr<AnalysisCache> analysisCache);
    AnalysisProvider (std::shared_ptr<SBicSegmenter> sbic, std::shared_ptr<OnsetSegmenter> onset,
                      std::shared_ptr<BeatSegmenter> beat, std::shared_ptr<AnalysisCache> analysisCache);
    virtual ~AnalysisProvider() = default;

    const std::shared_ptr<AnalysisCache>& getCache() const noexcept { return cache; }

    /** The tempo stored for the file and type; 0 when nothing is cached. */
    float getCachedBpm (int analysisType, const juce::File& file) const;

private:
    std::shared_ptr<SBicSegmenter> sbicSegmenter;
    std::shared_ptr<OnsetSegmenter> onsetSegmenter;
    std::shared_ptr<BeatSegmenter> beatSegmenter;
    std::shared_ptr<AnalysisCache> cache;
};

} // namespace torvex
