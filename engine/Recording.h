#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <utility>

namespace torvex
{

/** One armed bus slot's recorder. Takes are written by later engine work;
    for now a recorder marks the slot as armed and remembers its take. */
class AudioRecorder
{
public:
    virtual ~AudioRecorder() = default;

    juce::File startTake (int takeNumber, int busChannel, double sampleRate);
    void finishTake();

    bool isWriting() const noexcept { return writing.load(); }

    // Minimal stand-in added for the bus renderer, which hands every
    // record-armed channel's input block to its recorder on the audio
    // thread; the real take writer replaces it.
    void writeBlock (const float* samples, int numSamples) noexcept
    {
        juce::ignoreUnused (samples);

        if (writing.load() && numSamples > 0)
            samplesWritten.fetch_add (numSamples);
    }
    double getRecordedSeconds() const noexcept;

private:
    std::atomic<bool> writing { false };
    std::atomic<int64_t> samplesWritten { 0 };
    double sampleRate = 0.0;
};

/** The recorder bank of the 128 bus slots. Creates and retires recorders
    without freeing one the audio thread may still hold. */
class Recording
{
public:
    static constexpr int numSlots = 128;

    /** Arms (creating the slot's recorder) or disarms (retiring it) a slot. */
    AudioRecorder* getOrRetireRecorder (int slot, bool create);
    /** Audio thread, inside the record-enable command. */
    void setChannelInput (int slot, AudioRecorder* recorder) noexcept;
    void releaseRetiredRecorders();
    std::shared_ptr<AudioRecorder> getRecorder (int slot) const;
    void startTakes (bool start, int slot, double startPositionClocks);

    juce::File getTakeFile (int slot) const;
    double getStartPosition (int slot) const;
    AudioRecorder* getChannelInput (int slot) const noexcept;

    void setSampleRate (double rate) noexcept { sampleRate = rate; }
    double getSampleRate() const noexcept { return sampleRate; }

    static bool isValidSlot (int slot) noexcept { return slot >= 0 && slot < numSlots; }

private:
    void startOrStop (bool start, int slot, double startPositionClocks);

    std::array<std::shared_ptr<AudioRecorder>, numSlots> recorders;
    std::array<AudioRecorder*, numSlots> inputs {};
    std::list<std::pair<std::shared_ptr<AudioRecorder>, uint64_t>> retired;
    uint64_t requestedGeneration = 0;
    std::atomic<uint64_t> appliedGeneration { 0 };
    std::array<juce::File, numSlots> takeFiles;
    std::array<double, numSlots> startPositions {};
    double sampleRate = 0.0;
};

} // namespace torvex
