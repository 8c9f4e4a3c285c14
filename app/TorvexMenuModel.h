#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** The menu bar's four menus, built on demand by the running application
    from the command items of its command manager; it watches that manager,
    so the bar refreshes when command states change. No state of its own.
    Message thread only; the application object must outlive it. */
class TorvexMenuModel : public juce::MenuBarModel
{
public:
    TorvexMenuModel();

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;
};

} // namespace torvex
