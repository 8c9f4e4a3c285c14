#pragma once

#include "engine/AudioBusRenderer.h"
#include "model/AudioChannelData.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>
#include <optional>

namespace torvex
{

class LockFreeCommander;

/** The message-thread face of the 128-channel mixer. Every change of what
    the audio thread mixes travels as a small command through the lock-free
    queue; queries read the renderer's and the recorder bank's state. */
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

    void setChannelData (int busChannel, AudioChannelData data);
    void setRecordEnabled (int busChannel, bool on);
    void setMasterGain (float gain);
    void resetGains();
    void setDirectChannelOutput (bool on);
    void setNumChannels (int n);
    void setRecording (bool start, int busChannel, double startPositionClocks);

    /** Runs the queued commands on the calling thread (the one consumer). */
    void drainCommands();

    float getOutputLevel (int busChannel) const;
    float getInputLevel (int busChannel) const;
    float getMasterLevel (int channel) const;
    double getRecordStartPosition (int busChannel) const;
    juce::File getTakeFileName (int busChannel) const;
    double getRecordedSeconds (int busChannel) const;
    bool isChannelRecording (int busChannel) const;
    bool isRecording() const;

    AudioBusRenderer<float>& getRenderer() const noexcept { return *renderer; }
    LockFreeCommander& getCommander() const noexcept { return *commander; }

private:
    std::optional<bool> immediateModeOverride;
    std::shared_ptr<LockFreeCommander> commander;
    std::shared_ptr<AudioBusRenderer<float>> renderer;
};

} // namespace torvex
