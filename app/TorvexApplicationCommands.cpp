#include "app/TorvexApplication.h"

namespace torvex
{

void TorvexApplication::createCommandManager()
{
    commandManager = std::make_unique<juce::ApplicationCommandManager>();
    commandManager->registerAllCommandsForTarget (this);
    commandManager->addListener (this);
}

void TorvexApplication::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    juce::JUCEApplication::getCommandInfo (commandID, result);
}

void TorvexApplication::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    juce::JUCEApplication::getAllCommands (commands);
}

bool TorvexApplication::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    return juce::JUCEApplication::perform (info);
}

void TorvexApplication::applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo&) {}
void TorvexApplication::applicationCommandListChanged() {}
juce::StringArray TorvexApplication::getMenuBarNames() { return { "File", "Edit", "Create", "View" }; }
juce::PopupMenu TorvexApplication::getMenuForIndex (int, const juce::String&) { return {}; }
void TorvexApplication::handleMainMenuCommand (int) {}
void TorvexApplication::saveDirectories() {}
void TorvexApplication::clearRecentFiles() {}
void TorvexApplication::showFileBrowser() {}
void TorvexApplication::showAboutWindow() {}
void TorvexApplication::showSettings() {}

} // namespace torvex
