#include "gui/BlendedColour.h"

namespace torvex
{

juce::Colour blendedOver (juce::Colour top, juce::Colour opaqueBelow)
{
    // The renderer's own integer blend, done once on a single pixel and kept
    // for the next call with the same colours.
    static juce::Colour lastTop, lastBelow, lastResult;

    if (top == lastTop && opaqueBelow == lastBelow && lastResult.isOpaque())
        return lastResult;

    juce::Image pixel (juce::Image::ARGB, 1, 1, false, juce::SoftwareImageType());

    {
        juce::Graphics g (pixel);
        g.fillAll (opaqueBelow.withAlpha (1.0f));
        g.fillAll (top);
    }

    lastTop = top;
    lastBelow = opaqueBelow;
    lastResult = pixel.getPixelAt (0, 0).withAlpha (1.0f);
    return lastResult;
}

} // namespace torvex
