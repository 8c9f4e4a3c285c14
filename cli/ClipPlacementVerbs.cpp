#include "cli/EditingRun.h"
#include "cli/VerbHandlers.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"

#include <algorithm>
#include <optional>

namespace torvex::cli
{

namespace
{
    /** A timeline position in the unit as clocks, at the project tempo. */
    bool readPosition (EditingRun& run, const juce::String& text, const juce::String& unit, double& clocks)
    {
        std::string error;

        if (! positionToClocks (text, unit, run.tempo(), clocks, error))
            return run.fail (exitcode::usage, "usage", error);

        return true;
    }

    // move-clip -------------------------------------------------------------------

    bool checkMoveOptions (EditingRun& run, const juce::String& to, const juce::String& toTrack)
    {
        if (to.isEmpty() && toTrack.isEmpty())
            return run.fail (exitcode::usage, "usage", "move-clip requires --to <position>, --to-track <id|new>, or both");

        if (toTrack.isNotEmpty() && toTrack != "new" && ! toTrack.containsOnly ("0123456789"))
            return run.fail (exitcode::usage, "usage", "--to-track must be a track id or \"new\"");

        return true;
    }

    /** The --to position in clocks; none when the option was not given. */
    bool readTargetPosition (EditingRun& run, const juce::String& to, const juce::String& unit,
                             std::optional<double>& position)
    {
        if (to.isEmpty())
            return true;

        double clocks = 0.0;

        if (! readPosition (run, to, unit, clocks))
            return false;

        position = clocks;
        return true;
    }

    /** The track the clip goes to: its own without --to-track, a track
        appended to the project for "new", else the track with that id. */
    bool chooseTargetTrack (EditingRun& run, const juce::String& toTrack, const std::shared_ptr<AudioTrack>& source,
                            std::shared_ptr<AudioTrack>& target)
    {
        auto& container = run.container();

        if (toTrack.isEmpty())
        {
            target = source;
            return true;
        }

        if (toTrack == "new")
        {
            // The colour is asked for after the track is in the list, so that
            // it differs from every track's, the appended one's included.
            target = container.addTrack ({});
            target->viewState.colour = container.getNextTrackColour();
            return true;
        }

        // Only digits reach here; a number beyond an int names no track either.
        int id = -1;
        std::string ignored;

        if (parseInteger ("--to-track", toTrack, id, ignored))
            target = container.getTrack (id);

        if (target == nullptr)
            return run.fail (exitcode::failed, "track_not_found", ("no track with id " + toTrack).toStdString());

        return true;
    }

    /** Same number of files and, position by position, the same location and
        the same channel mapping. */
    bool playSameResources (const ResourceGroup& a, const ResourceGroup& b)
    {
        const auto first = a.getAudioResources();
        const auto second = b.getAudioResources();

        return std::equal (first.begin(), first.end(), second.begin(), second.end(),
                           [] (const auto& x, const auto& y)
                           {
                               if (x == nullptr || y == nullptr)
                                   return x == y;

                               const auto& mx = x->getChannelMapping();
                               const auto& my = y->getChannelMapping();

                               return x->getLocation() == y->getLocation()
                                   && mx.getSourceChannel() == my.getSourceChannel()
                                   && mx.getDestinationChannel() == my.getDestinationChannel();
                           });
    }

    /** The target track's first group playing the same files the same way,
        else the group the track's own copy rule gives. */
    std::shared_ptr<ResourceGroup> groupForMove (AudioTrack& target, const std::shared_ptr<ResourceGroup>& source)
    {
        for (const auto& group : target.resourceGroups->items)
            if (group != nullptr && playSameResources (*group, *source))
                return group;

        return target.addResourceGroupCopy (source);
    }

    /** The clip's region as a region of the target track; empty when the
        clip has no region or no group to copy from. */
    std::shared_ptr<AudioRegion> regionOnTarget (const std::shared_ptr<AudioTrack>& target, const PlayListItem& clip)
    {
        const auto& region = clip.getRegion();

        if (region == nullptr || region->getResourceGroup() == nullptr)
            return {};

        const auto group = groupForMove (*target, region->getResourceGroup());

        if (group == nullptr || group->getRegions() == nullptr)
            return {};

        return group->getRegions()->copyRegion (target, group, region);
    }

