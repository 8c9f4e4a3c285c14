#include "gui/arrangement/DragZoomControl.h"

#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/ZoomHandler.h"
#include "resources/EmbeddedResources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace torvex
{

namespace
{
    const juce::Colour frameColour { 0xffffffff };
    constexpr float frameThickness = 1.0f;
    /** The frame sits this far in from the view's place and from the
        strip's top and bottom. */
    constexpr float frameInsetX = 1.0f;
    constexpr float frameInsetY = 2.0f;
    /** A view narrower than this on the strip gets a frame of fixed width,
        so that it stays visible and easy to find. */
    constexpr double narrowViewWidth = 10.0;
    constexpr float narrowFrameWidth = 8.0f;

    /** The zoom doubles or halves every 1 / 0.02 = 50 pixels of drag. */
    constexpr double zoomDoublingsPerPixel = 0.02;
    /** Smaller movements keep the zoom at its value at the press. */
    constexpr int minimumDragPixels = 2;
}

//==============================================================================
DragZoomControl::DragZoomControl (std::shared_ptr<TorvexEngine> engineToUse, std::shared_ptr<ZoomHandler> zoomToUse)
    : engine (std::move (engineToUse)),
      zoom (std::move (zoomToUse))
{
    updateBounds();

    icon = juce::Drawable::createFromImageData (EmbeddedResources::zoomininv_svg,
                                                (size_t) EmbeddedResources::zoomininv_svgSize);
    iconImage = juce::Image (juce::Image::ARGB, cursorSize, cursorSize, true);

    if (icon != nullptr)
    {
        juce::Graphics g (iconImage);
        icon->drawWithin (g, juce::Rectangle<float> (0.0f, 0.0f, (float) cursorSize, (float) cursorSize),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }

    cursor = juce::MouseCursor (iconImage, cursorHotSpot, cursorHotSpot);
}

DragZoomControl::~DragZoomControl()
{
    if (savedFollowFlag.has_value())
        if (auto* follow = getFollowFlag())
            *follow = *savedFollowFlag;
}

bool* DragZoomControl::getFollowFlag() const
{
    if (engine == nullptr || engine->scheduler == nullptr)
        return nullptr;

    return &engine->scheduler->getState().followTransport;
}

//==============================================================================
juce::Rectangle<float> DragZoomControl::frameOfVisibleRange (int stripWidth, int stripHeight, double totalWidth,
                                                             juce::Range<double> visible)
{
    const auto W = (double) stripWidth;

    // Without an arrangement to scale by, the view shows all there is.
    const auto hasWidth = totalWidth > 0.0 && std::isfinite (totalWidth);
    const auto startShare = hasWidth ? visible.getStart() / totalWidth * W : 0.0;
    const auto w = hasWidth ? std::min (W, visible.getLength() / totalWidth * W) : W;

    return { (float) startShare + frameInsetX,
             frameInsetY,
             w < narrowViewWidth ? narrowFrameWidth : (float) std::max (w - 2.0 * frameInsetX, 0.0),
             std::max ((float) stripHeight - 2.0f * frameInsetY, 0.0f) };
}

double DragZoomControl::zoomForDrag (double startZoom, int dy)
{
    if (std::abs (dy) < minimumDragPixels)
        return startZoom;

    if (dy < 0)
        return startZoom * std::pow (0.5, zoomDoublingsPerPixel * (double) -dy);

    return startZoom * std::pow (2.0, zoomDoublingsPerPixel * (double) dy);
}

void DragZoomControl::updateBounds()
{
    const auto total = zoom != nullptr ? zoom->getArrangementWidth() : 0.0;
    const auto visible = zoom != nullptr ? zoom->getVisibleRange() : juce::Range<double>();

    const auto placed = frameOfVisibleRange (getWidth(), getHeight(), total, visible);

    // The strip lies over the overview, which a repaint draws again under it.
    if (placed == frame)
        return;

    frame = placed;
    repaint();
}

//==============================================================================
void DragZoomControl::mouseMove (const juce::MouseEvent&)
{
    setMouseCursor (cursor);
}

void DragZoomControl::mouseDown (const juce::MouseEvent& event)
{
    if (auto* follow = getFollowFlag())
    {
        // A second press without a release in between keeps the flag of
        // the first, which is the user's.
        if (! savedFollowFlag.has_value())
            savedFollowFlag = *follow;

        *follow = false;
    }

    startZoom = zoom != nullptr ? zoom->getZoomFactor() : 1.0;
    mouseDrag (event);
}

void DragZoomControl::mouseDrag (const juce::MouseEvent& event)
{
    newZoom = zoomForDrag (startZoom, event.getDistanceFromDragStartY());

    // A strip without width has no fraction to give; the middle keeps the
    // view where it is.
    const auto width = getWidth();
    anchorFraction = width > 0 ? (double) event.position.x / (double) width : 0.5;

    sendChangeMessage();
}

void DragZoomControl::mouseUp (const juce::MouseEvent&)
{
    updateBounds();

    if (savedFollowFlag.has_value())
    {
        if (auto* follow = getFollowFlag())
            *follow = *savedFollowFlag;

        savedFollowFlag.reset();
    }
}

void DragZoomControl::paint (juce::Graphics& g)
{
    g.setColour (frameColour);
    g.drawRect (frame, frameThickness);
}

void DragZoomControl::resized()
{
    updateBounds();
}

} // namespace torvex
