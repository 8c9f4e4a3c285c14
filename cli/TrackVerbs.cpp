/*
 * Removes a track, or one channel of a track, from a project and reports what went with it. Both
 * handlers read their numbers with readId before the project is opened, then look the track up
 * with findTrack; either helper records its failure in the EditingRun, whose exit code the handler
 * returns. What the report needs from the old state is collected before the removal, and
 * run.finish ends a successful run.
 */
#include "cli/EditingRun.h"
#include "cli/VerbHandlers.h"
#include "model/AudioChannel.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"

#include <algorithm>
#include <vector>

namespace torvex::cli
{

namespace
{
    /** The track whose id (its place in the track list) is the number; the
        message names the id as the user typed it. */
    std::shared_ptr<AudioTrack> findTrack (EditingRun& run, int id, const juce::String& typed)
    {
        // The number is compared with getIndex and not used as a subscript, so a negative or too
        // large id simply matches no track.
        for (const auto& track : run.container().tracks)
            if (track != nullptr && track->getIndex() == id)
                return track;

        run.fail (exitcode::failed, "track_not_found", ("no track with id " + typed).toStdString());
        return nullptr;
    }

    /** A whole-number option; "abc" is refused rather than read as 0, which
        would remove the first track or channel. */
    bool readId (EditingRun& run, const juce::String& option, const juce::String& text, int& id)
    {
        std::string error;
        // A failed parse goes on to run.fail, which records the usage error and yields false, so
        // callers can chain this with || and stop at the first bad option.
        return parseInteger (option, text, id, error) || run.fail (exitcode::usage, "usage", error);
    }
}

int runRemoveTrack (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    EditingRun run (context, "remove-track");
    const auto trackText = takeOption (args, "--track", {});

    if (trackText.isEmpty())
        return context.fail (exitcode::usage, "usage", "remove-track requires --track <id>");

    int id = 0;

    if (! readId (run, "--track", trackText, id) || ! run.refuseUnknownOptions (args) || ! run.open (args))
        return run.exitCode();

    const auto track = findTrack (run, id, trackText);

    if (track == nullptr)
        return run.exitCode();

    // Name and clip count are read while the track is still part of the project, so the report
    // describes it as it was before the removal.
    const auto name = track->getName();
    const auto playList = track->getPlayList();
    const auto numClips = playList != nullptr ? playList->getItems().size() : 0;

    if (! run.container().removeTrack (track))
        return context.fail (exitcode::failed, "remove_failed", "could not remove the track");

    return run.finish ("removed track " + juce::String (id) + " (\"" + juce::String (name) + "\")",
                       { { "removedTrack", id },
                         { "name", name },
                         { "removedClips", numClips },
                         { "remainingTracks", run.container().getNumTracks() } });
}

int runRemoveChannel (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    EditingRun run (context, "remove-channel");
    const auto trackText = takeOption (args, "--track", {});
    const auto channelText = takeOption (args, "--channel", {});

    if (trackText.isEmpty() || channelText.isEmpty())
        return context.fail (exitcode::usage, "usage", "remove-channel requires --track <id> and --channel <index>");

    int id = 0;
    int channel = 0;

    if (! readId (run, "--track", trackText, id) || ! readId (run, "--channel", channelText, channel)
        || ! run.refuseUnknownOptions (args) || ! run.open (args))
        return run.exitCode();

    const auto track = findTrack (run, id, trackText);

    if (track == nullptr)
        return run.exitCode();

    const auto numChannels = track->getNumChannels();

    // The upper bound is known only once the track has been found. A track with two channels
    // accepts 0 and 1, and the message then says 0..1.
    if (channel < 0 || channel >= numChannels)
        return context.fail (exitcode::usage, "usage", "--channel must be 0.." + std::to_string (numChannels - 1));

    // A clip whose files fed only this channel goes with it: each is
    // described before the removal and reported when it is gone.
    struct Clip
    {
        // Serves only for comparison and must not be dereferenced after the removal, when the clip
        // may no longer exist. That is why the description is built beforehand.
        const PlayListItem* address;
        nlohmann::json description;
    };

    std::vector<Clip> clips;
    const auto& lane = track->getPlayList();

    if (lane != nullptr)
        for (const auto& clip : lane->getItems())
            clips.push_back ({ clip.get(), { { "region", regionNameOf (*clip) },
                                             { "positionSeconds", run.toSeconds (clip->getPosition (timeunit::clocks)) } } });

    if (! track->removeChannel (track->getChannel (channel).get()))
        return context.fail (exitcode::failed, "remove_failed", "could not remove the channel");

    auto removedClips = nlohmann::json::array();

    // Without a play list nothing was collected above, so this loop does not run and lane is not
    // dereferenced while null.
    for (const auto& clip : clips)
    {
        const auto& remaining = lane->getItems();

        // A clip counts as removed when its address is missing from the list as it stands now. If
        // A, B and C were collected and A and C remain, B's description is reported.
        if (std::none_of (remaining.begin(), remaining.end(), [&] (const auto& item) { return item.get() == clip.address; }))
            removedClips.push_back (clip.description);
    }

    // Losing clips is not a failure: the warning is logged and the command still finishes as a
    // success.
    if (! removedClips.empty())
        context.log ("warning: removed " + juce::String ((int) removedClips.size())
                     + " clip(s) that played only on that channel");

    // The remaining count is asked of the track again, because numChannels still holds the number
    // from before the removal.
    return run.finish ("removed channel " + juce::String (channel) + " from track " + juce::String (id),
                       { { "track", id },
                         { "removedChannel", channel },
                         { "remainingChannels", track->getNumChannels() },
                         { "removedClips", removedClips } });
}

} // namespace torvex::cli
