// The verb analyze, run as the built kestrolin program: what it prints, how
// it exits and what it leaves on disk.

#include "support/AudioFixtures.h"
#include "support/FolderSnapshot.h"
#include "support/KestrolinWorkspace.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace torvex::test;

namespace
{
    /** A click every half second (120 bpm), the first at 0.25 s: enough for
        every analysis to find something. */
    bool writeClickTrack (const juce::File& file, int channels, double seconds)
    {
        const auto rate = 44100.0;
        juce::AudioBuffer<float> audio (channels, (int) (seconds * rate));
        // The constructor of AudioBuffer leaves its samples undefined, and the gaps between the
        // clicks have to be silence for the tempo to be found.
        audio.clear();

        // Clicks stand at 0.25, 0.75, 1.25 and so on. A click is up to 2000 samples, about 45 ms,
        // of a sine that fades to roughly a thousandth of its level; it is cut where the file
        // ends. The channel number shifts the phase, so the channels of a stereo file are not
        // identical.
        for (double click = 0.25; click < seconds; click += 0.5)
        {
            const auto start = (int) (click * rate);

            for (int i = 0; i < 2000 && start + i < audio.getNumSamples(); ++i)
                for (int channel = 0; channel < channels; ++channel)
                    audio.setSample (channel, start + i,
                                     0.8f * (float) (std::exp (-i / 300.0) * std::sin (i * 0.35 + channel)));
        }

        // An output stream on an existing file continues at its end, so an old file of that name
        // is removed first.
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));

        // A writer that could not be made has not taken the stream, so the unique_ptr still owns
        // it and frees it on this return.
        if (writer == nullptr)
            return false;

        // The writer owns the stream from here on; without the release both would delete it. The
        // file is finished when the writer is destroyed on return.
        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // Splits text at line feeds and returns, in their order and without the line feed, the lines
    // that hold part.
    std::vector<std::string> linesContaining (const std::string& text, const std::string& part)
    {
        std::vector<std::string> lines;
        size_t start = 0;

        while (start < text.size())
        {
            // find gives npos for a last line without a line feed; the minimum turns that into the
            // end of the text, so the line is still looked at.
            const auto end = std::min (text.find ('\n', start), text.size());
            const auto line = text.substr (start, end - start);

            if (line.find (part) != std::string::npos)
                lines.push_back (line);

            // Steps over the line feed. In "ab\ncd" the lines start at 0 and 3, and the next
            // start, 6, is past the size of 5 and ends the loop.
            start = end + 1;
        }

        return lines;
    }

    class AnalyzeVerb : public KestrolinWorkspace
    {
    protected:
        // ASSERT_EQ leaves the function it stands in, and no more: after a failed create the
        // calling test is marked as failed but runs on. It also requires a function that returns
        // void.
        void createProject (const std::string& name)
        {
            const auto run = kestrolin ({ "create", name, "--json" });
            ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
        }

        void import (const std::string& project, const std::string& audio)
        {
            const auto run = kestrolin ({ "import", project, audio, "--json" });
            ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
        }

        // A file that cannot be read gives an empty block and no failure, so a comparison of two
        // such blocks says something only when the file is there.
        juce::MemoryBlock bytesOf (const juce::String& relativePath) const
        {
            juce::MemoryBlock bytes;
            file (relativePath).loadFileAsData (bytes);
            return bytes;
        }
    };
}

