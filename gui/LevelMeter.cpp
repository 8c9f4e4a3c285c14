/*
 * Draws a level bar in coloured zones with a held peak line. setLevel() turns a gain into decibels
 * and updates the peak; the inner component's paint() then moves the displayed level and copies
 * the lit part out of a scale image drawn beforehand. Zones, bar and peak line all go through
 * proportionOf(), so they agree on where a level lies. Whatever changes the look of the scale must
 * render that image again. The peak hold is counted in setLevel() calls and the fall of the bar in
 * paints, so both speeds depend on how often these happen.
 */
#include "gui/LevelMeter.h"

#include "gui/MeterLook.h"

#include <cmath>

namespace torvex
{

namespace
{
    // The greyed zones (the others are the meters' shared look) and the
    // zone edges of the scale.
    namespace colours
    {
        /** Grey, then grey brightened by 0.4 once and twice. */
        const juce::Colour greyedGreen { 0xff808080 };
        const juce::Colour greyedLightGreen { 0xffa4a4a4 };
        const juce::Colour greyedAmber { 0xffbebebe };
    }

    /** The levels at which the second, third and fourth zones begin. */
    constexpr float zoneEdgeDecibels[] { -20.0f, -6.0f, 0.0f };
}

//==============================================================================
LevelMeter::LevelComponent::LevelComponent (LevelMeter& owner)
    : meter (owner)
{
    setInterceptsMouseClicks (false, false);
}

int LevelMeter::LevelComponent::getBarLength() const noexcept
{
    return meter.vertical ? getHeight() : getWidth();
}

// Turns a stretch measured from the quiet end of the bar into a rectangle. In an upright bar 100
// high, 0 to 30 becomes y 70 with height 30, at the bottom; inverted, it starts at y 0. A
// horizontal bar grows from the left, or from the right when inverted.
juce::Rectangle<int> LevelMeter::LevelComponent::spanAlongBar (int from, int to) const noexcept
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto extent = to - from;

    if (meter.vertical)
        return meter.inverted ? juce::Rectangle<int> (0, from, width, extent)
                              : juce::Rectangle<int> (0, height - to, width, extent);

    return meter.inverted ? juce::Rectangle<int> (width - to, 0, extent, height)
                          : juce::Rectangle<int> (from, 0, extent, height);
}

void LevelMeter::LevelComponent::renderScale()
{
    // An image needs a real size; paint() recognises the empty one and draws nothing.
    if (getWidth() <= 0 || getHeight() <= 0)
    {
        scaleImage = {};
        return;
    }

    scaleImage = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
    juce::Graphics g (scaleImage);

    // The red zone keeps its colour in the greyed state.
    const juce::Colour zoneColours[] {
        greyed ? colours::greyedGreen : meterlook::green,
        greyed ? colours::greyedLightGreen : meterlook::lightGreen,
        greyed ? colours::greyedAmber : meterlook::amber,
        meterlook::red
    };

    const auto length = getBarLength();
    auto zoneStart = 0;

    for (size_t zone = 0; zone < std::size (zoneColours); ++zone)
    {
        // With a range of -60 to 6 dB and a length of 100, the edges fall at 37, 67 and 83, and
        // red takes the rest up to 100.
        const auto zoneEnd = zone < std::size (zoneEdgeDecibels)
                               ? juce::roundToInt ((float) length * proportionOf (zoneEdgeDecibels[zone],
                                                                                  meter.minimumDecibels,
                                                                                  meter.maximumDecibels))
                               : length;

        // A zone that the range leaves without any length is skipped, and the next one starts at
        // the same place.
        if (zoneEnd > zoneStart)
        {
            g.setColour (zoneColours[zone]);
            g.fillRect (spanAlongBar (zoneStart, zoneEnd));
            zoneStart = zoneEnd;
        }
    }
}

void LevelMeter::LevelComponent::resized()
{
    renderScale();
}

void LevelMeter::LevelComponent::paint (juce::Graphics& g)
{
    // Clamped without jlimit: a range set upside down must not assert here.
    const auto target = juce::jmax (meter.minimumDecibels, juce::jmin (meter.maximumDecibels, meter.level));

    // A higher level is shown at once, while a lower one is approached by one decay step per
    // paint. Painting therefore changes state, and this happens even when there is no image to
    // draw.
    if (target > meter.displayedLevel)
        meter.displayedLevel = target;
    else
        meter.displayedLevel -= meter.decayPerPaint;

    if (! scaleImage.isValid())
        return;

    const auto length = (float) getBarLength();

    // Both parts are copies of the scale at their own place, so the lit bar
    // and the peak line always show the zone colour under them.
    const auto copyScale = [this, &g] (juce::Rectangle<int> area)
    {
        juce::Graphics::ScopedSaveState state (g);

        // False when nothing of the area needs drawing, so the image copy is skipped.
        if (g.reduceClipRegion (area))
        {
            g.setOpacity (1.0f);
            g.drawImageAt (scaleImage, 0, 0);
        }
    };

    const auto lit = juce::roundToInt (length * proportionOf (meter.displayedLevel, meter.minimumDecibels,
                                                              meter.maximumDecibels));

    if (lit > 0)
        copyScale (spanAlongBar (0, lit));

    // The line is drawn only while the hold is running, one pixel thick, at the end of the length
    // that belongs to the peak.
    if (meter.peakHoldCounter > 0)
    {
        const auto peakLength = juce::roundToInt (length * proportionOf (meter.peak, meter.minimumDecibels,
                                                                         meter.maximumDecibels));

        if (peakLength > 0)
            copyScale (spanAlongBar (peakLength - 1, peakLength));
    }
}

