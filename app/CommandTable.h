#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace torvex
{

/** What the command manager shows of one command: its name, description,
    category and default keys. A target keeps its commands in one such table,
    in registration order. */
struct CommandDescription
{
    juce::CommandID id;
    const char* name;
    const char* description;
    const char* category;
    std::vector<juce::KeyPress> keys;
};

/** The modifiers the command tables' default keys are written with. */
namespace commandkeys
{
    inline constexpr auto ctrl = juce::ModifierKeys::commandModifier;
    inline constexpr auto shift = juce::ModifierKeys::shiftModifier;
    inline constexpr auto alt = juce::ModifierKeys::altModifier;
}

/** The table's row for the id, or null. */
const CommandDescription* findCommand (const std::vector<CommandDescription>& table, juce::CommandID id);

/** Appends the table's ids in order. */
void addCommandIds (const std::vector<CommandDescription>& table, juce::Array<juce::CommandID>& commands);

/** Fills name, description and category (no flags) and the default keys of
    the id's row; false, leaving the info untouched, for an id the table
    does not hold. */
bool describeCommand (const std::vector<CommandDescription>& table, juce::CommandID id, juce::ApplicationCommandInfo& result);

} // namespace torvex
