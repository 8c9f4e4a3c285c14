#pragma once

#include "analysis/BoundaryPicker.h"
#include "analysis/Segmenters.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace torvex
{

class AnalysisCache;
class AudioTrack;

/** The one way anything in the program analyses an audio file: answers
    from the analysis cache when it can, else runs the matching segmenter,
    stores the result and sends a change message (asynchronously, so
    listeners run on the message thread whatever thread stored it).

    Analyses run one at a time in the whole process under analysisMutex;
    cache hits and the queries never wait for a running analysis. The
    AutoEdit boundary preview is written and read on the message thread
    only. */
class AnalysisProvider : public juce::ChangeBroadcaster
{
public:
    AnalysisProvider (std::shared_ptr<SBicSegmenter> sbic, std::shared_ptr<OnsetSegmenter> onset,
                      std::shared_ptr<BeatSegmenter> beat, std::shared_ptr<AnalysisCache> analysisCache);
    ~AnalysisProvider() override;

    /** The cached or freshly computed events of one type. Empty when the
        analysis was abandoned, found nothing, or failed; a failure is logged
        on standard error and its reason written to `failure` when given. */
    std::vector<float> analyzeFile (const juce::File& file, int type, const std::atomic<bool>* abandon,
                                    std::string* failure = nullptr);
    /** Dispatches to the segmenter of the type with the provider's settings. */
    AnalysisResult runAnalysis (int type, const juce::File& file, const std::atomic<bool>* abandon);

    /** analyzeFile on every audio file of the track, without an abandon flag. */
    void analyzeTrack (AudioTrack& track, int type);
    void analyzeTrackSBic (AudioTrack& track) { analyzeTrack (track, 0); }
    void analyzeTrackOnsets (AudioTrack& track) { analyzeTrack (track, 1); }
    void analyzeTrackBeats (AudioTrack& track) { analyzeTrack (track, 2); }
    void analyzeTrackBeatsDegara (AudioTrack& track) { analyzeTrack (track, 3); }

    std::vector<float> getCachedResult (int type, const juce::File& file) const;
    float getCachedBpm (int type, const juce::File& file) const;
    /** The default types not yet cached for the file, in list order. */
    std::vector<int> getMissingTypes (const juce::File& file) const;
    /** Every cached result of the type, by the entry's path. */
    std::unordered_map<std::string, std::vector<float>> getResultsOfType (int type) const;

    /** Boundaries picked from the file's cached "sbic" and "beat_degara"
        results; empty while either is missing. */
    BoundaryPickerResult findBoundaries (const juce::File& file, const BoundaryPickerConfig& config,
                                         float durationSeconds) const;
    BoundaryPickerResult findBoundaries (const juce::File& file, float durationSeconds) const;

    void setBoundaryPreview (const juce::String& path, int trackIndex, int clipIndex, std::vector<float> boundaries,
                             double segmentMeasures);
    void clearBoundaryPreview();
    /** Whether a boundary preview is showing on any clip. */
    bool isShowingBoundaryPreview() const noexcept { return previewPath.isNotEmpty(); }
    std::vector<float> getBoundaryPreview (const juce::File& file, int trackIndex, int clipIndex) const;

    const std::shared_ptr<AnalysisCache>& getCache() const noexcept { return cache; }

    /** Keeps every analysis from starting while the returned lock lives:
        callers that missed the cache wait at their second lookup. Lets a
        caller (a test) order analyses deterministically; never hold it on
        a thread that analyses. */
    std::unique_lock<std::mutex> holdAnalyses() { return std::unique_lock<std::mutex> (analysisMutex); }
    /** Callers that missed the cache and wait for analysisMutex. */
    int getNumWaitingForAnalysis() const noexcept { return waitingForAnalysis.load(); }
    /** Analyses started since construction, each counted as it begins (a
        cache hit is none): tells whoever checks it that cached work was not
        done again. */
    int getNumAnalysesStarted() const noexcept { return analysesStarted.load(); }

    /** The segment length in measures of the preview (0 = by count); read by
        the AutoEdit overlay. */
    double previewSegmentMeasures = 0.0;

private:
    std::shared_ptr<SBicSegmenter> sbicSegmenter;
    std::shared_ptr<OnsetSegmenter> onsetSegmenter;
    std::shared_ptr<BeatSegmenter> beatSegmenter;
    std::shared_ptr<AnalysisCache> cache;
    std::mutex analysisMutex;
    std::atomic<int> waitingForAnalysis { 0 };
    std::atomic<int> analysesStarted { 0 };

    juce::String previewPath;
    int previewTrackIndex = -1;
    int previewClipIndex = -1;
    std::vector<float> previewBoundaries;
};

/** True when the detected tempo lies within 10 % of `tempo` and the beat
    times inside [start, end] lie on average within a tenth of a beat of the
    grid that starts `offsetClocks` clocks into a beat at `start`. */
bool beatsFitTempo (const std::vector<float>& beats, double tempo, float detectedBpm, double offsetClocks,
                    double start, double end);

} // namespace torvex
