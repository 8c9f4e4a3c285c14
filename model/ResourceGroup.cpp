/*
 * Ties together the audio resources and regions that belong to one group on a track. The group
 * shares ownership of its regions but keeps no list of resources; it asks the track's resource
 * container for them each time. Loading first compares the stored state with the present one, then
 * either updates the resources in place or detaches everything and adds them again, and reads the
 * regions last. Channel copying instead adds resources to those already there and can redirect
 * them to another channel.
 */
#include "model/ResourceGroup.h"

#include "model/AudioChannel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>
#include <iostream>

namespace torvex
{

ResourceGroup::ResourceGroup (AudioTrack* owner, std::shared_ptr<AudioRegionContainer> regionContainer,
                              std::shared_ptr<SelectionManager> manager)
    : Selectable (std::move (manager)),
      track (owner),
      regions (std::move (regionContainer))
{
}

ResourceGroup::~ResourceGroup() = default;

std::shared_ptr<ResourceGroup> ResourceGroup::getSharedPtr()
{
    return std::static_pointer_cast<ResourceGroup> (shared_from_this());
}

std::vector<std::shared_ptr<AudioResource>> ResourceGroup::getAudioResources() const
{
    if (track == nullptr || track->resourceContainer == nullptr)
        return {};

    return track->resourceContainer->getResourcesOfGroup (const_cast<ResourceGroup*> (this));
}

int ResourceGroup::getNumTrackChannels() const
{
    return track != nullptr ? track->getNumChannels() : 0;
}

juce::String ResourceGroup::getName() const
{
    const auto resources = getAudioResources();

    if (resources.empty() || resources.front() == nullptr)
        return {};

    return resources.front()->getName();
}

int ResourceGroup::getIndex() const
{
    // Throws when no shared_ptr owns the group, as for every shared lookup.
    [[maybe_unused]] const auto self = shared_from_this();

    if (track == nullptr || track->resourceGroups == nullptr)
        return -1;

    // Clips store this position as their group id, so the order of the list matters between saving
    // and loading.
    const auto& items = track->resourceGroups->items;

    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == this)
            return (int) i;

    return -1;
}

std::shared_ptr<AudioResource> ResourceGroup::getResourceForChannel (int channel) const
{
    // The first resource mapped to the channel wins; an empty pointer means that none feeds it.
    for (const auto& resource : getAudioResources())
        if (resource != nullptr && resource->getChannelMapping().hasDestination (channel))
            return resource;

    return {};
}

double ResourceGroup::getMaxLength (TimeUnit unit) const
{
    const auto resources = getAudioResources();

    if (resources.empty())
        std::cout << "ResourceGroup::getMaxLength -> getAudioResources().size() == 0" << std::endl;

    double length = 0.0;

    // Resources of 300 and 500 give 500. PlayListItem::fitRegionToResources() uses the result as
    // the furthest end a region may have.
    for (const auto& resource : resources)
        if (resource != nullptr)
            length = std::max (length, resource->getLength (unit));

    return length;
}

std::shared_ptr<AudioResource> ResourceGroup::addAudioResource (juce::URL location)
{
    auto owner = track->getSharedPtr();
    auto self = getSharedPtr();
    auto* resources = track->resourceContainer;

    // The location is this method's own copy, so a change made by the import reaches the reader
    // and the resource but not the caller.
    resources->importIntoMediaFolder (location);
    auto reader = resources->createReader (location);
    return resources->addResource (location, reader, owner, self, -1, -1);
}

void ResourceGroup::clearRegions()
{
    if (regions != nullptr)
        regions->clear();
}

void ResourceGroup::releaseResources()
{
    if (track == nullptr || track->resourceContainer == nullptr)
        return;

    // The loop runs over a separate list, so removing resources from the container does not
    // disturb it.
    for (const auto& resource : getAudioResources())
        track->resourceContainer->removeResource (resource);
}

