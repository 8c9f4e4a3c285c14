#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

/** The crossfade icon: two crossing curves in a unit square. */
juce::Path createCrossfadeIconPath();

/** A button showing the icon on a button background, in the icon's normal
    and hover colours; a toggle when the caller makes it one. */
std::unique_ptr<juce::DrawableButton> createIconButton (const juce::String& name, const juce::Path& icon);

} // namespace torvex
