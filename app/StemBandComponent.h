#pragma once

#include "app/StemSeparationDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace torvex
{

/** The small animated band display below the bar of the "Separating
    stems..." window: 32 bars in four groups of eight, one group per stem
    (Drums, Bass, Other, Vocals), drawn as five rows of text characters over
    a row of the stems' names. The bars wander at random; they show that the
    separation is alive and say nothing about its progress. Lives on the
    message thread only: its timer and painting never touch the
    separation. */
class StemSeparationDialog::StemBandComponent : public juce::Component, private juce::Timer
{
public:
    static constexpr int numBars = 32;
    static constexpr int barsPerGroup = 8;
    static constexpr int minHeight = 1;
    static constexpr int maxHeight = 5;

    /** Sizes itself, gives each bar a random height and starts the timer. */
    StemBandComponent();
    ~StemBandComponent() override;

    void paint (juce::Graphics& g) override;

    /** One bar row of the display: for each bar its group's character
        ("#", "=", "+", "~") where its height is at least level, else a
        space; the groups joined by three spaces. */
    static juce::String barRow (const std::array<int, numBars>& heights, int level);

    /** The label row: the stems' names in upper case, each centred in a
        field as wide as a group (the smaller half of the spare characters
        on the left), joined like the groups. */
    static juce::String labelRow();

    /** The bar heights as they stand, each within 1 .. 5. */
    const std::array<int, numBars>& getHeights() const noexcept { return heights; }

private:
    /** A step of the random walk, then a repaint. */
    void timerCallback() override;

    std::array<int, numBars> heights {};
    juce::Random random;
};

} // namespace torvex