void ResourceGroup::detach()
{
    // Regions are cleared while the resources are still present.
    clearRegions();
    releaseResources();
}

bool ResourceGroup::writeToStream (juce::OutputStream& stream)
{
    return Streamable::writeToStream (stream);
}

bool ResourceGroup::readFromStream (juce::InputStream& stream, bool)
{
    // The caller's rebuild flag is ignored and true is passed on in its place.
    const auto result = Streamable::readFromStream (stream, true);

    if (result && track != nullptr && track->container != nullptr)
        track->container->sendActionMessage ("update all");

    return result;
}

//==============================================================================
bool ResourceGroup::writeToJson (nlohmann::json& object)
{
    for (const auto& resource : getAudioResources())
    {
        nlohmann::json element;
        resource->writeToJson (element);
        // The array comes into being with the first element, so a group without resources writes
        // no "resources" key, which reads back as an empty list.
        object["resources"].push_back (std::move (element));
    }

    return regions->writeToJson (object);
}

bool ResourceGroup::readFromJson (const nlohmann::json& object, bool rebuild)
{
    {
        nlohmann::json current;
        writeToJson (current);

        // An identical state ends the load here even when a rebuild was asked for, so nothing is
        // detached or imported again.
        if (current == object)
        {
            std::cout << "skip ResourceGroup::readFromJson" << std::endl;
            return true;
        }
    }

    const auto owner = track->getSharedPtr();
    const auto self = getSharedPtr();

    const auto list = object.is_object() && object.contains ("resources") ? object["resources"] : nlohmann::json();
    const auto current = getAudioResources();
    // Updating in place works only when the counts agree: two stored resources against three
    // present ones force a rebuild.
    const auto rebuildGroup = rebuild || list.size() != current.size();

    if (rebuildGroup)
        detach();

    size_t index = 0;

    for (const auto& element : list)
    {
        // A file gone from disk is kept as a resource without audio.
        const auto location = locateStoredResource (element);
        verifyResourceReadableUnlessMissing (location);

        // In place, stored entries and present resources are paired by index, so both must be in
        // the same order. A failure midway leaves the entries before it applied.
        const auto resource = rebuildGroup ? addAudioResource (location) : current[index];
        ++index;

        if (resource == nullptr || ! resource->readFromJson (element, rebuildGroup))
            return false;
    }

    return regions->readFromJson (object, rebuildGroup);
}

//==============================================================================
bool ResourceGroup::writeResourcesForChannel (nlohmann::json& object, AudioChannel* channel)
{
    // A null channel is looked up as index -1. Only the resources are filtered by channel; the
    // regions are written as for the whole group.
    const auto index = channel != nullptr ? channel->getIndex() : -1;

    for (const auto& resource : getAudioResources())
    {
        if (resource == nullptr || ! resource->getChannelMapping().hasDestination (index))
            continue;

        nlohmann::json element;
        resource->writeToJson (element);
        object["resources"].push_back (std::move (element));
    }

    return regions->writeToJson (object);
}

void ResourceGroup::readFromChannelJson (nlohmann::json& object, int targetChannel)
{
    if (object.is_null())
        object = nlohmann::json::object();

    // Looking up a missing "resources" key adds it to the caller's object as null, and the loop
    // then runs zero times.
    for (const auto& element : object["resources"])
    {
        const auto location = resolveResourceLocation (element);
        verifyResourceReadable (location);

        if (auto resource = addAudioResource (location))
        {
            resource->readFromJson (element, true);

            // A target of zero or more replaces the destination after the stored mapping has been
            // read: source 1 with target 3 becomes 1 to 3. A negative target leaves the stored
            // mapping alone.
            if (targetChannel >= 0)
                resource->getChannelMapping().set (resource->getChannelMapping().getSourceChannel(), targetChannel);
        }
    }

    regions->readRegionsForCopy (object, targetChannel);
}

} // namespace torvex
