// The verb export, run as the built kestrolin program on a project made by
// create and import in a temporary workspace: what it prints, how it exits
// and the files it writes, read back with JUCE.

#include "support/CommandLines.h"
#include "support/CutClips.h"
#include "support/ExportFixtures.h"
#include "support/FolderSnapshot.h"
#include "support/AudioFixtures.h"
#include "support/KestrolinWorkspace.h"
#include "support/ProgramRun.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace torvex::test;

namespace
{
    using Contents = FolderContents;

    /** The lines of the text that start with "export: ", each with its
        line feed. */
    std::string exportLines (const std::string& text)
    {
        std::istringstream lines (text);
        std::string line, kept;

        while (std::getline (lines, line))
            if (line.rfind ("export: ", 0) == 0)
                kept += line + "\n";

        return kept;
    }

    std::string usage (const std::string& message)
    {
        return R"({"error":{"code":"usage","message":")" + message + R"("},"ok":false})" "\n";
    }

    /** Checks a written file's channels, rate, bits and length. */
    void expectFileFormat (const juce::File& f, unsigned int channels, double sampleRate, unsigned int bits, juce::int64 length)
    {
        const auto reader = openPlainReader (f);
        ASSERT_NE (reader, nullptr) << f.getFullPathName();
        EXPECT_EQ (reader->numChannels, channels) << f.getFileName();
        EXPECT_EQ (reader->sampleRate, sampleRate) << f.getFileName();
        EXPECT_EQ (reader->bitsPerSample, bits) << f.getFileName();
        EXPECT_EQ (reader->lengthInSamples, length) << f.getFileName();
    }

    constexpr double toneSeconds = 1.5;
    constexpr juce::int64 toneSamples = 66150;

    /** A project "p.torvex" (one empty stereo track) with a mono tone
        imported onto a second track at 0, made by the program itself. */
    class ExportVerb : public KestrolinWorkspace
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (writeTestAudio (file ("tone.wav"), 1, toneSeconds));
            auto run = kestrolin ({ "create", "p.torvex", "--json" });
            ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
            run = kestrolin ({ "import", "p.torvex", "tone.wav", "--json" });
            ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
        }
    };
}

//==============================================================================
TEST_F (ExportVerb, EachExtensionWritesItsFormatAndReportsIt)
{
    const struct
    {
        const char* output;
        const char* format;
        bool lossless;
    } cases[] = {
        { "mix.wav", "wav", true },
        { "mix.flac", "flac", true },
        { "mix.aif", "aiff", true },
        { "mix.OGG", "ogg", false },
        { "mix.mp3", "mp3", false },
    };

    for (const auto& c : cases)
    {
        const auto run = kestrolin ({ "export", "p.torvex", "-o", c.output, "--json" });
        ASSERT_EQ (run.exitCode, 0) << c.output << run.out << run.err;

        nlohmann::json result { { "outputFile", path (c.output) }, { "format", c.format }, { "sampleRate", 44100.0 },
                                { "numChannels", 2 }, { "multiMono", false } };

        if (c.lossless)
            result["bitDepth"] = 24;
        else
            result["bitrateKbps"] = 192;

        EXPECT_EQ (run.out, nlohmann::json ({ { "ok", true }, { "result", result } }).dump() + "\n") << c.output;
        // Background analysis of the loaded project may log between them.
        EXPECT_NE (exportLines (run.err).find ("export: 11%\nexport: 22%\n"), std::string::npos) << "progress lines: " << run.err;
        EXPECT_NE (run.err.find ("exported " + path (c.output) + "\n"), std::string::npos) << run.err;

        const auto reader = openPlainReader (file (c.output));
        ASSERT_NE (reader, nullptr) << c.output;
        EXPECT_EQ (reader->numChannels, 2u) << c.output;
        EXPECT_EQ (reader->sampleRate, 44100.0) << c.output;

        if (c.lossless)
        {
            EXPECT_EQ (reader->lengthInSamples, toneSamples) << c.output;
            EXPECT_EQ (reader->bitsPerSample, 24u) << c.output;
        }
        else
        {
            // Encoders pad the start and the last frame.
            EXPECT_GE (reader->lengthInSamples, toneSamples - 1152) << c.output;
            EXPECT_LE (reader->lengthInSamples, toneSamples + 4 * 1152) << c.output;
        }
    }
}

