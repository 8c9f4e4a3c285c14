#include "engine/VoiceSourceContainer.h"

#include "engine/VoiceSource.h"

#include <algorithm>

namespace torvex
{

std::shared_ptr<VoiceSource> VoiceSourceContainer::createVoice (AudioResource* owner,
                                                                std::shared_ptr<juce::AudioFormatReaderSource> source)
{
    auto voice = std::make_shared<VoiceSource> (owner, std::move (source));
    voices.push_back (voice);
    return voice;
}

std::vector<std::shared_ptr<VoiceSource>> VoiceSourceContainer::getVoicesOf (const AudioResource* owner) const
{
    std::vector<std::shared_ptr<VoiceSource>> result;

    for (const auto& voice : voices)
        if (voice != nullptr && voice->getResource() == owner)
            result.push_back (voice);

    return result;
}

int VoiceSourceContainer::indexOf (const std::shared_ptr<VoiceSource>& voice) const
{
    if (voice == nullptr)
        return -1;

    const auto it = std::find (voices.begin(), voices.end(), voice);
    return it == voices.end() ? -1 : (int) std::distance (voices.begin(), it);
}

bool VoiceSourceContainer::removeVoice (const std::shared_ptr<VoiceSource>& voice)
{
    const auto index = indexOf (voice);

    if (index < 0)
        return false;

    voice->stop();
    retired.push_back (std::move (voices[(size_t) index]));
    voices[(size_t) index].reset();
    return true;
}

void VoiceSourceContainer::clear()
{
    for (auto& voice : voices)
    {
        if (voice != nullptr)
        {
            voice->stop();
            retired.push_back (std::move (voice));
        }
    }

    voices.clear();
}

int VoiceSourceContainer::getNumVoices() const
{
    return (int) std::count_if (voices.begin(), voices.end(), [] (const auto& v) { return v != nullptr; });
}

} // namespace torvex
