#pragma once

#include "gui/ListBox.h"

#include <memory>

namespace torvex
{

class AudioTrack;
class TorvexEngine;

/** Every clip on a lane starts with a title bar of this height, its header
    strip; its channel rows follow, each as high as its channel strip. So a
    lane, and the channel column's row beside it, is this much taller than
    its track's channels. */
inline constexpr int clipTitleBarHeight = 19;

/** Below the last lane the lanes list leaves this much room, to drop onto
    and to scroll the last lane up. */
inline constexpr int lanesBottomMargin = 200;

/** The height of the track's lane and of its row in the channel column:
    its channels' heights (0 each while minimised) and the clip title bar. */
int laneHeight (const std::shared_ptr<AudioTrack>& track);

/** A list of one row per track of the document, each as high as the
    track's lane, with the lanes' bottom margin below: the lanes and the
    channel column share it, so that they line up row for row. The rows
    are looked up again by index at every call; no track is kept. */
class TrackRowsModel : public ListBoxModel
{
public:
    explicit TrackRowsModel (std::shared_ptr<TorvexEngine> engine);

    int getNumRows() override;
    int getRowHeight (int row) override;
    int getBottomMargin() override;

protected:
    /** The track of the row; empty for a row outside the document. */
    std::shared_ptr<AudioTrack> trackAt (int row) const;

    std::shared_ptr<TorvexEngine> engine;
};

} // namespace torvex
