#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class PlayListItem;

/** The header strip of a clip: where the user grabs it. For now it only
    keeps where in the strip the button last went down, which the lanes
    read as the grab offset while the clip is dragged onto them. It takes
    no clicks itself, so presses fall through to the lane. */
class DraggerControl : public juce::Component
{
public:
    DraggerControl() { setInterceptsMouseClicks (false, false); }
    ~DraggerControl() override = default;

    /** Where in the strip the button last went down, strip coordinates. */
    juce::Point<float> mouseDownPosition;

private:
    JUCE_DECLARE_NON_COPYABLE (DraggerControl)
};

/** The strip of a clip on a lane. */
class PlayListItemDraggerControl : public DraggerControl
{
public:
    PlayListItemDraggerControl() = default;
    ~PlayListItemDraggerControl() override = default;

    /** The clip the strip belongs to. */
    std::shared_ptr<PlayListItem> item;

private:
    JUCE_DECLARE_NON_COPYABLE (PlayListItemDraggerControl)
};

} // namespace torvex
