/*
 * Drives two level meters as one: levels go to a single meter by channel, while scale, direction
 * and orientation go to both. Orientation also decides how resized() splits the area, so changing
 * it triggers a new layout.
 */
#include "gui/StereoMeter.h"

namespace torvex
{

namespace
{
    namespace geometry
    {
        /** The pixels the two meters' halves are measured with: added to the
            width of side-by-side meters, taken from the height of stacked
            ones (a level meter's own border). */
        constexpr int border = 1;
    }
}

StereoMeter::StereoMeter()
{
    addAndMakeVisible (left);
    addAndMakeVisible (right);
}

StereoMeter::~StereoMeter() = default;

void StereoMeter::setLevel (int channel, float gain)
{
    if (channel == 0)
        left.setLevel (gain);
    else if (channel == 1)
        right.setLevel (gain);
}

void StereoMeter::setVertical (bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    left.setVertical (shouldBeVertical);
    right.setVertical (shouldBeVertical);
    // The component's own size has not changed, so JUCE would not call this by itself.
    resized();
}

void StereoMeter::setInverted (bool shouldBeInverted)
{
    inverted = shouldBeInverted;
    left.setInverted (shouldBeInverted);
    right.setInverted (shouldBeInverted);
}

void StereoMeter::setMinimumDecibels (float decibels)
{
    left.setMinimumDecibels (decibels);
    right.setMinimumDecibels (decibels);
}

void StereoMeter::setMaximumDecibels (float decibels)
{
    left.setMaximumDecibels (decibels);
    right.setMaximumDecibels (decibels);
}

void StereoMeter::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();

    if (vertical)
    {
        // Width 21 gives 11 each, with the right meter at 10, so they share one column; width 20
        // gives 10 each, just touching.
        const auto meterWidth = (width + geometry::border) / 2;
        left.setBounds (0, 0, meterWidth, height);
        right.setBounds (width - meterWidth, 0, meterWidth, height);
    }
    else
    {
        // Height 21 gives 10 each and a one-pixel gap; height 20 gives 9 each and a gap of two.
        const auto meterHeight = (height - geometry::border) / 2;
        left.setBounds (0, 0, width, meterHeight);
        right.setBounds (0, height - meterHeight, width, meterHeight);
    }
}

} // namespace torvex
