#include "gui/arrangement/AutoEditPreviewView.h"

#include "gui/arrangement/SegmentationView.h"
#include "gui/arrangement/ZoomHandler.h"

#include <cmath>

namespace torvex
{

namespace
{
    const juce::Colour lineColour { 0xffffffff };
    constexpr float lineAlpha = 0.9f;
    constexpr float lineThickness = 2.0f;

    // Six pixels of dash, four of gap, starting with a dash; the phase runs
    // over one such period, so the march has no visible jump when it wraps.
    const float dashLengths[] { 6.0f, 4.0f };
    constexpr float dashPeriod = 10.0f;
    constexpr int animationHz = 25;
}

AutoEditPreviewView::AutoEditPreviewView()
{
    setInterceptsMouseClicks (false, false);
}

AutoEditPreviewView::~AutoEditPreviewView()
{
    stopTimer();
}

void AutoEditPreviewView::setZoomHandler (std::shared_ptr<ZoomHandler> newZoom)
{
    zoom = std::move (newZoom);
}

void AutoEditPreviewView::setBoundaries (std::vector<float> newBoundaries, double newRegionStart, double newSpeedRatio)
{
    boundaries = std::move (newBoundaries);
    regionStart = newRegionStart;
    speedRatio = newSpeedRatio > 0.0 ? newSpeedRatio : 1.0;

    if (boundaries.empty())
        stopTimer();
    else if (! isTimerRunning())
        startTimerHz (animationHz);

    repaint();
}

void AutoEditPreviewView::timerCallback()
{
    dashPhase = std::fmod (dashPhase + 1.0f, dashPeriod);
    repaint();
}

void AutoEditPreviewView::paint (juce::Graphics& g)
{
    if (zoom == nullptr)
        return;

    g.setColour (lineColour.withAlpha (lineAlpha));
    const auto height = (float) getHeight();

    // Starting the dash pattern above the top by the phase moves every dash down by it.
    for (const auto x : getBoundaryXs (*zoom, boundaries, regionStart, speedRatio, (float) getWidth()))
        g.drawDashedLine ({ x, -dashPhase, x, height }, dashLengths, (int) std::size (dashLengths), lineThickness);
}

//==============================================================================
std::vector<float> AutoEditPreviewView::getBoundaryXs (const ZoomHandler& zoom, const std::vector<float>& times,
                                                       double start, double ratio, float width)
{
    // Boundaries stand in the row exactly where analysis lines would.
    return SegmentationView::getLineXs (zoom, times, start, ratio, width);
}

} // namespace torvex
