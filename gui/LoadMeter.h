#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** The audio callback's CPU load as a vertical bar with a held peak line
    and a red overload flash, in the header bar.

    Loads are fractions of a block's duration, 1.0 meaning the callback took
    the whole block. The header pushes, from its 60 Hz timer, the smoothed
    load and the peak since its previous tick (which it takes from the
    device with one atomic exchange); each push repaints. The bar rises at
    once and falls by at most 0.015 per push; a peak of 1.0 or more fills
    the bar red for 60 pushes. Values that are not finite read as 0. The
    zones are rendered into an image only on resize. Ignores mouse clicks.
    Message thread only. */
class LoadMeter : public juce::Component
{
public:
    LoadMeter();
    ~LoadMeter() override;

    /** Pushes a load and the peak load since the previous push: updates the
        shown load, the held peak and the overload flash, then repaints. */
    void setLoad (float load, float peak);

    /** The load the bar shows. */
    float getShownLoad() const noexcept { return shownLoad; }

    /** The held peak load. */
    float getHeldPeak() const noexcept { return heldPeak; }

    /** Pushes left for which the peak line shows. */
    int getPeakHoldCounter() const noexcept { return peakHoldCounter; }

    /** Pushes left for which the bar flashes red. */
    int getOverloadCounter() const noexcept { return overloadCounter; }

    /** The zones as rendered last, the size of the bar area (the meter less
        one pixel on each side); empty when that area has no pixels. */
    const juce::Image& getScaleImage() const noexcept { return scaleImage; }

    /** Background, the red flash or the lit bar with the peak line, and the
        frame. */
    void paint (juce::Graphics& g) override;

    /** Renders the zones for the new size. */
    void resized() override;

private:
    float shownLoad = 0.0f;
    float heldPeak = 0.0f;
    int peakHoldCounter = 0;
    int overloadCounter = 0;
    juce::Image scaleImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadMeter)
};

} // namespace torvex
