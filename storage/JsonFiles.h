#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>
#include <string>

namespace torvex
{

/** Writes a value as the document text (two-space indentation, sorted keys,
    one zero byte) through a temporary file beside the target (named by
    makeTemporarySibling) that then replaces it, so the target is either the
    old or the new file, never a part of one. */
bool writeJsonAtomically (const juce::File& target, const nlohmann::json& value, std::string& error);

/** The parsed text of a file up to its zero byte (parseJsonText); throws on
    an unreadable, empty, malformed or too deeply nested file. */
nlohmann::json readJsonFile (const juce::File& file);

} // namespace torvex
