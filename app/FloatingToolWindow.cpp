#include "app/FloatingToolWindow.h"

#include "app/Preferences.h"
#include "app/TorvexApplication.h"
#include "gui/TorvexLookAndFeel.h"

namespace torvex
{

namespace
{
    juce::Colour panelBackgroundOf (const juce::Component& component)
    {
        return component.findColour (TorvexLookAndFeel::panelBackgroundColourId);
    }

    /** What a new window centres over: the component with keyboard focus,
        else (null) the active top-level window, else the screen. */
    juce::Component* centringTarget()
    {
        return juce::Component::getCurrentlyFocusedComponent();
    }
}

FloatingToolWindow::FloatingToolWindow (const std::string& title, const std::string& key, juce::Component* content,
                                        std::unique_ptr<juce::Component>* slot, bool resizable, int width, int height,
                                        int minWidth, int minHeight, int maxWidth, int maxHeight)
    : juce::DialogWindow (title, panelBackgroundOf (*content), true, true, 1.0f), stateKey (key), ownerSlot (slot)
{
    setUsingNativeTitleBar (true);
    setResizable (resizable, resizable);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setContentOwned (content, false);

    const auto stored = stateKey.empty() ? std::string()
                                         : TorvexApplication::getPreferences().getValue (stateKey, {});

    // A text that does not parse counts as no stored place: the window
    // would otherwise stay in the screen's corner at whatever size the
    // base window started with.
    if (stored.empty() || ! restoreWindowStateFromString (juce::String (stored)))
        centreAroundComponent (centringTarget(), width, height);

    // The menus' shortcuts work while the tool window has the keyboard
    // focus as well: key presses go to the focused window only.
    if (auto* application = TorvexApplication::getInstance(); application != nullptr && application->commandManager != nullptr)
        addKeyListener (application->commandManager->getKeyMappings());

    setVisible (true);
    ownerSlot->reset (this);
}

FloatingToolWindow::~FloatingToolWindow()
{
    if (! stateKey.empty())
        TorvexApplication::getPreferences().setValue (stateKey, getWindowStateAsString().toStdString());
}

void FloatingToolWindow::paint (juce::Graphics& g)
{
    g.fillAll (panelBackgroundOf (*this));
}

void FloatingToolWindow::closeButtonPressed()
{
    // Deletes this window: nothing of it may be touched afterwards.
    ownerSlot->reset();
}

bool FloatingToolWindow::escapeKeyPressed()
{
    closeButtonPressed();
    return true;
}

} // namespace torvex
