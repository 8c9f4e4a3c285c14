#pragma once

#include "support/AudioFixtures.h"
#include "support/KestrolinWorkspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace torvex::test
{

/** A workspace for the editing verbs. Projects are made by the program
    itself: create, then one import per clip track of generated 8 s WAV
    files. The project tempo is 120 bpm, so one 8 s clip is 4 bars (384
    clocks) and one second is 48 clocks.

    A project made by makeProject ("song.torvex", { "a.wav", "b.wav" })
    holds track 0 (empty, from create), track 1 playing region "a" and
    track 2 playing region "b", each clip at the timeline start. Importing
    one file twice gives two tracks with a region of the same name. */
class EditingWorkspace : public KestrolinWorkspace
{
protected:
    static constexpr double clipSeconds = 8.0;

    /** Writes an 8 s test file (a sine per channel) into the workspace
        unless it exists. */
    void writeClipFile (const std::string& name, int numChannels = 2, double seconds = clipSeconds)
    {
        if (! file (name).existsAsFile())
        {
            ASSERT_TRUE (writeTestAudio (file (name), numChannels, seconds)) << name;
        }
    }

    /** create with the channel count, then one import per file, each on a
        new track at the timeline start. Writes missing files as 8 s stereo. */
    void makeProject (const std::string& project, const std::vector<std::string>& importedFiles, int numChannels = 2)
    {
        expectRun ({ "create", project, "--channels", std::to_string (numChannels), "--json" });

        for (const auto& name : importedFiles)
        {
            writeClipFile (name);
            expectRun ({ "import", project, name, "--json" });
        }
    }

    /** A run that must succeed in JSON mode; returns its envelope's result. */
    nlohmann::json expectRun (const std::vector<std::string>& arguments)
    {
        const auto run = kestrolin (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
        const auto envelope = envelopeOf (run);
        EXPECT_EQ (envelope["ok"], true) << run.out;
        return envelope["result"];
    }

    /** An editing run that must succeed: run in JSON mode, exit code 0,
        standard output exactly one envelope line, the log line on standard
        error. With quiet, "--quiet" is added and the log line must be
        absent. Returns the envelope's result. */
    nlohmann::json expectEdit (std::vector<std::string> arguments, const std::string& logLine, bool quiet = false)
    {
        arguments.push_back ("--json");

        if (quiet)
            arguments.push_back ("--quiet");

        const auto run = kestrolin (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
        const auto envelope = envelopeOf (run);
        EXPECT_EQ (envelope["ok"], true) << run.out;

        if (quiet)
            EXPECT_EQ (run.err.find (logLine), std::string::npos) << run.err;
        else
            EXPECT_NE (run.err.find (logLine + "\n"), std::string::npos) << run.err;

        return envelope["result"];
    }

    /** The info summary of a project: tracks with their clips. */
    nlohmann::json summaryOf (const std::string& project)
    {
        return expectRun ({ "info", project, "--json" });
    }

    /** The project's "Project.json" as stored. */
    nlohmann::json storedProject (const std::string& project)
    {
        return projectState (juce::String (project) + "/Project.json");
    }
};

} // namespace torvex::test
