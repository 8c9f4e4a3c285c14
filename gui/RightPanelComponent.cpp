#include "gui/RightPanelComponent.h"

#include "gui/TorvexLookAndFeel.h"

namespace torvex
{

RightPanelComponent::RightPanelComponent (std::shared_ptr<TorvexEngine> e) : engine (std::move (e))
{
}

RightPanelComponent::~RightPanelComponent() = default;

void RightPanelComponent::update (int mode)
{
    if (mode >= 0 && mode < (int) updates.size())
        ++updates[(size_t) mode];

    repaint();
}

void RightPanelComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (TorvexLookAndFeel::panelBackgroundColourId));
}

} // namespace torvex
