/*
 * Hands out a fixed ring of colours through one shared index: next returns the colour there and
 * moves on, current only looks, and reset goes back to the first.
 */
#include "model/TrackColourPalette.h"

#include <array>
#include <cstdint>

namespace torvex
{

namespace
{
    constexpr std::array<uint32_t, TrackColourPalette::numColours> paletteColours {
        0xFF70D6FF, 0xFFFF70A6, 0xFFFF9770, 0xFFFFD670, 0xFFE9FF70,
        0xFFFBF8CC, 0xFFFDE4CF, 0xFFFFCFD2, 0xFFF1C0E8, 0xFFCFBAF0,
        0xFFA3C4F3, 0xFF90DBF4, 0xFF8EECF5, 0xFF98F5E1, 0xFFB9FBC0
    };

    // The document lives on the message thread only, so a plain int will do.
    int nextColourIndex = 0;
}

juce::Colour TrackColourPalette::colourAt (int index)
{
    // The index must be 0 or more; the remainder then wraps it, so 17 gives the colour at 2.
    return juce::Colour (paletteColours[(size_t) (index % numColours)]);
}

juce::Colour TrackColourPalette::next()
{
    const auto colour = colourAt (nextColourIndex);
    // After 14 the index returns to 0.
    nextColourIndex = (nextColourIndex + 1) % numColours;
    return colour;
}

juce::Colour TrackColourPalette::current()
{
    return colourAt (nextColourIndex);
}

void TrackColourPalette::reset()
{
    nextColourIndex = 0;
}

juce::Colour TrackColourPalette::contrastingColour (juce::Colour colour)
{
    // Red 1.0, green 0.25 and blue 0.0 become 0.0, 0.75 and 1.0.
    return juce::Colour::fromFloatRGBA (1.0f - colour.getFloatRed(),
                                        1.0f - colour.getFloatGreen(),
                                        1.0f - colour.getFloatBlue(),
                                        colour.getFloatAlpha());
}

} // namespace torvex
