#include "gui/ThumbnailOutline.h"

#include <algorithm>

namespace torvex
{
namespace
{
    constexpr float outlineEdgeWidth = 0.5f;
    constexpr juce::uint32 outlineEdgeColour = 0x80ffffff;
    /** Pushes each end outwards, so that a quiet column still covers a
        visible sliver around the middle line. */
    constexpr float outlineEndPadding = 0.3f;

    float outlineGainAt (const FadeEnvelope* envelope, float x)
    {
        return envelope != nullptr ? getFadeGain (*envelope, x) : 1.0f;
    }
}

juce::Path makeThumbnailOutline (const LevelPair* columns, int numColumns, float x0, float top, float bottom,
                                 float verticalZoom, const FadeEnvelope* envelope)
{
    juce::Path outline;

    if (columns == nullptr || numColumns <= 0)
        return outline;

    const auto mid = (top + bottom) * 0.5f;
    const auto vscale = verticalZoom * (bottom - top) / 256.0f;

    // Every point is three floats in the path (its kind, x and y): the
    // start, two per column, the two turns on the middle line, the close.
    outline.preallocateSpace (6 * numColumns + 9);
    outline.startNewSubPath (x0, mid);

    for (int k = 0; k < numColumns; ++k)
    {
        const auto x = x0 + (float) k;
        const auto& pair = columns[k];
        const auto y = pair.hasLevel()
                           ? std::min (mid, std::max (top, mid - outlineGainAt (envelope, x) * vscale * (float) pair.maximum - outlineEndPadding))
                           : mid;
        outline.lineTo (x, y);
    }

    outline.lineTo (x0 + (float) numColumns, mid);

    for (int k = numColumns; --k >= 0;)
    {
        const auto x = x0 + (float) (k + 1);
        const auto& pair = columns[k];
        const auto y = pair.hasLevel()
                           ? std::max (mid, std::min (bottom, mid - outlineGainAt (envelope, x) * vscale * (float) pair.minimum + outlineEndPadding))
                           : mid;
        outline.lineTo (x, y);
    }

    outline.lineTo (x0, mid);
    outline.closeSubPath();
    return outline;
}

void paintThumbnailOutline (juce::Graphics& g, const juce::Path& outline)
{
    g.fillPath (outline);

    // The edge's colour must not stay behind: callers draw band after band
    // in their own colour.
    const juce::Graphics::ScopedSaveState state (g);
    g.setColour (juce::Colour (outlineEdgeColour));
    g.strokePath (outline, juce::PathStrokeType (outlineEdgeWidth));
}

} // namespace torvex
