/*
 * Derives a command's usage event name from its short name or hex id.
 */
#include "app/CommandIds.h"

namespace torvex
{

juce::String menuCommandEventName (const juce::String& shortName, juce::CommandID id)
{
    auto name = shortName.isNotEmpty() ? shortName : "0x" + juce::String::toHexString (id);

    // Lower case comes first because the filter would drop capitals; trimming precedes the
    // underscores, so none stand at the ends.
    return name.toLowerCase()
               .retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 _")
               .trim()
               .replaceCharacter (' ', '_');
}

} // namespace torvex
