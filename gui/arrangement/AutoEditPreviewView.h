#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace torvex
{

class ZoomHandler;

/** The AutoEdit boundary preview over a clip's rows: a white dashed line at
    each time AutoEdit would cut the clip at, the dashes marching downwards
    at 25 Hz so that the preview reads as a proposal rather than as part of
    the clip.

    Its clip component fills the clip below the title bar with it and hands
    it the boundaries whenever the analysis provider's preview changes. The
    timer runs exactly while there are boundaries to show. It takes no
    clicks. The boundary geometry is a static function usable without a
    display. The zoom handler must outlive it. Message thread only. */
class AutoEditPreviewView : public juce::Component,
                            public juce::Timer
{
public:
    /** Takes no clicks; no boundaries, no animation. */
    AutoEditPreviewView();
    ~AutoEditPreviewView() override;

    /** The mapping from file time to the view's x. */
    void setZoomHandler (std::shared_ptr<ZoomHandler> newZoom);

    /** The boundaries, in seconds of the file, the region's start, in
        seconds, and the clip's speed ratio (taken as 1 unless above 0). An
        empty list stops the animation; a non-empty one starts it unless it
        runs already. Repaints. */
    void setBoundaries (std::vector<float> newBoundaries, double newRegionStart, double newSpeedRatio = 1.0);

    /** The boundaries last given. */
    const std::vector<float>& getBoundaries() const noexcept { return boundaries; }
    /** The region start last given, in seconds. */
    double getRegionStart() const noexcept { return regionStart; }
    /** The speed ratio in use: the last one given when it was above 0, else 1. */
    double getSpeedRatio() const noexcept { return speedRatio; }
    /** How far the dashes have marched, 0 to 9 pixels. */
    float getDashPhase() const noexcept { return dashPhase; }

    /** The dashed line of every boundary on the view; nothing without a
        zoom handler. */
    void paint (juce::Graphics& g) override;

    /** One animation step: the dashes move a pixel down, wrapping after one
        dash and gap. */
    void timerCallback() override;

    //==============================================================================
    /** The x of each boundary that falls on a view of that width, 0 and the
        width included, in the order given: the file time after the region
        start, played at the speed ratio, at the zoom's scale. */
    static std::vector<float> getBoundaryXs (const ZoomHandler& zoom, const std::vector<float>& boundaries,
                                             double regionStart, double speedRatio, float width);

private:
    std::shared_ptr<ZoomHandler> zoom;
    std::vector<float> boundaries;
    double regionStart = 0.0;
    double speedRatio = 1.0;
    float dashPhase = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoEditPreviewView)
};

} // namespace torvex
