/*
 * Carries out the command line edits on regions: splitting clips at a position, creating named
 * regions from a range, retrimming or renaming one region, and deleting unused ones. A handler
 * with options takes them from a copy of the arguments and checks what it can before an EditingRun
 * opens the project, whose tempo is needed to turn times into clocks. The edit then goes through
 * the container's timeRange selection, the container itself or a region found by name. Split,
 * create and cleanup list the regions before and after the edit and report the difference through
 * run.finish.
 */
#include "cli/RegionVerbs.h"

#include "cli/EditingRun.h"
#include "cli/VerbHandlers.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeRangeSelection.h"

#include <algorithm>
#include <map>

namespace torvex::cli
{

namespace
{
    bool containsRegion (const std::vector<std::shared_ptr<AudioRegion>>& regions, const std::shared_ptr<AudioRegion>& region)
    {
        // Comparing shared pointers compares addresses, so another region object with the same
        // name does not count as contained.
        return std::find (regions.begin(), regions.end(), region) != regions.end();
    }

    /** How many regions carry each name. */
    std::map<std::string, size_t> countNames (const std::vector<std::shared_ptr<AudioRegion>>& regions)
    {
        std::map<std::string, size_t> counts;

        for (const auto& region : regions)
            if (region != nullptr)
                ++counts[region->getName()];

        return counts;
    }

    /** One name per region that the cleanup deleted, in name order (as the
        name set orders them) with duplicates kept. Deleting unused regions
        rebuilds the document, so no region object survives it; but the
        cleanup only ever removes regions, so the count of each name drops
        by exactly the number of deleted regions that carried it. */
    nlohmann::json deletedRegionNames (const std::vector<std::shared_ptr<AudioRegion>>& before,
                                       const std::vector<std::shared_ptr<AudioRegion>>& after)
    {
        const auto remaining = countNames (after);
        auto names = nlohmann::json::array();

        for (const auto& [name, count] : countNames (before))
        {
            const auto found = remaining.find (name);
            // Of three regions named "Take" before and one after, kept is 1 and the loop below
            // runs for i = 1 and 2, listing the name twice. A name that is gone has kept 0 and is
            // listed count times. The min keeps kept within count, so a name can't be listed a
            // negative number of times.
            const auto kept = found != remaining.end() ? std::min (found->second, count) : size_t (0);

            for (auto i = kept; i < count; ++i)
                names.push_back (name);
        }

        return names;
    }

    /** The number of clips, on every track, that play the region. */
    int countClipsOf (const AudioTrackContainer& container, const std::shared_ptr<AudioRegion>& region)
    {
        // Clips are matched by region object, not by region name. Clips that share the object are
        // changed together when it is edited, which is why set-region reports this number.
        int count = 0;

        for (const auto& track : container.tracks)
            if (track != nullptr && track->getPlayList() != nullptr)
                for (const auto& clip : track->getPlayList()->getItems())
                    if (clip != nullptr && clip->getRegion() == region)
                        ++count;

        return count;
    }

    /** The source range options of set-region; an empty text is not given. */
    struct RangeOptions
    {
        juce::String start, end, length;

        // Tells whether a retrim was asked for at all; a call with only --rename leaves the source
        // range alone.
        bool given() const { return start.isNotEmpty() || end.isNotEmpty() || length.isNotEmpty(); }
    };

    /** Moves the region's source range as the options ask, fitted back
        inside the region's audio. Positions count from the source start. */
    bool retrimRegion (EditingRun& run, AudioRegion& region, const RangeOptions& options, const juce::String& unit)
    {
        // Starts from the current range, so a bound that no option names stays as it is. For a
        // region at 100..500 clocks, a start of 200 gives 200..500, a length of 100 gives
        // 100..200, and both together give 200..300.
        auto range = region.getRegionData (timeunit::clocks);
        std::string error;

        if (options.start.isNotEmpty() && ! positionToClocks (options.start, unit, run.tempo(), range.first, error))
            return run.fail (exitcode::usage, "usage", error);

        if (options.end.isNotEmpty())
        {
            if (! positionToClocks (options.end, unit, run.tempo(), range.second, error))
                return run.fail (exitcode::usage, "usage", error);
        }
        else if (options.length.isNotEmpty())
        {
            double length = 0.0;

            if (! durationToClocks (options.length, unit, run.tempo(), length, error))
                return run.fail (exitcode::usage, "usage", error);

            // The length counts from range.first, so --start has to be read before this point for
            // the two options to work together.
            range.second = range.first + length;
        }

        // Written as a negation so that a NaN bound is refused along with equal or reversed ones.
        // The test looks at the range as asked for, before any fitting.
        if (! (range.first < range.second))
            return run.fail (exitcode::usage, "usage", "the resulting range is empty");

        // The region is changed only from here on, after the checks above, so a refused option
        // leaves its range untouched.
        region.fitRangeToResources (range, timeunit::clocks);
        region.setRegionData (timeunit::clocks, range.first, range.second);
        return true;
    }

