/*
 * Keeps the playing voices in a fixed table of slots, so starting or releasing one never
 * allocates. startVoice takes the lowest free slot; the stop methods only ask a voice's transport
 * to stop, and the slot stays occupied until releaseSlot frees it. Each scan runs up to slotsInUse
 * instead of the whole table, so that bound must cover every occupied slot.
 */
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

    for (int i = 0; i < numVoiceSlots; ++i)
    {
        auto& slot = slots[(size_t) i];

        if (! slot.active.load())
        {
            // Raised first, so that a scan that sees the slot taken scans it.
            if (slotsInUse.load() <= i)
                slotsInUse.store (i + 1);

            slot.voice.store (voice);
            // Stored after the pointer, so a scan that sees the slot active also finds its voice.
            slot.active.store (true);
            return true;
        }
    }

    return false;
}

// Freeing a slot in the middle leaves the bound alone. With slots 0, 1 and 2 taken, releasing 1
// keeps it at 3; releasing 2 then walks down over both and leaves 1.
void Playback::releaseSlot (int index) noexcept
{
    auto& slot = slots[(size_t) index];
    slot.active.store (false);
    slot.voice.store (nullptr);

    auto top = slotsInUse.load();

    while (top > 0 && ! slots[(size_t) (top - 1)].active.load())
        --top;

    slotsInUse.store (top);
}

bool Playback::stopVoice (VoiceSource* voice, bool flag) noexcept
{
    if (voice == nullptr)
        return false;

    const auto& transport = voice->getTransportSource();

    if (transport == nullptr || ! transport->isPlaying())
        return false;

    for (int i = 0; i < getSlotsInUse(); ++i)
    {
        if (const auto& slot = slots[(size_t) i]; slot.active.load() && slot.voice.load() == voice)
        {
            transport->stop (flag ? 1 : 0);
            return true;
        }
    }

    return false;
}

void Playback::stopAllVoices() noexcept
{
    for (int i = 0; i < getSlotsInUse(); ++i)
    {
        const auto& slot = slots[(size_t) i];

        if (! slot.active.load())
            continue;

        if (auto* voice = slot.voice.load(); voice != nullptr)
            if (const auto& transport = voice->getTransportSource(); transport != nullptr && transport->isPlaying())
                transport->stop (1);
    }
}

bool Playback::isVoiceActive (const VoiceSource* voice) const noexcept
{
    for (int i = 0; i < getSlotsInUse(); ++i)
        if (const auto& slot = slots[(size_t) i]; slot.active.load() && slot.voice.load() == voice)
            return true;

    return false;
}

// Counts occupied slots, so a voice that has stopped but is not yet released still counts.
int Playback::getNumActiveVoices() const noexcept
{
    int count = 0;

    for (int i = 0; i < getSlotsInUse(); ++i)
        if (slots[(size_t) i].active.load())
            ++count;

    return count;
}

} // namespace torvex
