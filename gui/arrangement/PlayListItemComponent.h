#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class AudioTrack;
class PlayListContainer;
class PlayListItem;
class PlayListItemDraggerControl;
class RegionSelector;
class TorvexEngine;
class ZoomHandler;

/** One clip on a lane, filling the holder the lane places at the clip's
    time span. For now it outlines the clip in its track's colour and keeps
    the header strip the lanes read the grab offset from; it takes no
    clicks, so presses reach the lane beneath. Message thread only. */
class PlayListItemComponent : public juce::Component
{
public:
    PlayListItemComponent (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<AudioTrack> track,
                           std::shared_ptr<PlayListContainer> playList, std::shared_ptr<ZoomHandler> zoom,
                           std::shared_ptr<RegionSelector> regionSelector);
    ~PlayListItemComponent() override;

    /** Shows that clip. */
    void setPlayListItem (std::shared_ptr<PlayListItem> clip);
    /** Shows that clip and repaints: what the lane calls for every clip
        component it makes or reuses. */
    void updateItem (std::shared_ptr<PlayListItem> clip);

    /** The clip shown; empty before the lane binds one. */
    const std::shared_ptr<PlayListItem>& getPlayListItem() const noexcept { return clip; }
    /** The clip's header strip. */
    PlayListItemDraggerControl* getDraggerControl() const noexcept { return dragger.get(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<PlayListItem> clip;
    std::shared_ptr<RegionSelector> regionSelector;
    std::unique_ptr<PlayListItemDraggerControl> dragger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayListItemComponent)
};

} // namespace torvex
