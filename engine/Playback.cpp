#include "engine/Playback.h"

#include "engine/ClipTransportSource.h"
#include "engine/VoiceSource.h"

namespace torvex
{

void Playback::prepare (int blockSize, double)
{
    blockSize = juce::jmax (0, blockSize);

    if (scratch.getNumChannels() != maxChannels || scratch.getNumSamples() != blockSize)
        scratch.setSize (maxChannels, blockSize);
}

bool Playback::startVoice (VoiceSource* voice) noexcept
{
    if (voice == nullptr)
        return false;

    // A voice already in a slot keeps that one, playing or not: in a second
    // slot it would be rendered twice per block.
    if (isVoiceActive (voice))
        return true;

    for (auto& slot : slots)
    {
        if (! slot.active.load())
        {
            slot.voice.store (voice);
            slot.active.store (true);
            return true;
        }
    }

    return false;
}

bool Playback::stopVoice (VoiceSource* voice, bool flag) noexcept
{
    if (voice == nullptr)
        return false;

    const auto& transport = voice->getTransportSource();

    if (transport == nullptr || ! transport->isPlaying())
        return false;

    for (auto& slot : slots)
    {
        if (slot.active.load() && slot.voice.load() == voice)
        {
            transport->stop (flag ? 1 : 0);
            return true;
        }
    }

    return false;
}

void Playback::stopAllVoices() noexcept
{
    for (auto& slot : slots)
    {
        if (! slot.active.load())
            continue;

        if (auto* voice = slot.voice.load(); voice != nullptr)
            if (const auto& transport = voice->getTransportSource(); transport != nullptr && transport->isPlaying())
                transport->stop (1);
    }
}

bool Playback::isVoiceActive (const VoiceSource* voice) const noexcept
{
    for (const auto& slot : slots)
        if (slot.active.load() && slot.voice.load() == voice)
            return true;

    return false;
}

int Playback::getNumActiveVoices() const noexcept
{
    int count = 0;

    for (const auto& slot : slots)
        if (slot.active.load())
            ++count;

    return count;
}

} // namespace torvex
