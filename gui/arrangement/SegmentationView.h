#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

namespace torvex
{

class ZoomHandler;

/** The layer of a clip's channel row that will draw the analysis events
    (segment boundaries, onsets, beats) over the waveform. For now it keeps
    what it is given and draws nothing. Message thread only. */
class SegmentationView : public juce::Component
{
public:
    SegmentationView() = default;
    ~SegmentationView() override = default;

    /** The mapping from file time to the row's x. */
    void setZoomHandler (std::shared_ptr<ZoomHandler> newZoom) { zoom = std::move (newZoom); }

    /** The event times in seconds of the file, by analysis type index; the
        start of the clip's region in the file, in seconds; and the clip's
        speed ratio. */
    void setSegments (const std::map<int, std::vector<float>>& newSegments, double newRegionStart, double newSpeedRatio)
    {
        segments = newSegments;
        regionStart = newRegionStart;
        speedRatio = newSpeedRatio;
        ++numUpdates;
        repaint();
    }

    /** The event times last given, by analysis type index. */
    const std::map<int, std::vector<float>>& getSegments() const noexcept { return segments; }
    /** The region start last given, in seconds. */
    double getRegionStart() const noexcept { return regionStart; }
    /** The speed ratio last given. */
    double getSpeedRatio() const noexcept { return speedRatio; }
    /** How many times setSegments() has been called. */
    int getNumUpdates() const noexcept { return numUpdates; }
    /** The zoom handler given. */
    const std::shared_ptr<ZoomHandler>& getZoomHandler() const noexcept { return zoom; }

private:
    std::shared_ptr<ZoomHandler> zoom;
    std::map<int, std::vector<float>> segments;
    double regionStart = 0.0;
    double speedRatio = 1.0;
    int numUpdates = 0;

    JUCE_DECLARE_NON_COPYABLE (SegmentationView)
};

} // namespace torvex
