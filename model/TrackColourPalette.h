#pragma once

#include <juce_graphics/juce_graphics.h>

namespace torvex
{

/** The cyclic set of fifteen colours given to new tracks, with a
    process-wide next-colour index. */
struct TrackColourPalette
{
    static constexpr int numColours = 15;

    /** The colour at the index; the index then advances, wrapping after the last. */
    static juce::Colour next();
    /** The colour at the index, without advancing. */
    static juce::Colour current();
    static void reset();
    /** Red, green and blue inverted; alpha kept. */
    static juce::Colour contrastingColour (juce::Colour colour);
    static juce::Colour colourAt (int index);
};

} // namespace torvex
