#pragma once

#include "gui/ListBox.h"

#include <memory>

namespace torvex
{

class AudioTrack;
class PlayListItem;
class RegionSelector;
class TorvexEngine;
class ZoomHandler;

/** The rows of a clip component's inner list: one waveform row per channel
    of the track that owns the clip's region, each as high as that
    channel's strip (0 while the track is minimised). Rows are looked up
    again by index at every layout. Message thread only. */
class PlayListItemListBoxModel : public ListBoxModel
{
public:
    PlayListItemListBoxModel (ListBox* list, std::shared_ptr<AudioTrack> track, std::shared_ptr<PlayListItem> clip,
                              std::shared_ptr<TorvexEngine> engine, std::shared_ptr<ZoomHandler> zoom,
                              std::shared_ptr<RegionSelector> regionSelector);
    ~PlayListItemListBoxModel() override;

    int getNumRows() override;
    int getRowHeight (int row) override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    /** The row's waveform view, reused when given, bound to the clip and to
        the resource of the row's channel; its gain slider shows while the
        mouse is over the clip and the clip is selected. */
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;
    void backgroundClicked (const juce::MouseEvent& event) override;
    void deleteKeyPressed (int lastRowSelected) override;

    /** The clip the rows show. */
    std::shared_ptr<PlayListItem> clip;
    /** The lane's holder of the clip component; the rows read its x. */
    juce::Component* itemComponent = nullptr;

private:
    ListBox* list = nullptr;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ZoomHandler> zoom;
    std::shared_ptr<RegionSelector> regionSelector;

    JUCE_DECLARE_NON_COPYABLE (PlayListItemListBoxModel)
};

} // namespace torvex
