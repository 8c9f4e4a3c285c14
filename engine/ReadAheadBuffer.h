#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace torvex
{

/** Reads a positionable source ahead of playback on a background thread
    (the "read ahead thread"), so that the audio thread never touches the
    disk.

    It plays the role of juce::BufferingAudioSource, but the audio side takes
    no lock: JUCE's class holds a critical section while the background
    thread reads from the source, so the audio thread could wait for a disk
    read. Here one background thread writes a ring of samples and publishes
    the range it holds through atomics; the reader copies what that range
    covers and clears the rest. A seek only stores the new position and bumps
    a generation counter; the background thread starts filling from there at
    its next time slice.

    getNextAudioBlock, setNextReadPosition, isReady and waitUntilReady never
    allocate or lock. prepareToPlay, releaseResources and the destructor run
    on the message thread (or the exporting thread) while the audio side does
    not pull this source.

    The ring's samples cross between the threads only through raw channel
    pointers fixed at prepareToPlay. The juce::AudioBuffer that owns them is
    the read ahead thread's alone: its clear flag, which every write through
    it changes and every copy from it reads, never reaches the reader, so a
    stale flag can never turn a buffered block into silence. */
class ReadAheadBuffer : public juce::PositionableAudioSource, private juce::TimeSliceClient
{
public:
    /** The source is not owned. The ring holds max(bufferSizeSamples,
        2 x block size) samples of numChannels channels. */
    ReadAheadBuffer (juce::PositionableAudioSource* source, juce::TimeSliceThread& thread, int bufferSizeSamples,
                     int numChannels, bool prefillOnPrepare);
    ~ReadAheadBuffer() override;

    /** Sizes the ring and registers with the thread; with prefill, and
        unless an offline render runs, it waits (bounded) until a quarter
        second (or half the ring) is buffered. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    /** Copies the buffered part of the block and clears what is missing;
        the read position always advances by the block. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;

    /** True when the next numSamples samples from the read position are
        buffered (or need no buffering: before 0 or past the end). Never waits. */
    bool isReady (int numSamples) const noexcept;

    /** Waits at most timeoutMs for isReady; true when ready. Never locks or
        allocates; short waits spin with yields, long ones sleep briefly. */
    bool waitUntilReady (int numSamples, int timeoutMs) const noexcept;

    /** Samples the ring holds (0 before prepareToPlay). */
    int getRingSize() const noexcept { return ringSize.load (std::memory_order_acquire); }

    /** The most samples that can ever be buffered ahead of the read position. */
    int getCapacity() const noexcept { return std::max (0, getRingSize() - guardSamples); }

    /** Samples read per time slice at most. */
    static constexpr int maxChunkSize = 2048;

    /** In an offline render a buffer reads no more than this far ahead of
        its reader, or as far as a wait has asked for when that is more: the
        render waits for what it needs anyway, and a clip of a few hundred
        samples would otherwise have a whole ring read for it. */
    static constexpr int offlineReadAhead = 8192;

private:
    int useTimeSlice() override;
    void readIntoRing (int64_t start, int length);
    void publishEmptyRange (int64_t at) noexcept;

    static constexpr int guardSamples = 4;

    juce::PositionableAudioSource* source;
    juce::TimeSliceThread& thread;
    const int bufferSize;
    const int channels;
    const bool prefill;

    // Owns the ring's samples. Only the read ahead thread (and prepareToPlay
    // and releaseResources while it does not visit) touches this object.
    juce::AudioBuffer<float> ring;
    // The ring's channels as the reader sees them: set while the read ahead
    // thread does not visit and the audio side does not pull, published by
    // ringSize.
    std::vector<const float*> ringChannels;
    std::atomic<int> ringSize { 0 };
    std::atomic<bool> prepared { false };

    // Set at prepareToPlay in an offline render: the buffer reads only as
    // far ahead as the render asks for (the largest wait so far).
    std::atomic<bool> fillsOnDemand { false };
    mutable std::atomic<int> largestRequest { 0 };
    double sampleRate = 0.0;

    // Reader side: where the next block starts, and a counter bumped by
    // every seek.
    std::atomic<int64_t> readPosition { 0 };
    std::atomic<uint32_t> seekGeneration { 0 };

    // Published by the background thread: the buffered range of the seek
    // generation it fills for.
    std::atomic<uint32_t> validGeneration { ~0u };
    std::atomic<int64_t> validStart { 0 };
    std::atomic<int64_t> validEnd { 0 };

    // Background thread only.
    uint32_t fillGeneration = ~0u;
    int64_t fillEnd = 0;
    int64_t lastSeenPosition = 0;
    uint32_t lastSeenGeneration = 0;
    int activeSlices = 0;

    JUCE_DECLARE_NON_COPYABLE (ReadAheadBuffer)
};

} // namespace torvex
