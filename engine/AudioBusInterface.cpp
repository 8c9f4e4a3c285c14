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
    return immediateModeOverride.has_value() ? *immediateModeOverride : immediateMode.load();
}

void AudioBusInterface::setChannelData (int busChannel, AudioChannelData data)
{
    if (renderer->isRecordEnabled (busChannel) != data.record)
        setRecordEnabled (busChannel, data.record);

    auto* target = renderer.get();
    commander->push ([target, busChannel, data] { target->setChannelData (busChannel, data); });

    if (isImmediate())
        commander->drainCommands();
}

void AudioBusInterface::setRecordEnabled (int busChannel, bool on)
{
    if (! Recording::isValidSlot (busChannel))
        return;

    auto bank = renderer->getRecordingPtr();
    auto* recorder = bank->getOrRetireRecorder (busChannel, on);
    auto* target = renderer.get();

    commander->push ([target, bank, busChannel, recorder]
    {
        target->setRecordEnabled (busChannel, recorder != nullptr);
        bank->setChannelInput (busChannel, recorder);
    });
}

void AudioBusInterface::setMasterGain (float gain)
{
    auto* target = renderer.get();
    commander->push ([target, gain] { target->setMasterGain (gain); });
}

void AudioBusInterface::resetGains()
{
    auto* target = renderer.get();
    commander->push ([target] { target->resetGains(); });
}

void AudioBusInterface::setDirectChannelOutput (bool on)
{
    renderer->setDirectChannelOutput (on);
}

void AudioBusInterface::setNumChannels (int n)
{
    renderer->setNumChannels (n);
}

void AudioBusInterface::setRecording (bool start, int busChannel, double startPositionClocks)
{
    renderer->getRecording().startTakes (start, busChannel, startPositionClocks);

    if (start)
        ++takeCounter;
}

void AudioBusInterface::drainCommands()
{
    commander->drainCommands();
}

float AudioBusInterface::getOutputLevel (int busChannel) const { return renderer->getOutputLevel (busChannel); }
float AudioBusInterface::getInputLevel (int busChannel) const { return renderer->getInputLevel (busChannel); }
float AudioBusInterface::getMasterLevel (int channel) const { return renderer->getMasterLevel (channel); }

double AudioBusInterface::getRecordStartPosition (int busChannel) const
{
    return renderer->getRecording().getStartPosition (busChannel);
}

juce::File AudioBusInterface::getTakeFileName (int busChannel) const
{
    return renderer->getRecording().getTakeFile (busChannel);
}

double AudioBusInterface::getRecordedSeconds (int busChannel) const
{
    const auto recorder = renderer->getRecording().getRecorder (busChannel);
    return recorder != nullptr ? recorder->getRecordedSeconds() : 0.0;
}

bool AudioBusInterface::isChannelRecording (int busChannel) const
{
    const auto recorder = renderer->getRecording().getRecorder (busChannel);
    return recorder != nullptr && recorder->isWriting();
}

bool AudioBusInterface::isRecording() const
{
    for (int slot = 0; slot < Recording::numSlots; ++slot)
        if (isChannelRecording (slot))
            return true;

    return false;
}

} // namespace torvex
