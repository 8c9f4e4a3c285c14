/*
 * Keeps the engine's voices in a list on the message thread and gives the audio side a table of
 * raw pointers in the same order. Creating or removing a voice changes only the list, so publish()
 * must follow before the audio side sees the change; clear() publishes by itself. A removed voice
 * passes through removed and then retired, and a later publish() drops the container's ownership
 * of it.
 */
#include "engine/VoiceSourceContainer.h"

#include "engine/Playback.h"
#include "engine/VoiceSource.h"

#include <algorithm>

namespace torvex
{

VoiceSourceContainer::VoiceSourceContainer (std::shared_ptr<Playback> playbackToUse)
    : playback (std::move (playbackToUse))
{
}

VoiceSourceContainer::~VoiceSourceContainer() = default;

std::shared_ptr<VoiceSource> VoiceSourceContainer::createVoice (AudioResource* owner,
                                                                std::shared_ptr<juce::AudioFormatReaderSource> source)
{
    auto voice = std::make_shared<VoiceSource> (owner, std::move (source));
    voices.push_back (voice);
    return voice;
}

int VoiceSourceContainer::indexOf (const std::shared_ptr<VoiceSource>& voice) const
{
    // Removed voices leave empty pointers in the list, so searching for an empty pointer would
    // find the first of those instead of failing.
    if (voice == nullptr)
        return -1;

    const auto it = std::find (voices.begin(), voices.end(), voice);
    return it == voices.end() ? -1 : (int) std::distance (voices.begin(), it);
}

std::vector<std::shared_ptr<VoiceSource>> VoiceSourceContainer::getVoicesOf (const AudioResource* owner) const
{
    std::vector<std::shared_ptr<VoiceSource>> result;

    for (const auto& voice : voices)
        if (voice != nullptr && voice->getResource() == owner)
            result.push_back (voice);

    return result;
}

std::shared_ptr<VoiceSource> VoiceSourceContainer::getVoice (int index) const
{
    if (index < 0 || index >= (int) voices.size())
        return {};

    return voices[(size_t) index];
}

bool VoiceSourceContainer::removeVoice (const std::shared_ptr<VoiceSource>& voice)
{
    const auto index = indexOf (voice);

    if (index < 0)
        return false;

    if (playback != nullptr)
        playback->stopVoice (voice.get(), false);

    // Ownership moves on instead of ending here, because the last published table may still hold
    // the raw pointer. The entry itself stays: erasing entry 1 of 3 would turn voice 2 into voice
    // 1.
    removed.push_back (std::move (voices[(size_t) index]));
    voices[(size_t) index].reset();
    return true;
}

void VoiceSourceContainer::clear()
{
    if (playback != nullptr)
        playback->stopAllVoices();

    for (auto& voice : voices)
        if (voice != nullptr)
            removed.push_back (std::move (voice));

    // The index space restarts at 0 here, so an index obtained earlier may later stand for a
    // different voice.
    voices.clear();
    publish();
}

void VoiceSourceContainer::prepare (int blockSize, double sampleRate)
{
    for (const auto& voice : voices)
    {
        if (voice != nullptr)
        {
            voice->prepareToPlay (blockSize, sampleRate);
            voice->updateChannelMapping (true);
        }
    }
}

void VoiceSourceContainer::updateChannelMappings()
{
    for (const auto& voice : voices)
        if (voice != nullptr)
            voice->updateChannelMapping (true);
}

// Freeing comes before the newly removed voices join retired, since the audio side's table may
// still list those. A voice removed before publication 1 is retired by it, survives publication 2
// if table 1 was not taken, and goes at publication 3 if table 2 was taken and no slot plays it.
void VoiceSourceContainer::publish()
{
    // 1. While the audio side has not taken the last table it may still use
    //    the one before; once it has, only the playback slots can hold a
    //    retired voice.
    if (! retired.empty() && ! table.hasUnreadPublication())
    {
        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [this] (const std::shared_ptr<VoiceSource>& voice)
                                       {
                                           return playback == nullptr || ! playback->isVoiceActive (voice.get());
                                       }),
                       retired.end());
    }

    // 2. Voices removed since the last table wait until the next one.
    retired.insert (retired.end(), std::make_move_iterator (removed.begin()), std::make_move_iterator (removed.end()));
    // The moves left empty pointers behind; without this they would be counted by getNumRetired()
    // and retired again.
    removed.clear();

    // 3. and 4. The table, with the empty entries, goes out.
    auto& staging = table.getStaging();
    staging.clear();

    for (const auto& voice : voices)
        staging.push_back (voice.get());

    table.publish();
}

void VoiceSourceContainer::takeLatest() noexcept
{
    table.take();
}

VoiceSource* VoiceSourceContainer::getVoiceForAudio (int index) const noexcept
{
    // The table changes only in takeLatest(), so look-ups between two takes agree with each other.
    const auto& current = table.read();

    if (index < 0 || index >= (int) current.size())
        return nullptr;

    return current[(size_t) index];
}

int VoiceSourceContainer::getNumVoices() const
{
    return (int) std::count_if (voices.begin(), voices.end(), [] (const auto& v) { return v != nullptr; });
}

} // namespace torvex
