#pragma once

#include "model/AudioTrack.h"
#include "model/PlayListContainer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class PlayListItem;

/** One row of a track's play-list table: one clip of the track's play list
    by its index. Dragged onto the lanes it places that clip. For now the
    row only knows its clip. Message thread only. */
class PlayListTableListBoxItem : public juce::Component
{
public:
    PlayListTableListBoxItem (int rowNumber, std::shared_ptr<AudioTrack> rowTrack)
        : row (rowNumber), track (std::move (rowTrack))
    {
    }

    ~PlayListTableListBoxItem() override = default;

    /** The clip at the row of the track's play list; empty when the row is
        out of range. */
    std::shared_ptr<PlayListItem> getPlayListItem() const
    {
        return track != nullptr ? track->getPlayList()->getItem (row) : nullptr;
    }

private:
    int row = 0;
    std::shared_ptr<AudioTrack> track;

    JUCE_DECLARE_NON_COPYABLE (PlayListTableListBoxItem)
};

} // namespace torvex
