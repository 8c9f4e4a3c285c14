#pragma once

#include "analysis/BoundaryPicker.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace torvex
{

class AnalysisProvider;
class AudioRegion;
class AudioResource;
class AudioTrack;
class AudioTrackContainer;
class PlayListItem;
class ResourceGroup;
class TorvexEngine;

/** The parameters of one AutoEdit run; every caller fills every field. */
struct AutoEditConfig
{
    /** 1 runs the external tool; any other value the internal analysis path. */
    int mode = 0;
    /** True: the clip is replaced by clips of the segment regions. */
    bool replaceClip = true;
    bool crossfades = true;
    double crossfadeSeconds = 0.02;
    /** 0.5 equal power, 1.0 linear. */
    double crossfadeExponent = 0.5;
    /** Only handed to the external tool. */
    double durationSeconds = 120.0;
    /** Wanted segment length in measures; 0 or less: numSegments applies. */
    double segmentMeasures = 0.0;
    int numSegments = 20;
    int trackIndex = -1;
    int clipIndex = -1;
};

/** The parameters of one Assemble run; every caller fills every field. */
struct AssembleConfig
{
    /** 0 picks at random; any other value sequentially. */
    int mode = 1;
    double durationSeconds = 60.0;
    int trackIndex = -1;
    std::uint32_t seed = 1234;
    bool crossfades = true;
    double crossfadeSeconds = 0.02;
    double crossfadeExponent = 0.5;
    /** Set by a run that made its step: the length of the arrangement in
        seconds. It falls short of durationSeconds only when a sequential
        walk ran out of steps before it had gathered enough. */
    double assembledSeconds = 0.0;
};

/** The clip an AutoEdit works on, resolved once. Complete when track,
    group and resource are all set. */
struct ClipContext
{
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<ResourceGroup> group;
    std::shared_ptr<AudioResource> resource;
    double regionStart = 0.0;
    double regionEnd = 0.0;
    int itemIndex = -1;
    int clipIndex = -1;
    juce::String regionName;
    double position = 0.0;

    bool isComplete() const noexcept { return track != nullptr && group != nullptr && resource != nullptr; }
};

using ErrorCallback = std::function<void (const juce::String&)>;

/** Hands the text to the callback, when there is one. */
inline void reportError (const ErrorCallback& onError, const juce::String& text)
{
    if (onError)
        onError (text);
}

/** The bounds of the external tool's runs: each dependency check and the
    tool are killed (with everything they started) once their time has
    passed or the cancel flag is set. */
struct ExternalToolLimits
{
    std::chrono::milliseconds checkTimeout { std::chrono::seconds (30) };
    std::chrono::milliseconds toolTimeout { std::chrono::minutes (10) };
    /** Set from another thread to stop the run; may be null. */
    const std::atomic<bool>* cancel = nullptr;
};

/** Cuts a clip into crossfaded segments at analysed boundaries, runs the
    external segmentation tool, and builds arrangements from a track's
    regions (Assemble). Made around the engine for one call on the message
    thread (or a command-line run's main thread); keeps nothing between
    calls but the path of the last audio file it accepted. Each success is
    exactly one undoable step; a failure leaves the document and the undo
    history as they were and hands one text to the error callback. */
class AutoEdit
{
public:
    AutoEdit (std::shared_ptr<TorvexEngine> engine, std::string currentAudioPath = {});

    bool invokeAutoEdit (AutoEditConfig& config, const ErrorCallback& onError);
    bool invokePython (const juce::File& audioFile, AutoEditConfig& config, const ErrorCallback& onError);
    bool invokeAssemble (AssembleConfig& config, const ErrorCallback& onError);

    bool findSelectedClip (AutoEditConfig& config) const;
    void findClipToEdit (AutoEditConfig& config) const;
    void findTrackToAssemble (AssembleConfig& config) const;

    /** The needed analyses of the clip's file that nothing is going to make. */
    std::vector<int> getSwitchedOffTypes (const AutoEditConfig& config) const;
    /** True when none of the needed analyses is still missing. */
    bool hasNoPendingAnalyses (const AutoEditConfig& config) const;
    bool previewBoundaries (const AutoEditConfig& config);
    int countBoundaries (const AutoEditConfig& config) const;

    /** Runs the change as one undoable step of the given name; when the
        change fails (or throws), the document is put back as it was and
        nothing is registered. */
    bool applyAsUndoableAction (const std::function<bool()>& change, const juce::String& name);

    static BoundaryPickerConfig makePickerConfig (const AutoEditConfig& config, AnalysisProvider& provider,
                                                  const juce::File& file, double fileSeconds);
    static std::vector<float> selectBoundariesInClip (const std::vector<float>& boundaries, const ClipContext& context,
                                                      AnalysisProvider& provider, const AudioTrackContainer& container,
                                                      const juce::File& file);

    const std::string& getCurrentAudioPath() const noexcept { return currentAudioPath; }

    /** Bounds invokePython's child processes. */
    ExternalToolLimits externalToolLimits;

private:
    std::shared_ptr<TorvexEngine> engine;
    std::string currentAudioPath;
};

ClipContext resolveClipContext (const std::shared_ptr<AudioTrack>& track, int clipIndex);

std::vector<float> snapBoundariesToBeatGrid (const std::vector<float>& boundaries, double tempo, double position,
                                             double regionStart, double regionEnd);
std::vector<float> dropBoundariesNearClipEdges (const std::vector<float>& boundaries, double tempo, double regionStart,
                                                double regionEnd);
std::vector<std::shared_ptr<AudioRegion>> createSegmentRegions (const std::vector<float>& boundaries,
                                                                const std::shared_ptr<AudioTrack>& track,
                                                                const std::shared_ptr<ResourceGroup>& group,
                                                                const juce::String& baseName, double start, double end);
bool replaceClipWithSegments (const std::shared_ptr<AudioTrack>& track, int clipIndex,
                              const std::vector<std::shared_ptr<AudioRegion>>& regions, double crossfadeSeconds,
                              double crossfadeExponent);
void applyJointCrossfade (const std::vector<std::shared_ptr<PlayListItem>>& clips, double crossfadeSeconds,
                          double crossfadeExponent);

double secondsPerBar (double bpm);
int segmentCountForLength (double measures, double seconds, double bpm);
double halfSegmentSeconds (double measures, double bpm);

/** Assemble's pick strategies: indices into the lengths, repeats allowed,
    in playing order. */
std::vector<int> pickSegmentsRandom (const std::vector<double>& lengths, std::mt19937& generator, double targetSeconds);
std::vector<int> pickSegmentsSequential (const std::vector<double>& lengths, std::mt19937& generator, double targetSeconds);

} // namespace torvex
