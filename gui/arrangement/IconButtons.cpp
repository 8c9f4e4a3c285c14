#include "gui/arrangement/IconButtons.h"

namespace torvex
{

namespace
{
    constexpr float iconStrokeWidth = 0.08f;
    constexpr float normalIconAlpha = 0.8f;
}

juce::Path createCrossfadeIconPath()
{
    // Drawn in a unit square: a fade-out falling from the top left and a
    // fade-in rising from the bottom left, crossing in the middle.
    juce::Path curves;
    curves.startNewSubPath (0.0f, 0.0f);
    curves.quadraticTo (0.6f, 0.0f, 1.0f, 1.0f);
    curves.startNewSubPath (0.0f, 1.0f);
    curves.quadraticTo (0.6f, 1.0f, 1.0f, 0.0f);

    juce::Path icon;
    juce::PathStrokeType (iconStrokeWidth).createStrokedPath (icon, curves);
    return icon;
}

std::unique_ptr<juce::DrawableButton> createIconButton (const juce::String& name, const juce::Path& icon)
{
    juce::DrawablePath normal;
    normal.setPath (icon);
    normal.setFill (juce::Colours::white.withAlpha (normalIconAlpha));

    juce::DrawablePath over;
    over.setPath (icon);
    over.setFill (juce::Colours::white);

    auto button = std::make_unique<juce::DrawableButton> (name, juce::DrawableButton::ImageOnButtonBackground);
    button->setImages (&normal, &over);
    return button;
}

} // namespace torvex
