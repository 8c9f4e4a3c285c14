#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex::test
{

/** Holds the keyboard and mouse modifiers that JUCE reports while alive,
    then puts the earlier ones back: views read Shift and Alt through
    juce::ModifierKeys::currentModifiers, which a test can set without a
    keyboard. */
struct ScopedModifiers
{
    explicit ScopedModifiers (juce::ModifierKeys held) { juce::ModifierKeys::currentModifiers = held; }
    ~ScopedModifiers() { juce::ModifierKeys::currentModifiers = saved; }

    ScopedModifiers (const ScopedModifiers&) = delete;
    ScopedModifiers& operator= (const ScopedModifiers&) = delete;

    const juce::ModifierKeys saved = juce::ModifierKeys::currentModifiers;
};

} // namespace torvex::test
