#include "gui/LoadMeter.h"

#include "gui/MeterLook.h"

#include <cmath>

namespace torvex
{

namespace
{
    // Zone edges, timing and inset of the meter; its colours are the
    // meters' shared look.
    namespace geometry
    {
        /** The bar area's inset inside the meter. */
        constexpr int inset = 1;
        /** Fractions of the bar's height where light green, amber and red
            begin, from the bottom. */
        constexpr float zoneEdges[] { 0.5f, 0.75f, 0.9f };
    }

    namespace timing
    {
        /** The most the bar falls per push. */
        constexpr float decayPerPush = 0.015f;
        /** Pushes a new peak is held for. */
        constexpr int peakHoldPushes = 200;
        /** Pushes the red flash lasts, the overloading one included. */
        constexpr int overloadPushes = 60;
        /** A peak at or above this is an overload: the callback took the
            whole block. */
        constexpr float overloadPeak = 1.0f;
    }

    float finiteAtLeastZero (float value) noexcept
    {
        return std::isfinite (value) ? juce::jmax (value, 0.0f) : 0.0f;
    }
}

LoadMeter::LoadMeter()
{
    setInterceptsMouseClicks (false, false);
}

LoadMeter::~LoadMeter() = default;

void LoadMeter::setLoad (float load, float peak)
{
    load = finiteAtLeastZero (load);
    shownLoad = load > shownLoad ? load : juce::jmax (shownLoad - timing::decayPerPush, load);

    peak = finiteAtLeastZero (peak);

    if (peak > heldPeak)
    {
        heldPeak = peak;
        peakHoldCounter = timing::peakHoldPushes;
    }
    else if (peakHoldCounter < 1)
    {
        heldPeak = 0.0f;
    }
    else
    {
        --peakHoldCounter;
    }

    if (peak >= timing::overloadPeak)
        overloadCounter = timing::overloadPushes;
    else if (overloadCounter > 0)
        --overloadCounter;

    repaint();
}

void LoadMeter::resized()
{
    // A stale image of another size must not be drawn into a bar area that
    // no longer fits it, so a meter too small for one is left without.
    if (getWidth() <= 2 * geometry::inset || getHeight() <= 2 * geometry::inset)
    {
        scaleImage = {};
        return;
    }

    const auto width = getWidth() - 2 * geometry::inset;
    const auto height = getHeight() - 2 * geometry::inset;
    scaleImage = juce::Image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (scaleImage);

    const juce::Colour zoneColours[] { meterlook::green, meterlook::lightGreen, meterlook::amber, meterlook::red };
    auto zoneStart = 0;

    for (size_t zone = 0; zone < std::size (zoneColours); ++zone)
    {
        const auto zoneEnd = zone < std::size (geometry::zoneEdges)
                               ? juce::roundToInt (geometry::zoneEdges[zone] * (float) height)
                               : height;

        if (zoneEnd > zoneStart)
        {
            g.setColour (zoneColours[zone]);
            g.fillRect (0, height - zoneEnd, width, zoneEnd - zoneStart);
            zoneStart = zoneEnd;
        }
    }
}

void LoadMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto barArea = bounds.reduced (geometry::inset);

    meterlook::drawBackground (g, bounds.toFloat());

    if (overloadCounter > 0)
    {
        g.setColour (meterlook::red);
        g.fillRect (barArea);
    }
    else if (scaleImage.isValid())
    {
        const auto height = scaleImage.getHeight();

        // Rows of the image land on the same rows of the bar area, so the
        // lit bar and the peak line show the zone colour under them.
        const auto copyRows = [&] (int top, int rows)
        {
            juce::Graphics::ScopedSaveState state (g);

            if (g.reduceClipRegion (barArea.getX(), barArea.getY() + top, barArea.getWidth(), rows))
            {
                g.setOpacity (1.0f);
                g.drawImageAt (scaleImage, barArea.getX(), barArea.getY());
            }
        };

        const auto lit = juce::roundToInt ((float) height * juce::jlimit (0.0f, 1.0f, shownLoad));

        if (lit > 0)
            copyRows (height - lit, lit);

        if (peakHoldCounter > 0)
        {
            const auto peakRows = juce::roundToInt ((float) height * juce::jlimit (0.0f, 1.0f, heldPeak));
            copyRows (juce::jmin (height - peakRows, height - 1), 1);
        }
    }

    meterlook::drawFrame (g, bounds.toFloat());
}

} // namespace torvex
