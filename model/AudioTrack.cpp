#include "model/AudioTrack.h"

#include "analysis/AnalysisProvider.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioChannel.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>
#include <iostream>

namespace torvex
{

AudioTrack::AudioTrack (AudioTrackContainer* owner, AudioResourceContainer* resources,
                        std::shared_ptr<VoiceSourceContainer> voices, std::shared_ptr<SelectionManager> manager,
                        std::shared_ptr<SelectableObjectContainer<ResourceGroup>> groups,
                        std::shared_ptr<SelectableObjectContainer<AudioChannel>> channelList,
                        std::shared_ptr<AnalysisProvider> analysis, const std::string& trackName)
    : Selectable (std::move (manager)),
      container (owner),
      resourceContainer (resources),
      voiceSources (std::move (voices)),
      analysisProvider (std::move (analysis)),
      resourceGroups (std::move (groups)),
      channels (std::move (channelList)),
      name (trackName)
{
    viewState.owner = this;
    playList = std::make_shared<PlayListContainer> (this, container != nullptr ? container->tempoProvider : nullptr,
                                                    voiceSources, selectionManager);
}

AudioTrack::~AudioTrack()
{
    if (resourceGroups != nullptr)
        resourceGroups->items.clear();

    if (channels != nullptr)
        channels->items.clear();

    if (playList != nullptr)
        playList->getItems().clear();

    pendingChannelAction.reset();
}

std::shared_ptr<AudioTrack> AudioTrack::getSharedPtr()
{
    return std::static_pointer_cast<AudioTrack> (shared_from_this());
}

std::shared_ptr<const AudioTrack> AudioTrack::getSharedPtr() const
{
    return std::static_pointer_cast<const AudioTrack> (shared_from_this());
}

//==============================================================================
int AudioTrack::getNumChannels() const
{
    return (int) channels->items.size();
}

std::shared_ptr<AudioChannel> AudioTrack::getChannel (int index) const
{
    if ((size_t) index >= channels->items.size())
        return {};

    return channels->items[(size_t) index];
}

void AudioTrack::setChannelGain (int index, float gain)
{
    if (auto channel = getChannel (index))
        channel->setGain (gain);
}

float AudioTrack::getChannelGain (int index) const
{
    const auto channel = getChannel (index);
    return channel != nullptr ? channel->getGain() : 0.0f;
}

void AudioTrack::setChannelPan (int index, float pan)
{
    if (auto channel = getChannel (index))
        channel->setPan (pan);
}

float AudioTrack::getChannelPan (int index) const
{
    const auto channel = getChannel (index);
    return channel != nullptr ? channel->getPan() : 0.0f;
}

void AudioTrack::setChannelMute (bool mute, int index)
{
    if (auto channel = getChannel (index))
        channel->setMute (mute);
}

bool AudioTrack::getChannelMute (int index) const
{
    const auto channel = getChannel (index);
    return channel != nullptr && channel->getMute();
}

void AudioTrack::setChannelSolo (bool solo, int index)
{
    if (auto channel = getChannel (index))
        channel->setSolo (solo);
}

bool AudioTrack::getChannelSolo (int index) const
{
    const auto channel = getChannel (index);
    return channel != nullptr && channel->getSolo();
}

void AudioTrack::setChannelData (int index, AudioChannelData data)
{
    if (auto channel = getChannel (index))
    {
        channel->data = data;
        channel->sendToBus();
    }
}

AudioChannelData AudioTrack::getChannelData (int index) const
{
    const auto channel = getChannel (index);
    return channel != nullptr ? channel->data : AudioChannelData {};
}

void AudioTrack::setChannelRecord (int index, bool on)
{
    if (index < 0)
    {
        for (auto& channel : channels->items)
            channel->setRecord (on);
        return;
    }

    if (auto channel = getChannel (index))
        channel->setRecord (on);
}

bool AudioTrack::isChannelRecordEnabled (int index) const
{
    if (index < 0 || index >= getNumChannels())
        return std::any_of (channels->items.begin(), channels->items.end(),
                            [] (const auto& c) { return c->getRecord(); });

    return getChannel (index)->getRecord();
}

bool AudioTrack::isChannelRecording (int index) const
{
    if (index < 0 || index >= getNumChannels())
        return std::any_of (channels->items.begin(), channels->items.end(),
                            [] (const auto& c) { return c->isRecording(); });

    return getChannel (index)->isRecording();
}

std::shared_ptr<AudioChannel> AudioTrack::addChannel()
{
    const auto total = container->getNumChannels();

    if (total > 127)
    {
        std::cout << "error: max audio channels reached: " << total << std::endl;
        return {};
    }

    auto channel = std::make_shared<AudioChannel> (this, selectionManager, container->busInterface);
    channels->items.push_back (channel);
    container->updateNumChannels();

    const auto index = getIndex();

    if (index >= 0)
    {
        if (index + 1 < (int) container->tracks.size())
            container->syncBusChannels (index, container->getNumChannels());
        else
            channel->sendToBus();
    }

    return channel;
}

void AudioTrack::ensureNumChannels (int n)
{
    while (getNumChannels() < n)
        if (addChannel() == nullptr)
            break;
}

bool AudioTrack::removeChannel (AudioChannel* channel)
{
    const auto findChannel = [this, channel]
    {
        return std::find_if (channels->items.begin(), channels->items.end(),
                             [channel] (const auto& c) { return c.get() == channel; });
    };

    if (findChannel() == channels->items.end())
        return false;

    const auto previousCount = container->getNumChannels();

    if (resourceContainer != nullptr)
        resourceContainer->dropChannelMappings (this, channel);

    const auto it = findChannel();

    if (it == channels->items.end())
        return false;

    (*it)->detach();
    channels->items.erase (it);

    container->updateNumChannels();

    if (const auto index = getIndex(); index >= 0)
        container->syncBusChannels (index, previousCount);

    return true;
}

int AudioTrack::getTotalHeight (const std::shared_ptr<AudioTrack>& track)
{
    int total = 0;

    for (const auto& channel : track->channels->items)
        total += channel->getHeight();

    return total;
}

void AudioTrack::setChannelHeights (const std::shared_ptr<AudioTrack>& track, int height)
{
    for (auto& channel : track->channels->items)
        channel->data.height = height;
}

//==============================================================================
void AudioTrack::beginChannelChange (int channelIndex)
{
    const auto trackIndex = getIndex();
    auto action = std::make_unique<UndoableChannelAction> (container, trackIndex, channelIndex);

    if (const auto track = container->getTrack (trackIndex))
        if (const auto channel = track->getChannel (channelIndex))
            action->before = channel->data;

    pendingChannelAction = std::move (action);
}

void AudioTrack::endChannelChange (const juce::String& actionName)
{
    if (pendingChannelAction == nullptr)
        return;

    auto action = std::move (pendingChannelAction);
    action->after = AudioChannelData {};

    if (const auto track = container->getTrack (action->trackIndex))
        if (const auto channel = track->getChannel (action->channelIndex))
            action->after = channel->data;

    if (action->after == action->before)
        return;

    container->undoManager->perform (action.release(), actionName);
    container->undoManager->beginNewTransaction();
}

//==============================================================================
int AudioTrack::getIndex() const
{
    return container->indexOfTrack (std::const_pointer_cast<AudioTrack> (getSharedPtr()));
}

int AudioTrack::getChannelOffset() const
{
    return container->getChannelOffset (std::const_pointer_cast<AudioTrack> (getSharedPtr()));
}

double AudioTrack::getLength (int unit) const
{
    return playList->getLength (unit);
}

std::vector<std::shared_ptr<AudioResource>> AudioTrack::getAudioResources() const
{
    if (resourceContainer == nullptr)
        return {};

    return resourceContainer->getResourcesOfTrack (const_cast<AudioTrack*> (this));
}

bool AudioTrack::deleteSelected (const std::shared_ptr<Selectable>& object, bool& rebuild)
{
    if (object == nullptr)
        return false;

    if (auto* group = dynamic_cast<ResourceGroup*> (object.get()))
    {
        rebuild = true;
        auto& groups = resourceGroups->items;
        const auto it = std::find_if (groups.begin(), groups.end(), [group] (const auto& g) { return g.get() == group; });

        if (it == groups.end())
            return false;

        (*it)->detach();
        groups.erase (it);
        return true;
    }

    if (auto* channel = dynamic_cast<AudioChannel*> (object.get()))
    {
        rebuild = true;
        return removeChannel (channel);
    }

    return false;
}

void AudioTrack::detach()
{
    resourceGroups->clear();
    channels->clear();
    container->updateNumChannels();

    for (auto& item : playList->getItems())
        if (item != nullptr)
            item->detach();

    playList->getItems().clear();

    if (resourceContainer != nullptr)
        resourceContainer->removeTrackResources (this);
}

void AudioTrack::setSelected (bool state)
{
    Selectable::setSelected (state);
}

bool AudioTrack::readFromStream (juce::InputStream& stream, bool)
{
    if (! Streamable::readFromStream (stream, true))
        return false;

    container->sendActionMessage ("rebuild all");
    return true;
}

} // namespace torvex