    /** A track made for the move mixes its channels as the source does. */
    void copyPans (const AudioTrack& source, AudioTrack& target)
    {
        const auto count = std::min (source.getNumChannels(), target.getNumChannels());

        for (int i = 0; i < count; ++i)
            target.setChannelPan (i, source.getChannelPan (i));
    }

    /** Re-creates the clip on the target track with its gains, fades and
        stretch settings, then takes it off its own lane. Its region and
        resource group stay on the source track. */
    bool moveToOtherTrack (EditingRun& run, const ClipRef& clip, const std::shared_ptr<AudioTrack>& target,
                           bool targetIsNew, double position)
    {
        const auto region = regionOnTarget (target, *clip.clip);

        if (targetIsNew)
            copyPans (*clip.track, *target);

        const auto placed = region != nullptr ? target->getPlayList()->addRegionAt (region, timeunit::clocks, position)
                                              : nullptr;

        if (placed == nullptr)
            return run.fail (exitcode::failed, "move_failed", "could not place the clip on the target track");

        placed->clipGain.copyGainsFrom (clip.clip->clipGain);
        placed->copyStretchSettingsFrom (*clip.clip);
        target->getPlayList()->sortByPosition();
        clip.track->getPlayList()->removeItem (clip.clip, false);
        return true;
    }

    // place-clip ------------------------------------------------------------------

    bool checkPlaceOptions (EditingRun& run, const juce::String& name, const juce::String& at,
                            const juce::String& trackText, int& trackId)
    {
        if (name.isEmpty() || at.isEmpty())
            return run.fail (exitcode::usage, "usage", "place-clip requires --region and --at");

        std::string error;

        // "abc" is refused, never read as track 0.
        if (trackText.isNotEmpty() && ! parseInteger ("--track", trackText, trackId, error))
            return run.fail (exitcode::usage, "usage", error);

        return true;
    }

    /** The one region with the name, on the track or (negative id) anywhere. */
    bool findOneRegion (EditingRun& run, const juce::String& name, int trackId, RegionRef& found)
    {
        const auto regions = findRegionsByName (run.container(), name, trackId);

        if (regions.empty())
            return run.fail (exitcode::failed, "region_not_found", ("no region named \"" + name + "\"").toStdString());

        if (regions.size() > 1)
            return run.fail (exitcode::failed, "ambiguous_region",
                             ("multiple regions named \"" + name + "\"; pass --track to disambiguate").toStdString());

        found = regions.front();
        return true;
    }

    /** A clip of the region on its own track's lane. */
    bool placeRegion (EditingRun& run, const RegionRef& found, double position)
    {
        auto& lane = *found.track->getPlayList();

        if (lane.addRegionAt (found.region, timeunit::clocks, position) == nullptr)
            return run.fail (exitcode::failed, "place_failed", "could not place the region");

        lane.sortByPosition();
        return true;
    }

    // remove-clip -----------------------------------------------------------------

    /** Whether the address is a position: "--at" with a value. */
    bool addressesByPosition (juce::ArgumentList args)
    {
        return takeOption (args, "--at", {}).isNotEmpty();
    }

    /** A position matches at most one clip per track; choosing among the
        tracks is the caller's business. */
    bool checkOneAtPosition (EditingRun& run, bool byPosition, const std::vector<ClipRef>& clips)
    {
        if (byPosition && clips.size() > 1)
            return run.fail (exitcode::failed, "ambiguous_clip", "clips on several tracks span that position; pass --track");

        return true;
    }

    /** Deleting the region would take clips that the address did not match. */
    bool checkRegionUnused (EditingRun& run, const std::vector<ClipRef>& clips)
    {
        const auto name = regionNameOf (*clips.front().clip);

        if (findClipsByRegionName (run.container().tracks, name, -1).size() > clips.size())
            return run.fail (exitcode::failed, "region_in_use", "--delete-region refused: other clips still use this region");

        return true;
    }

    nlohmann::json describeClips (const EditingRun& run, const std::vector<ClipRef>& clips)
    {
        auto entries = nlohmann::json::array();

        for (const auto& ref : clips)
            entries.push_back ({ { "track", ref.track->getIndex() },
                                 { "region", regionNameOf (*ref.clip) },
                                 { "positionSeconds", run.toSeconds (ref.clip->getPosition (timeunit::clocks)) } });

        return entries;
    }

