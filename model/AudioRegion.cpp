/*
 * Keeps the named time ranges that clips play, and the ordered list of them that belongs to one
 * resource group. A range is stored in seconds and converted to clocks through the tempo provider
 * at each call, so a tempo change moves the clock values and leaves the stored seconds alone. A
 * region's id is its position in the list: creation appends, while removal first takes the
 * region's clips out of the track's playlist and then renumbers the rest. Reading JSON finds
 * tracks and groups by index, so both have to be in place before their regions are read.
 */
#include "model/AudioRegion.h"

#include "engine/TempoProvider.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/JsonRead.h"
#include "model/PlayListContainer.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"

#include <algorithm>
#include <iostream>
#include <limits>

namespace torvex
{

namespace
{
    // Called while the Selectable base is being built, before the owner is moved into its member.
    // A missing track, or one outside a container, gives a null manager.
    std::shared_ptr<SelectionManager> selectionManagerOf (const std::shared_ptr<AudioTrack>& track)
    {
        if (track == nullptr || track->container == nullptr)
            return {};

        return track->container->selectionManager;
    }

    // The times are compared exactly, so a range that went through clocks and back may differ in
    // its last bits and no longer match. Ids, gains and the recording flag play no part.
    bool sameRangeAndName (const AudioRegionRecord& a, const AudioRegionRecord& b)
    {
        return a.start == b.start && a.end == b.end && a.name == b.name;
    }

    std::string stripTrailingNumber (std::string text)
    {
        // Hyphens count as part of the number: "Kick-07" becomes "Kick". A text made of digits and
        // hyphens alone, such as "12-3", becomes empty.
        const auto last = text.find_last_not_of ("0123456789-");
        text.erase (last == std::string::npos ? 0 : last + 1);
        return text;
    }

