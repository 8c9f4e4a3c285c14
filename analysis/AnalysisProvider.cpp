/*
 * Answers analysis requests from the cache and runs a segmenter only on a miss. analyzeFile looks
 * in the cache, waits for analysisMutex, looks again, calls runAnalysis, then stores the events
 * and sends a change message. The other queries read the cache alone and start no analysis, so
 * findBoundaries gives nothing until types 0 and 3 are both stored. The boundary preview is
 * separate state, held for one file at a time and not written to the cache.
 */
#include "analysis/AnalysisProvider.h"

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisType.h"
#include "model/AudioTrack.h"
#include "model/ConsoleLines.h"
#include "storage/AudioResource.h"

#include <cmath>
#include <iostream>
#include <new>
#include <optional>

namespace torvex
{

// The cache is used without a null check, and so is each segmenter once its type is run, so all
// four pointers must be set.
AnalysisProvider::AnalysisProvider (std::shared_ptr<SBicSegmenter> sbic, std::shared_ptr<OnsetSegmenter> onset,
                                    std::shared_ptr<BeatSegmenter> beat, std::shared_ptr<AnalysisCache> analysisCache)
    : sbicSegmenter (std::move (sbic)),
      onsetSegmenter (std::move (onset)),
      beatSegmenter (std::move (beat)),
      cache (std::move (analysisCache))
{
}

AnalysisProvider::~AnalysisProvider() = default;

std::vector<float> AnalysisProvider::analyzeFile (const juce::File& file, int type, const std::atomic<bool>* abandon,
                                                  std::string* failure)
{
    const auto name = file.getFileName();

    if (auto cached = cache->lookup (file, type))
    {
        printConsoleLine (std::cout, "AnalysisProvider::analyzeFile() - cache hit for " + name);
        return std::move (*cached);
    }

    AnalysisResult result;

    {
        // Counted before the lock is requested and uncounted once it is held, so the number
        // briefly includes a caller that gets the lock at once.
        ++waitingForAnalysis;
        std::unique_lock<std::mutex> running (analysisMutex);
        --waitingForAnalysis;

        // Another caller may have finished the same analysis while this one
        // waited for the lock.
        if (auto cached = cache->lookup (file, type))
            return std::move (*cached);

        // Whatever an analysis throws stays here: it must neither end the
        // program nor the worker thread, and the lock must be released.
        std::optional<std::string> reason;

        // Raised after the second lookup, so neither kind of cache hit counts.
        ++analysesStarted;

        try
        {
            result = runAnalysis (type, file, abandon);
        }
        catch (const std::bad_alloc&)
        {
            reason = "not enough memory";
        }
        catch (const std::exception& e)
        {
            reason = std::string (e.what()).empty() ? std::string ("unknown error") : std::string (e.what());
        }
        catch (...)
        {
            reason = "unknown error";
        }

        if (reason.has_value())
        {
            running.unlock();
            printConsoleLine (std::cerr, "AnalysisProvider::analyzeFile() - could not analyse " + name + ": "
                                      + juce::String::fromUTF8 (reason->c_str()));

            if (failure != nullptr)
                *failure = *reason;

            return {};
        }
    }

    // A flag raised at any time up to here discards the result, even a complete one: nothing is
    // cached and `failure` is left untouched.
    if (abandon != nullptr && abandon->load())
    {
        printConsoleLine (std::cout, "AnalysisProvider::analyzeFile() - abandoned analysis of " + name);
        return {};
    }

    // An empty result is returned but not cached, so the type stays in getMissingTypes and a later
    // call analyses the file again.
    if (! result.events.empty())
    {
        cache->store (file, type, result.events, result.bpm);
        sendChangeMessage();
    }

    printConsoleLine (std::cout, "AnalysisProvider::analyzeFile() - " + juce::String ((juce::int64) result.events.size())
                              + " boundary/boundaries for " + name);
    return std::move (result.events);
}

AnalysisResult AnalysisProvider::runAnalysis (int type, const juce::File& file, const std::atomic<bool>* abandon)
{
    switch (type)
    {
        case 0:
            return sbicSegmenter->analyze (file, SBicConfig {}, abandon);

        case 1:
            return onsetSegmenter->analyze (file, OnsetConfig {}, abandon);

        case 2:
        case 3:
        {
            BeatConfig config;
            // Both beat types share one segmenter and differ in the method alone: type 2 gives 0,
            // type 3 gives 1.
            config.method = type == 3 ? 1 : 0;
            return beatSegmenter->analyze (file, config, abandon);
        }

        default:
            // An unknown type yields no events, so analyzeFile stores nothing for it.
            return {};
    }
}

void AnalysisProvider::analyzeTrack (AudioTrack& track, int type)
{
    const auto resources = track.getAudioResources();

    if (resources.empty())
    {
        printConsoleLine (std::cout, "AnalysisProvider::analyzeTrack() - track has no audio resources to analyse.");
        return;
    }

    // Runs on the calling thread, one file after another. analyzeFile turns a failed analysis into
    // an empty list, so one such file does not stop the rest; the events themselves are left to be
    // read from the cache.
    for (const auto& resource : resources)
        if (resource != nullptr)
            analyzeFile (juce::File (resource->getFilePath()), type, nullptr);
}

std::vector<float> AnalysisProvider::getCachedResult (int type, const juce::File& file) const
{
    return cache->lookup (file, type).value_or (std::vector<float> {});
}

float AnalysisProvider::getCachedBpm (int type, const juce::File& file) const
{
    return cache->lookupBpm (file, type).value_or (0.0f);
}

std::vector<int> AnalysisProvider::getMissingTypes (const juce::File& file) const
{
    std::vector<int> missing;

    for (const auto type : defaultAnalysisTypes())
        if (! cache->lookup (file, type).has_value())
            missing.push_back (type);

    return missing;
}

std::unordered_map<std::string, std::vector<float>> AnalysisProvider::getResultsOfType (int type) const
{
    return cache->getEntriesOfType (type);
}

void AnalysisProvider::setBoundaryPreview (const juce::String& path, int trackIndex, int clipIndex,
                                           std::vector<float> boundaries, double segmentMeasures)
{
    previewPath = path;
    previewTrackIndex = trackIndex;
    previewClipIndex = clipIndex;
    previewBoundaries = std::move (boundaries);
    previewSegmentMeasures = segmentMeasures;
    sendChangeMessage();
}

void AnalysisProvider::clearBoundaryPreview()
{
    // Returning here keeps listeners from being told of a change when no preview was set.
    if (previewPath.isEmpty() && previewBoundaries.empty())
        return;

    previewPath.clear();
    previewTrackIndex = -1;
    previewClipIndex = -1;
    previewBoundaries.clear();
    previewSegmentMeasures = 0.0;
    sendChangeMessage();
}

std::vector<float> AnalysisProvider::getBoundaryPreview (const juce::File& file, int trackIndex, int clipIndex) const
{
    if (file.getFullPathName() != previewPath)
        return {};

    // A negative clip index in the preview shows it on every clip of the file, whatever the track;
    // otherwise both indices must match.
    if (previewClipIndex < 0 || (trackIndex == previewTrackIndex && clipIndex == previewClipIndex))
        return previewBoundaries;

    return {};
}

bool beatsFitTempo (const std::vector<float>& beats, double tempo, float detectedBpm, double offsetClocks,
                    double start, double end)
{
    // At tempo 120 the detected tempo may differ by 12, so 110 passes and 60, the half tempo,
    // fails.
    if (tempo <= 0.0 || detectedBpm <= 0.0f || std::abs ((double) detectedBpm - tempo) > 0.1 * tempo)
        return false;

    double sum = 0.0;
    int count = 0;

    for (const auto time : beats)
    {
        if (time < start || time > end)
            continue;

        // 0.4 * tempo clocks per second, 24 clocks per beat.
        const auto beat = (0.4 * tempo * ((double) time - start) + offsetClocks) / 24.0;
        // Adds the distance to the nearest grid beat, at most 0.5. At tempo 120 with offset 0, a
        // time 0.55 s after the start gives 48 * 0.55 / 24 = 1.1 and adds 0.1; with an offset of
        // 12 clocks, the start itself gives 0.5.
        sum += std::abs (beat - std::round (beat));
        ++count;
    }

    // The count is tested first, so a range without beats is no fit rather than a division by
    // zero.
    return count > 0 && sum / count <= 0.1;
}

BoundaryPickerResult AnalysisProvider::findBoundaries (const juce::File& file, const BoundaryPickerConfig& config,
                                                      float durationSeconds) const
{
    const auto sbic = cache->lookup (file, 0);
    const auto beats = cache->lookup (file, 3);

    if (! sbic.has_value() || ! beats.has_value())
        return {};

    const auto streams = makeEventStreams (*sbic, *beats);

    if (streams.empty())
        return {};

    return pickSegmentBoundaries (streams, config, durationSeconds);
}

BoundaryPickerResult AnalysisProvider::findBoundaries (const juce::File& file, float durationSeconds) const
{
    return findBoundaries (file, BoundaryPickerConfig {}, durationSeconds);
}

} // namespace torvex
