#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace torvex
{

class ZoomHandler;

/** The AutoEdit boundary preview over a clip's rows. For now it keeps the
    boundaries it is given and draws nothing; it takes no clicks. Message
    thread only. */
class AutoEditPreviewView : public juce::Component
{
public:
    AutoEditPreviewView() { setInterceptsMouseClicks (false, false); }
    ~AutoEditPreviewView() override = default;

    void setZoomHandler (std::shared_ptr<ZoomHandler> newZoom) { zoom = std::move (newZoom); }

    /** The boundaries, in seconds of the file, and the region's start. */
    void setBoundaries (std::vector<float> newBoundaries, double newRegionStart)
    {
        boundaries = std::move (newBoundaries);
        regionStart = newRegionStart;
        repaint();
    }

    const std::vector<float>& getBoundaries() const noexcept { return boundaries; }

private:
    std::shared_ptr<ZoomHandler> zoom;
    std::vector<float> boundaries;
    double regionStart = 0.0;

    JUCE_DECLARE_NON_COPYABLE (AutoEditPreviewView)
};

} // namespace torvex
