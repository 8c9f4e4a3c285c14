#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace torvex
{

/** The analysis results of the project's audio files, kept in
    "AnalysisData.json" in the project folder. Entries are keyed by the
    audio file's full path. */
class AnalysisCache
{
public:
    void clear();
    /** Reads the folder's "AnalysisData.json"; a missing or empty file gives
        an empty cache, an unreadable one is reported and ignored. */
    bool load (const juce::File& projectFolder);
    /** Writes "AnalysisData.json" into the folder unless the cache is empty. */
    bool save (const juce::File& projectFolder);
    /** Re-points entries whose file name exists in the media folder. */
    void relocate (const juce::File& mediaFolder);

    bool isEmpty() const;
    void setEntry (const juce::File& file, nlohmann::json entry);
    nlohmann::json getEntry (const juce::File& file) const;
    int getChangeCounter() const noexcept { return changeCounter.load(); }

    static constexpr const char* fileName = "AnalysisData.json";

private:
    mutable std::mutex lock;
    nlohmann::json entries = nlohmann::json::object();
    std::atomic<int> changeCounter { 0 };
};

} // namespace torvex
