#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class ArrangementComponent;
class ChannelsComponent;
class SnapToGridHandler;
class TorvexEngine;
class ZoomHandler;

/** The part of the main window below the header and left of the right
    panel: the channel column on the left, 140 pixels wide and starting
    level with the ruler, and the arrangement beside it. It owns the zoom
    and the snap handlers that every view of the time axis shares, and
    makes a new column and arrangement on every rebuild.

    Made by the main component with the engine, which must outlive it;
    message thread only. */
class MiddlePanelComponent : public juce::Component
{
public:
    explicit MiddlePanelComponent (std::shared_ptr<TorvexEngine> engine);
    ~MiddlePanelComponent() override;

    /** Replaces the channel column and the arrangement by new ones for the
        current document. A project saved in the region edit view says once
        that the view was discontinued and is switched to the arrangement.
        The new children get their bounds from the next resized(). */
    void rebuild();

    /** The opaque colour the panel's parent fills its area with. The panel's
        own colour is translucent; over a known opaque backdrop the panel
        fills with the blended result instead, the same pixels at the cost of
        one plain fill, and stands opaque so that the parent skips its area.
        Without a backdrop (transparent) it blends over whatever lies below.
        The arrangement learns the panel's opaque fill as its own backdrop. */
    void setBackdrop (juce::Colour opaqueBackdrop);

    void paint (juce::Graphics& g) override;
    /** The arrangement's backdrop follows the panel's colour. */
    void lookAndFeelChanged() override;
    void resized() override;

    const std::shared_ptr<ZoomHandler>& getZoomHandler() const noexcept { return zoom; }
    const std::shared_ptr<SnapToGridHandler>& getSnapHandler() const noexcept { return snap; }
    ChannelsComponent& getChannelColumn() const noexcept { return *channelColumn; }
    ArrangementComponent& getArrangement() const noexcept { return *arrangement; }

    /** The column's and the arrangement's places for a panel of that size:
        the column min(w, 140) wide from y = min(h, 25), the arrangement the
        rest of the width over the whole height. */
    struct Layout
    {
        juce::Rectangle<int> channelColumn, arrangement;
    };
    static Layout layoutFor (int width, int height);

private:
    /** What the panel fills with: opaque over an opaque backdrop. */
    juce::Colour getFill() const;
    /** Tells the arrangement the panel's fill when it is opaque. */
    void passBackdropOn();

    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<SnapToGridHandler> snap;
    std::shared_ptr<ZoomHandler> zoom;
    std::unique_ptr<ChannelsComponent> channelColumn;
    std::unique_ptr<ArrangementComponent> arrangement;
    juce::Colour backdrop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiddlePanelComponent)
};

} // namespace torvex