//==============================================================================
TEST_F (AnalyzeVerb, AProjectIsAnalysedPerDistinctFileAndTheResultsAreKeptInThePackage)
{
    createProject ("song.torvex");
    ASSERT_TRUE (writeClickTrack (file ("a.wav"), 2, 8.0));
    ASSERT_TRUE (writeClickTrack (file ("b.wav"), 1, 6.0));
    // a.wav is played twice, by two channels each time: one entry.
    import ("song.torvex", "a.wav");
    import ("song.torvex", "a.wav");
    import ("song.torvex", "b.wav");
    // Taken after the imports, which do change the project, so that the later comparison covers
    // the analyze run alone.
    const auto projectBefore = bytesOf ("song.torvex/Project.json");

    const auto run = kestrolin ({ "analyze", "song.torvex", "--json" });

    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    const auto envelope = envelopeOf (run);
    EXPECT_EQ (envelope["ok"], true);
    const auto& files = envelope["result"]["files"];
    // Three imports, two distinct files: the count would be 3 if entries were made per clip.
    ASSERT_EQ (files.size(), 2u) << files;

    const std::string names[] = { "a.wav", "b.wav" };

    for (size_t i = 0; i < 2; ++i)
    {
        // The path reported is that of the copy inside the package, not of the file that was
        // imported.
        EXPECT_EQ (files[i]["file"], path ("song.torvex/Media/Audio/" + names[i])) << files[i];
        const auto& analyses = files[i]["analyses"];
        ASSERT_EQ (analyses.size(), 2u) << analyses;
        EXPECT_FALSE (analyses["sbic"]["segments"].empty());
        // The key is absent for a type without a tempo; it is not reported as 0.
        EXPECT_FALSE (analyses["sbic"].contains ("bpm"));
        EXPECT_NEAR (analyses["beat_degara"]["bpm"].get<double>(), 120.0, 0.5);
        EXPECT_FALSE (analyses["beat_degara"]["segments"].empty());
    }

    // Fixes the order of work as well: file by file, and within a file sbic before beat_degara,
    // the types used when none are asked for.
    EXPECT_EQ (linesContaining (run.err, "analyzing "),
               (std::vector<std::string> { "analyzing a.wav (sbic)", "analyzing a.wav (beat_degara)",
                                           "analyzing b.wav (sbic)", "analyzing b.wav (beat_degara)" }));
    EXPECT_TRUE (file ("song.torvex/AnalysisData.json").existsAsFile());
    EXPECT_EQ (bytesOf ("song.torvex/Project.json"), projectBefore);

    // A second run answers from the cache with the same results.
    const auto again = kestrolin ({ "analyze", "song.torvex", "--json" });

    ASSERT_EQ (again.exitCode, 0) << again.err;
    // Compares the result and not the whole output. Two files with two types each make the four
    // cache hits expected next.
    EXPECT_EQ (envelopeOf (again)["result"], envelope["result"]);
    // The background worker of the session may answer from the cache too.
    EXPECT_GE (linesContaining (again.err, "cache hit for ").size(), 4u) << again.err;
    // This text must not show up when no analysis is computed anew.
    EXPECT_TRUE (linesContaining (again.err, "boundary/boundaries for").empty()) << again.err;
}

