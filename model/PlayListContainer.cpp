/*
 * Holds the clips of one track as a vector of shared pointers, and finds, places, removes, saves
 * and loads them. Extents are worked out from each clip on demand, so queries reflect its current
 * position, region range and speed ratio. Inserting a clip or moving it to an index sets positions
 * first and ends in sortByPosition, so an index taken earlier may no longer fit. Clips point back
 * at this container and are detached before they are dropped. Loading either refills the existing
 * clips in place or merges stored channel clips into those already here.
 */
#include "model/PlayListContainer.h"

#include "engine/TempoProvider.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioChannel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/JsonRead.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace torvex
{

namespace
{
    /** A clip's extent [start, end) on the timeline in the given unit. */
    TimeRange extentIn (const PlayListItem& item, TimeUnit unit)
    {
        // The region's length shrinks or grows with the speed ratio: a range of 1000 to 5000 at
        // ratio 2, placed at 300, gives [300, 2300). The max keeps the end from falling before the
        // start, and also yields the start when the computed end is NaN.
        const auto start = item.getPosition (unit);
        const auto range = item.getRegionRange (unit);
        return { start, std::max (start, start + (range.second - range.first) / item.getSpeedRatio()) };
    }

    /** Sort key that keeps the ordering strict and weak even for a NaN position. */
    double sortKey (const std::shared_ptr<PlayListItem>& item)
    {
        // Empty entries and NaN positions both get infinity, which puts them last. A NaN key would
        // compare false against everything and break the ordering std::stable_sort requires.
        if (item == nullptr)
            return std::numeric_limits<double>::infinity();

        const auto position = item->getPosition (timeunit::clocks);
        return std::isnan (position) ? std::numeric_limits<double>::infinity() : position;
    }
}

namespace
{
    /** The first clip in lane order whose extent in the unit passes the test. */
    template <typename Test>
    PlayListItem* firstItemWhere (const std::vector<std::shared_ptr<PlayListItem>>& items, TimeUnit unit, Test&& test)
    {
        // Where clips overlap, the one earlier in the lane wins. The pointer returned does not own
        // the clip, so it is good only while something else holds the clip.
        for (const auto& item : items)
            if (item != nullptr && test (extentIn (*item, unit)))
                return item.get();

        return nullptr;
    }
}

PlayListContainer::PlayListContainer (AudioTrack* owner, std::shared_ptr<TempoProvider> tempo,
                                      std::shared_ptr<VoiceSourceContainer> voices, std::shared_ptr<SelectionManager> manager)
    : track (owner), tempoProvider (std::move (tempo)), voiceSources (std::move (voices)), selectionManager (std::move (manager))
{
}

PlayListContainer::~PlayListContainer()
{
    for (auto& item : items)
    {
        if (item == nullptr)
            continue;

        item->detach();
        // A clip kept alive elsewhere (selection, undo) must not reach back into a lane that is gone.
        item->container = nullptr;
    }

    // The clips go before the shared services, so those whose last reference is here are destroyed
    // while the lane still holds the services.
    items.clear();
    selectionManager.reset();
    voiceSources.reset();
    tempoProvider.reset();
}

std::shared_ptr<PlayListItem> PlayListContainer::getItem (int index) const
{
    // An index equal to the size gives null instead of failing; addItem relies on this when it
    // appends and there is no clip to stand before.
    if (index < 0 || (size_t) index >= items.size())
        return {};

    return items[(size_t) index];
}

PlayListItem* PlayListContainer::getItemAt (TimeUnit unit, double x) const
{
    // The end is exclusive: with clips [0, 100) and [100, 250), x = 100 finds the second one.
    return firstItemWhere (items, unit, [x] (const TimeRange& e) { return e.first <= x && x < e.second; });
}

// Hops from clip end to clip end until no clip covers the point. With clips [0, 100) and [100,
// 250), x = 40 moves to 100, then to 250. Only the point is free; the room after it is not
// measured.
double PlayListContainer::findFreePosition (TimeUnit unit, double x) const
{
    // Each step lands on the end of a clip that contained x, which lies strictly after x.
    for (auto* item = getItemAt (unit, x); item != nullptr; item = getItemAt (unit, x))
        x = extentIn (*item, unit).second;

    return x;
}

PlayListItem* PlayListContainer::findItemOverlapping (TimeUnit unit, double start, double end) const
{
    // Both comparisons are strict, so a span that merely touches a clip does not overlap it: 100
    // to 200 misses a clip ending at 100.
    return firstItemWhere (items, unit, [start, end] (const TimeRange& e) { return start < e.second && end > e.first; });
}

PlayListItem* PlayListContainer::findItemContaining (TimeUnit unit, double start, double end) const
{
    // Both ends are inclusive here, unlike in getItemAt: a span that ends exactly where the clip
    // ends is contained.
    return firstItemWhere (items, unit, [start, end] (const TimeRange& e) { return start >= e.first && end <= e.second; });
}

std::vector<PlayListItem*> PlayListContainer::getItemsContaining (TimeUnit unit, double start, double end) const
{
    std::vector<PlayListItem*> result;

    for (const auto& item : items)
    {
        if (item == nullptr)
            continue;

        const auto extent = extentIn (*item, unit);

        if (start >= extent.first && end <= extent.second)
            result.push_back (item.get());
    }

    return result;
}

double PlayListContainer::getLength (TimeUnit unit) const
{
    // Each clip is measured because the last one in order need not end last: a clip from 0 to 1000
    // outlasts one from 200 to 300. The fade-out tail counts towards the length, and an empty lane
    // gives 0.
    double result = 0.0;

    for (const auto& item : items)
        if (item != nullptr)
            result = std::max (result, extentIn (*item, unit).second + item->getFadeOutTail (unit));

    return result;
}

std::shared_ptr<PlayListItem> PlayListContainer::findEquivalentItem (const std::shared_ptr<PlayListItem>& item) const
{
    if (item == nullptr)
        return {};

    // Equivalent means the same region object and exactly equal extents, with no tolerance.
    // readChannelPlayList uses this to recognise a clip that another channel has already brought
    // in.
    const auto wanted = item->getTimelineExtent();

    for (const auto& candidate : items)
    {
        if (candidate == nullptr || candidate->region != item->region)
            continue;

        const auto extent = candidate->getTimelineExtent();

        if (extent.first == wanted.first && extent.second == wanted.second)
            return candidate;
    }

    return {};
}

int PlayListContainer::indexOfItem (PlayListItem* item) const
{
    if (item == nullptr)
        return -1;

    const auto self = item->getSharedPtr();
    const auto it = std::find (items.begin(), items.end(), self);
    return it != items.end() ? (int) std::distance (items.begin(), it) : -1;
}

void PlayListContainer::pushItemsRight (int index)
{
    if (index < 0 || (size_t) index >= items.size())
        return;

    // Each overlapping follower moves by the full length of the clip at index, and then becomes
    // the extent the next one is tested against. With [100, 200) at index, followers [100, 150)
    // and [160, 300) move to [200, 250) and [260, 400), while [500, 600) stays put.
    auto extent = items[(size_t) index]->getTimelineExtent();
    const auto shift = extent.second - extent.first;

    for (size_t j = (size_t) index + 1; j < items.size(); ++j)
    {
        auto& item = items[j];
        const auto own = item->getTimelineExtent();

        // Touching ends do not count as overlap. The first follower that is clear ends the pass,
        // which leaves it and everything behind it where they are.
        if (! (own.second > extent.first && extent.second > own.first))
            break;

        item->setPosition (timeunit::clocks, item->getPosition (timeunit::clocks) + shift);
        std::cout << "moveAbsolutePosition: " << indexOfItem (item.get()) << " " << shift << std::endl;
        extent = item->getTimelineExtent();
    }
}

bool PlayListContainer::removeItem (PlayListItem* item, bool deleteRegion)
{
    if (item == nullptr)
        return false;

    // Searched from the end: removing a region's clips walks the lane
    // backwards, so each is found at once.
    const auto findItem = [this, item]
    {
        // A reverse iterator's base lies one element further on: for a match at index 2, base() is
        // at 3, and stepping once before taking it gives 2, the position erase needs.
        const auto found = std::find_if (items.rbegin(), items.rend(), [item] (const auto& entry) { return entry.get() == item; });
        return found == items.rend() ? items.end() : std::next (found).base();
    };

    auto it = findItem();
    // Keeps the clip alive while removing its region takes it out of the lane.
    const auto keep = it != items.end() ? *it : std::shared_ptr<PlayListItem>();

    if (deleteRegion && track != nullptr && track->resourceGroups != nullptr)
    {
        // The region and the group list are held as copies, so neither depends on the clip or the
        // track's own list while regions are being removed.
        const auto region = item->region;
        const auto groups = track->resourceGroups->items;

        if (region != nullptr)
            for (const auto& group : groups)
                if (group != nullptr && group->regions != nullptr)
                    group->regions->removeRegion (region.get());
    }

    // Searched again because removing the region may have changed the vector, which would leave
    // the first iterator invalid.
    it = findItem();

    if (it == items.end())
        return keep != nullptr; // removing the region already took the clip out

    (*it)->detach();
    items.erase (it);
    return true;
}

bool PlayListContainer::removeItemsOfRegion (AudioRegion* region)
{
    bool removed = false;

    // Walking backwards means that an erase shifts only entries already visited. The bounds check
    // inside covers a lane that has shrunk by more than one entry.
    for (auto i = (int) items.size() - 1; i >= 0; --i)
    {
        if ((size_t) i >= items.size())
            continue;

        auto item = items[(size_t) i];

        // removeItem stands first so that it runs for every match; with the operands swapped, the
        // || would skip it after the first success. Passing false keeps the region itself out of
        // the removal.
        if (item != nullptr && item->region.get() == region)
            removed = removeItem (item.get(), false) || removed;
    }

    return removed;
}

bool PlayListContainer::usesRegion (AudioRegion* region) const
{
    return std::any_of (items.begin(), items.end(),
                        [region] (const auto& item) { return item != nullptr && item->region.get() == region; });
}

void PlayListContainer::sortByPosition()
{
    // A lane already in order (the common case after an append) is left as
    // it is; otherwise each key is read once for the sort.
    const auto inOrder = [this]
    {
        // Starting at minus infinity lets any first key pass, and equal keys count as ordered, so
        // clips sharing a position are not rearranged.
        auto previous = -std::numeric_limits<double>::infinity();

        for (const auto& item : items)
        {
            const auto key = sortKey (item);

            if (key < previous)
                return false;

            previous = key;
        }

        return true;
    };

    if (inOrder())
        return;

    std::vector<std::pair<double, std::shared_ptr<PlayListItem>>> keyed;
    keyed.reserve (items.size());

    // std::move is only a cast here, so sortKey still reads the clip before the pair takes over
    // the pointer. The slots in items stay empty until the loop at the end fills them again.
    for (auto& item : items)
        keyed.emplace_back (sortKey (item), std::move (item));

    const auto byKey = [] (const auto& a, const auto& b) { return a.first < b.first; };

    // Stable, so a clip inserted before another at the same position stays before it.
    std::stable_sort (keyed.begin(), keyed.end(), byKey);

    for (size_t i = 0; i < keyed.size(); ++i)
        items[i] = std::move (keyed[i].second);
}

void PlayListContainer::moveItemToIndex (int from, int to)
{
    const auto size = (int) items.size();

    // The destination may equal the size, meaning after the last clip, while the source must be an
    // existing index. The lane is therefore not empty below, and back() is valid.
    if (from < 0 || from >= size || to < 0 || to > size)
        return;

    const auto moved = items[(size_t) from];
    std::shared_ptr<PlayListItem> target;
    double newPosition = 0.0;

    if (to < size)
    {
        target = items[(size_t) to];
        newPosition = target->getPosition (timeunit::clocks);
    }
    else
    {
        newPosition = items.back()->getTimelineExtent().second;
    }

    const auto begin = items.begin();

    // The clip lands just before the one that was at the destination. In A B C D, moving 1 to 3
    // gives A C B D, and moving 3 to 1 gives A D B C.
    if (from < to)
        std::rotate (begin + from, begin + from + 1, begin + to);
    else if (from > to)
        std::rotate (begin + to, begin + from, begin + from + 1);

    moved->setPosition (timeunit::clocks, newPosition);

    // The target and everything after it make room by the moved clip's length. With A, B and C at
    // 0, 100 and 200, each 100 long, moving C to index 1 puts C at 100 and B at 200. The span a
    // clip leaves behind is not closed.
    if (target != nullptr)
    {
        const auto length = moved->getLength (timeunit::clocks);
        const auto targetIndex = std::find (items.begin(), items.end(), target);

        for (auto it = targetIndex; it != items.end(); ++it)
            (*it)->setPosition (timeunit::clocks, (*it)->getPosition (timeunit::clocks) + length);
    }

    sortByPosition();
}

void PlayListContainer::selectItemsOfRegion (const std::shared_ptr<AudioRegion>& region)
{
    // Loops over a copy, so a change to the lane while clips are being selected cannot invalidate
    // the iteration.
    const auto copy = items;

    for (const auto& item : copy)
        if (item != nullptr && item->region == region)
            item->setSelected (true);
}

std::shared_ptr<PlayListItem> PlayListContainer::addItem (std::shared_ptr<AudioRegion> region, int index)
{
    index = std::clamp (index, 0, (int) items.size());

    // Both the clip now at the index and the lane's end must be read before the insert, after
    // which back() could be the new clip. The lane's end serves as the position when there is no
    // clip to stand before.
    const auto reference = getItem (index);
    auto newPosition = items.empty() ? 0.0 : items.back()->getTimelineExtent().second;

    auto item = std::make_shared<PlayListItem> (this, region, selectionManager);
    items.insert (items.begin() + index, item);

    if (reference != nullptr)
        newPosition = reference->getPosition (timeunit::clocks);

    // A clip put at the front goes ahead of the first one if there is room: with the first at 500
    // and a length of 200 it starts at 300. With the first at 100 it would start below zero, so it
    // shares 100 and the stable sort keeps it in front.
    if (index == 0)
    {
        const auto length = item->getLength (timeunit::clocks);

        if (newPosition - length >= 0.0)
            newPosition -= length;
    }

    item->setPosition (timeunit::clocks, newPosition);
    sortByPosition();
    return item;
}

std::shared_ptr<PlayListItem> PlayListContainer::addItemMakingRoom (std::shared_ptr<AudioRegion> region, int index)
{
    auto item = addItem (std::move (region), index);
    // The index is looked up afresh because the sort in addItem may have placed the clip elsewhere
    // than requested.
    pushItemsRight (indexOfItem (item.get()));
    return item;
}

std::shared_ptr<PlayListItem> PlayListContainer::addRegionAt (const std::shared_ptr<AudioRegion>& region, TimeUnit unit,
                                                              double position)
{
    if (region == nullptr)
        return {};

    const auto range = region->getRegionData (unit);
    const auto containing = getItemsContaining (unit, 0.0, std::max (position + (range.second - range.first), 0.0));
    const auto index = containing.empty() ? 0 : indexOfItem (containing.back()) + 1;

    auto item = addItem (region, index);
    // Replaces the position addItem chose, which is why the lane has to be sorted a second time.
    item->setPosition (unit, position);
    sortByPosition();
    return item;
}

std::shared_ptr<PlayListItem> PlayListContainer::duplicateItem (const std::shared_ptr<PlayListItem>& item)
{
    if (item == nullptr || item->region == nullptr || item->region->group == nullptr
        || item->region->group->regions == nullptr)
        return {};

    const auto& region = item->region;
    const auto& group = region->group;
    const auto& regions = group->regions;

    // The duplicate gets its own region over the same range, added to the same group under a
    // unique name, instead of sharing the original's region.
    const auto name = regions->getUniqueRegionName (juce::String::fromUTF8 (region->getName().c_str()));
    const auto range = item->getRegionRange (timeunit::clocks);
    const auto copy = regions->addRegion (name, region->track, group, range.first, range.second, timeunit::clocks);

    auto duplicate = addRegionAt (copy, timeunit::clocks, item->getPosition (timeunit::clocks));

    if (duplicate != nullptr)
    {
        // Gains and stretch settings are held by the clip, not carried over by the new region, so
        // they are copied separately.
        duplicate->clipGain.copyGainsFrom (item->clipGain);
        duplicate->copyStretchSettingsFrom (*item);
    }

    return duplicate;
}

//==============================================================================
namespace
{
    /** The group position a clip object names: "sub_group_id" wins, 0 when neither is there. */
    int groupPositionOf (const nlohmann::json& clipObject)
    {
        if (clipObject.is_object())
        {
            if (clipObject.contains ("sub_group_id"))
                return readInt (clipObject["sub_group_id"]);

            if (clipObject.contains ("resource_group_id"))
                return readInt (clipObject["resource_group_id"]);
        }

        return 0;
    }
}

bool PlayListContainer::writeToJson (nlohmann::json& trackObject)
{
    for (const auto& item : items)
    {
        // A clip that declines to be written is left out. The key appears only once a clip is
        // pushed, so a lane with none adds no array.
        nlohmann::json element;

        if (item != nullptr && item->writeToJson (element))
            trackObject["play_list_vector"].push_back (std::move (element));
    }

    return true;
}

namespace
{
    /** The clips a stored track holds, under the current key or the older one. */
    nlohmann::json storedClips (const nlohmann::json& trackObject)
    {
        // Returns a copy, so callers can erase or edit entries without touching the stored track.
        // With neither key there, the result is null, whose size is 0.
        if (trackObject.is_object() && trackObject.contains ("play_list_vector"))
            return trackObject["play_list_vector"];

        if (trackObject.is_object() && trackObject.contains ("play_list")
            && trackObject["play_list"].is_object() && trackObject["play_list"].contains ("play_list_items"))
            return trackObject["play_list"]["play_list_items"];

        return {};
    }
}

bool PlayListContainer::readFromJson (const nlohmann::json& trackObject, bool)
{
    auto list = storedClips (trackObject);

    const auto count = list.size();

    // Clips already in the lane are kept and refilled by position; only the surplus is detached
    // and dropped, or the shortfall made up with clips that have no region yet.
    while (items.size() > count)
    {
        if (items.back() != nullptr)
            items.back()->detach();

        items.pop_back();
    }

    while (items.size() < count)
        items.push_back (std::make_shared<PlayListItem> (this, nullptr, selectionManager));

    // A lone number or string has size 1 and would reach the indexing below, so it is refused
    // here. An empty object has size 0 and passes as no clips.
    if (count > 0 && ! list.is_array())
        throw nlohmann::json::type_error::create (305, "cannot use operator[] with a numeric argument with "
                                                         + std::string (list.type_name()), &list);

    size_t i = 0;

    // The index advances only on success. When entry 1 of 3 fails, it is erased from both the lane
    // and the list, so the old entry 2 becomes entry 1 in both and the pairs still match.
    while (i < items.size())
    {
        if (items[i]->readFromJson (list[i]))
        {
            ++i;
            continue;
        }

        std::cout << "error: could not load play list item, dropping it:" << std::endl
                  << list[i].dump (4) << std::endl;

        items[i]->detach();
        items.erase (items.begin() + (std::ptrdiff_t) i);
        list.erase (i);
    }

    return true;
}

std::shared_ptr<PlayListItem> PlayListContainer::createItemFromJson (const nlohmann::json& clipObject)
{
    // Without a "region_id" the value is null, which readInt answers with the library's type
    // error, not with an empty result.
    const auto regionValue = clipObject.is_object() && clipObject.contains ("region_id") ? clipObject["region_id"] : nlohmann::json();
    const auto regionPosition = readInt (regionValue);
    const auto groupPosition = groupPositionOf (clipObject);

    if (track == nullptr || groupPosition < 0 || groupPosition >= (int) track->resourceGroups->items.size())
        return {};

    const auto& group = track->resourceGroups->items[(size_t) groupPosition];
    auto region = group->regions->getRegion (regionPosition);

    if (region == nullptr)
        return {};

    // The clip is tied to this lane but not inserted; the caller decides whether to keep it.
    auto item = std::make_shared<PlayListItem> (this, region, selectionManager);
    item->readFromJson (clipObject);
    return item;
}

bool PlayListContainer::writeChannelPlayList (nlohmann::json& trackObject, AudioChannel* channel)
{
    const auto index = channel != nullptr ? channel->getIndex() : -1;

    for (const auto& item : items)
    {
        nlohmann::json element;

        if (item == nullptr || ! item->writeToJson (element))
            continue;

        // One channel's gain replaces the whole list. It is held within the stored range, so 100
        // is written as about 63.1 and NaN as 1.
        element.erase ("gain_vector");
        element["channel_clip_gain"] = clampGain (item->clipGain.getGain (index));
        trackObject["play_list_vector"].push_back (std::move (element));
    }

    return true;
}

void PlayListContainer::readChannelPlayList (nlohmann::json& trackObject, int targetChannel)
{
    auto list = storedClips (trackObject);

    for (auto& element : list)
    {
        // The clip now belongs to this track; set it first so neither read warns.
        element["track_id"] = track != nullptr ? track->getIndex() : -1;
        auto item = createItemFromJson (element);

        if (item == nullptr || ! item->readFromJson (element))
            continue;

        // A clip stored without a channel gain gets 1, which leaves the level unchanged.
        const auto gain = element.contains ("channel_clip_gain") ? readClamped (element["channel_clip_gain"], storedrange::minGain, storedrange::maxGain) : 1.0;

        // Channels of one clip merge here: reading for channel 0 adds the clip, and reading the
        // same clip for channel 1 finds it and sets only that channel's gain. A negative target
        // leaves the gains alone.
        if (auto existing = findEquivalentItem (item))
        {
            if (targetChannel >= 0)
                existing->clipGain.setGain (targetChannel, false, gain);

            continue;
        }

        if (targetChannel >= 0)
            item->clipGain.setGain (targetChannel, false, gain);

        // Appended in stored order; this method does not sort the lane.
        items.push_back (item);
    }
}

} // namespace torvex
