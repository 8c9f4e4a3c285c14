#include "storage/AudioResourceContainer.h"

#include <algorithm>

namespace torvex
{

AudioResourceContainer::AudioResourceContainer (std::shared_ptr<juce::AudioDeviceManager> devices)
    : deviceManager (std::move (devices))
{
}

AudioResourceContainer::~AudioResourceContainer() = default;

std::vector<std::shared_ptr<AudioResource>> AudioResourceContainer::getResourcesOfTrack (AudioTrack* track) const
{
    std::vector<std::shared_ptr<AudioResource>> result;

    for (const auto& entry : entries)
        if (entry.track.get() == track)
            result.push_back (entry.resource);

    return result;
}

void AudioResourceContainer::removeTrackResources (AudioTrack* track)
{
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [track] (const ResourceEntry& e) { return e.track.get() == track; }),
                   entries.end());
}

void AudioResourceContainer::dropChannelMappings (AudioTrack*, AudioChannel*)
{
}

void AudioResourceContainer::clear()
{
    entries.clear();
}

} // namespace torvex
