/*
 * Looks commands up by a linear search through a target's table and copies the rows into the forms
 * JUCE's command manager asks for.
 */
#include "app/CommandTable.h"

namespace torvex
{

// The first row with the id wins. The pointer leads into the vector itself and is valid only while
// the table stays unchanged.
const CommandDescription* findCommand (const std::vector<CommandDescription>& table, juce::CommandID id)
{
    for (const auto& command : table)
        if (command.id == id)
            return &command;

    return nullptr;
}

void addCommandIds (const std::vector<CommandDescription>& table, juce::Array<juce::CommandID>& commands)
{
    for (const auto& command : table)
        commands.add (command.id);
}

bool describeCommand (const std::vector<CommandDescription>& table, juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    const auto* command = findCommand (table, id);

    if (command == nullptr)
        return false;

    result.setInfo (command->name, command->description, command->category, 0);

    for (const auto& key : command->keys)
        result.addDefaultKeypress (key.getKeyCode(), key.getModifiers());

    return true;
}

} // namespace torvex