TEST_F (AnalyzeVerb, OneAudioFileIsAnalysedWithTheGivenTypesAndNothingIsWritten)
{
    ASSERT_TRUE (writeClickTrack (file ("loop.wav"), 2, 8.0));
    // Taken after the audio file is written and before the first run, and used again at the end,
    // so it covers the runs of the table too.
    const auto before = snapshot (workspace.get());

    // Plain mode: the compact result is the last line of standard output.
    const auto run = kestrolin ({ "analyze", "loop.wav", "--types", "beat" });

    ASSERT_EQ (run.exitCode, 0) << run.err;
    ASSERT_FALSE (run.out.empty());
    // The search starts at the last character but one, to skip the line feed that ends the output.
    // For "a\nbc\n" it finds index 1, and the last line is "bc\n"; when the result is the sole
    // line there is no match and it starts at 0.
    const auto lastLineStart = run.out.rfind ('\n', run.out.size() - 2);
    const auto lastLine = run.out.substr (lastLineStart == std::string::npos ? 0 : lastLineStart + 1);
    const auto result = nlohmann::json::parse (lastLine);
    // Dumping the parsed value must give the same text back, which pins the compact form: no
    // spaces, keys in sorted order and one line feed at the end.
    EXPECT_EQ (lastLine, result.dump() + "\n");
    ASSERT_EQ (result["files"].size(), 1u);
    EXPECT_EQ (result["files"][0]["file"], path ("loop.wav"));
    const auto& analyses = result["files"][0]["analyses"];
    ASSERT_EQ (analyses.size(), 1u) << analyses;
    EXPECT_NEAR (analyses["beat"]["bpm"].get<double>(), 120.0, 0.5);
    EXPECT_FALSE (analyses["beat"]["segments"].empty());
    EXPECT_EQ (snapshot (workspace.get()), before);

    // An unknown type is dropped as long as another one matches, a value may follow a space or an
    // equals sign, and --types without a value means the default pair.
    const struct
    {
        std::vector<std::string> types;
        std::vector<std::string> expected;
    } cases[] = {
        { { "--types", "sbic" }, { "sbic" } },
        { { "--types", "nothing,onset" }, { "onset" } },
        { { "--types=beat_degara,sbic" }, { "beat_degara", "sbic" } },
        { { "--types" }, { "sbic", "beat_degara" } },
    };

    for (const auto& c : cases)
    {
        std::vector<std::string> arguments { "analyze", "loop.wav", "--json" };
        arguments.insert (arguments.end(), c.types.begin(), c.types.end());
        const auto typed = kestrolin (arguments);
        const auto label = c.types.back();

        ASSERT_EQ (typed.exitCode, 0) << label << typed.err;
        // Copied on purpose: envelopeOf returns a temporary, and a reference into it would dangle
        // after this line.
        const auto typedAnalyses = envelopeOf (typed)["result"]["files"][0]["analyses"];
        std::vector<std::string> logged, names;

        // Cuts the type out of the brackets. In "analyzing loop.wav (sbic)", 25 characters long,
        // the bracket is at 19, so 25 - 19 - 2 = 4 characters are taken from 20. This relies on a
        // file name without a bracket.
        for (const auto& line : linesContaining (typed.err, "analyzing "))
            logged.push_back (line.substr (line.find ('(') + 1, line.size() - line.find ('(') - 2));

        for (const auto& [name, entry] : typedAnalyses.items())
        {
            names.push_back (name);
            // The tempo must be there for the two beat types and missing for the others, so the
            // check works in both directions.
            EXPECT_EQ (entry.contains ("bpm"), name == "beat" || name == "beat_degara") << label << name;
        }

        // The log tells the order in which types ran. The JSON object sorts its keys, so for the
        // names the count is all that is compared.
        EXPECT_EQ (logged, c.expected) << label;
        EXPECT_EQ (names.size(), c.expected.size()) << label;
    }

    EXPECT_EQ (snapshot (workspace.get()), before);
}

TEST_F (AnalyzeVerb, ValuesAreSinglePrecisionNumbersWidenedToDouble)
{
    createProject ("song.torvex");
    ASSERT_TRUE (writeClickTrack (file ("a.wav"), 1, 2.0));
    import ("song.torvex", "a.wav");

    // A cached result for the file as it is on disk: the run answers from it.
    const auto media = file ("song.torvex/Media/Audio/a.wav");
    // Integer division cuts the time to whole seconds: 1234567 ms becomes 1234000. The cache entry
    // has to carry the time in this form to match the file.
    const auto mtime = media.getLastModificationTime().toMilliseconds() / 1000 * 1000;
    // The entry names the file by its path within the package and carries its size and time. 1.1f
    // has no exact binary form, so the float widened to double differs visibly from the double
    // 1.1.
    const nlohmann::json cache {
        { "version", 2 },
        { "entries", { { { "type", "sbic" }, { "path", "Media/Audio/a.wav" }, { "size", media.getSize() },
                          { "mtime", mtime }, { "segments", { 0.0f, 1.1f } }, { "bpm", 0.0 } } } }
    };
    // Written after the import, because size and time are those of the copy that the import put
    // into the package.
    writeProjectText ("song.torvex/AnalysisData.json", cache.dump (2));

    const auto run = kestrolin ({ "analyze", "song.torvex", "--types", "sbic" });

    ASSERT_EQ (run.exitCode, 0) << run.err;
    // Searched in the raw text, since parsing would hide how the number is written. 1.1 here would
    // mean that the value had been rounded or read as a double on its way.
    EXPECT_NE (run.out.find (R"("segments":[0.0,1.100000023841858])"), std::string::npos) << run.out;
    // Without a cache hit the segments would come from a real analysis, and the number above would
    // prove nothing.
    EXPECT_FALSE (linesContaining (run.err, "cache hit for a.wav").empty()) << run.err;
    EXPECT_EQ (std::count (run.out.begin(), run.out.end(), '\n'), 1) << "only the result on standard output: " << run.out;
}