//==============================================================================
LevelMeter::LevelMeter (bool isVertical, bool isInverted)
    : vertical (isVertical), inverted (isInverted)
{
    // Clicks pass through the meter to whatever lies behind it.
    setInterceptsMouseClicks (false, false);
    addAndMakeVisible (scale);
}

LevelMeter::~LevelMeter() = default;

float LevelMeter::proportionOf (float decibels, float minimum, float maximum) noexcept
{
    const auto range = maximum - minimum;

    // Without a usable level or range, including one whose maximum is not above its minimum, the
    // bar is empty.
    if (! std::isfinite (decibels) || ! std::isfinite (range) || range <= 0.0f)
        return 0.0f;

    // Clamped before squaring: a level below the minimum would otherwise
    // square to a positive length and light the bar from below.
    const auto normalised = juce::jlimit (0.0f, 1.0f, (decibels - minimum) / range);
    // Squaring gives the loud end more room: in a range of -60 to 0 dB, -20 dB lies at two thirds,
    // which becomes 0.44 of the length.
    return normalised * normalised;
}

float LevelMeter::toFlooredDecibels (float gain) const noexcept
{
    // Compares as a gain before any logarithm is taken, so zero and negative gains end at the
    // floor. With a floor of -60 dB the threshold is 0.001; a gain of 0.5 passes and gives about
    // -6 dB.
    if (! std::isfinite (gain) || gain < std::pow (10.0f, minimumDecibels * 0.05f))
        return minimumDecibels;

    return juce::jmax (minimumDecibels, 20.0f * std::log10 (gain));
}

void LevelMeter::setLevel (float gain)
{
    level = toFlooredDecibels (gain);

    // A new high restarts the hold. Each later call without one uses up a frame, and the call
    // after the last frame drops the peak to the floor, from where the next level above it sets a
    // new peak.
    if (level > peak)
    {
        peak = level;
        peakHoldCounter = peakHoldFrames;
    }
    else if (peakHoldCounter < 1)
    {
        peak = minimumDecibels;
    }
    else
    {
        --peakHoldCounter;
    }

    repaint();
}

// Sets the peak and restarts its hold without touching the level. No repaint is asked for, so the
// line appears with the next one.
void LevelMeter::setPeak (float gain)
{
    peak = toFlooredDecibels (gain);
    peakHoldCounter = peakHoldFrames;
}

void LevelMeter::setGreyed (bool shouldBeGreyed)
{
    // Spares rendering the scale again when nothing changes.
    if (scale.greyed == shouldBeGreyed)
        return;

    scale.greyed = shouldBeGreyed;
    scaleChanged();
}

void LevelMeter::setVertical (bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    scaleChanged();
}

void LevelMeter::setInverted (bool shouldBeInverted)
{
    inverted = shouldBeInverted;
    scaleChanged();
}

void LevelMeter::setMinimumDecibels (float decibels)
{
    // A value that is not finite is ignored and the previous limit stays in force.
    if (! std::isfinite (decibels))
        return;

    minimumDecibels = decibels;
    scaleChanged();
}

void LevelMeter::setMaximumDecibels (float decibels)
{
    if (! std::isfinite (decibels))
        return;

    maximumDecibels = decibels;
    scaleChanged();
}

void LevelMeter::scaleChanged()
{
    // The image has to be renewed before the repaint, because paint() only copies from it.
    scale.renderScale();
    scale.repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();

    // Background and frame lie beneath the scale, since child components are painted after their
    // parent; the background stays visible where the bar is not lit.
    meterlook::drawBackground (g, bounds);

    meterlook::drawFrame (g, bounds);
}

void LevelMeter::resized()
{
    scaleBounds = { border, border, juce::jmax (0, getWidth() - 2 * border), juce::jmax (1, getHeight() - 2 * border) };
    // A change of size reaches the scale's own resized(), which renders the image to fit.
    scale.setBounds (scaleBounds);
}

} // namespace torvex
