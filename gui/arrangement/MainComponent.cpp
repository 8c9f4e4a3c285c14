#include "gui/arrangement/MainComponent.h"

#include "engine/TorvexEngine.h"

namespace torvex
{

MainComponent::MainComponent (std::shared_ptr<TorvexEngine> engineToUse) : engine (std::move (engineToUse))
{
    setSize (1280, 800);
}

MainComponent::~MainComponent() = default;

void MainComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff282829)); }
void MainComponent::resized() {}
void MainComponent::actionListenerCallback (const juce::String&) {}
void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*) {}
void MainComponent::refreshAll() {}
void MainComponent::rebuildMiddlePanel() {}
void MainComponent::updateWindowTitle() {}
void MainComponent::saveViewState (nlohmann::json&) const {}
void MainComponent::restoreViewState (const nlohmann::json&) {}
void MainComponent::copySelection() {}
void MainComponent::pasteClipboard() {}
void MainComponent::duplicateSelection() {}
void MainComponent::selectAll() {}
void MainComponent::zoomIn() {}
void MainComponent::zoomOut() {}
void MainComponent::scrollPageLeft() {}
void MainComponent::scrollPageRight() {}
juce::String MainComponent::getListingText() const { return {}; }

} // namespace torvex
