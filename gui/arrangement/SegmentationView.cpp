#include "gui/arrangement/SegmentationView.h"

#include "gui/arrangement/ZoomHandler.h"

namespace torvex
{

namespace
{
    // By analysis type index: 0 sbic, 1 onset, 2 beat, 3 beat_degara.
    const juce::Colour sbicColour { 0xffffa500 };
    const juce::Colour onsetColour { 0xff00ffff };
    const juce::Colour beatColour { 0xffffff00 };
    const juce::Colour beatDegaraColour { 0xffff00ff };
    const juce::Colour otherColour { 0xffffffff };
    constexpr float lineAlpha = 0.7f;

    constexpr int onsetType = 1;
    constexpr float onsetLengthProportion = 0.25f;
    constexpr float fullLengthProportion = 1.0f;
    constexpr float lineThickness = 1.0f;

    juce::Colour colourOfType (int analysisType)
    {
        switch (analysisType)
        {
            case 0:  return sbicColour;
            case 1:  return onsetColour;
            case 2:  return beatColour;
            case 3:  return beatDegaraColour;
            default: return otherColour;
        }
    }
}

SegmentationView::SegmentationView() = default;
SegmentationView::~SegmentationView() = default;

void SegmentationView::setZoomHandler (std::shared_ptr<ZoomHandler> newZoom)
{
    zoom = std::move (newZoom);
}

void SegmentationView::setSegments (const std::map<int, std::vector<float>>& newSegments, double newRegionStart,
                                    double newSpeedRatio)
{
    auto copy = newSegments;
    setSegments (std::move (copy), newRegionStart, newSpeedRatio);
}

void SegmentationView::setSegments (std::map<int, std::vector<float>>&& newSegments, double newRegionStart,
                                    double newSpeedRatio)
{
    segments = std::move (newSegments);
    newSegments.clear();
    regionStart = newRegionStart;
    // A ratio of 0 or less would put every event at infinity.
    speedRatio = newSpeedRatio > 0.0 ? newSpeedRatio : 1.0;
    ++numUpdates;
    repaint();
}

void SegmentationView::resized()
{
}

void SegmentationView::paint (juce::Graphics& g)
{
    if (zoom == nullptr)
        return;

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    for (const auto& [type, times] : segments)
    {
        const auto style = getLineStyle (type);
        const auto length = style.lengthProportion * height;
        g.setColour (style.colour);

        // A vertical line is a rectangle a line thick centred on x: filled as
        // one it draws the same pixels without building a path per event.
        for (const auto x : getLineXs (*zoom, times, regionStart, speedRatio, width))
            g.fillRect (x - lineThickness * 0.5f, 0.0f, lineThickness, length);
    }
}

//==============================================================================
SegmentationView::LineStyle SegmentationView::getLineStyle (int analysisType)
{
    return { colourOfType (analysisType).withAlpha (lineAlpha),
             analysisType == onsetType ? onsetLengthProportion : fullLengthProportion };
}

std::vector<float> SegmentationView::getLineXs (const ZoomHandler& zoom, const std::vector<float>& times,
                                                double regionStart, double speedRatio, float width)
{
    std::vector<float> xs;

    // The row covers the clip from its left edge, so file time maps to row x directly.
    for (const auto t : times)
    {
        const auto x = (float) zoom.secondsToX (((double) t - regionStart) / speedRatio);

        if (x >= 0.0f && x <= width)
            xs.push_back (x);
    }

    return xs;
}

} // namespace torvex
