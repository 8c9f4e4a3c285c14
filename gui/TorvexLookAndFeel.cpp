#include "gui/TorvexLookAndFeel.h"

namespace torvex
{

TorvexLookAndFeel::TorvexLookAndFeel()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
    setColour (panelBackgroundColourId, juce::Colour (0xff323234));
}

} // namespace torvex
