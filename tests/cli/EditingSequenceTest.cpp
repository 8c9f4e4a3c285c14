// The editing session that the README shows, run line by line as the built
// kestrolin program: every command prints exactly the envelope shown there.

#include "support/EditingWorkspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

using namespace torvex::test;

namespace
{
    /** The folder the README's outputs name as the working directory. */
    const juce::String shownFolder = "/tmp/verbs/demo";

    struct ShownCommand
    {
        std::vector<std::string> arguments;
        std::string output;
    };

    /** The indented README block that holds the line "$ kestrolin <verb>":
        its commands, each with the lines shown under it. */
    std::vector<ShownCommand> readmeBlockWith (const juce::String& verb)
    {
        juce::StringArray lines;
        lines.addLines (juce::File (KESTROLIN_README).loadFileAsString());

        std::vector<ShownCommand> block;

        for (const auto& line : lines)
        {
            if (! line.startsWith ("    "))
            {
                if (! block.empty() && std::any_of (block.begin(), block.end(), [&verb] (const auto& c) { return c.arguments[0] == verb.toStdString(); }))
                    return block;

                block.clear();
                continue;
            }

            const auto text = line.substring (4);

            if (text.startsWith ("$ kestrolin "))
            {
                ShownCommand command;

                for (const auto& word : juce::StringArray::fromTokens (text.fromFirstOccurrenceOf ("$ kestrolin ", false, false), " ", ""))
                    command.arguments.push_back (word.toStdString());

                block.push_back (command);
            }
            else if (! block.empty())
            {
                block.back().output += text.toStdString() + "\n";
            }
        }

        return {};
    }

    class EditingSequence : public EditingWorkspace
    {
    };
}

TEST_F (EditingSequence, TheReadmeEditingSessionPrintsWhatItShows)
{
    const auto commands = readmeBlockWith ("split");
    ASSERT_FALSE (commands.empty()) << "no README block runs split";

    for (const auto& command : commands)
        for (const auto& word : command.arguments)
            if (juce::String (word).endsWith (".wav"))
                writeClipFile (word);

    const auto here = workspace.get().getFullPathName();

    for (const auto& command : commands)
    {
        const auto run = kestrolin (command.arguments);
        const auto out = juce::String (run.out).replace (here, shownFolder).toStdString();
        EXPECT_EQ (out, command.output) << command.arguments[0] << "\n" << run.err;

        const auto envelope = envelopeOf (run);
        EXPECT_EQ (run.exitCode == 0, envelope["ok"] == true) << out;
    }
}