TEST_F (ExportVerb, AWavExportIsTheCentredMonoClipOnBothChannels)
{
    const auto run = kestrolin ({ "export", "p.torvex", "-o", "mix.wav", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out.find ('{'), std::string::npos) << "plain mode prints no envelope";
    EXPECT_EQ (run.err, "");

    const auto original = openPlainReader (file ("tone.wav"));
    const auto mix = openPlainReader (file ("mix.wav"));
    ASSERT_NE (mix, nullptr);
    ASSERT_EQ (mix->lengthInSamples, original->lengthInSamples);

    const auto n = (int) original->lengthInSamples;
    juce::AudioBuffer<float> expected (1, n), actual (2, n);
    original->read (&expected, 0, n, 0, true, false);
    mix->read (&actual, 0, n, 0, true, true);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (actual.getSample (c, i), expected.getSample (0, i), 1.0e-6f) << "channel " << c << " sample " << i;
}

TEST_F (ExportVerb, StartAndLengthCutTheRangeInSeconds)
{
    const auto run = kestrolin ({ "export", "p.torvex", "-o", "cut.wav", "--start", "0.5", "--length", "0.25",
                                  "--sample-rate", "48000", "--bit-depth", "16", "--channels", "1", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;

    const auto result = nlohmann::json::parse (run.out)["result"];
    EXPECT_EQ (result["sampleRate"], 48000.0);
    EXPECT_EQ (result["bitDepth"], 16);
    EXPECT_EQ (result["numChannels"], 1);

    expectFileFormat (file ("cut.wav"), 1, 48000.0, 16, 12000);

    // Only the start: the rest of the arrangement.
    const auto tail = kestrolin ({ "export", "p.torvex", "-o", "tail.flac", "--start", "1", "--quiet" });
    ASSERT_EQ (tail.exitCode, 0) << tail.err;
    const auto tailReader = openPlainReader (file ("tail.flac"));
    ASSERT_NE (tailReader, nullptr);
    EXPECT_EQ (tailReader->lengthInSamples, toneSamples - 44100);
}

TEST_F (ExportVerb, MultiMonoWritesOneFilePerChannelOfAllTracks)
{
    const auto run = kestrolin ({ "export", "p.torvex", "-o", "stems.wav", "--multi-mono", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;

    // One empty stereo track and the imported mono one.
    EXPECT_EQ (run.out, R"({"ok":true,"result":{"bitDepth":24,"format":"wav","multiMono":true,"numChannels":3,"outputFile":")"
                            + path ("stems-01.wav") + R"(","sampleRate":44100.0}})" "\n");
    EXPECT_FALSE (file ("stems.wav").exists());

    for (int channel = 1; channel <= 3; ++channel)
    {
        const auto reader = openPlainReader (file ("stems-0" + juce::String (channel) + ".wav"));
        ASSERT_NE (reader, nullptr) << channel;
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ (reader->lengthInSamples, toneSamples);
    }

    EXPECT_FALSE (file ("stems-04.wav").exists());

    const auto two = kestrolin ({ "export", "p.torvex", "-o", "pair.ogg", "--multi-mono", "--channels", "2", "--quiet" });
    ASSERT_EQ (two.exitCode, 0) << two.err;
    EXPECT_TRUE (file ("pair-01.ogg").existsAsFile());
    EXPECT_TRUE (file ("pair-02.ogg").existsAsFile());
    EXPECT_FALSE (file ("pair-03.ogg").exists());
}

TEST_F (ExportVerb, ExportingLeavesTheProjectUntouched)
{
    juce::MemoryBlock before, after;
    ASSERT_TRUE (file ("p.torvex/Project.json").loadFileAsData (before));
    const auto project = snapshot (file ("p.torvex"));

    const auto run = kestrolin ({ "export", "p.torvex", "-o", "mix.mp3", "--bitrate", "0128", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ (nlohmann::json::parse (run.out)["result"]["bitrateKbps"], 128);

    ASSERT_TRUE (file ("p.torvex/Project.json").loadFileAsData (after));
    EXPECT_EQ (before, after);
    EXPECT_EQ (snapshot (file ("p.torvex")), project);
}

TEST_F (ExportVerb, BadRequestsFailWithTheirCodeAndWriteNothing)
{
    const auto before = snapshot (workspace.get());

    const auto failure = [] (const std::string& code, const std::string& message)
    {
        return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("},"ok":false})" "\n";
    };

    const struct
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
    } cases[] = {
        { { "export", "p.torvex", "-o", "mix.wav", "--loud" }, 2, usage (R"(unknown option \"--loud\")") },
        { { "export", "p.torvex", "-o", "mix.wav", "--start", "-1" }, 2, usage ("--start must not be negative") },
        { { "export", "p.torvex", "-o", "mix.wav", "--start", "1s" }, 2, usage ("--start must be a number") },
        { { "export", "p.torvex", "-o", "mix.wav", "--length", "0" }, 2, usage ("--length must be positive") },
        { { "export", "p.torvex", "-o", "mix.wav", "--sample-rate", "44100x" }, 2, usage ("--sample-rate must be a number") },
        { { "export", "p.torvex", "-o", "mix.wav", "--bit-depth", "24.5" }, 2, usage ("--bit-depth must be a whole number") },
        { { "export", "p.torvex", "-o", "mix.wav", "--channels", "two" }, 2, usage ("--channels must be a whole number") },
        { { "export", "nowhere.torvex", "--region", "Verse", "--start", "1" }, 2,
          usage ("--start/--length do not apply to a --region export (the region is its own range)") },
        { { "export" }, 2, usage ("export requires an existing <project.torvex>") },
        { { "export", "p.torvex" }, 2, usage ("export requires -o <out.wav|out.flac|out.aiff|out.ogg|out.mp3>") },
        { { "export", "p.torvex", "-o", "mix.m4a" }, 2, usage ("the output file must end with .wav, .flac, .aiff, .ogg or .mp3") },
        { { "export", "p.torvex", "-o", "mix" }, 2, usage ("the output file must end with .wav, .flac, .aiff, .ogg or .mp3") },
        { { "export", "p.torvex", "-o", "mix.flac", "--bitrate", "192" }, 2,
          usage ("--bitrate applies to a lossy format (.ogg, .mp3); FLAC takes --bit-depth") },
        { { "export", "p.torvex", "-o", "mix.mp3", "--bit-depth", "16" }, 2,
          usage ("--bit-depth does not apply to MP3; set its --bitrate (96, 128, 160, 192, 256, 320 kbps) instead") },
        { { "export", "p.torvex", "-o", "mix.mp3", "--bitrate", "192k" }, 2, usage ("MP3 takes --bitrate 96, 128, 160, 192, 256, 320 (kbps)") },
        { { "export", "p.torvex", "-o", "mix.mp3", "--bitrate", "+192" }, 2, usage ("MP3 takes --bitrate 96, 128, 160, 192, 256, 320 (kbps)") },
        { { "export", "p.torvex", "-o", "mix.ogg", "--bitrate", "100" }, 2,
          usage ("Ogg Vorbis takes --bitrate 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 500 (kbps)") },
        { { "export", "p.torvex", "-o", "mix.wav", "--channels", "0" }, 2, usage ("invalid export format options") },
        { { "export", "p.torvex", "-o", "mix.wav", "--sample-rate", "0" }, 2, usage ("invalid export format options") },
        { { "export", "p.torvex", "-o", "mix.wav", "--start", "2" }, 2,
          usage ("nothing to export: the range starting at 2 s lies at or after the end of the arrangement (1.5 s)") },
        { { "export", "p.torvex", "-o", "mix.flac", "--channels", "10" }, 2,
          usage ("a FLAC file cannot hold 10 channels (at most 8); export multi-mono or as WAV instead") },
        { { "export", "p.torvex", "-o", "mix.wav", "--region", "Verse" }, 1, failure ("region_not_found", R"(no region named \"Verse\")") },

        // Numbers are plain decimals; an option given empty is no number.
        { { "export", "p.torvex", "-o", "mix.wav", "--start", "nan" }, 2, usage ("--start must be a number") },
        { { "export", "p.torvex", "-o", "mix.wav", "--start", "inf" }, 2, usage ("--start must be a number") },
        { { "export", "p.torvex", "-o", "mix.wav", "--start", "0x10" }, 2, usage ("--start must be a number") },
        { { "export", "p.torvex", "-o", "mix.wav", "--start", "" }, 2, usage ("--start must be a number") },
        { { "export", "p.torvex", "-o", "mix.wav", "--length=" }, 2, usage ("--length must be a number") },
        { { "export", "p.torvex", "-o", "mix.wav", "--sample-rate", "" }, 2, usage ("--sample-rate must be a number") },
        { { "export", "p.torvex", "-o", "mix.wav", "--channels", "" }, 2, usage ("--channels must be a whole number") },
        { { "export", "p.torvex", "-o", "mix.wav", "--bit-depth", "" }, 2, usage ("--bit-depth must be a whole number") },
        { { "export", "p.torvex", "-o", "mix.mp3", "--bitrate", "" }, 2, usage ("MP3 takes --bitrate 96, 128, 160, 192, 256, 320 (kbps)") },

        // Only rates the format writes, in whole hertz.
        { { "export", "p.torvex", "-o", "mix.wav", "--sample-rate", "1e9" }, 2,
          usage ("unsupported sample rate 1e+09 Hz (a WAV file takes whole rates from 8000 to 384000 Hz)") },
        { { "export", "p.torvex", "-o", "mix.wav", "--sample-rate", "5e9" }, 2,
          usage ("unsupported sample rate 5e+09 Hz (a WAV file takes whole rates from 8000 to 384000 Hz)") },
        { { "export", "p.torvex", "-o", "mix.wav", "--sample-rate", "44100.5" }, 2,
          usage ("unsupported sample rate 44100.5 Hz (a WAV file takes whole rates from 8000 to 384000 Hz)") },
        { { "export", "p.torvex", "-o", "mix.aiff", "--sample-rate", "7999" }, 2,
          usage ("unsupported sample rate 7999 Hz (an AIFF file takes whole rates from 8000 to 384000 Hz)") },
        { { "export", "p.torvex", "-o", "mix.flac", "--sample-rate", "384001" }, 2,
          usage ("unsupported sample rate 384001 Hz (a FLAC file takes whole rates from 8000 to 384000 Hz)") },
        { { "export", "p.torvex", "-o", "mix.ogg", "--sample-rate", "1e6" }, 2,
          usage ("unsupported sample rate 1e+06 Hz (an Ogg Vorbis file takes whole rates from 8000 to 384000 Hz)") },
        { { "export", "p.torvex", "-o", "mix.mp3", "--sample-rate", "96000" }, 2,
          usage ("unsupported sample rate 96000 Hz (an MP3 file takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz)") },
        { { "export", "p.torvex", "-o", "mix.mp3", "--multi-mono", "--sample-rate", "96000" }, 2,
          usage ("unsupported sample rate 96000 Hz (an MP3 file takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz)") },

        // Channel counts the writers hold.
        { { "export", "p.torvex", "-o", "mix.wav", "--channels", "256" }, 2, usage ("a WAV file cannot hold 256 channels (at most 255)") },
        { { "export", "p.torvex", "-o", "mix.aiff", "--channels", "300", "--bit-depth", "16" }, 2,
          usage ("an AIFF file cannot hold 300 channels (at most 255)") },
        { { "export", "p.torvex", "-o", "mix.wav", "--channels", "300", "--multi-mono" }, 2,
          usage ("a multi-mono export cannot split 300 channels (at most 255)") },

        { { "export", "p.torvex", "-o", "tone.wav/mix.wav" }, 1,
          failure ("export_failed", "could not open " + path ("tone.wav/mix.wav") + " for writing") },
    };

    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        arguments.push_back ("--json");
        const auto run = kestrolin (arguments);
        const auto label = joined (c.arguments);

        EXPECT_EQ (run.exitCode, c.exitCode) << label << "\n" << run.err;
        EXPECT_EQ (run.out, c.out) << label;
        EXPECT_EQ (snapshot (workspace.get()), before) << label;
    }
}

// The region is found by name, and by track when the name is not unique.
TEST_F (ExportVerb, RegionRequestsAreResolvedByNameAndTrack)
{
    const auto imported = kestrolin ({ "import", "p.torvex", "tone.wav", "--json" });
    ASSERT_EQ (imported.exitCode, 0) << imported.out << imported.err;
    const auto before = snapshot (workspace.get());

    const struct
    {
        std::vector<std::string> arguments;
        std::string code;
        std::string message;
    } cases[] = {
        { { "--region", "tone" }, "ambiguous_region", R"(multiple regions named \"tone\"; pass --track to disambiguate)" },
        { { "--region", "tone", "--track", "0" }, "region_not_found", R"(no region named \"tone\")" },
        { { "--region", "Tone" }, "region_not_found", R"(no region named \"Tone\")" },
    };

    for (const auto& c : cases)
    {
        std::vector<std::string> arguments { "export", "p.torvex", "-o", "r.wav", "--json" };
        arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto run = kestrolin (arguments);

        EXPECT_EQ (run.exitCode, 1) << joined (c.arguments);
        EXPECT_EQ (run.out, R"({"error":{"code":")" + c.code + R"(","message":")" + c.message + R"("},"ok":false})" "\n")
            << joined (c.arguments);
        EXPECT_EQ (snapshot (workspace.get()), before) << joined (c.arguments);
    }

    const auto found = kestrolin ({ "export", "p.torvex", "-o", "r.wav", "--region", "tone", "--track", "2", "--quiet" });
    EXPECT_EQ (found.exitCode, 0) << found.err;
    EXPECT_TRUE (file ("r.wav").existsAsFile());
}

// A region export renders the region on its own in the format of its file:
// the mono tone at 44.1 kHz and 16 bits, sample for sample.
TEST_F (ExportVerb, ARegionExportIsTheRegionAloneInItsOwnFormat)
{
    const auto project = snapshot (file ("p.torvex"));
    const auto run = kestrolin ({ "export", "p.torvex", "-o", "tone-out.wav", "--region", "tone", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;

    EXPECT_EQ (run.out, nlohmann::json ({ { "ok", true },
                                          { "result", { { "outputFile", path ("tone-out.wav") }, { "format", "wav" },
                                                        { "sampleRate", 44100.0 }, { "numChannels", 1 },
                                                        { "multiMono", false }, { "bitDepth", 16 },
                                                        { "region", "tone" } } } })
                            .dump() + "\n");
    EXPECT_NE (run.err.find ("bounce channels: 1\n"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("exported " + path ("tone-out.wav") + "\n"), std::string::npos) << run.err;

    const auto original = openPlainReader (file ("tone.wav"));
    const auto bounced = openPlainReader (file ("tone-out.wav"));
    ASSERT_NE (bounced, nullptr);
    EXPECT_EQ (bounced->numChannels, 1u);
    EXPECT_EQ (bounced->sampleRate, 44100.0);
    EXPECT_EQ (bounced->bitsPerSample, 16u);
    ASSERT_EQ (bounced->lengthInSamples, toneSamples);

    const auto n = (int) toneSamples;
    juce::AudioBuffer<float> expected (1, n), actual (1, n);
    original->read (&expected, 0, n, 0, true, false);
    bounced->read (&actual, 0, n, 0, true, false);

    for (int i = 0; i < n; ++i)
        ASSERT_EQ (actual.getSample (0, i), expected.getSample (0, i)) << "sample " << i;

    // The project is only read.
    EXPECT_EQ (snapshot (file ("p.torvex")), project);
}

// The bounce writes the channels of the region's track; other options of
// the format apply as given.
TEST_F (ExportVerb, ARegionExportTakesTheTracksChannelsAndTheGivenFormat)
{
    const auto run = kestrolin ({ "export", "p.torvex", "-o", "tone.flac", "--region", "tone", "--channels", "2",
                                  "--sample-rate", "22050", "--bit-depth", "24", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;

    const auto result = nlohmann::json::parse (run.out)["result"];
    EXPECT_EQ (result["numChannels"], 1);
    EXPECT_EQ (result["sampleRate"], 22050.0);
    EXPECT_EQ (result["bitDepth"], 24);

    expectFileFormat (file ("tone.flac"), 1, 22050.0, 24, toneSamples / 2);

    // Multi-mono: one file per channel of the track.
    const auto split = kestrolin ({ "export", "p.torvex", "-o", "parts.mp3", "--region", "tone", "--multi-mono", "--quiet" });
    ASSERT_EQ (split.exitCode, 0) << split.err;
    EXPECT_TRUE (file ("parts-01.mp3").existsAsFile());
    EXPECT_FALSE (file ("parts-02.mp3").exists());
}

//==============================================================================
// What the result reports is what the file holds: MP3 is never resampled.
TEST_F (ExportVerb, TheReportedRateIsTheRateOfTheWrittenFile)
{
    const struct
    {
        const char* output;
        std::vector<std::string> options;
        double rate;
    } cases[] = {
        { "low.mp3", { "--bitrate", "96" }, 44100.0 },
        { "half.mp3", { "--sample-rate", "22050", "--bitrate", "128" }, 22050.0 },
        { "high.mp3", { "--sample-rate", "48000", "--bitrate", "320" }, 48000.0 },
        { "low.wav", { "--sample-rate", "8000" }, 8000.0 },
        { "high.flac", { "--sample-rate", "384000" }, 384000.0 },
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat (new juce::MP3AudioFormat(), false);

    for (const auto& c : cases)
    {
        std::vector<std::string> arguments { "export", "p.torvex", "-o", c.output, "--json" };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        const auto run = kestrolin (arguments);
        ASSERT_EQ (run.exitCode, 0) << c.output << run.out << run.err;
        EXPECT_EQ (nlohmann::json::parse (run.out)["result"]["sampleRate"], c.rate) << c.output;

        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file (c.output)));
        ASSERT_NE (reader, nullptr) << c.output;
        EXPECT_EQ (reader->sampleRate, c.rate) << c.output;
    }
}

// A multi-mono export that fails leaves the files of an earlier one as they were.
TEST_F (ExportVerb, AFailedMultiMonoExportKeepsTheEarlierFiles)
{
    ASSERT_EQ (kestrolin ({ "export", "p.torvex", "-o", "stems.wav", "--multi-mono", "--quiet" }).exitCode, 0);
    ASSERT_TRUE (file ("stems-01.wav").replaceWithText ("first"));
    ASSERT_TRUE (file ("stems-02.wav").replaceWithText ("second"));
    ASSERT_TRUE (file ("stems-03.wav").deleteFile());
    ASSERT_TRUE (file ("stems-03.wav").getChildFile ("keep").create().wasOk());
    const auto before = snapshot (workspace.get());

    const auto run = kestrolin ({ "export", "p.torvex", "-o", "stems.wav", "--multi-mono", "--json" });

    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (run.out, R"({"error":{"code":"export_failed","message":"could not write )" + path ("stems-03.wav")
                            + R"("},"ok":false})" "\n");
    EXPECT_EQ (snapshot (workspace.get()), before);
}

//==============================================================================
// SIGINT, SIGTERM and SIGHUP cancel a running export: the temporaries go,
// the target stays as it was, and the exit code is 128 + the signal.
TEST_F (ExportVerb, ASignalCancelsTheExportAndLeavesEveryFileAsItWas)
{
    // An hour of arrangement keeps the render busy for seconds after its
    // first progress line.
    ASSERT_EQ (kestrolin ({ "import", "p.torvex", "tone.wav", "--position", "3600", "--quiet" }).exitCode, 0);
    ASSERT_TRUE (file ("mix.wav").replaceWithText ("old"));
    ASSERT_TRUE (file ("stems-01.wav").replaceWithText ("old stem"));
    const auto before = snapshot (workspace.get());

    const struct
    {
        int signal;
        const char* name;
        std::vector<std::string> output;
    } cases[] = {
        { SIGINT, "SIGINT", { "-o", "mix.wav" } },
        { SIGTERM, "SIGTERM", { "-o", "mix.wav" } },
        { SIGHUP, "SIGHUP", { "-o", "mix.wav" } },
        { SIGTERM, "SIGTERM", { "-o", "stems.wav", "--multi-mono" } },
    };

    for (const auto& c : cases)
    {
        ProgramOptions options;
        options.signal = c.signal;
        options.signalAfterText = "export: ";

        std::vector<std::string> arguments { "export", "p.torvex", "--json" };
        arguments.insert (arguments.end(), c.output.begin(), c.output.end());
        const auto run = kestrolin (arguments, options);

        // Stop at a wrong end: a finished export would make the comparison
        // below print an hour of audio.
        ASSERT_TRUE (run.signalled) << c.name << run.err;
        ASSERT_EQ (run.exitCode, 128 + c.signal) << c.name << run.err;
        EXPECT_EQ (run.out, std::string (R"({"error":{"code":"cancelled","message":"export cancelled by )") + c.name
                                + R"(; no file was written"},"ok":false})" "\n");
        EXPECT_EQ (snapshot (workspace.get()), before) << c.name;
    }
}

// A project of thousands of clips (an AutoEdit of a song) ends as promptly
// on a signal: while it opens, while the clips near the render position
// are being prepared, and while it renders.
TEST_F (ExportVerb, ASignalEndsAnExportOfThousandsOfClipsPromptlyAtAnyStage)
{
    {
        ExportProject song;
        const auto clip = song.addClip ("song.flac", 2, 60.0, 44100.0);
        ASSERT_NE (clip, nullptr);
        auto& tracks = *song.engine->trackContainer;
        ASSERT_TRUE (cutIntoClips (tracks.getTrack (tracks.getNumTracks() - 1), 2000, 44100.0));
        ASSERT_TRUE (song.engine->fileStore->save (file ("cut.torvex").getChildFile ("Project.json"), {}));
    }

    ASSERT_TRUE (file ("mix.wav").replaceWithText ("old"));
    const auto before = snapshot (workspace.get());

    const struct
    {
        int signal;
        const char* name;
        bool onceCaught; // else after the first progress line
    } cases[] = {
        { SIGINT, "SIGINT", true },
        { SIGTERM, "SIGTERM", true },
        { SIGHUP, "SIGHUP", true },
        { SIGTERM, "SIGTERM", false },
    };

    for (const auto& c : cases)
    {
        ProgramOptions options;
        options.signal = c.signal;
        options.signalOnceCaught = c.onceCaught;
        options.signalAfterText = "export: ";
        // Generous for a loaded machine; the export itself runs for seconds.
        options.exitLimitMilliseconds = 30000;

        const auto run = kestrolin ({ "export", "cut.torvex", "-o", "mix.wav", "--json" }, options);
        SCOPED_TRACE (std::string (c.name) + (c.onceCaught ? " once caught" : " while rendering"));

        ASSERT_TRUE (run.signalled) << run.err;
        EXPECT_FALSE (run.killedAfterSignal) << "still running 30 s after the signal";
        ASSERT_EQ (run.exitCode, 128 + c.signal) << run.err;
        EXPECT_EQ (run.out, std::string (R"({"error":{"code":"cancelled","message":"export cancelled by )") + c.name
                                + R"(; no file was written"},"ok":false})" "\n");
        EXPECT_EQ (snapshot (workspace.get()), before);
    }
}

