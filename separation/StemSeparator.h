#pragma once

#include "separation/SeparationBackend.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace torvex
{

class TorvexEngine;
struct ExportAudioConfig;

/** What a caller asks of the stem separator. */
struct SeparationRequest
{
    /** Index of the source track in the track container. */
    int trackIndex = -1;
    /** Index of the clip in that track's play list; negative takes the
        track's first clip. */
    int clipIndex = -1;
    /** Chunk threads for the backend; the job keeps at least 1. */
    int threads = 1;
    /** The longest clip, in rendered seconds, that may be separated. */
    double maxSeconds = 600.0;
    /** Mute the source track once the stems are imported. */
    bool muteSource = true;
};

/** One separation between prepare and render: what to render and where. */
struct SeparationJob
{
    std::shared_ptr<ExportAudioConfig> config;
    juce::File workFolder;
    /** Where the rendered audio, fade pre-roll included, starts on the
        timeline, in clocks. */
    double startClocks = 0.0;
    /** The name of the clip's region; stem files and tracks are named after
        it. */
    juce::String clipName;
    int trackIndex = -1;
    int clipIndex = -1;
    int threads = 1;
    bool muteSource = true;
};

/** Rendered stems between render and commit. */
struct PendingStems
{
    juce::File workFolder;
    /** The stem WAV files in the order Drums, Bass, Other, Vocals. */
    std::array<juce::File, 4> stemFiles;
    double startClocks = 0.0;
    juce::String clipName;
    int trackIndex = -1;
    int clipIndex = -1;
    bool muteSource = true;
};

/** "Drums", "Bass", "Other", "Vocals" for 0 .. 3; empty otherwise. */
juce::String stemName (int index);

/** base + " - " + the stem's name. */
juce::String stemName (const juce::String& base, int index);

/** Turns one clip of the open document into four stem tracks as one
    undoable step "Separate Stems". prepare and commit edit or read the
    document and run on the message thread (the main thread on the command
    line); render only reads the job and may run on any thread. The
    separator keeps no per-job state: the job and pending records belong to
    the caller. */
class StemSeparator
{
public:
    StemSeparator (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<SeparationBackend> backend);

    /** Puts the track and clip index of the first selected clip into the
        request; false, with the request unchanged, when no clip is
        selected. */
    bool findSelectedClip (SeparationRequest& request) const;

    /** Checks the request: the backend is ready, playback is stopped, the
        clip exists on a mono or stereo track and its rendered length is
        above 0 and at most maxSeconds. */
    bool validate (const SeparationRequest& request, juce::String& error) const;

    /** Validates, then fills the job (its work folder is only named here). */
    bool prepare (const SeparationRequest& request, SeparationJob& job, juce::String& error) const;

    /** Renders the clip, runs the backend and writes the four stem files
        into the job's work folder. Any exit short of success removes the
        folder; a cancellation returns false with error unchanged. */
    bool render (const SeparationJob& job, const std::function<bool (double, const juce::String&)>& progress,
                 PendingStems& pending, juce::String& error) const;

    /** Imports the stems as four new tracks in one undoable step, muting the
        source track when asked; newTrackIndices receives their indices in
        stem order. Removes the work folder once the import has run. */
    bool commit (const PendingStems& pending, std::vector<int>& newTrackIndices, juce::String& error) const;

    /** prepare, render and commit in a row on the calling thread, stopping
        at the first false. */
    bool separate (const SeparationRequest& request, const std::function<bool (double, const juce::String&)>& progress,
                   std::vector<int>& newTrackIndices, juce::String& error) const;

    /** Removes the work folder of stems that will not be committed. */
    void discard (const PendingStems& pending) const;

private:
    /** The import inside commit: one track per stem file after the
        existing tracks, named by stemName, then the source's mute. On a
        failure removes the tracks it added. */
    bool importStems (const PendingStems& pending, std::vector<int>& newTrackIndices, juce::String& error) const;

    /** The steps of render, each reporting its share of the progress. */
    bool renderClip (const SeparationJob& job, const std::function<bool (double, const juce::String&)>& progress,
                     juce::String& error) const;
    bool separateClip (const SeparationJob& job, const std::function<bool (double, const juce::String&)>& progress,
                       std::vector<juce::AudioBuffer<float>>& stems, int& channels, double& rate,
                       juce::String& error) const;
    bool writeStems (const SeparationJob& job, const std::vector<juce::AudioBuffer<float>>& stems, int channels,
                     double rate, const std::function<bool (double, const juce::String&)>& progress,
                     PendingStems& pending, juce::String& error) const;

    static bool fail (juce::String& error, const juce::String& text);

    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<SeparationBackend> backend;
};

} // namespace torvex
