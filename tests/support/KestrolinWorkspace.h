#pragma once

#include "support/AudioFixtures.h"
#include "support/FolderSnapshot.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace torvex::test
{

/** The one line on standard output of a JSON-mode run, parsed; null when
    it is no JSON. */
inline nlohmann::json envelopeOf (const ProgramRun& run)
{
    EXPECT_FALSE (run.out.empty()) << run.err;
    EXPECT_EQ (run.out.find ('\n'), run.out.size() - 1) << "exactly one line: " << run.out;
    return nlohmann::json::accept (run.out) ? nlohmann::json::parse (run.out) : nlohmann::json();
}

/** A command line that must fail, and the failure envelope it gives: exit
    code, error code and message. */
struct ExpectedFailure
{
    std::vector<std::string> arguments;
    int exitCode;
    std::string code;
    std::string message;
};

/** Runs the built kestrolin in a temporary workspace folder, which relative
    paths resolve against; every run must clean up its temporary files and
    its work folders in the cache. */
class KestrolinWorkspace : public ::testing::Test
{
protected:
    /** Runs in the workspace unless the options name another folder; the
        run must leave nothing in its temporary folder or its cache. */
    ProgramRun kestrolin (const std::vector<std::string>& arguments, ProgramOptions options = {})
    {
        if (options.workingDirectory == juce::File())
            options.workingDirectory = workspace.get();

        auto run = runProgram (KESTROLIN_BINARY, arguments, options);
        EXPECT_TRUE (run.leftoverTemporaryFiles.isEmpty()) << run.leftoverTemporaryFiles.joinIntoString (", ");
        EXPECT_TRUE (run.leftoverCacheFiles.isEmpty()) << run.leftoverCacheFiles.joinIntoString (", ");
        return run;
    }

    juce::File file (const juce::String& relativePath) const { return workspace / relativePath; }

    /** A project file's JSON; on disk it ends with a zero byte. */
    nlohmann::json projectState (const juce::String& relativePath) const
    {
        juce::MemoryBlock bytes;
        file (relativePath).loadFileAsData (bytes);
        auto text = bytes.toString().toStdString();

        while (! text.empty() && text.back() == '\0')
            text.pop_back();

        return nlohmann::json::parse (text);
    }

    /** Writes a project file's text as the program does, zero byte included. */
    void writeProjectText (const juce::String& relativePath, const std::string& text) const
    {
        juce::MemoryBlock bytes (text.data(), text.size());
        bytes.append ("", 1);
        ASSERT_TRUE (file (relativePath).replaceWithData (bytes.getData(), bytes.getSize()));
    }
    /** Runs every refused command line in JSON and in plain mode: each gives
        its exit code and its error (the envelope, or the error line on
        standard error with nothing on standard output) and leaves the
        workspace exactly as it was. */
    void expectRefusedInBothModes (const std::vector<ExpectedFailure>& cases)
    {
        const auto before = snapshot (workspace.get());

        for (const auto& c : cases)
        {
            for (const auto json : { true, false })
            {
                auto arguments = c.arguments;

                if (json)
                    arguments.push_back ("--json");

                std::string label;

                for (const auto& word : arguments)
                    label += (label.empty() ? "" : " ") + word;

                const auto run = kestrolin (arguments);
                EXPECT_EQ (run.exitCode, c.exitCode) << label << run.err;

                if (json)
                {
                    const auto envelope = envelopeOf (run);
                    EXPECT_EQ (envelope["ok"], false) << label;
                    EXPECT_EQ (envelope["error"]["code"], c.code) << label << run.out;
                    EXPECT_EQ (envelope["error"]["message"], c.message) << label;
                }
                else
                {
                    EXPECT_EQ (run.out, "") << label;
                    EXPECT_NE (run.err.find ("error (" + c.code + "): " + c.message + "\n"), std::string::npos)
                        << label << run.err;
                }

                EXPECT_EQ (snapshot (workspace.get()), before) << label;
            }
        }
    }

    std::string path (const juce::String& relativePath) const { return file (relativePath).getFullPathName().toStdString(); }

    TemporaryFolder workspace;
};

} // namespace torvex::test