TEST_F (AnalyzeVerb, BadInputFailsWithItsCodeAndWritesNothing)
{
    createProject ("song.torvex");
    createProject ("empty.torvex");
    ASSERT_TRUE (writeClickTrack (file ("a.wav"), 1, 2.0));
    file ("notes.wav").replaceWithText ("this is no audio");
    ASSERT_TRUE (writeClickTrack (file ("whole.wav"), 1, 2.0));
    ASSERT_TRUE (file ("whole.wav").copyFileTo (file ("cut.wav")));
    ASSERT_TRUE (cutFileTo (file ("cut.wav"), 20));
    // The text ends after a key, so the project exists but cannot be parsed: it has to fail on
    // opening and not as a missing file.
    createProject ("damaged.torvex");
    writeProjectText ("damaged.torvex/Project.json", "{ \"torvex\": ");
    // A project whose groups hold audio but whose timeline plays none.
    import ("empty.torvex", "a.wav");
    {
        // The project keeps its audio file and resource groups and loses just the clips of its
        // tracks. It must still count as having no audio, so what counts is the timeline.
        auto state = projectState ("empty.torvex/Project.json");
        for (auto& track : state["torvex"]["audio_tracks"])
            track["play_list_vector"] = nlohmann::json::array();
        writeProjectText ("empty.torvex/Project.json", state.dump (2));
    }

    // Taken once all the fixtures are in place; every case below is held against this same state.
    const auto before = snapshot (workspace.get());

    // Exit code 2 goes with usage errors, 1 with failures once the command is accepted. The first
    // case names a missing project and still gets the message about types, so types are checked
    // before the file. An empty message here means that the wording is left open.
    const ExpectedFailure cases[] = {
        { { "analyze", "missing.torvex", "--types", "none,other" }, 2, "usage", "--types matched no known analysis type" },
        { { "analyze" }, 2, "usage", "analyze requires a <project.torvex> or an audio file" },
        { { "analyze", "missing.wav" }, 2, "usage", "file not found: missing.wav" },
        { { "analyze", "missing.torvex" }, 2, "usage", "file not found: missing.torvex" },
        { { "analyze", "song.torvex", "--typs", "sbic" }, 2, "usage", "unknown option \"--typs\"" },
        { { "analyze", "damaged.torvex" }, 1, "open_failed", "" },
        { { "analyze", "song.torvex" }, 1, "no_audio", "the project references no audio files" },
        { { "analyze", "empty.torvex" }, 1, "no_audio", "the project references no audio files" },
        { { "analyze", "notes.wav" }, 1, "exception", "" },
        { { "analyze", "cut.wav" }, 1, "exception", "" },
    };

    for (const auto& c : cases)
    {
        // A copy, because the table is const; --json makes the failure come as an envelope that
        // can be read.
        auto arguments = c.arguments;
        arguments.push_back ("--json");
        const auto run = kestrolin (arguments);
        // The case without a file has no second argument to take as its label.
        const auto label = c.arguments.size() > 1 ? c.arguments[1] : std::string ("(none)");

        EXPECT_EQ (run.exitCode, c.exitCode) << label << run.err;
        const auto envelope = envelopeOf (run);
        EXPECT_EQ (envelope["ok"], false) << label;
        EXPECT_EQ (envelope["error"]["code"], c.code) << label << run.out;

        if (! c.message.empty())
            EXPECT_EQ (envelope["error"]["message"], c.message) << label;
        else
            EXPECT_FALSE (envelope["error"]["message"].get<std::string>().empty()) << label;

        // Compared inside the loop, so that a file left behind is reported with the case that
        // wrote it.
        EXPECT_EQ (snapshot (workspace.get()), before) << label;
    }
}
