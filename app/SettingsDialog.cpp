#include "app/SettingsDialog.h"

#include "app/GuiUserPrompter.h"
#include "app/SettingsPages.h"
#include "engine/TorvexEngine.h"

namespace torvex
{

SettingsDialog::SettingsDialog (std::shared_ptr<TorvexEngine> theEngine) : engine (std::move (theEngine))
{
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::invokeInternal (juce::Component* parent)
{
    parentComponent = parent;
    showNotImplemented();
}

} // namespace torvex
