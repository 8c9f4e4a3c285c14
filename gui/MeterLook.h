#pragma once

#include <juce_graphics/juce_graphics.h>

namespace torvex::meterlook
{

// The look both meters share: the four zones of the scale from the bottom,
// the background behind the bar and the frame around it.

inline const juce::Colour green { 0xff23a101 };
inline const juce::Colour lightGreen { 0xff61ff02 };
inline const juce::Colour amber { 0xfffbb203 };
inline const juce::Colour red { 0xffff0000 };
/** 0xff5e6569 at alpha 0.4. */
inline const juce::Colour background { 0x665e6569 };
inline const juce::Colour frame { 0x80000000 };

inline constexpr float backgroundCornerSize = 1.0f;
inline constexpr float frameCornerSize = 3.0f;
inline constexpr float frameThickness = 2.0f;

/** The background, then the frame over the meter's bounds. */
inline void drawBackground (juce::Graphics& g, juce::Rectangle<float> bounds)
{
    g.setColour (background);
    g.fillRoundedRectangle (bounds, backgroundCornerSize);
}

inline void drawFrame (juce::Graphics& g, juce::Rectangle<float> bounds)
{
    g.setColour (frame);
    g.drawRoundedRectangle (bounds, frameCornerSize, frameThickness);
}

} // namespace torvex::meterlook
