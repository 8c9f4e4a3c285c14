/*
 * Holds one track together: its mixer channels, its resource groups with their regions, and the
 * playlist of clips that play those regions. A file becomes resources of a group, a region over
 * them and then a clip, while channel edits are passed on to the mixer bus. Channels are numbered
 * within the track and, through the container, across the tracks, so adding or removing one also
 * affects the tracks behind it. JSON is read in the order channels, groups, playlist, because the
 * later parts refer to the earlier ones.
 */
#include "model/AudioTrack.h"

#include "analysis/AnalysisProvider.h"
#include "engine/ClipTransportSource.h"
#include "engine/TakeCounter.h"
#include "engine/VoiceSource.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioChannel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/UndoableContainerAction.h"
#include "storage/AudioFileReaders.h"
#include "storage/AudioResource.h"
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
    // Built in the body, because it takes the track itself and members that must be set by then.
    // The manager and voices parameters have been moved from, so the members are passed instead.
    playList = std::make_shared<PlayListContainer> (this, container != nullptr ? container->tempoProvider : nullptr,
                                                    voiceSources, selectionManager);
}

// Other owners may still hold these shared lists, so their contents are dropped here instead of
// waiting for the last owner. Unlike detach, this does not tell the container or the resource
// container.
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
    // Throws when no shared pointer owns the track, which is also the case while its constructor
    // runs.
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
    // The cast turns a negative index into a huge number, so one comparison covers both ends.
    if ((size_t) index >= channels->items.size())
        return {};

    return channels->items[(size_t) index];
}

namespace
{
    /** What the channel at the index answers, or the fallback when there is none. */
    template <typename Result, typename Read>
    Result askChannel (const AudioTrack& track, int index, Result fallback, Read&& read)
    {
        const auto channel = track.getChannel (index);
        return channel != nullptr ? read (*channel) : fallback;
    }

    // An index without a channel is silently ignored, so callers get no sign that nothing changed.
    template <typename Change>
    void changeChannel (const AudioTrack& track, int index, Change&& change)
    {
        if (const auto channel = track.getChannel (index))
            change (*channel);
    }
}

void AudioTrack::setChannelGain (int index, float gain) { changeChannel (*this, index, [gain] (AudioChannel& c) { c.setGain (gain); }); }
void AudioTrack::setChannelPan (int index, float pan)   { changeChannel (*this, index, [pan] (AudioChannel& c) { c.setPan (pan); }); }
// Mute and solo take the flag first, while gain and pan take the index first. Since bool and int
// convert to each other, swapped arguments still compile.
void AudioTrack::setChannelMute (bool mute, int index)  { changeChannel (*this, index, [mute] (AudioChannel& c) { c.setMute (mute); }); }
void AudioTrack::setChannelSolo (bool solo, int index)  { changeChannel (*this, index, [solo] (AudioChannel& c) { c.setSolo (solo); }); }

// A missing channel answers 0, which is silence, and not the default gain of 1 that getChannelData
// gives for it.
float AudioTrack::getChannelGain (int index) const { return askChannel (*this, index, 0.0f, [] (const AudioChannel& c) { return c.getGain(); }); }
float AudioTrack::getChannelPan (int index) const  { return askChannel (*this, index, 0.0f, [] (const AudioChannel& c) { return c.getPan(); }); }
bool AudioTrack::getChannelMute (int index) const  { return askChannel (*this, index, false, [] (const AudioChannel& c) { return c.getMute(); }); }
bool AudioTrack::getChannelSolo (int index) const  { return askChannel (*this, index, false, [] (const AudioChannel& c) { return c.getSolo(); }); }

void AudioTrack::setChannelData (int index, AudioChannelData data)
{
    if (auto channel = getChannel (index))
    {
        // Replaces the whole record and sends it once, without going through the single setters.
        // The indices in the given data do not matter, since sendToBus refreshes them.
        channel->data = data;
        channel->sendToBus();
    }
}

AudioChannelData AudioTrack::getChannelData (int index) const
{
    const auto channel = getChannel (index);
    // A missing channel gives a default record, which cannot be told apart from a real channel at
    // its default settings.
    return channel != nullptr ? channel->data : AudioChannelData {};
}

void AudioTrack::setChannelRecord (int index, bool on)
{
    // A negative index means every channel of the track; one past the last channel does nothing.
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
    // An index outside the list, on either side, asks whether any channel is armed. This differs
    // from setChannelRecord, where an index past the end has no effect.
    if (index < 0 || index >= getNumChannels())
        return std::any_of (channels->items.begin(), channels->items.end(),
                            [] (const auto& c) { return c->getRecord(); });

    return getChannel (index)->getRecord();
}

bool AudioTrack::isChannelRecording (int index) const
{
    // Follows the same index rule as isChannelRecordEnabled, and gives false for a track without
    // channels.
    if (index < 0 || index >= getNumChannels())
        return std::any_of (channels->items.begin(), channels->items.end(),
                            [] (const auto& c) { return c->isRecording(); });

    return getChannel (index)->isRecording();
}

