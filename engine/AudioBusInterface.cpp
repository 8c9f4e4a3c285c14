/*
 * Turns calls from the control side into commands for the mixer and reads its state back. Changes
 * to settings, arming and gains are captured in lambdas and pushed to the commander, and they take
 * effect when the consumer drains it. Device preparation, channel count, direct output and take
 * starts skip the queue and act on the renderer or recorder bank at once, so they are not ordered
 * against commands still waiting. Queries also go straight to the renderer and bank, and so may
 * not reflect queued changes yet.
 */
#include "engine/AudioBusInterface.h"

#include "engine/LockFreeCommander.h"
#include "engine/TakeCounter.h"

namespace torvex
{

std::atomic<bool> AudioBusInterface::immediateMode { false };

AudioBusInterface::AudioBusInterface (std::shared_ptr<LockFreeCommander> queue,
                                      std::shared_ptr<AudioBusRenderer<float>> busRenderer)
    : commander (std::move (queue)), renderer (std::move (busRenderer))
{
}

bool AudioBusInterface::isImmediate() const
{
    // An override that is set wins even when it holds false: with the process-wide flag true and
    // the override false, commands stay queued.
    return immediateModeOverride.has_value() ? *immediateModeOverride : immediateMode.load();
}

void AudioBusInterface::setChannelData (int slot, AudioChannelData data)
{
    // The flag compared is the one the last executed command left, so a second call before the
    // queue drains can send the same arm request again.
    if (renderer->isRecordEnabled (slot) != data.record)
        setRecordEnabled (slot, data.record);

    // The command holds a plain pointer, so the renderer must outlive every command still queued.
    // The settings travel by value.
    auto* target = renderer.get();
    commander->pushOrDefer ([target, slot, data] { target->setChannelData (slot, data); });

    if (isImmediate())
        commander->drainCommands();
}

void AudioBusInterface::setRecordEnabled (int slot, bool enable)
{
    if (! AudioBusRenderer<float>::isValidSlot (slot))
        return;

    auto bank = renderer->getRecordingPtr();
    auto* recorder = bank->getOrRetireRecorder (slot, enable);
    auto* target = renderer.get();

    // Each arm or disarm request must reach the audio side exactly once and
    // in order: the bank frees a retired recorder only after as many of these
    // commands have run as there were requests.
    commander->pushOrDefer ([target, bank, slot, recorder]
    {
        // The flag follows the recorder obtained, not the request: enabling a slot for which the
        // bank returns none leaves it disarmed.
        target->setRecordEnabled (slot, recorder != nullptr);
        bank->setChannelInput (slot, recorder);
    });
}

void AudioBusInterface::setMasterGain (float gain)
{
    auto* target = renderer.get();
    commander->pushOrDefer ([target, gain] { target->setMasterGain (gain); });
}

void AudioBusInterface::resetGains()
{
    auto* target = renderer.get();
    commander->push ([target] { target->resetGains(); });
}

void AudioBusInterface::stopAllVoices()
{
    // Capturing the shared pointer keeps the voice slots alive until the command has run.
    commander->push ([voices = renderer->getPlaybackPtr()] { voices->stopAllVoices(); });
}

void AudioBusInterface::prepare (int blockSize, double sampleRate)
{
    renderer->prepare (blockSize, sampleRate);
}

void AudioBusInterface::setNumChannels (int n)
{
    renderer->setNumChannels (n);
}

void AudioBusInterface::setDirectChannelOutput (bool on)
{
    renderer->setDirectChannelOutput (on);
}

void AudioBusInterface::setRecording (bool start, int slot, double startPositionClocks)
{
    renderer->getRecording().startTakes (start, slot, startPositionClocks);

    if (start)
        ++takeCounter;
}

void AudioBusInterface::drainCommands()
{
    commander->drainCommands();
}

float AudioBusInterface::getOutputLevel (int slot) const { return renderer->getOutputLevel (slot); }
float AudioBusInterface::getInputLevel (int slot) const { return renderer->getInputLevel (slot); }
float AudioBusInterface::getMasterLevel (int channel) const { return renderer->getMasterLevel (channel); }

double AudioBusInterface::getRecordStartPosition (int slot) const
{
    return renderer->getRecording().getStartPosition (slot);
}

juce::File AudioBusInterface::getTakeFileName (int slot) const
{
    return renderer->getRecording().getTakeFile (slot);
}

std::shared_ptr<AudioThumbnail> AudioBusInterface::getRecorder (int slot) const
{
    const auto recorder = renderer->getRecording().getRecorder (slot);
    return recorder != nullptr ? recorder->getThumbnail() : nullptr;
}

double AudioBusInterface::getRecordedSeconds (int slot) const
{
    const auto recorder = renderer->getRecording().getRecorder (slot);
    return recorder != nullptr ? recorder->getRecordedSeconds() : 0.0;
}

bool AudioBusInterface::isChannelRecording (int slot) const
{
    const auto recorder = renderer->getRecording().getRecorder (slot);
    // An armed slot whose recorder is not writing counts as not recording.
    return recorder != nullptr && recorder->isWriting();
}

bool AudioBusInterface::isRecording() const
{
    // Covers all 128 slots, including those beyond the channel count currently mixed.
    for (int slot = 0; slot < AudioBusRenderer<float>::numBusChannels; ++slot)
        if (isChannelRecording (slot))
            return true;

    return false;
}

uint64_t AudioBusInterface::getNumRefusedCommands() const
{
    return commander->getNumRefused();
}

uint64_t AudioBusInterface::getNumDeferredCommands() const
{
    return commander->getNumDeferred();
}

} // namespace torvex
