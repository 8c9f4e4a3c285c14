// What the analysis worker does in a command-line run: a verb that reads no
// analysis results queues none in the background, and a project that was
// analysed before is answered from its "AnalysisData.json" when it opens.
// The verbs run in this process, where the workers' count of queued jobs
// tells what their engines did, and as the built kestrolin program, whose
// worker's analyses show in the provider's lines on standard output (or, in
// JSON mode, standard error).

#include "analysis/AnalysisWorker.h"
#include "cli/CliContext.h"
#include "cli/CommandDispatcher.h"
#include "storage/ProjectFolders.h"
#include "support/AudioFixtures.h"
#include "support/ClickTracks.h"
#include "support/KestrolinWorkspace.h"
#include "support/ProgramRun.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** The lines of both streams of the run that tell of an analysis run
        or abandoned (a cache hit tells of none). */
    std::vector<std::string> linesOfAnalysesRun (const ProgramRun& run)
    {
        std::vector<std::string> found;

        for (const auto* text : { &run.out, &run.err })
        {
            std::istringstream lines (*text);
            std::string line;

            while (std::getline (lines, line))
                if (line.find ("AnalysisProvider::analyzeFile()") != std::string::npos
                    && line.find ("cache hit for ") == std::string::npos)
                    found.push_back (line);
        }

        return found;
    }

    std::string linesAsText (const std::vector<std::string>& lines)
    {
        std::string text;

        for (const auto& line : lines)
            text += line + "\n";

        return text;
    }

    /** A mono 16-bit WAV of clicks at 120 bpm: every analysis finds
        something in it, so its results are cached. */
    bool writeClicksAt120 (const juce::File& file, double seconds)
    {
        ClickTrack clicks;
        clicks.seconds = seconds;
        const auto samples = clicks.render (44100.0);
        juce::AudioBuffer<float> audio (1, (int) samples.size());
        audio.copyFrom (0, 0, samples.data(), (int) samples.size());

        file.deleteFile();
        auto stream = file.createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    /** "p.torvex": one empty stereo track and clicks of a few seconds
        imported onto a second track at 0, made by the program. */
    class BackgroundAnalysisRun : public KestrolinWorkspace
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (writeClicksAt120 (file ("clicks.wav"), 6.0));
            ASSERT_TRUE (writeTestAudio (file ("other.wav"), 1, 1.0));
            auto run = kestrolin ({ "create", "p.torvex", "--json" });
            ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
            run = kestrolin ({ "import", "p.torvex", "clicks.wav", "--json" });
            ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
        }
    };
}

//==============================================================================
namespace
{
    /** The verbs as this process runs them, for the count of queued jobs. */
    class BackgroundAnalysisInProcess : public BackgroundAnalysisRun
    {
    protected:
        /** Runs the verb line in JSON mode; the exit code, with the
            envelope in `envelope`. */
        int runVerb (const std::vector<std::string>& arguments)
        {
            torvex::cli::CliContext context;
            context.json = true;
            context.envelopeSink = [this] (const nlohmann::json& e) { envelope = e; };
            context.logSink = [] (const juce::String&) {};

            juce::StringArray tokens;

            for (const auto& argument : arguments)
                tokens.add (juce::String::fromUTF8 (argument.c_str()));

            const auto* entry = torvex::cli::findCommand (tokens[0]);
            EXPECT_NE (entry, nullptr) << arguments[0];
            return entry == nullptr ? -1 : torvex::cli::callHandler (*entry, juce::ArgumentList ("Kestrolin", tokens), context);
        }

        std::string at (const juce::String& relativePath) const { return file (relativePath).getFullPathName().toStdString(); }

        nlohmann::json envelope;
        ScopedProjectFolders folders;
        TemporaryFolder sandbox;
        ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
    };
}

