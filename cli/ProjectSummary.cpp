/*
 * Turns an opened project into JSON from the top down: projectSummaryJson reads the project-wide
 * values and calls trackSummary for a track, which in turn calls clipSummary for a clip. Each
 * level fills a local array and moves it into its own object before returning that object to its
 * caller.
 */
#include "cli/ProjectSummary.h"

#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/AudioResource.h"
#include "storage/ProjectFileStore.h"

namespace torvex::cli
{

namespace
{
    nlohmann::json clipSummary (const PlayListItem& clip)
    {
        nlohmann::json object;
        object["positionSeconds"] = clip.getPosition (timeunit::seconds);
        object["durationSeconds"] = clip.getLength (timeunit::seconds);

        if (const auto& region = clip.getRegion())
        {
            object["region"] = region->getName();

            // Starting from array() makes a region without resources come out as [] and not as
            // null.
            auto files = nlohmann::json::array();

            // Only the file name is kept, so files of one name in different folders look the same
            // here.
            for (const auto& resource : region->getAudioResources())
                files.push_back (resource->getLocation().getLocalFile().getFileName().toStdString());

            object["files"] = std::move (files);
        }

        return object;
    }

    nlohmann::json trackSummary (const AudioTrack& track)
    {
        nlohmann::json object;
        object["id"] = track.getIndex();
        object["name"] = track.getName();
        object["numChannels"] = track.getNumChannels();

        auto clips = nlohmann::json::array();

        // Null entries are skipped, so a clip's place in "clips" can be lower than its place in
        // the play list.
        for (const auto& clip : track.getPlayList()->getItems())
            if (clip != nullptr)
                clips.push_back (clipSummary (*clip));

        object["clips"] = std::move (clips);
        return object;
    }
}

nlohmann::json projectSummaryJson (std::shared_ptr<TorvexEngine> engine)
{
    const auto& tracks = *engine->trackContainer;

    nlohmann::json summary = nlohmann::json::object();
    summary["projectFile"] = engine->fileStore->getProjectFile().getFullPathName().toStdString();
    summary["tempoBpm"] = tracks.tempoProvider->getTempo();
    summary["masterGain"] = (double) tracks.getMasterGain();

    auto trackList = nlohmann::json::array();

    // Null tracks are skipped too: a reader should address a track by its "id", not by its place
    // in this array.
    for (const auto& track : tracks.tracks)
        if (track != nullptr)
            trackList.push_back (trackSummary (*track));

    summary["tracks"] = std::move (trackList);
    return summary;
}

} // namespace torvex::cli
