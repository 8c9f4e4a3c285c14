#pragma once

#include "app/UserPrompter.h"
#include "gui/AudioThumbnail.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace torvex
{

/** One armed bus slot's recorder: writes each take as a 24-bit mono WAV file
    through a threaded writer on its own "Audio Recorder Thread", so the audio
    thread only copies samples, and feeds the take's live thumbnail through a
    lock-free FIFO that the same thread drains.

    When the disk falls behind and a block does not fit the writer's buffer,
    the block is replaced by silence of the same length as soon as the writer
    has room again, so every take file keeps the recording's length and the
    channels of one take stay aligned with each other and the timeline.

    A take that cannot be created, whose file writes fail, or that had
    samples replaced by silence is marked failed and the error is handed to
    the user prompter on the message thread. */
class AudioRecorder : public juce::TimeSliceClient
{
public:
    /** Samples per point of a take's live thumbnail. */
    static constexpr int thumbnailSamplesPerPoint = 64;
    /** The least number of samples the take writer buffers between the
        audio thread and the disk. */
    static constexpr int writerBufferSamples = 32768;
    /** The take writer buffers at least this many seconds at the take's rate. */
    static constexpr double writerBufferSeconds = 4.0;
    /** Samples of silence handed to the writer at a time in place of lost ones. */
    static constexpr int silenceBlockSamples = 4096;
    /** Bytes the take file stream buffers. */
    static constexpr int fileBufferBytes = 32768;

    /** Failures are reported through the prompter; without one they are
        printed on standard error. */
    explicit AudioRecorder (std::shared_ptr<UserPrompter> prompter = {});
    ~AudioRecorder() override;

    // Message thread ---------------------------------------------------------

    /** Ends any previous take and opens a new take file for the slot in the
        project's media folder. Returns the file, or an empty file when the
        rate is not positive or the file or its writer could not be made. */
    juce::File startTake (int takeNumber, int slot, double sampleRate);
    /** Makes the take's live thumbnail and sizes the FIFO for the take's rate. */
    void prepareTake (juce::AudioFormatManager& formatManager, juce::AudioThumbnailCache& cache);
    /** Clears the counters and the FIFO, then lets the audio thread write. */
    void reset();
    /** Stops accepting samples, feeds the thumbnail what is left and
        completes and closes the take file. */
    void finishTake();

    // Audio thread -----------------------------------------------------------

    /** Hands one block of the channel's input to the take; never allocates
        and never touches the disk. */
    void writeBlock (const float* samples, int numSamples) noexcept;

    // Recorder thread --------------------------------------------------------

    int useTimeSlice() override;

    // Queries ----------------------------------------------------------------

    /** True while a take's writer accepts samples. */
    bool isWriting() const noexcept { return activeWriter.load() != nullptr; }
    /** The take's length so far, samples replaced by silence included. */
    double getRecordedSeconds() const noexcept;
    std::shared_ptr<AudioThumbnail> getThumbnail() const;

    int64_t getSamplesWritten() const noexcept { return samplesWritten.load(); }
    /** Samples of the take that did not fit the writer's buffer and are
        (or will be) silence in the file. */
    int64_t getSamplesLost() const noexcept { return samplesLost.load(); }

    /** The writer's buffer size for a take at that rate. */
    static int getWriterBufferSize (double rate) noexcept;

    /** True when the current or last take failed (not created, a write
        error, or samples replaced by silence); cleared by the next
        startTake. */
    bool hasTakeFailed() const noexcept { return takeFailed.load(); }
    /** The failure texts of the current or last take, one per line. */
    juce::String getTakeError() const;

    /** Shared between a take's file stream and the recorder: the first write
        error of the take. */
    struct WriteStatus
    {
        void fail (const juce::String& reason);
        juce::String getReason() const;

        std::atomic<bool> failed { false };
        mutable std::mutex mutex;
        juce::String reason;
    };

private:
    void endTake();
    bool writePendingSilence (juce::AudioFormatWriter::ThreadedWriter& target) noexcept;
    void drainFifo();
    void checkTake (bool ended);
    void markFailed (const juce::String& message);

    juce::TimeSliceThread thread { "Audio Recorder Thread" };
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
    juce::AbstractFifo fifo { 1 };
    juce::AudioBuffer<float> fifoBuffer { 1, 1 };
    std::atomic<int64_t> thumbnailDropped { 0 };
    int64_t thumbnailPosition = 0;
    std::atomic<int64_t> samplesWritten { 0 };
    std::atomic<int64_t> samplesLost { 0 };
    double sampleRate = 0.0;
    std::mutex lock;
    std::atomic<juce::AudioFormatWriter::ThreadedWriter*> activeWriter { nullptr };
    // Samples lost to a full writer buffer that have not yet been written
    // as silence: under `lock` while a take accepts samples.
    int64_t pendingSilence = 0;
    std::vector<float> silence = std::vector<float> ((size_t) silenceBlockSamples, 0.0f);
    std::shared_ptr<AudioThumbnail> thumbnail;

    // Keeps the FIFO's reading side, the thumbnail and the take's state
    // between the recorder thread and the message thread. Never taken by the
    // audio thread, and never held while the writer is destroyed.
    mutable std::mutex sliceLock;
    std::shared_ptr<UserPrompter> userPrompter;
    std::shared_ptr<WriteStatus> writeStatus;
    juce::File takeFile;
    int takeSlot = -1;
    bool monitoring = false;
    bool lossReported = false;
    bool writeErrorReported = false;
    std::atomic<bool> takeFailed { false };
    juce::String takeError;
};

/** The recorder bank of the 128 bus slots. Creates and retires recorders
    without freeing one the audio thread may still hold, and starts and
    stops takes. */
class Recording
{
public:
    static constexpr int numSlots = 128;

    /** Take failures reach the user through the prompter; an empty one
        means the headless prompter. */
    explicit Recording (std::shared_ptr<UserPrompter> prompter = {});
    ~Recording();

    /** Arms (creating the slot's recorder) or disarms (finishing and retiring
        it) a slot; returns the slot's recorder, or none when disarmed. */
    AudioRecorder* getOrRetireRecorder (int slot, bool create);
    /** Audio thread, inside the record-enable command. */
    void setChannelInput (int slot, AudioRecorder* recorder) noexcept;
    /** Frees the retired recorders that the audio thread no longer holds. */
    void releaseRetiredRecorders();
    std::shared_ptr<AudioRecorder> getRecorder (int slot) const;
    /** Starts or stops a take on a slot, or on every armed slot for -1. */
    void startTakes (bool start, int slot, double startPositionClocks);

    juce::File getTakeFile (int slot) const;
    double getStartPosition (int slot) const;
    /** The audio thread's recorder of a slot (none when not armed). */
    AudioRecorder* getChannelInput (int slot) const noexcept;

    /** Whether the slot's current or last take failed, and why. */
    bool hasTakeFailed (int slot) const;
    juce::String getTakeError (int slot) const;

    size_t getNumRetiredRecorders() const noexcept { return retired.size(); }

    void setSampleRate (double rate) noexcept { sampleRate.store (rate); }
    double getSampleRate() const noexcept { return sampleRate.load(); }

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
    std::atomic<double> sampleRate { 0.0 };
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbnailCache { 64 };
    std::shared_ptr<UserPrompter> userPrompter;
};

} // namespace torvex
