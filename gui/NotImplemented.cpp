#include "gui/NotImplemented.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

void showNotImplemented()
{
    // Shown without a modal loop of its own: the callers are a command and a
    // drop handler, which must return before the user has answered.
    juce::NativeMessageBox::showAsync (juce::MessageBoxOptions()
                                           .withIconType (juce::MessageBoxIconType::WarningIcon)
                                           .withTitle ("no implementation")
                                           .withMessage ("not yet implemented")
                                           .withButton ("OK"),
                                       nullptr);
}

} // namespace torvex
