#pragma once

#include "gui/LevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** The master output's level as two level meters, left and right, side by
    side when vertical or one above the other when horizontal (as in the
    header bar, which pushes the master levels from its 60 Hz timer).
    Settings apply to both meters; the stereo meter keeps the orientation
    flags for its own layout. Message thread only. */
class StereoMeter : public juce::Component
{
public:
    /** Two horizontal, non-inverted meters, added and made visible. */
    StereoMeter();
    ~StereoMeter() override;

    /** Pushes a linear gain to the left (channel 0) or right (channel 1)
        meter; any other channel is ignored. */
    void setLevel (int channel, float gain);

    /** Sets both meters' orientation and lays them out again. */
    void setVertical (bool shouldBeVertical);

    /** Sets both meters' growth direction. */
    void setInverted (bool shouldBeInverted);

    /** Sets the bottom of both meters' scales. */
    void setMinimumDecibels (float decibels);

    /** Sets the top of both meters' scales. */
    void setMaximumDecibels (float decibels);

    /** The meter of channel 0. */
    const LevelMeter& getLeft() const noexcept { return left; }

    /** The meter of channel 1. */
    const LevelMeter& getRight() const noexcept { return right; }

    /** Vertical: two columns of (width + border) / 2, the right one flush
        with the right edge. Horizontal: two rows of (height - border) / 2,
        the lower one flush with the bottom. */
    void resized() override;

private:
    bool vertical = false;
    bool inverted = false;
    LevelMeter left { vertical, inverted };
    LevelMeter right { vertical, inverted };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoMeter)
};

} // namespace torvex
