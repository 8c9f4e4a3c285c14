#pragma once

#include "gui/TabularDigits.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** A label whose digits stand in equal cells, so that a value it shows
    while it changes (a time, a count, a fader's decibels) keeps still.
    Drawn in the look and feel's label font and colours; while it is edited
    its editor draws the text. Message thread only. */
class TabularLabel : public juce::Label
{
public:
    TabularLabel() : juce::Label (juce::String(), juce::String()) {}

    void paint (juce::Graphics& g) override
    {
        auto& lf = getLookAndFeel();
        g.fillAll (findColour (juce::Label::backgroundColourId));

        if (! isBeingEdited())
        {
            const auto alpha = isEnabled() ? 1.0f : 0.5f;
            g.setColour (findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
            g.setFont (lf.getLabelFont (*this));
            drawFittedTabularText (g, getText(), lf.getLabelBorderSize (*this).subtractedFrom (getLocalBounds()),
                                   getJustificationType(), getMinimumHorizontalScale());
            g.setColour (findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
        }
        else if (isEnabled())
        {
            g.setColour (findColour (juce::Label::outlineColourId));
        }

        g.drawRect (getLocalBounds());
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabularLabel)
};

} // namespace torvex
