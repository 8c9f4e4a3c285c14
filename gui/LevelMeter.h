#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** One signal level in decibels as a bar over a four-zone scale (green,
    light green, amber, red), with a bar that falls slowly and a held peak
    line. Each channel strip shows one, vertical; the stereo meter of the
    header pairs two, horizontal.

    The meter has no timer: its owner pushes linear gains from its own timer
    (the values come from atomics the audio thread writes) and each push
    repaints. The zones are rendered into an image only on resize and when
    orientation, range or the greyed flag change, so a paint copies just the
    lit part and the one-pixel peak line. The displayed level moves only
    when the meter paints. Pushed values that are not finite, and gains
    below the floor, read as the minimum, so nothing non-finite ever reaches
    the drawing. The meter and its child ignore mouse clicks. Message thread
    only. */
class LevelMeter : public juce::Component
{
public:
    /** The child that draws the bar: it keeps the pre-rendered scale and
        the greyed flag, and reads its meter's fields when it paints. */
    class LevelComponent : public juce::Component
    {
    public:
        /** A scale drawing for that meter, which owns it. */
        explicit LevelComponent (LevelMeter& owner);

        /** Lowers the shown level towards the meter's level, then copies
            the lit part of the scale and, while the peak is held, the
            scale's one-pixel line at the peak. */
        void paint (juce::Graphics& g) override;

        /** Renders the scale for the new size. */
        void resized() override;

        /** Redraws the four zones into the scale image for the current
            size, orientation, range and greyed flag; an area without pixels
            leaves the image empty. */
        void renderScale();

        /** The zones as rendered last: ARGB, the component's size, unlit
            pixels transparent; empty when the area has no pixels. */
        const juce::Image& getScaleImage() const noexcept { return scaleImage; }

        /** Whether the zones are drawn in greys (with a red top zone). */
        bool isGreyed() const noexcept { return greyed; }

    private:
        friend class LevelMeter;

        /** The component area that covers the stretch [from, to) of the
            bar's length, measured from the bar's origin. */
        juce::Rectangle<int> spanAlongBar (int from, int to) const noexcept;

        /** The bar's length in pixels: the height of a vertical meter, the
            width of a horizontal one. */
        int getBarLength() const noexcept;

        LevelMeter& meter;
        juce::Image scaleImage;
        bool greyed = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelComponent)
    };

    /** A meter whose bar grows upwards (vertical) or rightwards, or from the
        top or the right when inverted. */
    LevelMeter (bool vertical, bool inverted);
    ~LevelMeter() override;

    /** Pushes a linear gain: stores it as decibels (floored at the minimum,
        not limited to the maximum), holds a new peak for peakHoldFrames
        pushes or counts the hold down, and repaints. */
    void setLevel (float gain);

    /** Sets the held peak to a linear gain in decibels, floored at the
        minimum as setLevel floors the level, and restarts the hold. Does
        not repaint. */
    void setPeak (float gain);

    /** Greys the zones (red stays for the top one); re-renders the scale
        when the flag changes. */
    void setGreyed (bool shouldBeGreyed);

    /** Stores the orientation and re-renders the scale. */
    void setVertical (bool shouldBeVertical);

    /** Stores the growth direction and re-renders the scale. */
    void setInverted (bool shouldBeInverted);

    /** Stores the bottom of the scale and re-renders it; a value that is
        not finite is ignored. */
    void setMinimumDecibels (float decibels);

    /** Stores the top of the scale and re-renders it; a value that is not
        finite is ignored. */
    void setMaximumDecibels (float decibels);

    /** The last level pushed, in decibels. */
    float getLevel() const noexcept { return level; }

    /** The held peak, in decibels. */
    float getPeak() const noexcept { return peak; }

    /** The level the bar shows, in decibels; it moves only when the meter
        paints and may lie up to one decay step below the minimum. */
    float getDisplayedLevel() const noexcept { return displayedLevel; }

    /** Pushes left for which the peak line shows. */
    int getPeakHoldCounter() const noexcept { return peakHoldCounter; }

    /** The bottom of the scale, in decibels. */
    float getMinimumDecibels() const noexcept { return minimumDecibels; }

    /** The top of the scale, in decibels. */
    float getMaximumDecibels() const noexcept { return maximumDecibels; }

    /** Whether the bar grows along the height. */
    bool isVertical() const noexcept { return vertical; }

    /** Whether the bar grows from the top or the right. */
    bool isInverted() const noexcept { return inverted; }

    /** The child that draws the bar. */
    const LevelComponent& getScale() const noexcept { return scale; }

    /** The fraction of the scale's length that a level lights:
        ((decibels - minimum) / (maximum - minimum))², quadratic in
        decibels. Levels outside the range light nothing or everything;
        an empty or non-finite range or level lights nothing. */
    static float proportionOf (float decibels, float minimum, float maximum) noexcept;

    /** The meter's background and frame; the child draws the bar over it. */
    void paint (juce::Graphics& g) override;

    /** Insets the scale by the border. */
    void resized() override;

private:
    /** A linear gain in decibels, floored at the minimum; gains that are
        not finite read as the minimum. */
    float toFlooredDecibels (float gain) const noexcept;

    /** Renders the scale again and shows it. */
    void scaleChanged();

    bool vertical;
    bool inverted;
    float minimumDecibels = -65.0f;
    float maximumDecibels = 6.0f;
    float level = -65.0f;
    float peak = -65.0f;
    float decayPerPaint = 1.0f;
    float displayedLevel = -65.0f;
    int peakHoldFrames = 200;
    int peakHoldCounter = 0;
    int border = 1;
    LevelComponent scale { *this };
    juce::Rectangle<int> scaleBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};

} // namespace torvex
