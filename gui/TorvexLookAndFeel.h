#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** The program's look and feel: a dark scheme over JUCE's V4 look, and the
    colours of the program's own panels by colour id. One object, owned by
    the application, made the default at graphical start-up. */
class TorvexLookAndFeel : public juce::LookAndFeel_V4
{
public:
    enum ColourIds
    {
        /** Background of panels, the About page and the tool windows. */
        panelBackgroundColourId = 0x2340001,
    };

    TorvexLookAndFeel();
};

} // namespace torvex