std::shared_ptr<AudioChannel> AudioTrack::addChannel()
{
    const auto total = container->getNumChannels();

    // The limit applies to all tracks of the container together: with 127 channels one more is
    // accepted, with 128 it is refused.
    if (total > 127)
    {
        std::cout << "error: max audio channels reached: " << total << std::endl;
        return {};
    }

    auto channel = std::make_shared<AudioChannel> (this, selectionManager, container->busInterface);
    channels->items.push_back (channel);
    container->updateNumChannels();

    // A track that is not in the container's list has no bus slots yet, so nothing is sent for it.
    const auto index = getIndex();

    if (index >= 0)
    {
        // Slots are numbered through all tracks, so a new channel shifts those behind it. With two
        // tracks of two channels, adding to the first puts its new channel in slot 2 and moves the
        // second track from slot 2 to slot 3. The last track has nothing behind it, so a single
        // send is enough.
        if (index + 1 < (int) container->tracks.size())
            container->syncBusChannels (index, container->getNumChannels());
        else
            channel->sendToBus();
    }

    return channel;
}

// Adds channels until there are at least n and never removes any.
void AudioTrack::ensureNumChannels (int n)
{
    // Without the break, reaching the channel limit would make this loop endless.
    while (getNumChannels() < n)
        if (addChannel() == nullptr)
            break;
}

bool AudioTrack::removeChannel (AudioChannel* channel)
{
    // A lambda, because the search is made twice: once to reject a foreign channel and once after
    // the call that may have changed the list.
    const auto findChannel = [this, channel]
    {
        return std::find_if (channels->items.begin(), channels->items.end(),
                             [channel] (const auto& c) { return c.get() == channel; });
    };

    if (findChannel() == channels->items.end())
        return false;

    // Both values have to be read before the erase: afterwards the channel has no index and the
    // count is smaller.
    const auto removedIndex = channel->getIndex();
    const auto previousCount = container->getNumChannels();

    // Done while the channel is still in the list, so its index can still be resolved.
    if (resourceContainer != nullptr)
        resourceContainer->dropChannelMappings (this, channel);

    const auto it = findChannel();

    if (it == channels->items.end())
        return false;

    (*it)->detach();
    // This may free the channel, so the raw pointer must not be used from here on.
    channels->items.erase (it);

    container->updateNumChannels();

    // The old count is passed so that the slot left over at the end is covered: going from 6
    // channels to 5, slot 5 has to be dealt with as well.
    if (const auto index = getIndex(); index >= 0)
        container->syncBusChannels (index, previousCount);

    // Resource mappings and clip gains are kept by channel index, so both must learn which index
    // has gone. Otherwise they would refer to the neighbour that moved into its place.
    for (const auto& resource : getAudioResources())
        if (resource != nullptr)
            resource->getChannelMapping().remapAfterChannelRemoval (removedIndex);

    for (const auto& item : playList->getItems())
        if (item != nullptr)
            item->clipGain.removeGain (removedIndex);

    // The dropped mappings can leave a group without audio.
    removeGroupsWithoutResources();
    return true;
}

int AudioTrack::getTotalHeight (const std::shared_ptr<AudioTrack>& track)
{
    // A minimized track totals 0, because each channel then answers 0. The track must not be null.
    int total = 0;

    for (const auto& channel : track->channels->items)
        total += channel->getHeight();

    return total;
}

void AudioTrack::setChannelHeights (const std::shared_ptr<AudioTrack>& track, int height)
{
    // Changes the stored height alone and sends nothing to the bus. While the track is minimized,
    // getHeight still answers 0.
    for (auto& channel : track->channels->items)
        channel->data.height = height;
}

//==============================================================================
void AudioTrack::beginChannelChange (int channelIndex)
{
    const auto trackIndex = getIndex();
    // Opens an edit that endChannelChange closes. A second call before that replaces the pending
    // step together with its old settings.
    auto action = std::make_unique<UndoableChannelAction> (container, trackIndex, channelIndex);

    // If the track or channel cannot be found, the settings before the edit stay at their
    // defaults.
    if (const auto track = container->getTrack (trackIndex))
        if (const auto channel = track->getChannel (channelIndex))
            action->before = channel->data;

    pendingChannelAction = std::move (action);
}

void AudioTrack::endChannelChange (const juce::String& actionName)
{
    if (pendingChannelAction == nullptr)
        return;

    // Moving the pending step out empties the member, so a second call to endChannelChange returns
    // at once.
    auto action = std::move (pendingChannelAction);
    action->after = AudioChannelData {};

    if (const auto track = container->getTrack (action->trackIndex))
        if (const auto channel = track->getChannel (action->channelIndex))
            action->after = channel->data;

    // An edit that ends where it began leaves no undo step; the action is deleted on return.
    if (action->after == action->before)
        return;

    // The undo manager takes ownership, hence the release, and calls perform at once. That applies
    // settings the channel already has.
    container->undoManager->perform (action.release(), actionName);
    // Closes the transaction so that the next edit is undone separately.
    container->undoManager->beginNewTransaction();
}

