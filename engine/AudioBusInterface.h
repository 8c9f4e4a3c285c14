#pragma once

#include "engine/AudioBusRenderer.h"
#include "model/AudioChannelData.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace torvex
{

class LockFreeCommander;

/** The message-thread face of the 128-channel mixer. Every change of what
    the audio thread mixes travels as a small command through the lock-free
    queue; queries read the renderer's and the recorder bank's state.

    Channel settings, record arming and the master gain are never lost: when
    the queue is full, or the calling thread is one producer too many, they
    wait in the queue's deferred list and still reach the renderer in order.
    Gain resets and voice stops are refused in that case; every refusal is
    counted (getNumRefusedCommands). */
class AudioBusInterface
{
public:
    AudioBusInterface (std::shared_ptr<LockFreeCommander> commander,
                       std::shared_ptr<AudioBusRenderer<float>> renderer);

    /** Process-wide: raised while a command-line verb runs. No audio device
        runs then, so channel settings are applied at once on the caller. */
    static std::atomic<bool> immediateMode;

    /** Overrides the process-wide flag for this interface when set. */
    void setImmediateModeOverride (std::optional<bool> value) { immediateModeOverride = value; }
    bool isImmediate() const;

    //==============================================================================
    /** Sends a strip's settings to bus slot 0..127; arms or disarms the slot
        first when the record flag changes. In immediate mode the queue is
        drained on the calling thread before this returns. */
    void setChannelData (int slot, AudioChannelData data);
    /** Creates (enable) or retires the slot's recorder and queues the command
        that binds it to the audio side; slots outside 0..127 change nothing. */
    void setRecordEnabled (int slot, bool enable);
    /** Queues a new target for the master gain's ramp. */
    void setMasterGain (float gain);
    /** Queues a jump of every channel gain, the master gain and every pan to
        its target. */
    void resetGains();
    /** Queues a stop of every playing voice slot. */
    void stopAllVoices();

    /** Audio-device start or export thread: forwards to the renderer. */
    void prepare (int blockSize, double sampleRate);
    /** Consumer thread, every block: the document's channel count. */
    void setNumChannels (int n);
    /** Offline render: bus channel n straight to output n while on. */
    void setDirectChannelOutput (bool on);
    /** Starts (counting the start afterwards) or stops takes on a slot, or on
        every armed slot for slot -1, on the calling thread. */
    void setRecording (bool start, int slot, double startPositionClocks);

    /** Runs the queued commands on the calling thread (the one consumer). */
    void drainCommands();

    //==============================================================================
    float getOutputLevel (int slot) const;
    float getInputLevel (int slot) const;
    float getMasterLevel (int channel) const;
    double getRecordStartPosition (int slot) const;
    juce::File getTakeFileName (int slot) const;
    /** The live waveform of the slot's recorder; empty without one. */
    std::shared_ptr<AudioThumbnail> getRecorder (int slot) const;
    double getRecordedSeconds (int slot) const;
    bool isChannelRecording (int slot) const;
    bool isRecording() const;

    /** Commands the queue refused (full, or too many producer threads) and
        that therefore never ran: gain resets and voice stops. */
    uint64_t getNumRefusedCommands() const;
    /** Commands that found the queue full but were kept to run later in
        order: channel settings, record arming, master gain. */
    uint64_t getNumDeferredCommands() const;

    AudioBusRenderer<float>& getRenderer() const noexcept { return *renderer; }
    LockFreeCommander& getCommander() const noexcept { return *commander; }

private:
    std::optional<bool> immediateModeOverride;
    std::shared_ptr<LockFreeCommander> commander;
    std::shared_ptr<AudioBusRenderer<float>> renderer;
};

} // namespace torvex