    // The number formed by the digits at the end of the text; 0 without any.
    // Saturates so that adding one can never overflow.
    long trailingNumber (const std::string& text)
    {
        constexpr long limit = std::numeric_limits<long>::max() - 1;
        auto first = text.size();

        // Only digits are taken, so the hyphen in "Kick-07" ends the scan and the result is 7,
        // never a negative number.
        while (first > 0 && text[first - 1] >= '0' && text[first - 1] <= '9')
            --first;

        long value = 0;

        for (auto i = first; i < text.size(); ++i)
        {
            const long digit = text[i] - '0';

            // Tested before the multiplication, because signed overflow is undefined and could not
            // be detected afterwards.
            if (value > (limit - digit) / 10)
                return limit;

            value = value * 10 + digit;
        }

        return value;
    }
}

std::string formatTwoDigits (long value)
{
    auto text = std::to_string (value);

    // A minus sign counts as a character, so -5 already has two and stays as it is.
    if (text.size() < 2)
        text.insert (0, 2 - text.size(), '0');

    return text;
}

//==============================================================================
AudioRegion::AudioRegion (std::shared_ptr<AudioTrack> owner, std::shared_ptr<ResourceGroup> resourceGroup,
                          std::shared_ptr<TempoProvider> tempo)
    : Selectable (selectionManagerOf (owner)),
      track (std::move (owner)),
      group (std::move (resourceGroup)),
      tempoProvider (std::move (tempo))
{
}

AudioRegion::~AudioRegion() = default;

double AudioRegion::clocksPerSecond() const
{
    // Without a provider a tempo of 120 is assumed. The clock setters divide by the result, so
    // they rely on a tempo other than zero.
    const auto bpm = tempoProvider != nullptr ? tempoProvider->getTempo() : 120.0;
    return bpm * clocksPerSecondPerBpm;
}

TimeRange AudioRegion::getRegionData (TimeUnit unit) const
{
    // Seconds come back exactly as stored. A unit that is neither seconds nor clocks gives an
    // empty range at 0.
    if (unit == timeunit::seconds)
        return { record.start, record.end };

    if (unit == timeunit::clocks)
    {
        const auto k = clocksPerSecond();
        const auto start = record.start * k;
        return { start, std::max (record.end * k, start) };
    }

    return { 0.0, 0.0 };
}

void AudioRegion::setRegionData (TimeUnit unit, double start, double end)
{
    // Written as a negated comparison so that NaN on either side is refused too; start > end would
    // let it through. Equal values are accepted and make an empty region.
    if (! (start <= end))
    {
        std::cout << "AudioRegion::setRegionData invalid range\n" << std::endl;
        return;
    }

    if (unit == timeunit::seconds)
    {
        record.start = start;
        record.end = end;
    }
    else if (unit == timeunit::clocks)
    {
        const auto k = clocksPerSecond();
        record.start = start / k;
        record.end = std::max (end / k, start / k);
    }
}

void AudioRegion::setRegionStart (TimeUnit unit, double start)
{
    if (unit == timeunit::seconds)
    {
        // A start behind the end is ignored, not clamped, and the old range stays.
        if (start <= record.end)
            record.start = start;
    }
    else if (unit == timeunit::clocks)
    {
        const auto k = clocksPerSecond();
        const auto startC = record.start * k;
        // Both ends are taken to clocks and written back, so a stored end that lay before the
        // start is lifted to it. With k at 2 and a region of 1 to 4 seconds, a start of 4 clocks
        // is within the end at 8 and gives 2 to 4 seconds.
        const auto endC = std::max (record.end * k, startC);

        if (start <= endC)
        {
            record.start = start / k;
            record.end = endC / k;
        }
    }
}

void AudioRegion::setRegionEnd (TimeUnit unit, double end)
{
    if (unit == timeunit::seconds)
    {
        // The mirror of setRegionStart: an end before the start is ignored, and an end equal to it
        // leaves an empty region.
        if (end >= record.start)
            record.end = end;
    }
    else if (unit == timeunit::clocks)
    {
        const auto k = clocksPerSecond();
        const auto startC = record.start * k;

        if (end >= startC)
        {
            record.start = startC / k;
            record.end = std::max (end / k, startC / k);
        }
    }
}

void AudioRegion::setRegionLength (TimeUnit unit, double length)
{
    if (unit == timeunit::seconds)
    {
        const auto end = record.start + length;
        // A negative length gives an empty region: start 2 and length -1 end at 2. NaN compares
        // false and ends up there as well.
        record.end = end > record.start ? end : record.start;
    }
    else if (unit == timeunit::clocks)
    {
        const auto k = clocksPerSecond();
        const auto startC = record.start * k;
        const auto sum = startC + length;
        const auto endC = sum > startC ? sum : startC;
        record.start = startC / k;
        record.end = std::max (endC / k, startC / k);
    }
}

// Works on the caller's range and leaves the region's record alone; the result takes effect when
// it is passed to one of the setters.
bool AudioRegion::fitRangeToResources (TimeRange& range, TimeUnit unit) const
{
    bool changed = false;

    // A range that starts before the audio is moved right at its full length: -1 to 3 becomes 0 to
    // 4. This runs before the check against the audio's end, because the move can push the end
    // past it.
    if (range.first < 0.0)
    {
        range.second = std::max (range.second - range.first, 0.0);
        range.first = 0.0;
        changed = true;
    }

    // Without a group there is no audio, so a range that ends above 0 shrinks to 0 to 0.
    const auto length = group != nullptr ? group->getMaxLength (unit) : 0.0;

    if (range.second > length)
    {
        // Moved back to end at the audio's end; a range longer than the
        // audio is cut at 0 rather than made to start before it.
        range.first = std::max (length - (range.second - range.first), 0.0);
        // With 10 seconds of audio, 8 to 12 becomes 6 to 10, and 0 to 15 becomes 0 to 10. The
        // maximum keeps the end from falling before the start when an inverted range was passed
        // in.
        range.second = std::max (length, range.first);
        changed = true;
    }

    return changed;
}

std::vector<std::shared_ptr<AudioResource>> AudioRegion::getAudioResources() const
{
    if (track == nullptr || track->resourceContainer == nullptr)
        return {};

    // The region keeps no list of its own. Each call asks the project's container for the
    // resources of its group, so the answer follows later additions and removals.
    return track->resourceContainer->getResourcesOfGroup (group.get());
}

// Takes the clips that play this region out of its track's playlist. The region stays in its
// group; AudioRegionContainer::removeRegion does both.
bool AudioRegion::removeClips()
{
    if (track == nullptr || track->playList == nullptr)
        return false;

    return track->playList->removeItemsOfRegion (this);
}

double AudioRegion::getSampleRate() const
{
    double rate = 0.0;

    // The group's files may differ in rate, so the highest one counts. 0 means that no resource
    // was found.
    for (const auto& resource : getAudioResources())
        if (resource != nullptr)
            rate = std::max (rate, resource->getSampleRate());

    return rate;
}

int AudioRegion::getBitsPerSample() const
{
    int bits = 0;

    for (const auto& resource : getAudioResources())
        if (resource != nullptr)
            bits = std::max (bits, resource->getBitsPerSample());

    return bits;
}

bool AudioRegion::isRecording() const
{
    const auto resources = getAudioResources();
    // A resource without a reader counts as still being recorded. The record's own flag is not
    // consulted here; writeToJson sets it from this answer.
    return std::any_of (resources.begin(), resources.end(),
                        [] (const auto& resource) { return resource != nullptr && resource->getReader() == nullptr; });
}

void AudioRegion::notifyContainer (const juce::String& message)
{
    if (track != nullptr && track->container != nullptr)
        track->container->sendActionMessage (message);
}

bool AudioRegion::writeToStream (juce::OutputStream& stream)
{
    return Streamable::writeToStream (stream);
}

bool AudioRegion::readFromStream (juce::InputStream& stream, bool)
{
    // The caller's rebuild choice is ignored and a full rebuild is asked for in every case.
    return Streamable::readFromStream (stream, true);
}

//==============================================================================
AudioRegionContainer::AudioRegionContainer (AudioTrack* owner)
    : track (owner)
{
    // Without a track the container still works as a plain list, with no providers to hand to its
    // regions.
    if (track == nullptr)
        return;

    // These are copied once, at construction. A track that moved to another container later would
    // leave this list with the old pointers.
    resourceContainer = track->resourceContainer;
    trackContainer = track->container;

    if (trackContainer != nullptr)
    {
        tempoProvider = trackContainer->tempoProvider;
        undoManager = trackContainer->undoManager;
    }
}

AudioRegionContainer::~AudioRegionContainer() = default;

std::shared_ptr<AudioRegion> AudioRegionContainer::getRegion (int index) const
{
    if (index < 0 || index >= getNumRegions())
        return {};

    return regions[(size_t) index];
}

int AudioRegionContainer::indexOfRegion (const std::shared_ptr<AudioRegion>& region) const
{
    const auto it = std::find (regions.begin(), regions.end(), region);
    return it != regions.end() ? (int) std::distance (regions.begin(), it) : -1;
}

void AudioRegionContainer::renumber()
{
    // Removing region 1 of four turns ids 2 and 3 into 1 and 2.
    for (size_t i = 0; i < regions.size(); ++i)
        regions[i]->record.id = (int) i;
}

std::shared_ptr<AudioRegion> AudioRegionContainer::createRegion (std::shared_ptr<AudioTrack> owner,
                                                                 std::shared_ptr<ResourceGroup> group)
{
    auto region = std::make_shared<AudioRegion> (std::move (owner), std::move (group), tempoProvider);
    // Taken before the append, so the id equals the index the region is about to get. The track
    // and group ids stay at -1 until writeToJson fills them in.
    region->record.id = getNumRegions();
    regions.push_back (region);
    return region;
}

std::shared_ptr<AudioRegion> AudioRegionContainer::addRegion (const juce::String& name, std::shared_ptr<AudioTrack> owner,
                                                              std::shared_ptr<ResourceGroup> group, double start, double end,
                                                              TimeUnit unit)
{
    // Has to come before the owner is moved from. The region joins this list whatever group it
    // ends up with.
    if (group == nullptr && owner != nullptr)
        group = owner->getFirstResourceGroup();

    auto region = createRegion (std::move (owner), std::move (group));
    // An inverted range is refused by the setter, and the region is still added, with the range 0
    // to 0.
    region->setRegionData (unit, start, end);
    region->record.name = name.toStdString();
    return region;
}

bool AudioRegionContainer::removeRegion (AudioRegion* region)
{
    const auto found = std::find_if (regions.begin(), regions.end(),
                                     [region] (const auto& r) { return r.get() == region; });

    if (region == nullptr || found == regions.end())
        return false;

    // The list and the clips may hold the last references, so this copy keeps the region alive
    // until the function ends.
    const auto keepAlive = *found;
    keepAlive->removeClips();

    // Searched again because removeClips runs code outside this class, and the earlier iterator
    // would be invalid if the list had changed meanwhile.
    const auto it = std::find (regions.begin(), regions.end(), keepAlive);

    if (it != regions.end())
        regions.erase (it);

    renumber();
    return true;
}

bool AudioRegionContainer::removeRegion (const std::shared_ptr<AudioRegion>& region)
{
    return removeRegion (region.get());
}

void AudioRegionContainer::clear()
{
    // Iterates over a copy, so the loop stays valid even if removing clips leads back to this
    // list.
    const auto copy = regions;

    for (const auto& region : copy)
        if (region != nullptr)
            region->removeClips();

    regions.clear();
}

void AudioRegionContainer::deleteUnusedRegions()
{
    // Collected first and removed afterwards, since removeRegion erases from the list this loop
    // walks.
    std::vector<std::shared_ptr<AudioRegion>> unused;

    for (const auto& region : regions)
    {
        // The conditional makes a temporary shared pointer, and the reference keeps it alive for
        // the rest of the pass. A region without a playlist counts as unused.
        const auto& lane = region->track != nullptr ? region->track->playList : nullptr;

        if (lane == nullptr || ! lane->usesRegion (region.get()))
            unused.push_back (region);
    }

    for (const auto& region : unused)
    {
        std::cout << "delete: " << (region->track != nullptr ? region->track->getName() : std::string())
                  << " " << region->getName() << "\n";
        removeRegion (region);
    }
}

std::shared_ptr<AudioRegion> AudioRegionContainer::findRegionByRange (const AudioRegionRecord& wanted) const
{
    // The first match in list order wins when several regions are alike.
    for (const auto& region : regions)
        if (sameRangeAndName (region->record, wanted))
            return region;

    return {};
}

std::shared_ptr<AudioRegion> AudioRegionContainer::findEqualRegion (const std::shared_ptr<AudioRegion>& region) const
{
    if (region == nullptr)
        return {};

    return findRegionByRange (region->record);
}

std::shared_ptr<AudioRegion> AudioRegionContainer::copyRegion (std::shared_ptr<AudioTrack> targetTrack,
                                                               std::shared_ptr<ResourceGroup> targetGroup,
                                                               std::shared_ptr<AudioRegion> source)
{
    if (source == nullptr)
        return {};

    if (targetTrack != nullptr && source->track != nullptr)
    {
        const auto needed = source->track->getNumChannels();

        // The target track is widened first, so that each channel of the source track has a
        // counterpart. This happens even when an equal region is then found and reused.
        if (targetTrack->getNumChannels() < needed)
            targetTrack->ensureNumChannels (needed);
    }

    // Copying the same region twice gives the same object back instead of a second entry.
    if (auto existing = findEqualRegion (source))
        return existing;

    auto copy = createRegion (std::move (targetTrack), std::move (targetGroup));
    // The whole record is taken over, id included, so the copy carries the source's ids until
    // renumber or writeToJson sets them from its own place.
    copy->record = source->record;
    return copy;
}

juce::String AudioRegionContainer::getUniqueRegionName (const juce::String& name) const
{
    const auto base = stripTrailingNumber (name.toStdString());
    long count = 0;
    long maxNum = 0;

    for (const auto& region : regions)
    {
        const auto& regionName = region->getName();

        // The base may stand anywhere in the name, so "Big Kick-09" counts for "Kick" too. That
        // can skip numbers but not repeat one. An empty base is found in every name.
        if (regionName.find (base) == std::string::npos)
            continue;

        ++count;
        maxNum = std::max (maxNum, trailingNumber (regionName));
    }

    // With "Kick-01" and "Kick-04" the count is 2 and the highest number 4, so the next name is
    // "Kick-05". If no name matches, the result is 1.
    const auto n = regions.empty() ? 1L : std::max (count, maxNum + 1);
    const auto result = base + "-" + formatTwoDigits (n);
    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

std::vector<std::shared_ptr<AudioRegion>> AudioRegionContainer::getRegionsOfGroup (ResourceGroup* group) const
{
    std::vector<std::shared_ptr<AudioRegion>> result;

    for (const auto& region : regions)
        if (region->group.get() == group)
            result.push_back (region);

    return result;
}

void AudioRegionContainer::removeRegionsOfGroup (ResourceGroup* group)
{
    // The loop walks the returned vector and not the member, so removeRegion can erase from the
    // list meanwhile.
    for (const auto& region : getRegionsOfGroup (group))
        removeRegion (region);
}

std::vector<std::shared_ptr<AudioRegion>> AudioRegionContainer::getRegionsUsingResource (AudioResource* resource) const
{
    std::vector<std::shared_ptr<AudioRegion>> result;

    for (const auto& region : regions)
    {
        const auto resources = region->getAudioResources();

        // Resources are compared by address, so another resource made from the same file does not
        // count.
        if (std::any_of (resources.begin(), resources.end(), [resource] (const auto& r) { return r.get() == resource; }))
            result.push_back (region);
    }

    return result;
}

std::vector<std::shared_ptr<AudioRegion>> AudioRegionContainer::getSelectedRegions (bool wholeSelection) const
{
    std::vector<std::shared_ptr<AudioRegion>> result;

    // The whole selection comes in the order of the selection manager and may hold regions of
    // other groups and tracks. Otherwise the result is limited to this list, in list order.
    if (wholeSelection)
    {
        if (trackContainer == nullptr || trackContainer->selectionManager == nullptr)
            return result;

        for (const auto& object : trackContainer->selectionManager->selected)
            if (auto region = std::dynamic_pointer_cast<AudioRegion> (object))
                result.push_back (region);

        return result;
    }

    for (const auto& region : regions)
        if (region->isSelected())
            result.push_back (region);

    return result;
}

juce::SparseSet<int> AudioRegionContainer::getSelectedRegionRows() const
{
    juce::SparseSet<int> rows;

    for (int i = 0; i < getNumRegions(); ++i)
        if (regions[(size_t) i]->isSelected())
            rows.addRange ({ i, i + 1 });

    return rows;
}

void AudioRegionContainer::selectRows (const juce::SparseSet<int>& rows)
{
    const auto copy = regions;

    // Everything in this list is deselected first, so that exactly the given rows remain selected.
    for (const auto& region : copy)
        region->setSelected (false);

    // Rows outside the list are skipped.
    for (int r = 0; r < rows.getNumRanges(); ++r)
    {
        const auto range = rows.getRange (r);

        // With five regions, the range 2 to 9 selects rows 2, 3 and 4.
        for (int row = std::max (range.getStart(), 0); row < range.getEnd() && row < (int) copy.size(); ++row)
            copy[(size_t) row]->setSelected (true);
    }
}

//==============================================================================
void AudioRegion::toJson (nlohmann::json& out, const AudioRegionRecord& data)
{
    // The gain vector is not among the written keys, though both readers accept one.
    out = nlohmann::json {
        { "name", data.name },
        { "start", data.start },
        { "end", data.end },
        { "id", data.id },
        { "track_id", data.trackId },
        { "resource_group_id", data.resourceGroupId },
        { "recording", data.recording }
    };
}

bool AudioRegion::writeToJson (nlohmann::json& value)
{
    // Needs a region owned by a shared pointer, since the index is looked up by comparing shared
    // pointers.
    const auto self = std::static_pointer_cast<AudioRegion> (shared_from_this());

    record.id = group != nullptr && group->regions != nullptr ? group->regions->indexOfRegion (self) : -1;
    record.trackId = track != nullptr ? track->getIndex() : -1;
    // Stays -1 when the group is not in the track's list; readFromJson skips an entry with that
    // value.
    record.resourceGroupId = -1;

    if (track != nullptr)
    {
        const auto& groups = track->resourceGroups->items;
        const auto it = std::find (groups.begin(), groups.end(), group);

        if (it != groups.end())
            record.resourceGroupId = (int) std::distance (groups.begin(), it);
    }

    record.recording = isRecording();
    toJson (value, record);
    return true;
}

bool AudioRegionContainer::writeToJson (nlohmann::json& groupObject)
{
    for (const auto& region : regions)
    {
        nlohmann::json element;
        region->writeToJson (element);
        // The key appears with the first region. An empty list leaves it out, and readFromJson
        // treats a missing key as no regions.
        groupObject["regions"].push_back (std::move (element));
    }

    return true;
}

bool AudioRegionContainer::readFromJson (const nlohmann::json& groupObject, bool rebuild)
{
    const auto list = groupObject.is_object() && groupObject.contains ("regions") ? groupObject["regions"] : nlohmann::json();
    // With equal counts and no forced rebuild, the existing objects are updated in place, so clips
    // that point to them stay connected.
    const auto rebuildRegions = rebuild || list.size() != regions.size();

    if (rebuildRegions)
        clear();

    for (const auto& element : list)
    {
        AudioRegionRecord read;
        read.name = element.at ("name").get<std::string>();
        read.start = element.at ("start").get<double>();
        read.end = element.at ("end").get<double>();

        // An inverted range becomes an empty region at its end.
        if (read.start > read.end)
            read.start = read.end;

        readOptional (element, "id", read.id);
        readOptional (element, "track_id", read.trackId);
        readOptional (element, "sub_group_id", read.resourceGroupId);
        // Both keys fill the same field; this one is read last, so it wins when both are present.
        readOptional (element, "resource_group_id", read.resourceGroupId);
        if (element.contains ("gain_vector"))
            read.gainVector = readGains (element["gain_vector"]);
        readOptional (element, "recording", read.recording);

        const auto owner = trackContainer != nullptr ? trackContainer->getTrack (read.trackId) : nullptr;

        // An entry whose track or group cannot be found is left out, and reading goes on with the
        // next.
        if (owner == nullptr || read.resourceGroupId < 0
            || read.resourceGroupId >= (int) owner->resourceGroups->items.size())
            continue;

        std::shared_ptr<AudioRegion> region;

        if (rebuildRegions)
            region = createRegion (owner, owner->resourceGroups->items[(size_t) read.resourceGroupId]);
        else if (read.id >= 0 && read.id < (int) regions.size())
            region = regions[(size_t) read.id];
        else
            continue;

        const auto recording = read.recording;
        read.recording = region->record.recording;
        region->record = std::move (read);
        region->record.recording = recording;

        if (recording)
        {
            // A region saved during recording is set to end where its audio ends, so the group's
            // resources have to be read before its regions. A length shorter than the region's
            // start changes nothing.
            const auto length = region->group->getMaxLength (timeunit::seconds);
            region->setRegionEnd (timeunit::seconds, length);
            std::cout << "AudioRegionContainer::readFromJson region length corrected to " << length << std::endl;
        }
    }

    return true;
}

void AudioRegionContainer::readRegionsForCopy (nlohmann::json& groupObject, int)
{
    if (groupObject.is_null())
        groupObject = nlohmann::json::object();

    // Indexing a mutable object inserts a null entry when the key is missing, and looping over
    // null does nothing.
    for (const auto& element : groupObject["regions"])
    {
        AudioRegionRecord read;
        read.name = element.at ("name").get<std::string>();
        read.start = element.at ("start").get<double>();
        read.end = element.at ("end").get<double>();

        if (read.end < read.start)
            read.start = read.end;

        int ignoredTrackId = -1; // the copy always belongs to this container's track
        readOptional (element, "id", read.id);
        readOptional (element, "track_id", ignoredTrackId);
        readOptional (element, "sub_group_id", read.resourceGroupId);
        readOptional (element, "resource_group_id", read.resourceGroupId);
        if (element.contains ("gain_vector"))
            read.gainVector = readGains (element["gain_vector"]);
        readOptional (element, "recording", read.recording);

        // A region with the same name and range is kept as it is, so reading several channels of
        // one group does not repeat its regions.
        if (findRegionByRange (read) != nullptr)
            continue;

        if (track == nullptr || read.resourceGroupId < 0 || read.resourceGroupId >= (int) track->resourceGroups->items.size())
            continue;

        auto region = createRegion (track->getSharedPtr(), track->resourceGroups->items[(size_t) read.resourceGroupId]);
        // Restores the new region's own track id before the record is replaced, so no id from the
        // source track comes along.
        read.trackId = region->record.trackId;
        region->record = std::move (read);
    }
}

} // namespace torvex