//==============================================================================
int AudioTrack::getIndex() const
{
    // A track never added to a document, or taken out of it, has no place:
    // views treat -1 as gone. Compared by address, so that a track not held
    // by a shared pointer cannot throw here.
    if (container == nullptr)
        return -1;

    const auto& tracks = container->tracks;

    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].get() == this)
            return (int) i;

    return -1;
}

int AudioTrack::getChannelOffset() const
{
    // Unlike getIndex, this needs a container and a shared owner. The constness is cast away
    // because the container expects a pointer to a mutable track.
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

std::shared_ptr<ResourceGroup> AudioTrack::getFirstResourceGroup() const
{
    // Used as the fallback group by AudioRegionContainer::addRegion; null when the track has no
    // groups.
    return resourceGroups->items.empty() ? nullptr : resourceGroups->items.front();
}

// Lines up the regions group by group, newly built at each call. This order defines the index used
// by getAudioRegion and indexOfRegion: if the first group has three regions, the second group
// starts at index 3.
std::vector<std::shared_ptr<AudioRegion>> AudioTrack::getAudioRegions() const
{
    std::vector<std::shared_ptr<AudioRegion>> result;

    for (const auto& group : resourceGroups->items)
        if (group != nullptr && group->regions != nullptr)
            for (const auto& region : group->regions->getRegions())
                result.push_back (region);

    return result;
}

std::shared_ptr<AudioRegion> AudioTrack::getAudioRegion (int index) const
{
    const auto regions = getAudioRegions();
    // A negative index becomes a huge number through the cast and gives null.
    return (size_t) index < regions.size() ? regions[(size_t) index] : nullptr;
}

int AudioTrack::indexOfRegion (const std::shared_ptr<AudioRegion>& region) const
{
    const auto regions = getAudioRegions();
    const auto it = std::find (regions.begin(), regions.end(), region);
    return it == regions.end() ? -1 : (int) std::distance (regions.begin(), it);
}

std::list<std::shared_ptr<PlayListItem>> AudioTrack::getPlayListItemList() const
{
    // A copy is sorted, so the playlist's own order stays as it is.
    std::list<std::shared_ptr<PlayListItem>> items (playList->getItems().begin(), playList->getItems().end());

    const auto endOf = [] (const std::shared_ptr<PlayListItem>& item)
    {
        const auto position = item->getPosition (timeunit::clocks);
        const auto range = item->getRegionRange (timeunit::clocks);
        // A speed ratio of 2 halves the time a clip takes: at position 50 with a region of 100
        // clocks it ends at 100. The maximum keeps an inverted range from ending before its
        // position.
        return std::max (position, position + (range.second - range.first) / item->getSpeedRatio());
    };

    // List sorting is stable, so clips that end together keep their playlist order.
    items.sort ([&] (const auto& a, const auto& b) { return endOf (a) < endOf (b); });
    return items;
}

// The new group is not yet in the track's list. addResourceGroup appends it at once, while
// addResourceGroupCopy fills it first.
std::shared_ptr<ResourceGroup> AudioTrack::makeResourceGroup()
{
    auto regions = std::make_shared<AudioRegionContainer> (this);
    return std::make_shared<ResourceGroup> (this, std::move (regions), selectionManager);
}

std::shared_ptr<ResourceGroup> AudioTrack::addResourceGroup()
{
    auto group = makeResourceGroup();
    resourceGroups->items.push_back (group);
    return group;
}

namespace
{
    template <typename Predicate>
    void removeGroupsWhere (std::vector<std::shared_ptr<ResourceGroup>>& groups, Predicate&& shouldGo)
    {
        // Groups are collected before any is removed and searched for again one by one, because
        // detach may change the list. The copies also keep each group alive until the loop is
        // done.
        std::vector<std::shared_ptr<ResourceGroup>> doomed;

        for (const auto& group : groups)
            if (group != nullptr && shouldGo (*group))
                doomed.push_back (group);

        for (const auto& group : doomed)
        {
            const auto it = std::find (groups.begin(), groups.end(), group);

            if (it != groups.end())
            {
                group->detach();
                groups.erase (it);
            }
        }
    }
}

void AudioTrack::removeGroupsWithoutRegions()
{
    removeGroupsWhere (resourceGroups->items, [] (const ResourceGroup& group)
    {
        // A group without a region list counts as empty too.
        return group.regions == nullptr || group.regions->getNumRegions() == 0;
    });
}

void AudioTrack::removeGroupsWithoutResources()
{
    removeGroupsWhere (resourceGroups->items, [] (const ResourceGroup& group)
    {
        return group.getAudioResources().empty();
    });
}

// Returns the resources made from one file, or none when it could not be taken in. The channel is
// both input and output: it is where the file's first channel goes, and afterwards where the next
// file should start. The failure text is set when copying failed, not when the file cannot be
// decoded.
std::vector<std::shared_ptr<AudioResource>> AudioTrack::addFilesAsResources (const std::shared_ptr<ResourceGroup>& group,
                                                                             const juce::File& file, int& channel,
                                                                             juce::String* failure, int monoSpread)
{
    std::vector<std::shared_ptr<AudioResource>> added;

    if (resourceContainer == nullptr)
        return added;

    const auto self = getSharedPtr();
    // Read before anything is added, since the panning at the end depends on whether the track had
    // audio before this file.
    const auto hadResources = ! resourceContainer->getResourcesOfTrack (this).empty();
    const auto firstChannel = channel;

    // Refuse what no format can decode before anything is copied into the
    // media folder, so a bad file leaves no trace in the project.
    if (openAudioFile (resourceContainer->getFormatManager(), file).reader == nullptr)
        return added;

    juce::URL location (file);
    juce::String copyFailure;
    resourceContainer->importIntoMediaFolder (location, &copyFailure);

    if (copyFailure.isNotEmpty())
    {
        if (failure != nullptr)
            *failure = copyFailure;

        return added;
    }

    const auto reader = resourceContainer->createReader (location);

    if (reader == nullptr || reader->numChannels == 0)
        return added;

    const auto numFileChannels = (int) reader->numChannels;
    // A mono file makes monoSpread resources that all read file channel 0: with 4 they feed track
    // channels 0 to 3. Other files make one resource per file channel, and monoSpread is ignored.
    const auto numResources = numFileChannels == 1 ? std::max (1, monoSpread) : numFileChannels;

    for (int i = 0; i < numResources; ++i)
    {
        auto resource = resourceContainer->addResource (location, reader, self, group, channel, numFileChannels == 1 ? 0 : i);

        if (resource == nullptr)
            continue;

        // The channel advances only when a reader source could be made. The resource is returned
        // either way.
        if (resourceContainer->createReaderSource (resource) != nullptr)
            ++channel;

        added.push_back (resource);
    }

    // The first stereo file of a track is panned hard left and right. Later files leave the pan
    // settings alone, as they may be in use by the audio already there.
    if (numFileChannels == 2 && ! hadResources)
    {
        setChannelPan (firstChannel, -1.0f);
        setChannelPan (firstChannel + 1, 1.0f);
    }

    return added;
}

std::shared_ptr<PlayListItem> AudioTrack::addClipForResource (const std::shared_ptr<AudioResource>& resource,
                                                              const std::shared_ptr<ResourceGroup>& group,
                                                              int unit, double position)
{
    // The region covers the whole resource, from 0 to its length in the given unit; a negative
    // length is treated as 0.
    const auto end = std::max (0.0, resource->getLength (unit));
    auto region = group->regions->addRegion (resource->getName(), getSharedPtr(), group, 0.0, end, unit);

    // A resource without a name gets one from the take counter and the clock: with the counter at
    // 7 it begins with "take 08". The counter is read and not advanced here.
    if (region->getName().empty())
        region->setName ("take " + formatTwoDigits (takeCounter.load() + 1) + " "
                         + formatTakeTimeStamp (juce::Time::getCurrentTime()).toStdString());

    auto clip = playList->addRegionAt (region, unit, position);
    // Sorted again because the new clip may belong before existing ones.
    playList->sortByPosition();
    return clip;
}

// Makes one entry per voice, not per clip: a clip with two voices gives two entries that differ in
// gain and voice index. The entries are values, so later changes to the clips do not reach a
// schedule already collected.
std::vector<ClipScheduleEntry> AudioTrack::collectClipSchedule() const
{
    std::vector<ClipScheduleEntry> schedule;

    for (const auto& item : playList->getItems())
    {
        if (item == nullptr)
            continue;

        // The region's range is given in seconds, while the position and fades below are in
        // clocks.
        const auto range = item->getRegionRange (timeunit::seconds);
        const auto& clipGain = item->clipGain;

        for (const auto& voice : item->getSources())
        {
            if (voice == nullptr)
                continue;

            ClipScheduleEntry entry;
            entry.positionClocks = item->getPosition (timeunit::clocks);
            entry.regionStartSeconds = range.first;
            entry.regionEndSeconds = range.second;
            entry.hasSource = true;

            // The clip keeps a gain per track channel, so the voice's destination channel selects
            // it. A voice without a resource keeps the entry's default gain.
            if (auto* resource = voice->getResource())
                entry.gain = (float) clipGain.getGain (resource->getChannelMapping().getDestinationChannel());

            entry.fadeInClocks = clipGain.getFadeIn (timeunit::clocks);
            entry.fadeOutClocks = clipGain.getFadeOut (timeunit::clocks);
            entry.fadeInStartClocks = clipGain.getFadeInStart (timeunit::clocks);
            entry.fadeOutEndClocks = clipGain.getFadeOutEnd (timeunit::clocks);
            entry.fadeInCurve = clipGain.fadeInCurve;
            entry.fadeOutCurve = clipGain.fadeOutCurve;
            entry.speedRatio = item->getSpeedRatio();
            entry.stretchMode = item->getStretchMode();
            entry.tempoLocked = item->isTempoLocked();
            entry.clipTempo = item->getClipTempo();
            // Without a voice container the index is -1.
            entry.voiceIndex = voiceSources != nullptr ? voiceSources->indexOf (voice) : -1;
            schedule.push_back (entry);
        }
    }

    return schedule;
}

bool AudioTrack::deleteSelected (const std::shared_ptr<Selectable>& object, bool& rebuild)
{
    // The rebuild flag is left untouched for a null object and for one of another type, so the
    // caller has to initialise it.
    if (object == nullptr)
        return false;

    if (auto* group = dynamic_cast<ResourceGroup*> (object.get()))
    {
        // Set for groups and channels even when nothing is found to remove; for regions and clips
        // it is set to false.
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

    if (auto* region = dynamic_cast<AudioRegion*> (object.get()))
    {
        rebuild = false;
        // The argument may refer to a list entry that the removal erases. This copy keeps the
        // region, and the group reference taken from it, valid until the end.
        auto keepAlive = std::static_pointer_cast<AudioRegion> (object);
        const auto& group = region->getResourceGroup();
        const auto removed = group != nullptr && group->regions != nullptr && group->regions->removeRegion (region);
        // Removing its last region leaves a group empty, and it is then dropped as well.
        removeGroupsWithoutRegions();
        return removed;
    }

    if (auto* item = dynamic_cast<PlayListItem*> (object.get()))
    {
        rebuild = false;
        return playList->removeItem (item, false);
    }

    return false;
}

// Empties the track but leaves it in the container's list, which is why readFromJson can use this
// to clear a track before refilling it. Needs a container.
void AudioTrack::detach()
{
    resourceGroups->clear();
    channels->clear();
    // Comes after the channels are cleared, so that the container counts without them.
    container->updateNumChannels();

    // Clips are detached while they are still in the list, and the list is emptied afterwards.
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

//==============================================================================
void TrackViewState::toJson (nlohmann::json& object) const
{
    object["colour"] = colour.toString().toStdString();

    // Written only when set, so fromJson takes a missing key as false.
    if (minimized)
        object["minimized"] = true;

    auto names = nlohmann::json::array();

    for (const auto id : visibleAnalysis) // a std::set iterates in ascending id order
        names.push_back (analysisTypeToString (id));

    object["visible_analysis"] = std::move (names);
}

void TrackViewState::fromJson (const nlohmann::json& object)
{
    // Both settings are reset first, because their keys may be missing or incomplete. The colour
    // is not reset: without a stored one the current colour stays.
    minimized = false;
    visibleAnalysis.clear();

    if (! object.is_object())
        return;

    if (object.contains ("minimized"))
        minimized = object["minimized"].get<bool>();

    if (object.contains ("visible_analysis"))
        for (const auto& element : object["visible_analysis"])
            if (const auto id = analysisTypeFromString (element.get<std::string>()))
                visibleAnalysis.insert (*id);

    if (object.contains ("colour"))
        colour = juce::Colour::fromString (juce::String::fromUTF8 (object["colour"].get<std::string>().c_str()));
}

bool AudioTrack::writeToJson (nlohmann::json& object)
{
    object["name"] = name;
    viewState.toJson (object);

    // Channels and groups are appended in list order, which the reader relies on. An empty list
    // leaves its key out.
    for (const auto& channel : channels->items)
    {
        nlohmann::json element;
        AudioChannelData::toJson (element, channel->data);
        object["channels"].push_back (std::move (element));
    }

    for (const auto& group : resourceGroups->items)
    {
        nlohmann::json element;
        group->writeToJson (element);
        object["resource_groups"].push_back (std::move (element));
    }

    playList->writeToJson (object);
    return true;
}

bool AudioTrack::readFromJson (const nlohmann::json& object, bool rebuild)
{
    channelsRebuilt = false;

    {
        nlohmann::json current;
        // Writes the present state and compares it with the input. An identical track is left
        // alone even when a rebuild was asked for, and channelsRebuilt stays false. Writing also
        // refreshes the ids in the region records.
        writeToJson (current);

        if (current == object)
            return true;
    }

    if (rebuild)
        detach();

    if (object.is_object() && object.contains ("name"))
        name = object["name"].get<std::string>();

    viewState.fromJson (object);

    // Channels
    {
        const auto list = object.is_object() && object.contains ("channels") ? object["channels"] : nlohmann::json();
        const auto count = list.size();
        // With the same number of channels and no rebuild, the existing objects are reused, so
        // pointers held elsewhere stay valid.
        channelsRebuilt = rebuild || count != channels->items.size();

        // In a forced rebuild detach has already emptied the list.
        if (channelsRebuilt && ! rebuild)
        {
            channels->clear();
            container->updateNumChannels();
        }

        size_t index = 0;

        for (const auto& element : list)
        {
            std::shared_ptr<AudioChannel> channel;

            if (channelsRebuilt)
                channel = addChannel();
            else
                channel = channels->items[index];

            ++index;

            // At the channel limit addChannel gives null, and the remaining entries are skipped.
            if (channel == nullptr)
                continue;

            // Starts from the defaults, so a key missing from the entry resets that setting
            // instead of keeping the old value.
            AudioChannelData data;
            AudioChannelData::fromJson (element, data);
            channel->data = data;
            channel->sendToBus();
        }
    }

    // Resource groups
    {
        nlohmann::json list;

        // Either key may hold the groups; "resource_groups" is taken when both are present.
        if (object.is_object() && object.contains ("resource_groups"))
            list = object["resource_groups"];
        else if (object.is_object() && object.contains ("sub_groups"))
            list = object["sub_groups"];

        const auto rebuildGroups = rebuild || list.size() != resourceGroups->items.size();

        if (rebuildGroups && ! rebuild)
            resourceGroups->clear();

        size_t index = 0;

        for (const auto& element : list)
        {
            std::shared_ptr<ResourceGroup> group;

            if (rebuildGroups)
            {
                group = makeResourceGroup();
                // The group joins the list before it is read, because its regions look up their
                // group by index in this very list and would be skipped if it were not there.
                resourceGroups->items.push_back (group);
            }
            else
            {
                group = resourceGroups->items[index];
            }

            ++index;

            // Stops at the first group that fails. The channels and earlier groups have been
            // replaced by then, and the playlist is not read.
            if (! group->readFromJson (element, rebuildGroups))
                return false;
        }
    }

    // Comes last, since the clips refer to regions of the groups read above.
    return playList->readFromJson (object, rebuild);
}

bool AudioTrack::readFromStream (juce::InputStream& stream, bool)
{
    // The rebuild argument is ignored: reading from a stream always rebuilds. The message
    // afterwards tells listeners to do the same.
    if (! Streamable::readFromStream (stream, true))
        return false;

    container->sendActionMessage ("rebuild all");
    return true;
}


//==============================================================================
namespace
{
    /** One report per failed file, in the order of the paths. */
    void reportEach (const AudioTrack::ErrorCallback& onError, const juce::StringArray& failures)
    {
        if (onError)
            for (const auto& failure : failures)
                onError (failure.toStdString());
    }
}

bool AudioTrack::addFiles (const juce::StringArray& paths, ErrorCallback onError, bool withUndo, double position)
{
    std::unique_ptr<UndoableContainerAction> action;

    // The action records the state of the whole container before and after, so one undo step
    // covers all the files, channels and the clip.
    if (withUndo)
    {
        action = std::make_unique<UndoableContainerAction> (container, true);
        action->recordBefore();
    }

    std::shared_ptr<ResourceGroup> group;
    std::shared_ptr<ResourceGroup> newGroup;
    int channel = 0;

    // The position is in clocks. Files dropped on a clip join its group on channels behind the
    // existing ones: a track with two channels takes them from index 2. Elsewhere they get a new
    // group that starts at channel 0.
    if (auto* clip = playList->getItemAt (timeunit::clocks, position); clip != nullptr && clip->getRegion() != nullptr
                                                                       && clip->getRegion()->getResourceGroup() != nullptr)
    {
        group = clip->getRegion()->getResourceGroup();
        channel = getNumChannels();
    }
    else
    {
        group = newGroup = addResourceGroup();
    }

    std::vector<std::shared_ptr<AudioResource>> added;
    juce::StringArray failed;
    juce::StringArray notCopied;

    // One mono file dropped on a track of several channels, clear of its
    // clips, is heard on all of them, as a mono source on that track would
    // be, instead of on the first channel alone.
    const auto monoSpread = newGroup != nullptr && paths.size() == 1 ? std::max (1, getNumChannels()) : 1;

    for (const auto& path : paths)
    {
        juce::String failure;
        const auto resources = addFilesAsResources (group, juce::File (path), channel, &failure, monoSpread);

        // The list of failed files is reported when nothing came in at all, the list of copy
        // failures when other files did. A file without a message is named by its path.
        if (resources.empty())
            failed.add (failure.isNotEmpty() ? failure : path);
        else
            added.insert (added.end(), resources.begin(), resources.end());

        if (failure.isNotEmpty())
            notCopied.add (failure);
    }

    // The undo action is discarded on this path and leaves no step behind.
    if (added.empty())
    {
        // Nothing joined the group made for these files: it must not linger empty.
        if (newGroup != nullptr)
        {
            auto& groups = resourceGroups->items;
            groups.erase (std::remove (groups.begin(), groups.end(), newGroup), groups.end());
            newGroup->detach();
        }

        reportEach (onError, failed);
        return false;
    }

    // One clip is made for the new group, with the name and length of the first resource. Files
    // that joined an existing clip's group need no clip of their own.
    if (newGroup != nullptr)
        addClipForResource (added.front(), newGroup, timeunit::clocks, position);

    // A good file the project could not take in would otherwise be missing
    // from it without a word, while the rest went in.
    reportEach (onError, notCopied);

    if (action != nullptr)
    {
        // Recorded after the clip is in place, so that the step includes it.
        action->recordAfter();
        container->undoManager->perform (action.release(), "File(s) added");
        container->undoManager->beginNewTransaction();
    }

    return true;
}

namespace
{
    /** The files a group object names, as stored; empty when it names none. */
    juce::Array<juce::File> filesNamedIn (const nlohmann::json& groupObject)
    {
        juce::Array<juce::File> files;

        if (! groupObject.is_object() || ! groupObject.contains ("resources"))
            return files;

        const auto folder = getProjectFolder();

        // The channels of one file are separate resources with the same path, so each file is
        // listed once. Entries without a path in text form are skipped.
        for (const auto& resource : groupObject["resources"])
            if (resource.is_object() && resource.contains ("relative_file_path") && resource["relative_file_path"].is_string())
                files.addIfNotAlreadyThere (folder.getChildFile (juce::String::fromUTF8 (resource["relative_file_path"].get<std::string>().c_str())));

        return files;
    }

    juce::Array<juce::File> filesOf (const ResourceGroup& group)
    {
        juce::Array<juce::File> files;

        for (const auto& resource : group.getAudioResources())
            if (resource != nullptr)
                files.addIfNotAlreadyThere (resource->getFile());

        return files;
    }

    // Takes both lists by value, so they can be sorted here without touching the caller's; the
    // order of the files does not matter.
    bool sameFiles (juce::Array<juce::File> a, juce::Array<juce::File> b)
    {
        a.sort();
        b.sort();
        return a == b;
    }
}

std::shared_ptr<ResourceGroup> AudioTrack::findMatchingResourceGroup (nlohmann::json& groupObject)
{
    if (groupObject.is_null())
        groupObject = nlohmann::json::object();

    // Inserts a null entry into the caller's object when the key is missing. Its size is 0, so it
    // matches groups without regions.
    auto& wanted = groupObject["regions"];
    const auto objectFiles = filesNamedIn (groupObject);

    for (const auto& group : resourceGroups->items)
    {
        if (group == nullptr || group->regions == nullptr)
            continue;

        const auto& regions = group->regions->getRegions();

        // Regions are compared pair by pair in list order, so equal counts are needed first.
        if (regions.size() != wanted.size())
            continue;

        bool equal = true;
        size_t index = 0;

        for (const auto& entry : wanted)
        {
            const auto& region = regions[index++];
            const auto range = region->getRegionData (timeunit::seconds);

            // Times must match exactly. A missing key throws here instead of counting as
            // different.
            if (entry.at ("name").get<std::string>() != region->getName()
                || entry.at ("start").get<double>() != range.first
                || entry.at ("end").get<double>() != range.second)
            {
                equal = false;
                break;
            }
        }

        if (! equal)
            continue;

        // Equal regions over other audio are not the same group.
        const auto groupFiles = filesOf (*group);

        // The files decide only when both sides name some; if either side has none, equal regions
        // are enough.
        if (! objectFiles.isEmpty() && ! groupFiles.isEmpty() && ! sameFiles (objectFiles, groupFiles))
            continue;

        return group;
    }

    return {};
}

std::shared_ptr<ResourceGroup> AudioTrack::addResourceGroupCopy (const std::shared_ptr<ResourceGroup>& source)
{
    nlohmann::json object;
    source->writeToJson (object);

    // A group with the same regions and files is reused, so repeated copies do not pile up.
    if (auto match = findMatchingResourceGroup (object))
        return match;

    auto group = makeResourceGroup();

    for (const auto& resource : source->getAudioResources())
    {
        if (resource == nullptr)
            continue;

        // The copy gets a mapping of its own with the same source and destination channels.
        // Regions are not copied here; regionForTrack adds the one it needs.
        if (auto copy = group->addAudioResource (resource->getLocation()))
            copy->getChannelMapping().set (resource->getChannelMapping().getSourceChannel(),
                                           resource->getChannelMapping().getDestinationChannel());
    }

    resourceGroups->items.push_back (group);
    return group;
}

namespace
{
    std::vector<std::shared_ptr<AudioRegion>> selectedRegions (const SelectionManager& selection)
    {
        std::vector<std::shared_ptr<AudioRegion>> regions;

        // Keeps the order of the selection and skips selected objects that are not regions.
        for (const auto& object : selection.selected)
            if (auto region = std::dynamic_pointer_cast<AudioRegion> (object))
                regions.push_back (region);

        return regions;
    }
}

/** A region of this track as it is; a region of another track copied in. */
static std::shared_ptr<AudioRegion> regionForTrack (AudioTrack& track, const std::shared_ptr<AudioRegion>& region)
{
    if (region->getTrack().get() == &track)
        return region;

    auto group = track.addResourceGroupCopy (region->getResourceGroup());
    // Called on the new group's own region list, so the region ends up there; an equal region
    // already in it is returned instead.
    return group->regions->copyRegion (track.getSharedPtr(), group, region);
}

void AudioTrack::addClipsForSelectedRegions (int laneIndex)
{
    runWithRollback (*container, [&]
    {
        // The selection is copied into a vector before the loop, so changes to it while clips are
        // added do not disturb the iteration. Each region goes one place further along.
        for (const auto& region : selectedRegions (*selectionManager))
            playList->addItemMakingRoom (regionForTrack (*this, region), laneIndex++);
    });
}

bool AudioTrack::appendSelectedRegions (int unit, double position)
{
    auto regions = selectedRegions (*selectionManager);

    if (regions.empty())
        return false;

    std::vector<std::pair<int, std::shared_ptr<AudioRegion>>> ordered;

    // Regions of other tracks have the index -1 here and so come first; the stable sort keeps them
    // in selection order. Indices 2, -1 and 0 are placed as -1, 0 and 2.
    for (const auto& region : regions)
        ordered.emplace_back (indexOfRegion (region), region);

    std::stable_sort (ordered.begin(), ordered.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    runWithRollback (*container, [&]
    {
        for (const auto& entry : ordered)
        {
            const auto region = regionForTrack (*this, entry.second);
            playList->addRegionAt (region, unit, position);
            const auto range = region->getRegionData (unit);
            // Places the clips end to end: from position 10, regions of length 4 and 2 start at 10
            // and 14.
            position += range.second - range.first;
        }

        playList->sortByPosition();
    });

    return true;
}

void AudioTrack::dropClip (const std::shared_ptr<PlayListItem>& clip, int unit, bool duplicate, double position)
{
    // A clip without a region has nothing to play and is left where it is.
    const auto region = clip->getRegion();

    if (region == nullptr)
        return;

    const auto copyOf = [&] (const std::shared_ptr<AudioRegion>& source)
    {
        auto made = playList->addRegionAt (source, unit, position);

        if (made != nullptr)
        {
            // A clip made from a region starts with settings of its own, so gains and stretching
            // are carried over from the dropped one.
            made->clipGain.copyGainsFrom (clip->clipGain);
            made->copyStretchSettingsFrom (*clip);
        }

        return made;
    };

    // Read once up front, so the whole drop follows one state of the key. Held down, it means copy
    // instead of move.
    const auto altHeld = juce::ModifierKeys::currentModifiers.isAltDown();

    runWithRollback (*container, [&]
    {
        if (duplicate)
        {
            // A clip plays a region of its own track: the document stores a
            // clip by its track's groups, so one sharing another track's
            // region would be lost when the document is written and read.
            copyOf (regionForTrack (*this, region));
        }
        else if (region->getTrack().get() != this)
        {
            // Moving between tracks means making a new clip here and removing the old one. The
            // copy comes first, because it reads the old clip's settings, and the selection passes
            // to the new clip.
            auto made = copyOf (regionForTrack (*this, region));
            clip->setSelected (false);

            if (made != nullptr)
                made->setSelected (true);

            if (! altHeld)
                if (auto* lane = region->getTrack()->playList.get())
                    lane->removeItem (clip.get(), false);
        }
        else if (! altHeld)
        {
            // Within the same track the clip object itself moves, so its settings and selection
            // stay.
            clip->setPosition (unit, position);
        }
        else
        {
            copyOf (region);
        }

        playList->sortByPosition();
    });
}

//==============================================================================
bool AudioTrack::writeChannelToJson (nlohmann::json& object, AudioChannel* channel)
{
    for (const auto& candidate : channels->items)
    {
        if (candidate.get() == channel)
        {
            nlohmann::json element;
            AudioChannelData::toJson (element, candidate->data);
            object["channels"].push_back (std::move (element));
        }
    }

    // Writes an entry for each group, even one without resources for this channel, so the group
    // order is kept.
    for (const auto& group : resourceGroups->items)
    {
        nlohmann::json element;
        group->writeResourcesForChannel (element, channel);
        object["resource_groups"].push_back (std::move (element));
    }

    return playList->writeChannelPlayList (object, channel);
}

void AudioTrack::readChannelFromJson (nlohmann::json& object)
{
    // Ends up as the index of the last channel added, and stays -1 when none could be. Groups and
    // playlist below are read for that channel.
    int targetChannel = -1;

    if (object.is_null())
        object = nlohmann::json::object();

    for (const auto& element : object["channels"])
    {
        auto channel = addChannel();

        if (channel == nullptr)
            continue;

        AudioChannelData data;
        AudioChannelData::fromJson (element, data);
        channel->data = data;
        channel->sendToBus();
        targetChannel = channel->getIndex();
    }

    nlohmann::json groups;

    if (object.is_object() && object.contains ("resource_groups"))
        groups = object["resource_groups"];
    else if (object.is_object() && object.contains ("sub_groups"))
        groups = object["sub_groups"];

    for (auto& element : groups)
    {
        // The search can add a "regions" key to what it is given, so it works on a copy and the
        // entry is read in its stored form.
        auto copy = element;
        auto group = findMatchingResourceGroup (copy);

        // A matching group takes in the channel's audio; a new one is made only when none matches.
        if (group == nullptr)
            group = addResourceGroup();

        group->readFromChannelJson (element, targetChannel);
    }

    // Read after the groups, so the regions the clips refer to exist.
    playList->readChannelPlayList (object, targetChannel);
}

} // namespace torvex
