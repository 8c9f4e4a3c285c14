/*
 * Draws the fades of a selected clip: shades over the silent ends, a darker area above each fade
 * curve and the curves themselves. On each paint, getFades copies the clip's fade values,
 * getRowShapes turns them into rectangles and paths, and paint fills and strokes these, with the
 * curves last so that they lie on top. Curve points are computed only near the area being
 * repainted, which keeps long clips cheap to redraw.
 */
#include "gui/arrangement/FadeInOutView.h"

#include "model/ClipGain.h"
#include "model/PlayListItem.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace torvex
{

namespace
{
    // Before the fade-in start and after the fade-out end the clip is silent.
    const juce::Colour silenceShade { 0xff000000 };
    constexpr float silenceShadeAlpha = 0.35f;
    // A shaded part narrower than this is not worth a rectangle.
    constexpr float minimumShadeWidth = 1.0f;

    // Above each curve the fade attenuates.
    const juce::Colour fadeShade { 0xff000000 };
    constexpr float fadeShadeAlpha = 0.18f;

    const juce::Colour curveColour { 0xffffffff };
    constexpr float curveAlpha = 0.5f;
    constexpr float curveThickness = 2.0f;
    constexpr float curveCornerRadius = 4.0f;

    // The curve's top end stays a pixel inside the row so that its stroke is not cut in half.
    constexpr float curveTopY = 1.0f;

    // A run longer than this gets a point every few pixels only.
    constexpr int longestDenseRun = 10;
    constexpr int sparseCurveStep = 4;

    // Beyond this distance from the painted range a curve point changes no
    // painted pixel: the stroke's half width and the corner rounding stay
    // well inside it.
    constexpr float paintedMargin = 16.0f;
}

FadeInOutView::FadeInOutView()
{
    // Neither this view nor its children take clicks, so these reach the components beneath.
    setInterceptsMouseClicks (false, false);
}

FadeInOutView::~FadeInOutView() = default;

void FadeInOutView::setPlayListItem (std::shared_ptr<PlayListItem> newClip)
{
    clip = std::move (newClip);
}

void FadeInOutView::resized()
{
}

void FadeInOutView::paint (juce::Graphics& g)
{
    if (clip == nullptr || ! clip->isSelected())
        return;

    const auto area = g.getClipBounds().toFloat();
    const auto shapes = getRowShapes (getFades (clip->clipGain), (float) getWidth(), (float) getHeight(),
                                      { area.getX(), area.getRight() });

    g.setColour (silenceShade.withAlpha (silenceShadeAlpha));

    if (! shapes.shadeBefore.isEmpty())
        g.fillRect (shapes.shadeBefore);

    if (! shapes.shadeAfter.isEmpty())
        g.fillRect (shapes.shadeAfter);

    g.setColour (fadeShade.withAlpha (fadeShadeAlpha));

    for (const auto* fill : { &shapes.fadeInFill, &shapes.fadeOutFill })
        if (! fill->isEmpty())
            g.fillPath (fill->createPathWithRoundedCorners (curveCornerRadius));

    g.setColour (curveColour.withAlpha (curveAlpha));

    for (const auto* outline : { &shapes.fadeInOutline, &shapes.fadeOutOutline })
        if (! outline->isEmpty())
            g.strokePath (outline->createPathWithRoundedCorners (curveCornerRadius), juce::PathStrokeType (curveThickness));
}

//==============================================================================
FadeInOutView::Fades FadeInOutView::getFades (const ClipGain& gain)
{
    Fades fades;
    fades.fadeIn = gain.getFadeInRelative();
    fades.fadeOut = gain.getFadeOutRelative();
    fades.fadeInStart = gain.getFadeInStartRelative();
    fades.fadeOutEnd = gain.getFadeOutEndRelative();
    fades.fadeInCurve = gain.fadeInCurve;
    fades.fadeOutCurve = gain.fadeOutCurve;
    return fades;
}

// The level at k pixels into the ramp, from 0 to 1: a quarter of the way along, an exponent of 2
// gives 0.0625 and an exponent of 0.5 gives 0.5.
float FadeInOutView::getFadeInLevel (float k, float span, float curve)
{
    // An empty ramp is a step: silent up to its start, full after it.
    if (! (span > 0.0f))
        return k > 0.0f ? 1.0f : 0.0f;

    const auto ratio = k / span;

    // Returning early keeps negative ratios out of pow, which would give NaN for a fractional
    // exponent, and keeps the start silent even for exponent 0.
    if (! (ratio > 0.0f))
        return 0.0f;

    return std::pow (std::min (ratio, 1.0f), curve);
}

float FadeInOutView::getFadeOutLevel (float k, float span, float curve)
{
    // The mirror of the fade-in's step: full before the ramp's start, silent from there on.
    if (! (span > 0.0f))
        return k < 0.0f ? 1.0f : 0.0f;

    const auto ratio = 1.0f - k / span;

    if (! (ratio > 0.0f))
        return 0.0f;

    return std::pow (std::min (ratio, 1.0f), curve);
}

int FadeInOutView::getCurveStep (int run)
{
    return run > longestDenseRun ? sparseCurveStep : 1;
}

float FadeInOutView::getCurveY (float level, float rowTop, float rowHeight)
{
    return rowTop + rowHeight - level * rowHeight;
}

// As the painted range, this makes getCurvePoints clamp to the whole run and so leave nothing out.
juce::Range<float> FadeInOutView::everywhere()
{
    return { std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max() };
}

std::vector<juce::Point<float>> FadeInOutView::getCurvePoints (Shape shape, float originX, float firstK, int run,
                                                               float span, float curve, float rowTop, float rowHeight,
                                                               juce::Range<float> painted)
{
    std::vector<juce::Point<float>> points;

    if (run <= 0)
        return points;

    const auto step = getCurveStep (run);

    // The run's part near the painted range, clamped before the conversion to int.
    const auto from = juce::jlimit (0.0f, (float) run, painted.getStart() - paintedMargin - originX);
    const auto to = juce::jlimit (0.0f, (float) run, painted.getEnd() + paintedMargin - originX);
    // Rounding down to a multiple of the step samples the same pixels whichever part is repainted,
    // so partial repaints join up. For a run of 100 from x 0, painted from 50 to 60, the range is
    // 34 to 76 and the points lie at 32, 36 and so on to 76.
    const auto first = ((int) from / step) * step;

    if (to < (float) first)
        return points;

    points.reserve ((size_t) (((int) to - first) / step + 1));

    // The run's end is left out; the caller draws the line to the exact end point itself.
    for (int j = first; j < run && (float) j <= to; j += step)
    {
        const auto k = firstK + (float) j;
        const auto level = shape == Shape::fadeIn ? getFadeInLevel (k, span, curve) : getFadeOutLevel (k, span, curve);
        points.emplace_back (originX + (float) j, getCurveY (level, rowTop, rowHeight));
    }

    return points;
}

FadeInOutView::RowShapes FadeInOutView::getRowShapes (const Fades& fades, float w, float h, juce::Range<float> painted)
{
    RowShapes shapes;

    // Fade-out values are measured from the right edge. At width 400, a start of 0.1 and a fade-in
    // of 0.5 give 40 and 200; a fade-out of 0.25 and an end of 0.05 give 300 and 380.
    const auto xis = (float) fades.fadeInStart * w;
    const auto xie = (float) fades.fadeIn * w;
    const auto xos = w - (float) fades.fadeOut * w;
    const auto xoe = w - (float) fades.fadeOutEnd * w;

    if (xis >= minimumShadeWidth)
        shapes.shadeBefore = { 0.0f, 0.0f, xis, h };

    if (w - xoe >= minimumShadeWidth)
        shapes.shadeAfter = { xoe, 0.0f, w - xoe, h };

    if ((int) xie > 0)
    {
        const auto span = xie - xis;
        auto& outline = shapes.fadeInOutline;
        outline.startNewSubPath (xis, h);

        // Where points were left out, a straight line bridges the gap. It lies outside the painted
        // range, so it never shows.
        for (const auto& point : getCurvePoints (Shape::fadeIn, xis, 0.0f, (int) span, span,
                                                 (float) fades.fadeInCurve, 0.0f, h, painted))
            outline.lineTo (point);

        outline.lineTo (xie, curveTopY);

        // The fill continues from a copy, so that the edges closing it above the curve are not
        // stroked with the outline.
        shapes.fadeInFill = outline;
        shapes.fadeInFill.lineTo (xis, 0.0f);
        shapes.fadeInFill.closeSubPath();
    }

    if ((int) (w - xos) > 0)
    {
        // The ramp falls from the fade-out's start to its end point, so k counts from xos, not
        // from the clip's right edge.
        const auto span = xoe - xos;
        auto& outline = shapes.fadeOutOutline;
        outline.startNewSubPath (xos, curveTopY);

        for (const auto& point : getCurvePoints (Shape::fadeOut, xos, 0.0f, (int) span, span,
                                                 (float) fades.fadeOutCurve, 0.0f, h, painted))
            outline.lineTo (point);

        outline.lineTo (xoe, h);

        shapes.fadeOutFill = outline;
        shapes.fadeOutFill.lineTo (xoe, 0.0f);
        shapes.fadeOutFill.closeSubPath();
    }

    return shapes;
}

} // namespace torvex
