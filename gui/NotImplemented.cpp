#include "gui/NotImplemented.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

void showNotImplemented()
{
    juce::NativeMessageBox::showMessageBox (juce::MessageBoxIconType::WarningIcon, "no implementation", "not yet implemented");
}

} // namespace torvex
