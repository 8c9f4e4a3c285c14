#pragma once

#include "engine/ClipScheduleEntry.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace torvex
{

class AudioResource;
class ChannelRemapper;
class ClipDynamicsProcessor;
class ClipTransportSource;
class PlayListItem;
class SourceChannelReader;
struct ClipDspParameters;

/** The playable voice of one resource channel of one clip: the clip's
    transport chain, routed from the resource's source channel to one bus
    channel, with starts and stops at exact samples inside a block.

    The bus renderer asks every voice in a playback slot for its next block,
    on a cleared buffer with one channel per bus channel. The scheduler sets
    the pending start and stop fields (by exchange) on the same thread that
    renders the voice. */
class VoiceSource : public juce::AudioSource
{
public:
    /** Builds the chain over the reader source; with no reader source the
        voice has no chain and stays silent. For a resource that plays one
        channel of a file with several, the chain carries only that channel
        (read through a SourceChannelReader over the same reader). */
    VoiceSource (AudioResource* resource, std::shared_ptr<juce::AudioFormatReaderSource> readerSource);
    ~VoiceSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    /** Frees what prepareToPlay made (the read-ahead rings, the
        stretchers); the voice is silent until it is prepared again. */
    void releaseResources() override;
    /** Prepared and not released since (set on the thread that prepares). */
    bool isPrepared() const noexcept { return prepared; }

    /** Audio thread (or the exporting thread of an offline render). */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Maps the resource's source channel to its destination channel, plus
        the bus slot of the track's first channel when withTrackOffset is
        set (live playback; a clip bounce renders track-relative). */
    void updateChannelMapping (bool withTrackOffset);

    /** Hands the clip's fades to the transport source (mode 1 resets the
        ramps to the playback position). */
    void applyFades (const ClipDspParameters& parameters, int mode, double sourcePosition);

    /** Clip gain of the resource's destination channel, and the clip's fades
        for playback from the start of its material. */
    void applyItemGainAndFades (const PlayListItem& clip);

    AudioResource* getResource() const noexcept { return resource; }
    const std::shared_ptr<juce::AudioFormatReader>& getReader() const noexcept { return reader; }
    const std::shared_ptr<juce::TimeSliceThread>& getReadAheadThread() const noexcept { return readAheadThread; }
    const std::shared_ptr<juce::AudioFormatReaderSource>& getReaderSource() const noexcept { return readerSource; }
    /** The source the chain reads: the reader source, or its picked channel. */
    const std::shared_ptr<juce::AudioFormatReaderSource>& getChainSource() const noexcept { return chainSource; }
    /** The number of channels the chain carries. */
    int getNumChainChannels() const noexcept { return chainChannels; }
    const std::shared_ptr<juce::AudioFormatReaderSource>& getStandbyReaderSource() const noexcept { return standbyReaderSource; }
    const std::shared_ptr<ClipTransportSource>& getTransportSource() const noexcept { return transport; }
    const std::shared_ptr<ClipDynamicsProcessor>& getDynamics() const noexcept { return dynamics; }
    ChannelRemapper* getRemapper() const noexcept { return remapper.get(); }

    /** Read-ahead buffer size of a voice over a file that is not memory-mapped. */
    static constexpr int readAheadSamples = 48000;

private:
    AudioResource* resource = nullptr;
    std::shared_ptr<juce::AudioFormatReader> reader;
    std::shared_ptr<juce::TimeSliceThread> readAheadThread;

public:
    /** Samples from the start of the next block(s) to a pending start; 0 = none. */
    std::atomic<int32_t> pendingStartOffset { 0 };
    /** Source position (seconds) the pending start jumps to. */
    std::atomic<double> pendingStartPosition { 0.0 };
    /** Render the samples before the pending start from the current position first. */
    std::atomic<bool> pendingContinue { false };
    /** Samples left until the clip's audible end (render thread only). */
    double remainingSamples = 0.0;
    /** The remainingSamples countdown is active. */
    std::atomic<bool> stopPending { false };
    /** The schedule entry applied last. */
    ClipScheduleEntry appliedEntry;
    /** Timeline time (seconds) of a planned restart, -1 when none. */
    double scheduledStart = -1.0;
    /** Set while a voice-render worker renders this voice. It stays set past
        the block when the worker missed the block's deadline: until it
        clears, the bus renderer and the scheduler leave the voice alone. */
    std::atomic<bool> renderBusy { false };

    /** True when the chain reads a file reader that is not memory-mapped
        straight on the rendering thread (no read-ahead buffer). Such a reader
        is shared by the voices of every channel of its file and is not safe
        to read from two threads at once. */
    bool readsSharedReaderDirectly() const noexcept { return sharedDirectReads; }

private:
    std::shared_ptr<juce::AudioFormatReaderSource> readerSource;
    /** One channel of the reader for each chain, when the voice picks one. */
    std::unique_ptr<SourceChannelReader> channelReader, standbyChannelReader;
    std::shared_ptr<juce::AudioFormatReaderSource> chainSource;
    std::shared_ptr<juce::AudioFormatReaderSource> standbyReaderSource;
    int chainChannels = 1;
    bool prepared = false;
    bool sharedDirectReads = false;
    /** The chain channel that holds the resource's source channel. */
    int chainSourceChannel = 0;
    std::shared_ptr<ClipDynamicsProcessor> dynamics;
    std::shared_ptr<ClipTransportSource> transport;
    std::unique_ptr<ChannelRemapper> remapper;

    void render (const juce::AudioSourceChannelInfo& info, int from, int count);
    /** Renders samples [from, from + count) of the block, counting them off
        a pending stop: at the clip's audible end the source stops and the
        rest of those samples stay silent. */
    void renderCountingDown (const juce::AudioSourceChannelInfo& info, int from, int count);

    JUCE_DECLARE_NON_COPYABLE (VoiceSource)
};

} // namespace torvex