TEST_F (BackgroundAnalysisInProcess, OnlyTheVerbsThatReadAnalysisQueueTheirAudioForIt)
{
    const auto p = at ("p.torvex");

    struct Case
    {
        std::vector<std::string> arguments;
        bool queues;
    };

    const Case cases[] {
        { { "info", p, "--json" }, false },
        { { "export", p, "-o", at ("mix.wav"), "--json" }, false },
        { { "import", p, at ("other.wav"), "--position", "5", "--json" }, false },
        { { "split", p, "--at", "1", "--unit", "seconds", "--json" }, false },
        { { "clip-gain", p, "--at", "0.25", "--unit", "seconds", "--gain", "0.5", "--track", "1", "--json" }, false },
        { { "assemble", p, "--track", "1", "--duration", "2", "--json" }, false },
        { { "separate", p, "--track", "1", "--backend", "fake", "--json" }, false },
        { { "auto-edit", p, "--track", "1", "--segments", "2", "--json" }, true },
        { { "analyze", p, "--types", "sbic", "--json" }, true },
    };

    for (const auto& c : cases)
    {
        const auto before = AnalysisWorker::getNumQueuedInProcess();
        const auto exitCode = runVerb (c.arguments);
        const auto queued = AnalysisWorker::getNumQueuedInProcess() - before;

        // auto-edit fails while the analysis it needs is missing.
        if (c.arguments[0] != "auto-edit")
        {
            EXPECT_EQ (exitCode, 0) << c.arguments[0] << ": " << envelope;
        }

        EXPECT_EQ (queued > 0, c.queues) << c.arguments[0] << ": " << queued << " jobs queued";
    }
}

TEST_F (BackgroundAnalysisRun, AVerbThatReadsNoAnalysisRunsNoneAndWritesNoCache)
{
    const std::vector<std::vector<std::string>> commands {
        { "export", "p.torvex", "-o", "mix.wav", "--json" },
        { "export", "p.torvex", "-o", "mix.flac" },
        { "info", "p.torvex", "--json" },
        { "import", "p.torvex", "other.wav", "--position", "5", "--json" },
        { "split", "p.torvex", "--at", "1", "--unit", "seconds", "--json" },
        { "create-region", "p.torvex", "--name", "Intro", "--start", "0", "--end", "0.5", "--unit", "seconds", "--json" },
        { "clip-gain", "p.torvex", "--at", "0.25", "--unit", "seconds", "--gain", "0.5", "--track", "1", "--json" },
        { "assemble", "p.torvex", "--track", "1", "--duration", "2", "--json" },
        { "separate", "p.torvex", "--track", "1", "--backend", "fake", "--json" },
    };

    for (const auto& arguments : commands)
    {
        const auto run = kestrolin (arguments);
        ASSERT_EQ (run.exitCode, 0) << arguments[0] << "\n" << run.out << run.err;
        EXPECT_EQ (linesAsText (linesOfAnalysesRun (run)), "") << arguments[0] << ": the worker analysed";
        EXPECT_FALSE (file ("p.torvex/AnalysisData.json").exists()) << arguments[0];
    }
}

TEST_F (BackgroundAnalysisRun, AnAnalysedProjectOpensWithItsResultsAndNothingIsAnalysedAgain)
{
    const auto first = kestrolin ({ "analyze", "p.torvex", "--json" });
    ASSERT_EQ (first.exitCode, 0) << first.out << first.err;
    ASSERT_TRUE (file ("p.torvex/AnalysisData.json").existsAsFile());

    // Both keep the worker on: it finds every result in the cache.
    const std::vector<std::vector<std::string>> commands {
        { "analyze", "p.torvex", "--json" },
        { "analyze", "p.torvex" },
        { "auto-edit", "p.torvex", "--track", "1", "--segments", "2", "--json" },
    };

    for (const auto& arguments : commands)
    {
        const auto run = kestrolin (arguments);
        ASSERT_EQ (run.exitCode, 0) << arguments[0] << "\n" << run.out << run.err;
        EXPECT_EQ (linesAsText (linesOfAnalysesRun (run)), "") << arguments[0] << ": analysed again";
    }
}
