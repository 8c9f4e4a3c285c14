/*
 * Supplies the track rows' count and heights, read from the engine's track container at every
 * call.
 */
#include "gui/LaneGeometry.h"

#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"

namespace torvex
{

// Channels totalling 100 pixels give 100 + 19 = 119. No track gives 0, so a row outside the
// document takes no room.
int laneHeight (const std::shared_ptr<AudioTrack>& track)
{
    return track != nullptr ? AudioTrack::getTotalHeight (track) + clipTitleBarHeight : 0;
}

TrackRowsModel::TrackRowsModel (std::shared_ptr<TorvexEngine> e) : engine (std::move (e))
{
}

int TrackRowsModel::getNumRows()
{
    return engine->trackContainer->getNumTracks();
}

int TrackRowsModel::getRowHeight (int row)
{
    return laneHeight (trackAt (row));
}

int TrackRowsModel::getBottomMargin()
{
    return lanesBottomMargin;
}

std::shared_ptr<AudioTrack> TrackRowsModel::trackAt (int row) const
{
    return engine->trackContainer->getTrack (row);
}

} // namespace torvex
