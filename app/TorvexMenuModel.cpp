/*
 * Passes JUCE's menu bar callbacks on to the running application, which supplies names and menus
 * and handles the chosen item; without an application the bar is empty and choices are ignored.
 */
#include "app/TorvexMenuModel.h"

#include "app/TorvexApplication.h"

namespace torvex
{

TorvexMenuModel::TorvexMenuModel()
{
    setApplicationCommandManagerToWatch (&TorvexApplication::getCommandManager());
}

juce::StringArray TorvexMenuModel::getMenuBarNames()
{
    if (auto* application = TorvexApplication::getInstance())
        return application->getMenuBarNames();

    return {};
}

juce::PopupMenu TorvexMenuModel::getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName)
{
    if (auto* application = TorvexApplication::getInstance())
        return application->getMenuForIndex (topLevelMenuIndex, menuName);

    return {};
}

// The menu's index is dropped, since the item id alone identifies the choice.
void TorvexMenuModel::menuItemSelected (int menuItemID, int)
{
    if (auto* application = TorvexApplication::getInstance())
        application->handleMainMenuCommand (menuItemID);
}

} // namespace torvex
