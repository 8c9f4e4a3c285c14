#pragma once

#include <juce_graphics/juce_graphics.h>

namespace torvex
{

/** The colour a pixel of the opaque colour below ends up with once the
    software renderer has blended the colour on top over it, to the last
    bit: a view over a known opaque backdrop can fill with it in place of
    blending every pixel. Message thread only. */
juce::Colour blendedOver (juce::Colour top, juce::Colour opaqueBelow);

} // namespace torvex
