#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace torvex::test
{

/** The tokens as the command line of a run of kestrolin. */
inline juce::ArgumentList argumentsOf (const juce::StringArray& tokens)
{
    return juce::ArgumentList ("Kestrolin", tokens);
}

/** The words on one line, one space apart: a command line in a failure
    message. */
inline std::string joined (const std::vector<std::string>& words)
{
    std::string text;

    for (const auto& word : words)
        text += (text.empty() ? "" : " ") + word;

    return text;
}

} // namespace torvex::test
