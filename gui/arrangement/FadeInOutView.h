#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class PlayListItem;

/** The layer of a clip's channel row that will shade the clip's fades and
    draw their curves. For now it only keeps the clip it is given, draws
    nothing and lets every click through to the row. Message thread only. */
class FadeInOutView : public juce::Component
{
public:
    /** Lets every click through. */
    FadeInOutView() { setInterceptsMouseClicks (false, false); }
    ~FadeInOutView() override = default;

    /** The clip whose fades the layer stands for; may be empty. */
    void setPlayListItem (std::shared_ptr<PlayListItem> newClip)
    {
        clip = std::move (newClip);
        repaint();
    }

    /** The clip last given. */
    const std::shared_ptr<PlayListItem>& getPlayListItem() const noexcept { return clip; }

private:
    std::shared_ptr<PlayListItem> clip;

    JUCE_DECLARE_NON_COPYABLE (FadeInOutView)
};

} // namespace torvex
