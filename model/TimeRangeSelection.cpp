/*
 * Turns the stored range into cuts and new regions on the tracks, and maps rows of the region
 * table to regions. The range is kept in clocks and converted at the current tempo when seconds go
 * in or out. splitClips cuts at most one clip per track and builds its own undo step, while
 * createRegions leaves that sequence to performEdit. Row numbers are positions in getAllRegions,
 * so they hold only until tracks or regions change.
 */
#include "model/TimeRangeSelection.h"

#include "engine/TempoProvider.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/UndoableContainerAction.h"

#include <algorithm>

namespace torvex
{

namespace
{
    /** Clocks per second at the current project tempo. */
    double clocksPerSecond (const AudioTrackContainer& container)
    {
        // At 120 bpm this is 120 x 0.4 = 48 clocks per second.
        return container.tempoProvider->getTempo() * clocksPerSecondPerBpm;
    }

    /** Cuts the first clip of the track's lane under [cs, ce] (a single point
        when they are equal) into head, middle and tail pieces; true when the
        clip was replaced by at least one piece. */
    bool splitFirstClipOf (const std::shared_ptr<AudioTrack>& track, TimeUnit unit, double cs, double ce)
    {
        auto& lane = *track->playList;
        auto* found = lane.findItemOverlapping (unit, cs, ce);

        if (found == nullptr || found->getRegion() == nullptr)
            return false;

        const auto clip = found->getSharedPtr();
        const auto region = clip->getRegion();
        const auto group = region->getResourceGroup();

        if (group == nullptr || group->regions == nullptr)
            return false;

        auto& regions = *group->regions;

        const auto p = clip->getPosition (unit);
        // Plain names rather than a structured binding: the lambda below
        // captures them, which not every compiler the sanitizer builds use
        // accepts for bindings.
        const auto regionRange = clip->getRegionRange (unit);
        const auto rs = regionRange.first;
        const auto re = regionRange.second;
        const auto r = clip->getSpeedRatio();
        // Source length divided by speed is the length on the timeline: a clip at 10 that plays
        // source 4 to 24 at ratio 2 ends at 10 + 20 / 2 = 20. The max keeps the end from falling
        // before the start.
        const auto clipEnd = std::max (p, p + (re - rs) / r);
        const auto regionName = juce::String::fromUTF8 (region->getName().c_str());

        // Adds a region for the timeline part a to b and places a clip of it at a. Fades are
        // copied by the callers below, since a piece takes one only where it keeps that edge of
        // the clip.
        const auto makePiece = [&] (double a, double b) -> std::shared_ptr<PlayListItem>
        {
            auto source = clip->timelineToSourceRange (unit, a, b);
            // A piece never plays audio outside the region it was cut from.
            source.first = std::clamp (source.first, rs, std::max (rs, re));
            // With a region of 4 to 24, a source range of 22 to 26 becomes 22 to 24. The max calls
            // keep the upper bound from dropping below the lower one, which std::clamp requires.
            source.second = std::clamp (source.second, source.first, std::max (source.first, re));

            const auto name = regions.getUniqueRegionName (regionName);
            const auto pieceRegion = regions.addRegion (name, track, group, source.first, source.second, unit);
            auto piece = lane.addRegionAt (pieceRegion, unit, a);

            if (piece != nullptr)
            {
                piece->clipGain.copyGainVectorFrom (clip->clipGain);
                piece->copyStretchSettingsFrom (*clip);
            }

            return piece;
        };

        bool madePiece = false;

        // For a clip from 10 to 20 and a cut from 12 to 15, the head is 10 to 12, the middle 12 to
        // 15 and the tail 15 to 20. A cut at the single point 15 has no middle and leaves 10 to 15
        // and 15 to 20.
        if (cs - p > 0)
        {
            auto head = makePiece (p, cs);
            madePiece = true;

            if (head != nullptr)
                head->clipGain.copyFadeInFrom (clip->clipGain);
        }

        if (ce - cs > 0)
        {
            // A cut range reaching past the clip only takes the clip's own part,
            // so the piece stays where its audio played.
            auto middle = makePiece (std::max (cs, p), std::min (ce, clipEnd));
            madePiece = true;

            if (middle != nullptr)
            {
                // The middle takes a fade only where the cut reaches the clip's edge: a cut from 8
                // to 15 on that clip makes no head, so the middle gets the fade-in.
                if (p >= cs)
                    middle->clipGain.copyFadeInFrom (clip->clipGain);

                if (ce >= clipEnd)
                    middle->clipGain.copyFadeOutFrom (clip->clipGain);
            }
        }

        if (clipEnd - ce > 0)
        {
            auto tail = makePiece (ce, clipEnd);
            madePiece = true;

            if (tail != nullptr)
                tail->clipGain.copyFadeOutFrom (clip->clipGain);
        }

        if (! madePiece)
            return false;

        // Removed last, because the pieces copy gain, fades and stretch settings from it.
        lane.removeItem (clip.get(), false);
        lane.sortByPosition();
        return true;
    }
}

TimeRangeSelection::TimeRangeSelection (AudioTrackContainer* owner)
    : container (owner)
{
}

bool TimeRangeSelection::hasRange() const
{
    return end != start;
}

void TimeRangeSelection::setRange (TimeUnit unit, double newStart, double newEnd)
{
    // Clocks are stored as given, even with the end before the start, while seconds raise the end
    // to the start. At 120 bpm, 2 to 3 seconds become 96 to 144 clocks. Any other unit leaves the
    // range unchanged.
    if (unit == timeunit::clocks)
    {
        start = newStart;
        end = newEnd;
    }
    else if (unit == timeunit::seconds)
    {
        const auto k = clocksPerSecond (*container);
        start = newStart * k;
        end = std::max (start, newEnd * k);
    }
}

// Seconds depend on the tempo at the time of the call: 96 to 144 clocks read as 2 to 3 seconds at
// 120 bpm and as 4 to 6 at 60.
TimeRange TimeRangeSelection::getRange (TimeUnit unit) const
{
    if (unit == timeunit::clocks)
        return { start, end };

    if (unit == timeunit::seconds)
    {
        const auto k = clocksPerSecond (*container);
        const auto s = start / k;
        return { s, std::max (s, end / k) };
    }

    return { 0.0, 0.0 };
}

bool TimeRangeSelection::hasClipInRange() const
{
    if (! hasRange())
        return false;

    for (const auto& track : container->tracks)
        if (track != nullptr && track->playList->findItemContaining (timeunit::clocks, start, end) != nullptr)
            return true;

    return false;
}

bool TimeRangeSelection::isInsideClip (TimeUnit unit, double x) const
{
    for (const auto& track : container->tracks)
    {
        if (track == nullptr)
            continue;

        if (auto* item = track->playList->getItemAt (unit, x); item != nullptr && item->getPosition (unit) < x)
            return true;
    }

    return false;
}

std::vector<std::shared_ptr<AudioRegion>> TimeRangeSelection::getAllRegions() const
{
    std::vector<std::shared_ptr<AudioRegion>> result;

    for (const auto& track : container->tracks)
    {
        if (track == nullptr)
            continue;

        const auto regions = track->getAudioRegions();
        result.insert (result.end(), regions.begin(), regions.end());
    }

    return result;
}

std::shared_ptr<AudioRegion> TimeRangeSelection::getRegionRow (int row) const
{
    const auto regions = getAllRegions();

    if (row < 0 || (size_t) row >= regions.size())
        return {};

    return regions[(size_t) row];
}

void TimeRangeSelection::selectRegionRows (const juce::SparseSet<int>& rows)
{
    container->selectionManager->deselectAll();

    const auto regions = getAllRegions();
    const auto tracks = container->tracks;

    for (int i = 0; i < rows.getNumRanges(); ++i)
    {
        const auto range = rows.getRange (i);

        // JUCE ranges exclude their end, so rows 1 and 2 arrive as 1 to 3. Rows past the last
        // region are ignored.
        for (auto row = std::max (0, range.getStart()); row < range.getEnd() && (size_t) row < regions.size(); ++row)
        {
            const auto& region = regions[(size_t) row];

            // A null region still occupies its row number, so it is skipped here and the rows
            // after it keep theirs.
            if (region == nullptr)
                continue;

            region->setSelected (true);

            for (const auto& track : tracks)
                if (track != nullptr)
                    track->playList->selectItemsOfRegion (region);
        }
    }
}

std::vector<std::shared_ptr<AudioRegion>> TimeRangeSelection::getSelectedRegions() const
{
    std::vector<std::shared_ptr<AudioRegion>> result;

    for (const auto& region : getAllRegions())
        if (region != nullptr && region->isSelected())
            result.push_back (region);

    return result;
}

juce::SparseSet<int> TimeRangeSelection::getSelectedRegionRows() const
{
    juce::SparseSet<int> rows;
    const auto regions = getAllRegions();

    for (int row = 0; row < (int) regions.size(); ++row)
        if (regions[(size_t) row] != nullptr && regions[(size_t) row]->isSelected())
            rows.addRange ({ row, row + 1 });

    return rows;
}

void TimeRangeSelection::deselectAll()
{
    container->selectionManager->deselectAll();
}

void TimeRangeSelection::splitClips (TimeUnit unit, double position)
{
    auto action = std::make_unique<UndoableContainerAction> (container, false);
    action->recordBefore();

    double cs = position, ce = position;

    // A stored range that is not empty replaces the position, converted to the caller's unit so
    // that the lane is searched and cut in one unit.
    if (unit == timeunit::seconds)
    {
        const auto k = clocksPerSecond (*container);
        cs = start / k;
        ce = std::max (cs, end / k);
    }
    else if (unit == timeunit::clocks)
    {
        // A stored range whose end lies before its start counts as empty, as it does in seconds.
        cs = start;
        ce = std::max (start, end);
    }

    if (cs == ce)
        cs = ce = position;

    bool split = false;
    const auto tracks = container->tracks;

    for (const auto& track : tracks)
        if (track != nullptr && splitFirstClipOf (track, unit, cs, ce))
            split = true;

    // With nothing cut, the unique_ptr frees the action and no undo step appears.
    if (! split)
        return;

    action->recordAfter();
    // The undo manager takes ownership and runs perform at once, which reads the after snapshot
    // back into the container. The new transaction keeps the next edit out of this step.
    container->undoManager->perform (action.release(), "Split Region(s)");
    container->undoManager->beginNewTransaction();
}

void TimeRangeSelection::createRegions (const juce::String& name)
{
    // The step is recorded even when no track has a matching clip, as performEdit drops unchanged
    // edits only on request.
    UndoableContainerAction::performEdit (*container, "Create Region(s)", false, [this, &name]
    {
        const auto cs = start;
        const auto ce = end;
        const auto tracks = container->tracks;

        for (const auto& track : tracks)
        {
            if (track == nullptr)
                continue;

            auto* clip = track->playList->findItemContaining (timeunit::clocks, cs, ce);

            if (clip == nullptr || clip->getRegion() == nullptr)
                continue;

            const auto group = clip->getRegion()->getResourceGroup();

            if (group == nullptr || group->regions == nullptr)
                continue;

            const auto [s, e] = clip->timelineToSourceRange (timeunit::clocks, cs, ce);
            group->regions->addRegion (name, track, group, s, e, timeunit::clocks);
        }
    });
}

} // namespace torvex
