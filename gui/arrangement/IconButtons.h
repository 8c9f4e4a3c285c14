#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

// The icons of the floating clip panels and the assemble dialog, drawn on a
// 24 x 24 square. Every path but the crossfade one also carries two empty
// sub-paths at the square's corners, so that its bounds are the whole
// square and the icons of a row scale alike inside their buttons.

/** A horizontal bar: fewer of something, halving. */
juce::Path createMinusIconPath();

/** A cross of two bars: more of something, doubling. */
juce::Path createPlusIconPath();

/** A check mark: apply, done. */
juce::Path createTickIconPath();

/** Two crossing fade curves. Its bounds are those of the curves only. */
juce::Path createCrossfadeIconPath();

/** A padlock: the body and its shackle. */
juce::Path createLockIconPath();

/** The path as a drawable filled with the colour. */
std::unique_ptr<juce::DrawablePath> filledPath (const juce::Path& path, juce::Colour colour);

/** The round close icon: a disc in the colour with a white cross. */
std::unique_ptr<juce::Drawable> createCloseIconDrawable (juce::Colour discColour);

/** A button drawing the icon in white on a grey button background (at 0.4
    alpha while disabled). The name is its caption, which the button does
    not draw itself; the panels draw it under the button. */
std::unique_ptr<juce::DrawableButton> createIconButton (const juce::String& name, const juce::Path& icon);

} // namespace torvex
