#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>
#include <memory>
#include <vector>

namespace torvex
{

class AudioChannel;
class AudioResource;
class AudioTrack;

/** The engine-wide owner of the document's audio resources. */
class AudioResourceContainer : public juce::ActionBroadcaster
{
public:
    explicit AudioResourceContainer (std::shared_ptr<juce::AudioDeviceManager> devices = {});
    ~AudioResourceContainer() override;

    juce::AudioDeviceManager* getDeviceManager() const noexcept { return deviceManager.get(); }

    std::vector<std::shared_ptr<AudioResource>> getResourcesOfTrack (AudioTrack* track) const;
    void removeTrackResources (AudioTrack* track);
    void dropChannelMappings (AudioTrack* track, AudioChannel* channel);
    void clear();
    int getNumResources() const noexcept { return (int) entries.size(); }

private:
    struct ResourceEntry
    {
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<AudioResource> resource;
    };

    std::vector<ResourceEntry> entries;
    std::shared_ptr<juce::AudioDeviceManager> deviceManager;
};

} // namespace torvex