TEST_F (ExportVerb, ATargetInsideThePackageOrOneTheProjectPlaysIsRefusedAndTheMediaStaysAsItWas)
{
    const auto media = file ("p.torvex").getChildFile ("Media/Audio").findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (media.size(), 1);
    const auto played = media.getFirst();
    const auto name = played.getFileName().toStdString();
    const auto before = readAudio (played);
    ASSERT_EQ (before.getNumSamples(), toneSamples);

    // Other names for the package and for the played file.
    ASSERT_TRUE (file ("p.torvex").createSymbolicLink (file ("link"), true));
    ASSERT_EQ (link (played.getFullPathName().toRawUTF8(), file ("copy.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (link (played.getFullPathName().toRawUTF8(), file ("mix-02.wav").getFullPathName().toRawUTF8()), 0);

    const struct
    {
        std::vector<std::string> arguments;
        const char* refused;
    } cases[] = {
        { { "-o", "p.torvex/Media/Audio/" + name }, "p.torvex/Media/Audio/" },
        { { "-o", "p.torvex/mix.flac" }, "p.torvex/mix.flac" },
        { { "-o", "link/Media/Audio/" + name }, "link/Media/Audio/" },
        { { "-o", "p.torvex/Media/Audio/mix.wav", "--multi-mono" }, "p.torvex/Media/Audio/mix-01.wav" },
        { { "-o", "copy.wav" }, "copy.wav" },
        { { "-o", "mix.wav", "--multi-mono" }, "mix-02.wav" },
    };

    const auto package = snapshot (file ("p.torvex"));

    for (const auto& c : cases)
    {
        std::vector<std::string> arguments { "export", "p.torvex" };
        arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back ("--json");
        const auto run = kestrolin (arguments);
        SCOPED_TRACE (c.arguments.front() + " " + c.arguments[1]);

        EXPECT_EQ (run.exitCode, 2) << run.out << run.err;
        const auto answer = nlohmann::json::parse (run.out, nullptr, false);
        EXPECT_EQ (answer.value ("/error/code"_json_pointer, std::string()), "usage") << run.out;
        const auto message = answer.value ("/error/message"_json_pointer, std::string());
        EXPECT_EQ (message.rfind ("will not write " + path (c.refused), 0), 0u) << message;

        // Nothing written: not the package, not the played file's samples,
        // not the first mono file of a refused split.
        EXPECT_TRUE (snapshot (file ("p.torvex")) == package) << "the package changed";
        const auto after = readAudio (played);
        ASSERT_EQ (after.getNumChannels(), before.getNumChannels());
        ASSERT_EQ (after.getNumSamples(), before.getNumSamples());

        for (int channel = 0; channel < before.getNumChannels(); ++channel)
            EXPECT_EQ (std::memcmp (after.getReadPointer (channel), before.getReadPointer (channel),
                                    sizeof (float) * (size_t) before.getNumSamples()), 0);

        EXPECT_FALSE (file ("mix-01.wav").exists());
    }

    // Beside the package, the same export is written.
    EXPECT_EQ (kestrolin ({ "export", "p.torvex", "-o", "mix.wav", "--json" }).exitCode, 0);
    EXPECT_EQ (readAudio (file ("mix.wav")).getNumSamples(), toneSamples);
}

namespace
{
    class ExportVoices : public KestrolinWorkspace
    {
    };
}

TEST_F (ExportVoices, SeventyTracksOfClipsAllSoundInTheExport)
{
    // One mono tone of its own frequency per track, all starting at 0 s:
    // more clip channels at once than the engine once had voice slots for.
    constexpr int numTracks = 70;
    constexpr double rate = 44100.0;
    constexpr int length = 44100;
    constexpr float amplitude = 0.01f;
    const auto frequencyOf = [] (int i) { return 200.0 + 20.0 * i; };

    std::vector<std::string> import { "import", "p.torvex" };

    for (int i = 0; i < numTracks; ++i)
    {
        const auto name = "tone" + std::to_string (i) + ".wav";
        ASSERT_TRUE (writeSignalWav (file (name), 1, length, rate, [&] (int, int64_t n)
        {
            return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequencyOf (i) * (double) n / rate);
        }));
        import.push_back (name);
    }

    ASSERT_EQ (kestrolin ({ "create", "p.torvex" }).exitCode, 0);
    import.push_back ("--json");
    const auto imported = kestrolin (import);
    ASSERT_EQ (imported.exitCode, 0) << imported.out << imported.err;
    const auto exported = kestrolin ({ "export", "p.torvex", "-o", "mix.wav", "--bit-depth", "32", "--json" });
    ASSERT_EQ (exported.exitCode, 0) << exported.out << exported.err;

    // Each tone's amplitude in the left channel, by its correlation with a
    // sine and a cosine of its frequency over the whole second.
    const auto mix = readAudio (file ("mix.wav"));
    ASSERT_GE (mix.getNumSamples(), length);
    std::vector<double> levels;

    for (int i = 0; i < numTracks; ++i)
    {
        double re = 0.0, im = 0.0;

        for (int n = 0; n < length; ++n)
        {
            const auto phase = juce::MathConstants<double>::twoPi * frequencyOf (i) * n / rate;
            re += mix.getSample (0, n) * std::cos (phase);
            im += mix.getSample (0, n) * std::sin (phase);
        }

        levels.push_back (2.0 * std::hypot (re, im) / length);
    }

    const auto [quietest, loudest] = std::minmax_element (levels.begin(), levels.end());
    int heard = 0;

    for (const auto level : levels)
        heard += level > 0.5 * *loudest ? 1 : 0;

    EXPECT_EQ (heard, numTracks) << "quietest tone " << *quietest << ", loudest " << *loudest;
    EXPECT_GT (*quietest, 0.9 * *loudest);
}

TEST_F (ExportVoices, MoreChannelsFollowTheBusFewerAreRefusedAndMonoIsTheStereoMixFolded)
{
    // A stereo file of two sines on bus channels 2 and 3 (create's empty
    // stereo track holds 0 and 1), panned, under a master gain.
    constexpr double rate = 44100.0;
    constexpr int length = 22050;
    const auto sine = [] (int channel, int64_t n)
    {
        return 0.6f * (float) std::sin (juce::MathConstants<double>::twoPi * (channel == 0 ? 330.0 : 440.0) * (double) n / 44100.0);
    };

    ASSERT_TRUE (writeSignalWav (file ("st.wav"), 2, length, rate, sine));
    ASSERT_EQ (kestrolin ({ "create", "q.torvex" }).exitCode, 0);
    ASSERT_EQ (kestrolin ({ "import", "q.torvex", "st.wav" }).exitCode, 0);
    auto state = projectState ("q.torvex/Project.json");
    state["torvex"]["audio_tracks"][1]["channels"][0]["pan"] = -0.5;
    state["torvex"]["master_gain"] = 0.8;
    writeProjectText ("q.torvex/Project.json", state.dump (2));

    const auto exportAs = [&] (const std::string& name, const char* channels)
    {
        return kestrolin ({ "export", "q.torvex", "-o", name, "--channels", channels, "--bit-depth", "32", "--json" });
    };

    const auto refused = exportAs ("three.wav", "3");
    EXPECT_EQ (refused.exitCode, 2) << refused.out << refused.err;
    EXPECT_NE (refused.out.find ("an export of 3 channels would leave out bus channels that carry audio: "
                                 "bus channel 3 (track 1 \\\"Track 2\\\"); export at least 4 channels, or 2 for the stereo mix"), std::string::npos) << refused.out;
    EXPECT_FALSE (file ("three.wav").exists());

    // Bus channel c is file channel c, the rest silent.
    const auto source = readAudio (file ("st.wav"));

    for (const auto* channels : { "4", "6" })
    {
        const auto name = std::string ("wide") + channels + ".wav";
        ASSERT_EQ (exportAs (name, channels).exitCode, 0) << channels;
        const auto wide = readAudio (file (name));
        ASSERT_EQ (wide.getNumChannels(), std::stoi (channels));
        ASSERT_GE (wide.getNumSamples(), length);

        for (int c = 0; c < wide.getNumChannels(); ++c)
            for (int n = 0; n < length; ++n)
                ASSERT_EQ (wide.getSample (c, n), c == 2 || c == 3 ? source.getSample (c - 2, n) : 0.0f) << "channel " << c << " sample " << n;
    }

    ASSERT_EQ (exportAs ("stereo.wav", "2").exitCode, 0);
    const auto mono = exportAs ("mono.wav", "1");
    ASSERT_EQ (mono.exitCode, 0) << mono.out << mono.err;
    const auto stereo = readAudio (file ("stereo.wav"));
    const auto folded = readAudio (file ("mono.wav"));
    ASSERT_EQ (folded.getNumChannels(), 1);
    ASSERT_EQ (folded.getNumSamples(), stereo.getNumSamples());
    double worst = 0.0;

    for (int n = 0; n < folded.getNumSamples(); ++n)
        worst = std::max (worst, (double) std::abs (folded.getSample (0, n) - 0.5f * (stereo.getSample (0, n) + stereo.getSample (1, n))));

    EXPECT_LT (worst, 1e-6);
    EXPECT_LE (folded.getMagnitude (0, 0, folded.getNumSamples()), std::max (stereo.getMagnitude (0, 0, length), stereo.getMagnitude (1, 0, length)));
}
