#pragma once

#include "engine/ClipScheduleEntry.h"
#include "engine/ExportAudioConfig.h"
#include "engine/TransportLoop.h"
#include "model/TimeUnit.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace torvex
{

class AudioBusInterface;
class AudioClipContainer;
class AudioResourceContainer;
class AudioTrack;
class AudioTrackContainer;
class DspClip;
class LinkEngine;
class Playback;
class PlayListItem;
class TempoProvider;
class VoiceSource;
class VoiceSourceContainer;
struct ClipDspParameters;

/** The transport record. The project file keeps the first four fields under
    "scheduler"; reading a stored record resets the recording fields too. */
struct SchedulerState
{
    bool editMode = false;
    bool followTransport = true;
    /** The play position; written by the audio thread every block while
        playing, and by an offline render. */
    double transportPositionClocks = 0.0;
    /** Where the next play starts. */
    double startPositionClocks = 0.0;
    /** The transport's record switch; the header's record button writes it. */
    bool recordEnabled = false;
    /** A take is running. */
    bool recording = false;
    /** Where the current take started. */
    double recordStartPositionClocks = 0.0;

    /** Writes "editMode", "followTransport", "transportPositionClocks" and
        "startPositionClocks" into the value. */
    static void toJson (nlohmann::json& out, const SchedulerState& state);
    /** Null gives the defaults; an object gives each key or its default; a
        value of a wrong type throws the JSON library's type error. */
    static void fromJson (const nlohmann::json& in, SchedulerState& state);
};

/** Turns the clips of every track into playing clip voices, and owns the
    transport record.

    Every change message of the track container rebuilds the flat schedule of
    all clips on the message thread and hands it to the audio side through
    the three-slot clip container. Once per block, on the audio thread (or
    the exporting thread of an offline render), renderClips starts, positions,
    re-times and stops each clip's voice at exact samples of the looped
    transport position; it takes no lock and allocates nothing.

    Positions are kept in clocks; where seconds are needed they are converted
    at the tempo provider's tempo of that moment. Operations with a unit
    argument take 1 for clocks and 0 for seconds; any other unit yields 0. */
class PlayListScheduler : public juce::ChangeListener,
                          private juce::ActionListener
{
public:
    static constexpr const char* recordingFinishedMessage = "recording finished";

    PlayListScheduler (std::shared_ptr<AudioTrackContainer> trackContainer,
                       std::shared_ptr<AudioResourceContainer> resourceContainer,
                       std::shared_ptr<TempoProvider> tempoProvider,
                       std::shared_ptr<LinkEngine> linkEngine,
                       std::shared_ptr<AudioClipContainer> clipContainer,
                       std::shared_ptr<VoiceSourceContainer> voiceSources,
                       std::shared_ptr<Playback> playback,
                       std::shared_ptr<AudioBusInterface> busInterface,
                       std::shared_ptr<TransportLoop> transportLoop);
    ~PlayListScheduler() override;

    /** Every change message of the track container rebuilds the schedule. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Device start, or around an offline render: prepares the voices, the
        playback slots, the bus and the transport loop for the block size and
        rate. */
    void prepare (int blockSize, double sampleRate);

    /** Before an offline render, on the exporting thread while the live
        callback is bypassed: prepares the playback slots, the bus and the
        loop, and releases every voice. Until endOfflineRender, renderClips
        prepares a voice only when its clip comes within
        voicePreparationSeconds of the render position (or of the loop
        start) and releases it once the clip has played, so the render
        holds the read-ahead rings and stretchers of the clips that play
        soon, never those of every clip of the project. */
    void prepareForOfflineRender (int blockSize, double sampleRate);
    /** After an offline render: releases the voices it prepared and ends
        the preparation on demand. */
    void endOfflineRender();

    /** How far ahead of the render position an offline render prepares
        voices; more than the quarter second over which a voice is primed. */
    static constexpr double voicePreparationSeconds = 0.5;

    // Schedule (message thread) ---------------------------------------------
    /** Collects the schedule of every track, in track order, publishes the
        voice table and then the schedule, and refreshes the arrangement end. */
    void rebuildSchedule();
    /** The schedule as last collected (message thread). */
    const std::vector<ClipScheduleEntry>& getSchedule() const noexcept;
    /** Gets the voices that sound at the start position ready to play. */
    void updateClipSources();

    // Audio thread (or the exporting thread of an offline render) -----------
    /** One block: takes the newest voice table and schedule, then starts,
        restarts, re-times and stops every scheduled voice for the block that
        begins at the loop result's position. Allocates only in an offline
        render, where it prepares the voices of the clips that come near. */
    void renderClips (int numSamples, double positionClocks, LoopBlock loop) noexcept;

    // Clip bounce (the exporting thread, live callback bypassed) ------------
    /** Renders the settings' clip on its own into the writer: the clip's
        voices, unmixed, each resource channel on its channel of the clip's
        track (the settings' channel count becomes the track's). Covers the
        region plus the parts of the fades that reach outside it; where the
        fade-in reaches before the start of the file the bounce begins with
        silence. The progress function (may be empty) is called after each
        full block, once settings.progress has been written; the cancel flag
        stops the render after the current block. True when every write
        succeeded. */
    bool bounceChannels (juce::AudioFormatWriter& writer, ExportAudioConfig& settings,
                         const std::function<void()>& progress);

    // Transport (message thread unless noted) -------------------------------
    /** Rebuilds and primes, then asks Link to start at the start position;
        playing begins when the audio callback sees Link play. Nothing
        without a Link engine. */
    void play();
    /** Asks Link to stop, ends a take that runs with the record switch on,
        and stops every voice. The play position stays. */
    void stop();
    /** Any thread. */
    bool isPlaying() const;
    double getTransportPosition (TimeUnit unit) const;
    double getStartPosition (TimeUnit unit) const;
    /** A negative value counts as 0. While stopped the play position and the
        loop follow. */
    void setStartPosition (TimeUnit unit, double value);
    /** The end of the last clip; padded: a quarter more than the larger of
        the play position and that end, but at least 60 seconds. */
    double getArrangementLength (bool inClocks, bool padded) const;

    // Recording -------------------------------------------------------------
    /** Starts takes (slot -1: every armed channel) when some channel is
        armed; the take-start hook runs before the takes start. */
    void startRecording (int busChannel);
    /** Stops the take of one slot, or every take for a negative slot; sends
        "recording finished". */
    void stopRecording (int busChannel);
    bool isRecording() const noexcept { return state.recording; }

    // Clips of a track (play-list panel and snapping) -----------------------
    /** The index of the clip under the play position; -1 when none. */
    int getItemIndexAtTransport (const std::shared_ptr<AudioTrack>& track) const;
    /** Moves the start position (and, while stopped, the play position) to
        the clip's position. */
    void moveToItem (const std::shared_ptr<AudioTrack>& track, int index);
    /** How far the play position lies through the clip's region, 0 to 1; 0
        for a missing clip, a clip being recorded or an empty region. */
    double getItemProgress (const std::shared_ptr<AudioTrack>& track, int index) const;
    /** The clips of all tracks in track and clip order, optionally only the
        unselected ones. */
    std::vector<std::shared_ptr<PlayListItem>> collectItems (bool unselectedOnly) const;

    // State -------------------------------------------------------------------
    const SchedulerState& getState() const noexcept { return state; }
    SchedulerState& getState() noexcept { return state; }
    void setState (const SchedulerState& newState) { state = newState; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

    const std::shared_ptr<AudioTrackContainer>& getTrackContainer() const noexcept { return trackContainer; }
    const std::shared_ptr<AudioResourceContainer>& getResourceContainer() const noexcept { return resourceContainer; }
    const std::shared_ptr<TempoProvider>& getTempoProvider() const noexcept { return tempoProvider; }
    const std::shared_ptr<LinkEngine>& getLinkEngine() const noexcept { return linkEngine; }
    const std::shared_ptr<AudioClipContainer>& getClipContainer() const noexcept { return clipContainer; }
    const std::shared_ptr<VoiceSourceContainer>& getVoiceSources() const noexcept { return voiceSources; }
    const std::shared_ptr<Playback>& getPlayback() const noexcept { return playback; }
    const std::shared_ptr<AudioBusInterface>& getBusInterface() const noexcept { return busInterface; }
    const std::shared_ptr<TransportLoop>& getTransportLoop() const noexcept { return transportLoop; }

private:
    SchedulerState state;

public:
    /** Called when a recording starts, after the record start position is
        stored and before it is used: the recording action handler makes the
        take clips here and may move the start position. */
    std::function<void()> takeStartHook;

private:
    std::shared_ptr<AudioTrackContainer> trackContainer;
    std::shared_ptr<AudioResourceContainer> resourceContainer;
    std::shared_ptr<TempoProvider> tempoProvider;
    std::shared_ptr<LinkEngine> linkEngine;
    std::shared_ptr<AudioClipContainer> clipContainer;
    std::shared_ptr<VoiceSourceContainer> voiceSources;
    std::shared_ptr<Playback> playback;
    std::shared_ptr<AudioBusInterface> busInterface;
    std::shared_ptr<TransportLoop> transportLoop;

    double sampleRate = 0.0;
    int32_t blockSize = 0;

    // Exporting thread only, between prepareForOfflineRender and
    // endOfflineRender: the voices are prepared on demand, and the window
    // is looked at again once the render has passed checkAgainAt (seconds).
    bool preparesOnDemand = false;
    double checkAgainAt = 0.0;
    double lastCheckAt = 0.0;
    // The schedule entries whose voices are prepared, in schedule order:
    // the only ones a block has anything to do with.
    std::vector<size_t> nearEntries;
    // The audible extent (seconds) of every schedule entry, measured when a
    // schedule or a tempo comes in, so that a look at the window compares
    // numbers only.
    std::vector<TimeRange> entryExtents;
    double extentsTempo = 0.0;

public:
    /** End of the last clip over all tracks, in clocks. */
    std::atomic<double> arrangementEndClocks { 0.0 };
    /** Offline renders in progress; above 0 the agent link reports busy, the
        project monitor waits and whole-document replacement is refused. */
    std::atomic<int32_t> renderCounter { 0 };

private:
    /** The block being rendered, as renderClips passes it on. */
    struct Block
    {
        int numSamples = 0;
        double start = 0.0; // seconds
        double end = 0.0;   // seconds
        const LoopBlock* loop = nullptr;
    };

    /** Prepares the playback slots, the bus and the transport loop for the
        block size and rate. */
    void prepareOutputs (int blockSize, double sampleRate);

    /** Clocks per second at the current tempo; 0 without a tempo. */
    double clocksPerSecond() const noexcept;

    /** The end of the last clip over all tracks, in clocks at the current
        tempo (message thread). */
    double measureArrangementEnd() const;

    /** "tempo changed": a clip's audio keeps its length in seconds, so the
        end in clocks moves with the tempo and is measured again. */
    void actionListenerCallback (const juce::String& message) override;

    /** The source position (seconds) that plays at timeline time t. */
    static double sourcePositionAt (const DspClip& clip, const ClipDspParameters& parameters, double t) noexcept;

    /** Sets the voice up to start at a sample offset of the block, t being
        the timeline time (seconds) that stands for the offset before the
        clip's own start is added. False when the start lies beyond the
        block or not one sample of the clip is left to play. */
    bool startVoiceAt (VoiceSource& voice, const DspClip& clip, const Block& block, int offset, double t) noexcept;
    /** Gives the voice a playback slot before its transport starts; false
        when every slot is taken. */
    bool takeVoiceSlot (VoiceSource& voice) noexcept;

    /** Gets a voice ready for a start at most a quarter of a second ahead. */
    void primeUpcomingVoice (VoiceSource& voice, const DspClip& clip, const Block& block) noexcept;

    /** During an offline render: prepares the voices of the clips that
        sound within voicePreparationSeconds of the block (or of the loop
        start) and releases those whose clips have played. Allocates. */
    void prepareVoicesNear (const Block& block, bool newSchedule);
    /** Prepares the voice; its stretchers, which cost most of a voice's
        memory and preparation time, only for a clip in stretch mode. */
    void prepareVoice (VoiceSource& voice, const ClipScheduleEntry& entry);

    /** Applies a new schedule entry to a playing voice. */
    void syncVoiceParameters (VoiceSource& voice, const DspClip& clip, const Block& block) noexcept;

    /** Ends a take that runs with the record switch on. */
    void finishRecordingIfEnabled();

    JUCE_DECLARE_NON_COPYABLE (PlayListScheduler)
};

} // namespace torvex
