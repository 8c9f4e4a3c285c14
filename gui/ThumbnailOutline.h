#pragma once

#include "gui/FadeEnvelope.h"
#include "gui/ThumbnailLevels.h"

#include <juce_graphics/juce_graphics.h>

namespace torvex
{

/** The shape of one channel of a waveform: one closed outline along the
    maxima of its pixel columns from left to right and back along the
    minima, so that a paint fills and strokes one path instead of a
    rectangle per column.

    Column k (0 ≤ k < numColumns) has the pair columns[k]; its maximum lies
    at x0 + k and its minimum at x0 + k + 1, each scaled by the envelope's
    gain at that x when there is an envelope. Values are measured from the
    middle of top..bottom, with full scale (128) reaching top or bottom at
    vertical zoom 1; each end is pushed 0.3 px outwards and kept between
    the middle and its edge. A column without a level lies on the middle
    line, so silence is a thin line rather than a gap.

    A plain function of its arguments: it needs no display and no
    thumbnail. */
juce::Path makeThumbnailOutline (const LevelPair* columns, int numColumns, float x0, float top, float bottom,
                                 float verticalZoom, const FadeEnvelope* envelope);

/** Fills the outline in the context's current colour (the caller's) and
    edges it with a 0.5 px line of translucent white; the context's colour
    is the caller's again afterwards. */
void paintThumbnailOutline (juce::Graphics& g, const juce::Path& outline);

} // namespace torvex
