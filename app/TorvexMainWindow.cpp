#include "app/TorvexMainWindow.h"

#include "app/TorvexApplication.h"
#include "app/TorvexMenuModel.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/MainComponent.h"

namespace torvex
{

TorvexMainWindow::TorvexMainWindow (const juce::String& name, std::shared_ptr<TorvexEngine> engineToUse)
    : juce::DocumentWindow (name, juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons),
      engine (std::move (engineToUse))
{
    setUsingNativeTitleBar (true);
    mainComponent = std::make_shared<MainComponent> (engine);
    setContentNonOwned (mainComponent.get(), true);
    setMenuBar (TorvexApplication::getInstance()->getMenuModel());
    TorvexApplication::getCommandManager().registerAllCommandsForTarget (this);
    TorvexApplication::getCommandManager().getKeyMappings()->resetToDefaultMappings();
    addKeyListener (TorvexApplication::getCommandManager().getKeyMappings());
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

TorvexMainWindow::~TorvexMainWindow()
{
    setMenuBar (nullptr);
    clearContentComponent();
}

void TorvexMainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}

juce::ApplicationCommandTarget* TorvexMainWindow::getNextCommandTarget() { return nullptr; }
void TorvexMainWindow::getAllCommands (juce::Array<juce::CommandID>&) {}
void TorvexMainWindow::getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) {}
bool TorvexMainWindow::perform (const juce::ApplicationCommandTarget::InvocationInfo&) { return false; }
void TorvexMainWindow::loopSelection() {}
void TorvexMainWindow::toggleStretchOverlay() {}
bool TorvexMainWindow::canCreateSegments() const { return false; }
bool TorvexMainWindow::canSeparateStems() const { return false; }

} // namespace torvex
