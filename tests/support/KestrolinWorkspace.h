#pragma once

#include "support/AudioFixtures.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvex::test
{

/** Runs the built kestrolin in a temporary workspace folder, which relative
    paths resolve against; every run must clean up its temporary files. */
class KestrolinWorkspace : public ::testing::Test
{
protected:
    /** Runs in the workspace unless the options name another folder. */
    ProgramRun kestrolin (const std::vector<std::string>& arguments, ProgramOptions options = {})
    {
        if (options.workingDirectory == juce::File())
            options.workingDirectory = workspace.get();

        auto run = runProgram (KESTROLIN_BINARY, arguments, options);
        EXPECT_TRUE (run.leftoverTemporaryFiles.isEmpty()) << run.leftoverTemporaryFiles.joinIntoString (", ");
        return run;
    }

    juce::File file (const juce::String& relativePath) const { return workspace / relativePath; }
    std::string path (const juce::String& relativePath) const { return file (relativePath).getFullPathName().toStdString(); }

    TemporaryFolder workspace;
};

} // namespace torvex::test
