#include "app/FloatingToolWindow.h"

namespace torvex
{

FloatingToolWindow::FloatingToolWindow (const std::string& title, const std::string& key, juce::Component* content,
                                        std::unique_ptr<juce::Component>* slot, bool, int width, int height,
                                        int, int, int, int)
    : juce::DialogWindow (title, juce::Colours::black, true, true, 1.0f), stateKey (key), ownerSlot (slot)
{
    setContentOwned (content, false);
    centreWithSize (width, height);
    setVisible (true);
    ownerSlot->reset (this);
}

FloatingToolWindow::~FloatingToolWindow() = default;

void FloatingToolWindow::paint (juce::Graphics&) {}

void FloatingToolWindow::closeButtonPressed()
{
    ownerSlot->reset();
}

bool FloatingToolWindow::escapeKeyPressed()
{
    closeButtonPressed();
    return true;
}

} // namespace torvex
