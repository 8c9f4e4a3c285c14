#include "app/AboutWindowComponent.h"

namespace torvex
{

AboutWindowComponent::AboutWindowComponent() = default;

AboutWindowComponent::~AboutWindowComponent()
{
    for (auto* row : rows)
        delete row;
}

void AboutWindowComponent::paint (juce::Graphics&) {}
void AboutWindowComponent::resized() {}

int AboutWindowComponent::heightFor (int rowCount, int spacers)
{
    return 176 + 20 * rowCount + 10 * spacers;
}

int AboutWindowComponent::getPageHeight() const
{
    return heightFor (13, 3);
}

AboutSplashScreen::AboutSplashScreen() : juce::SplashScreen ("Kestrolin", 600, 420, true)
{
}

void AboutSplashScreen::paint (juce::Graphics&) {}

} // namespace torvex