    /** Whether the lane still holds the clip; compares addresses only, as a
        clip that has left the lane may be gone. */
    bool laneHolds (const PlayListContainer& lane, const PlayListItem* clip)
    {
        const auto& items = lane.getItems();
        return std::any_of (items.begin(), items.end(), [clip] (const auto& item) { return item.get() == clip; });
    }

    /** Removes the clips in match order. Deleting a region also removes every
        clip of it on that track, so a later match may already be gone: it is
        recognised by its address and never touched. */
    void removeClips (const std::vector<ClipRef>& clips, bool deleteRegion)
    {
        for (const auto& ref : clips)
        {
            auto& lane = *ref.track->getPlayList();

            if (laneHolds (lane, ref.clip))
                lane.removeItem (ref.clip, deleteRegion);
        }
    }
}

int runMoveClip (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    EditingRun run (context, "move-clip");

    const auto to = takeOption (args, "--to", {});
    const auto toTrack = takeOption (args, "--to-track", {});
    const auto unit = takeUnit (args);

    if (! checkMoveOptions (run, to, toTrack) || ! run.refuseUnknownOptions (args, true) || ! run.open (args))
        return run.exitCode();

    std::optional<double> targetPosition;
    ClipRef clip;

    if (! readTargetPosition (run, to, unit, targetPosition) || ! run.findOneClip (args, unit, clip))
        return run.exitCode();

    const auto source = clip.track;
    const auto fromTrack = source->getIndex();
    const auto from = clip.clip->getPosition (timeunit::clocks);
    const auto position = targetPosition.value_or (from);
    const auto regionName = regionNameOf (*clip.clip);
    const auto trackCreated = toTrack == "new";
    std::shared_ptr<AudioTrack> target;

    if (! chooseTargetTrack (run, toTrack, source, target))
        return run.exitCode();

    if (target == source)
    {
        clip.clip->setPosition (timeunit::clocks, position);
        source->getPlayList()->sortByPosition();
    }
    else if (! moveToOtherTrack (run, clip, target, trackCreated, position))
    {
        return run.exitCode();
    }

    const auto trackId = target->getIndex();

    return run.finish ("moved clip to track " + juce::String (trackId) + " at " + logNumber (position) + " clocks",
                       { { "region", regionName },
                         { "track", trackId },
                         { "fromTrack", fromTrack },
                         { "trackCreated", trackCreated },
                         { "fromSeconds", run.toSeconds (from) },
                         { "toSeconds", run.toSeconds (position) } });
}

int runPlaceClip (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    EditingRun run (context, "place-clip");

    const auto name = takeOption (args, "--region", {});
    const auto at = takeOption (args, "--at", {});
    const auto unit = takeUnit (args);
    const auto trackText = takeOption (args, "--track", "-1");
    int trackId = -1;

    if (! checkPlaceOptions (run, name, at, trackText, trackId) || ! run.refuseUnknownOptions (args) || ! run.open (args))
        return run.exitCode();

    double position = 0.0;
    RegionRef found;

    if (! readPosition (run, at, unit, position) || ! findOneRegion (run, name, trackId, found)
        || ! placeRegion (run, found, position))
        return run.exitCode();

    const auto range = found.region->getRegionData (timeunit::seconds);

    return run.finish ("placed \"" + name + "\" at " + logNumber (position) + " clocks",
                       { { "region", name.toStdString() },
                         { "track", found.track->getIndex() },
                         { "positionSeconds", run.toSeconds (position) },
                         { "durationSeconds", range.second - range.first } });
}

int runRemoveClip (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    EditingRun run (context, "remove-clip");

    const auto deleteRegion = args.removeOptionIfFound ("--delete-region");
    const auto byPosition = addressesByPosition (args);
    const auto unit = takeUnit (args);

    if (! run.refuseUnknownOptions (args, true) || ! run.open (args))
        return run.exitCode();

    std::vector<ClipRef> clips;

    if (! run.findClips (args, unit, clips) || ! checkOneAtPosition (run, byPosition, clips)
        || (deleteRegion && ! checkRegionUnused (run, clips)))
        return run.exitCode();

    // Described before anything goes: removing one clip may free another.
    auto removed = describeClips (run, clips);
    const auto count = (int) removed.size();
    removeClips (clips, deleteRegion);

    return run.finish ("removed " + juce::String (count) + " clip(s)",
                       { { "removedClips", std::move (removed) }, { "regionDeleted", deleteRegion } });
}

} // namespace torvex::cli
