#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace torvex
{

class ClipGain;
class PlayListItem;

/** The layer of a selected clip's channel row that shades what the clip's
    fades silence or attenuate and outlines the two fade curves: dark before
    the fade-in start and after the fade-out end, lighter above each curve.
    The parts of a fade that reach beyond the clip's edges are the lane's
    fade overlay's to draw.

    Its owner, the row, sizes it to the whole row; it keeps no document
    state but the clip it is given and lets every click through to the row.
    The curve geometry is in static functions, shared with the lane's fade
    overlay and usable without a display. Message thread only. */
class FadeInOutView : public juce::Component
{
public:
    /** A clip's fades: the four lengths as fractions of its region's length
        (the fade-in start and fade-out end negative when they reach beyond
        the clip's edge) and the two curve exponents. */
    struct Fades
    {
        /** Where the fade-in reaches full level. */
        double fadeIn = 0.0;
        /** How far before the end the fade-out begins. */
        double fadeOut = 0.0;
        /** Where the fade-in starts from silence. */
        double fadeInStart = 0.0;
        /** How far before the end the fade-out reaches silence. */
        double fadeOutEnd = 0.0;
        /** The exponent of the fade-in shape. */
        double fadeInCurve = 0.5;
        /** The exponent of the fade-out shape. */
        double fadeOutCurve = 0.5;
    };

    /** Which way a fade curve runs: up from silence or down to it. */
    enum class Shape
    {
        fadeIn,
        fadeOut
    };

    /** What a row paints, in row coordinates. An empty rectangle or path is
        not painted. */
    struct RowShapes
    {
        /** The part before the fade-in start. */
        juce::Rectangle<float> shadeBefore;
        /** The part after the fade-out end. */
        juce::Rectangle<float> shadeAfter;
        /** The fade-in curve, from the row's bottom at its start to the top
            at its end. */
        juce::Path fadeInOutline;
        /** The area above the fade-in curve. */
        juce::Path fadeInFill;
        /** The fade-out curve, from the top at its start to the row's
            bottom at its end. */
        juce::Path fadeOutOutline;
        /** The area above the fade-out curve. */
        juce::Path fadeOutFill;
    };

    /** Lets every click through. */
    FadeInOutView();
    ~FadeInOutView() override;

    /** The clip whose fades are drawn; may be empty. The owner repaints. */
    void setPlayListItem (std::shared_ptr<PlayListItem> newClip);

    /** The clip last given. */
    const std::shared_ptr<PlayListItem>& getPlayListItem() const noexcept { return clip; }

    /** Shades and outlines the fades of a selected clip; nothing for an
        unselected clip or none. */
    void paint (juce::Graphics& g) override;

    /** The owner sizes the layer; nothing to lay out. */
    void resized() override;

    //==============================================================================
    /** The clip's fades as its gain record reports them. */
    static Fades getFades (const ClipGain& gain);

    /** The level of a fade-in k pixels after its start, for a fade spanning
        span pixels: (k / span, at most 1) raised to the curve, 0 where that
        ratio is 0 or below. */
    static float getFadeInLevel (float k, float span, float curve);

    /** The level of a fade-out k pixels after its start: (1 - k / span, at
        most 1) raised to the curve, 0 where that is 0 or below. */
    static float getFadeOutLevel (float k, float span, float curve);

    /** The distance between curve points along a run of that many whole
        pixels: 4 for a run longer than 10 pixels, else 1. */
    static int getCurveStep (int run);

    /** The y of a level on a row from rowTop to rowTop + rowHeight: the
        bottom for silence, the top for full level. */
    static float getCurveY (float level, float rowTop, float rowHeight);

    /** Every x: nothing is left out of a curve. */
    static juce::Range<float> everywhere();

    /** The points of a fade curve along a run: for j = 0, then every curve
        step while j < run, the point at originX + j with the level the
        fade has firstK + j pixels after its start. Points farther outside
        the painted x range than a stroke and its rounded corners reach are
        left out, so that a fade far wider than the screen costs no more
        than the screen; the painted pixels stay the same. */
    static std::vector<juce::Point<float>> getCurvePoints (Shape shape, float originX, float firstK, int run,
                                                           float span, float curve, float rowTop, float rowHeight,
                                                           juce::Range<float> painted = everywhere());

    /** The shading and curves of a row of that size for those fades, with
        the curves' points limited to the painted x range. */
    static RowShapes getRowShapes (const Fades& fades, float width, float height,
                                   juce::Range<float> painted = everywhere());

private:
    std::shared_ptr<PlayListItem> clip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadeInOutView)
};

} // namespace torvex