    /** Gives the region the name unless some region, on any track, already
        carries it. The region's own name is no change. */
    bool renameRegion (EditingRun& run, AudioRegion& region, const juce::String& newName)
    {
        // Has to come before the lookup below, which would otherwise find this very region and
        // report its own name as taken.
        if (newName.toStdString() == region.getName())
            return true;

        if (! findRegionsByName (run.container(), newName, -1).empty())
            return run.fail (exitcode::failed, "name_taken", ("a region named \"" + newName + "\" already exists").toStdString());

        region.setName (newName.toStdString());
        return true;
    }
}

nlohmann::json newRegionNames (const TimeRangeSelection& selection, const std::vector<std::shared_ptr<AudioRegion>>& before)
{
    auto names = nlohmann::json::array();

    for (const auto& region : selection.getAllRegions())
        if (region != nullptr && ! containsRegion (before, region))
            names.push_back (region->getName());

    return names;
}

int runSplit (const juce::ArgumentList& arguments, CliContext& context)
{
    // The takers need a list they can change, and the handler's argument list is const, hence the
    // copy. They must all run before refuseUnknownOptions, which judges what they leave behind.
    auto args = arguments;
    const auto at = takeOption (args, "--at", {});
    const auto unit = takeUnit (args);

    if (at.isEmpty())
        return context.fail (exitcode::usage, "usage", "split requires --at <position>");

    EditingRun run (context, "split");

    if (! run.refuseUnknownOptions (args) || ! run.open (args))
        return run.exitCode();

    double position = 0.0;
    std::string error;

    // Reading the position has to wait until the project is open, because the conversion to clocks
    // uses the project's tempo. A missing --at is reported earlier, without opening anything.
    if (! positionToClocks (at, unit, run.tempo(), position, error))
        return context.fail (exitcode::usage, "usage", error);

    auto& selection = run.container().timeRange;

    // Asked before the edit, so that a position outside the clips ends as a failure and not as a
    // successful split that created nothing.
    if (! selection.isInsideClip (timeunit::clocks, position))
        return context.fail (exitcode::failed, "nothing_to_split", "no clip spans the given position on any track");

    // Must be taken before splitClips: a list taken afterwards would already hold the new regions,
    // and "createdRegions" would be empty.
    const auto before = selection.getAllRegions();
    selection.splitClips (timeunit::clocks, position);

    return run.finish ("split applied at " + logNumber (position) + " clocks",
                       { { "positionClocks", position },
                         { "positionSeconds", run.toSeconds (position) },
                         { "createdRegions", newRegionNames (selection, before) } });
}

int runCreateRegion (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    // Trimming first makes a name of blanks count as missing in the check below.
    const auto name = takeOption (args, "--name", {}).trim();
    const auto startText = takeOption (args, "--start", {});
    const auto endText = takeOption (args, "--end", {});
    const auto unit = takeUnit (args);

    if (name.isEmpty())
        return context.fail (exitcode::usage, "usage", "create-region requires --name <name>");

    if (startText.isEmpty() || endText.isEmpty())
        return context.fail (exitcode::usage, "usage", "create-region requires --start and --end");

    EditingRun run (context, "create-region");

    if (! run.refuseUnknownOptions (args) || ! run.open (args))
        return run.exitCode();

    double start = 0.0, end = 0.0;
    std::string error;

    if (! positionToClocks (startText, unit, run.tempo(), start, error)
        || ! positionToClocks (endText, unit, run.tempo(), end, error))
        return context.fail (exitcode::usage, "usage", error);

    // Equal bounds are refused as well: a start and end of 480 clocks enclose nothing.
    if (! (start < end))
        return context.fail (exitcode::usage, "usage", "--end must be after --start");

    auto& selection = run.container().timeRange;
    // The calls to hasClipInRange and createRegions below take no range of their own, so the
    // selection has to be set before either of them.
    selection.setRange (timeunit::clocks, start, end);

    if (! selection.hasClipInRange())
        return context.fail (exitcode::failed, "no_clip_in_range", "no clip fully contains the given range on any track");

    // A region name already in use would give the project a second region of
    // that name, which no address could tell apart: nothing is created.
    if (! findRegionsByName (run.container(), name, -1).empty())
        return context.fail (exitcode::failed, "create_failed", "no region was created");

    const auto before = selection.getAllRegions();
    selection.createRegions (name);
    auto created = newRegionNames (selection, before);

    // Success is judged by comparing the region lists, since the result of createRegions is not
    // looked at here. An empty difference is reported as a failure even though a clip held the
    // range.
    if (created.empty())
        return context.fail (exitcode::failed, "create_failed", "no region was created");

    return run.finish ("created region(s) from " + logNumber (start) + " to " + logNumber (end) + " clocks",
                       { { "name", name.toStdString() },
                         { "startClocks", start },
                         { "endClocks", end },
                         { "startSeconds", run.toSeconds (start) },
                         { "endSeconds", run.toSeconds (end) },
                         { "createdRegions", std::move (created) } });
}

int runSetRegion (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    const auto regionName = takeOption (args, "--region", {});
    // Kept as an optional, so that --rename without a usable value can be told from no --rename at
    // all: the first is an error, the second leaves the name alone.
    const auto rename = takeGivenOption (args, "--rename");
    const auto trackText = takeOption (args, "--track", {});
    RangeOptions range;
    range.start = takeOption (args, "--start", {});
    range.end = takeOption (args, "--end", {});
    range.length = takeOption (args, "--length", {});
    const auto unit = takeUnit (args);

    if (regionName.isEmpty())
        return context.fail (exitcode::usage, "usage", "set-region requires --region <name>");

    if (! rename.has_value() && ! range.given())
        return context.fail (exitcode::usage, "usage", "set-region needs at least one of --rename, --start, --end, --length");

    if (range.end.isNotEmpty() && range.length.isNotEmpty())
        return context.fail (exitcode::usage, "usage", "--end and --length are mutually exclusive");

    // A region with a blank name could never be addressed again. The argument
    // list drops blank tokens, so a blank value arrives as no value at all.
    const auto newName = rename.value_or (juce::String()).trim();

    if (rename.has_value() && newName.isEmpty())
        return context.fail (exitcode::usage, "usage", "--rename must not be empty");

    // The value -1 stands for no track filter and stays in place when --track is not given. A
    // malformed number is refused before the project is opened.
    int trackId = -1;
    std::string error;

    if (trackText.isNotEmpty() && ! parseInteger ("--track", trackText, trackId, error))
        return context.fail (exitcode::usage, "usage", error);

    EditingRun run (context, "set-region");

    if (! run.refuseUnknownOptions (args) || ! run.open (args))
        return run.exitCode();

    const auto matches = findRegionsByName (run.container(), regionName, trackId);

    if (matches.empty())
        return context.fail (exitcode::failed, "region_not_found", ("no region named \"" + regionName + "\"").toStdString());

    // The edit applies to one region object, so a name that matches several is refused instead of
    // taking the first match.
    if (matches.size() > 1)
        return context.fail (exitcode::failed, "ambiguous_region",
                             ("multiple regions named \"" + regionName + "\"; pass --track to disambiguate").toStdString());

    const auto region = matches.front().region;

    // Each step runs only when its options were given, the range before the name. If either is
    // refused, the handler returns without reaching run.finish.
    if (range.given() && ! retrimRegion (run, *region, range, unit))
        return run.exitCode();

    if (rename.has_value() && ! renameRegion (run, *region, newName))
        return run.exitCode();

    // Read back from the region after the edit, so the report shows the range as fitted to the
    // audio, which can be shorter than the one asked for. After a mere rename it shows the
    // unchanged range.
    const auto [startSeconds, endSeconds] = region->getRegionData (timeunit::seconds);
    const auto finalName = juce::String::fromUTF8 (region->getName().c_str());

    return run.finish ("set-region applied to \"" + finalName + "\"",
                       { { "region", region->getName() },
                         { "startSeconds", startSeconds },
                         { "endSeconds", endSeconds },
                         { "affectedClips", countClipsOf (run.container(), region) } });
}

int runCleanupRegions (const juce::ArgumentList& args, CliContext& context)
{
    EditingRun run (context, "cleanup-regions");

    // The verb has no options of its own, so the list goes to the check as it came and no copy is
    // needed.
    if (! run.refuseUnknownOptions (args) || ! run.open (args))
        return run.exitCode();

    auto& selection = run.container().timeRange;
    const auto before = selection.getAllRegions();
    run.container().deleteUnusedRegions();

    // The selection is asked a second time, because the list in before still holds the regions
    // from ahead of the deletion.
    auto removed = deletedRegionNames (before, selection.getAllRegions());
    // Taken before the array is moved into the result below; a moved-from array would no longer
    // give the right number for the message.
    const auto count = removed.size();

    return run.finish ("removed " + juce::String ((juce::uint64) count) + " unused region(s)",
                       { { "removedRegions", std::move (removed) },
                         { "remainingRegions", collectRegionNames (selection).size() } });
}

} // namespace torvex::cli
