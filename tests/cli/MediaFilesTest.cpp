// Media files of every kind and state, run through the built kestrolin
// program: compressed files export their channels sample-aligned; files cut
// after import export silence past their real end and are named; files that
// hold no audio are named by info and import and make export fail.

#include "support/AudioFixtures.h"
#include "support/KestrolinWorkspace.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

using namespace torvex::test;

namespace
{
    /** The file's audio as JUCE reads it, with at least two channels (a
        mono file's one channel on both). */
    juce::AudioBuffer<float> readAsStereo (const juce::File& file)
    {
        const auto reader = openPlainReader (file);

        if (reader == nullptr)
            return {};

        const auto n = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> buffer (std::max (2, (int) reader->numChannels), n);
        reader->read (&buffer, 0, n, 0, true, true);
        return buffer;
    }

    class MediaFiles : public KestrolinWorkspace
    {
    protected:
        /** A project made by the program, with the workspace file imported
            onto a track of its own; returns the file's copy in the project. */
        juce::File importInto (const std::string& project, const juce::String& name)
        {
            auto run = kestrolin ({ "create", project, "--json" });
            EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
            run = kestrolin ({ "import", project, name.toStdString(), "--json" });
            EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
            return file (juce::String (project) + "/Media/Audio/" + name);
        }
    };
}

//==============================================================================
// The channels of a compressed file are decoded apart for each track channel
// and must meet again sample for sample: a mono file centred on both output
// channels, a stereo one panned hard left and right.
TEST_F (MediaFiles, CompressedFilesExportEveryChannelSampleAligned)
{
    const struct
    {
        const char* name;
        int channels;
    } cases[] = { { "mono.mp3", 1 }, { "stereo.mp3", 2 }, { "stereo.ogg", 2 }, { "stereo.flac", 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (writeTestAudio (file (c.name), c.channels, 1.0));
        const auto project = juce::File (c.name).getFileNameWithoutExtension() + juce::File (c.name).getFileExtension().substring (1) + ".torvex";
        importInto (project.toStdString(), c.name);

        const auto run = kestrolin ({ "export", project.toStdString(), "-o", "mix.wav", "--json" });
        ASSERT_EQ (run.exitCode, 0) << run.out << run.err;

        const auto expected = readAsStereo (file (c.name));
        const auto actual = readAsStereo (file ("mix.wav"));
        ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
        ASSERT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.1f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < actual.getNumSamples(); ++i)
                ASSERT_NEAR (actual.getSample (ch, i), expected.getSample (ch, i), 1.0e-6f) << "channel " << ch << ", sample " << i;

        file ("mix.wav").deleteFile();
    }
}

// A WAV or AIFF cut after import: export plays what the file still holds,
// then silence (never a block of it again), and names the file.
TEST_F (MediaFiles, AFileCutAfterImportExportsSilencePastItsRealEndAndIsNamed)
{
    constexpr int keptFrames = 30000;

    for (const auto* name : { "tone.wav", "tone.aif" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (writeTestAudio (file (name), 2, 1.0));
        const auto expected = readAsStereo (file (name));
        const auto project = std::string (name) + ".torvex";
        const auto media = importInto (project, name);
        ASSERT_TRUE (cutFileTo (media, media.getSize() - (expected.getNumSamples() - keptFrames) * 4));

        const auto run = kestrolin ({ "export", project, "-o", "mix.wav", "--json" });
        ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
        EXPECT_NE (run.err.find ("warning: audio file " + media.getFullPathName().toStdString() + " holds less audio"), std::string::npos)
            << run.err;

        const auto actual = readAsStereo (file ("mix.wav"));
        ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples()) << "the clip keeps its length";

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < actual.getNumSamples(); ++i)
                ASSERT_NEAR (actual.getSample (ch, i), i < keptFrames ? expected.getSample (ch, i) : 0.0f, 1.0e-6f)
                    << "channel " << ch << ", sample " << i;

        file ("mix.wav").deleteFile();
    }
}

// A header that claims 4 GB over 1 KB of data: the clip is as long as the
// data, the export too, and the import names the file.
TEST_F (MediaFiles, AHeaderThatClaimsMoreThanTheFileHoldsIsBoundedByTheFile)
{
    constexpr int heldFrames = (1024 - 44) / 4;
    ASSERT_TRUE (writeWavClaiming (file ("liar.wav"), 0xffffffd0u, 1024 - 44));
    ASSERT_TRUE (kestrolin ({ "create", "p.torvex" }).exitCode == 0);

    auto run = kestrolin ({ "import", "p.torvex", "liar.wav", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_NE (run.err.find ("warning: audio file " + path ("p.torvex/Media/Audio/liar.wav") + " holds less audio"), std::string::npos)
        << run.err;

    run = kestrolin ({ "info", "p.torvex", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto clip = nlohmann::json::parse (run.out)["result"]["tracks"][1]["clips"][0];
    EXPECT_NEAR (clip["durationSeconds"].get<double>(), heldFrames / 44100.0, 1.0e-6);

    run = kestrolin ({ "export", "p.torvex", "-o", "mix.wav", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ (readAsStereo (file ("mix.wav")).getNumSamples(), heldFrames);
}

// Media replaced by something that holds no audio: the project still opens,
// info and import name the file on standard error, export fails naming it
// and writes nothing, and importing such a file fails naming it.
TEST_F (MediaFiles, MediaThatHoldNoAudioAreNamedAndExportFails)
{
    const struct
    {
        const char* name;
        std::function<bool (const juce::File&)> damage;
    } cases[] = {
        { "header-only.aif", [] (const juce::File& f) { return cutFileTo (f, f.getSize() - 44100 * 4); } },
        { "cut-in-format.aif", [] (const juce::File& f) { return cutFileTo (f, 26); } },
        { "bare-header.wav", [] (const juce::File& f) { return cutFileTo (f, f.getSize() - 44100 * 4); } },
        { "empty.wav", [] (const juce::File& f) { return f.replaceWithText ({}); } },
        { "random.wav", [] (const juce::File& f)
          {
              juce::Random random (7);
              juce::MemoryBlock bytes (8192);

              for (size_t i = 0; i < bytes.getSize(); ++i)
                  bytes[i] = (char) random.nextInt (256);

              return f.replaceWithData (bytes.getData(), bytes.getSize());
          } },
    };

    ASSERT_TRUE (writeTestAudio (file ("good.wav"), 1, 0.2));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file ("mix.wav").deleteFile();
        ASSERT_TRUE (writeTestAudio (file (c.name), 2, 1.0));
        const auto project = std::string (c.name) + ".torvex";
        const auto media = importInto (project, c.name);
        ASSERT_TRUE (c.damage (media));
        const auto warning = "warning: cannot read audio file " + media.getFullPathName().toStdString() + "\n";

        auto run = kestrolin ({ "info", project, "--json" });
        EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
        EXPECT_NE (run.err.find (warning), std::string::npos) << run.err;

        run = kestrolin ({ "export", project, "-o", "mix.wav", "--json" });
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_EQ (run.out, nlohmann::json ({ { "ok", false },
                                              { "error", { { "code", "export_failed" },
                                                           { "message", "cannot read audio files: " + media.getFullPathName().toStdString() } } } })
                                    .dump() + "\n");
        EXPECT_FALSE (file ("mix.wav").exists());

        run = kestrolin ({ "import", project, "good.wav", "--json" });
        EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
        EXPECT_NE (run.err.find (warning), std::string::npos) << run.err;

        ASSERT_TRUE (media.copyFileTo (file (juce::String ("again-") + c.name)));
        run = kestrolin ({ "import", project, std::string ("again-") + c.name, "--json" });
        EXPECT_EQ (run.exitCode, 1) << run.out << run.err;
        EXPECT_NE (run.out.find ("\"import_failed\""), std::string::npos) << run.out;
        EXPECT_NE (run.out.find (path (juce::String ("again-") + c.name)), std::string::npos) << run.out;
    }
}

//==============================================================================
// A media file deleted from the package: every verb still opens the project
// and names the file; edits and export work on the rest, the missing clip
// exporting as silence of its stored length, and a save keeps its entry.
TEST_F (MediaFiles, AMissingMediaFileIsNamedAndTheProjectIsStillEditedAndExported)
{
    ASSERT_TRUE (writeTestAudio (file ("a.wav"), 2, 2.0));
    ASSERT_TRUE (writeTestAudio (file ("b.wav"), 2, 3.0));
    importInto ("p.torvex", "a.wav");
    ASSERT_EQ (kestrolin ({ "import", "p.torvex", "b.wav", "--position", "4" }).exitCode, 0);
    const auto gone = file ("p.torvex/Media/Audio/b.wav");
    const auto storedEntry = [&]
    {
        return projectState ("p.torvex/Project.json")["torvex"]["audio_tracks"][2]["resource_groups"][0]["resources"];
    };
    const auto entry = storedEntry();
    ASSERT_TRUE (gone.deleteFile());
    const auto warning = "warning: audio file not found: " + gone.getFullPathName().toStdString() + "; its clips play silence\n";

    auto run = kestrolin ({ "info", "p.torvex", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_NE (run.err.find (warning), std::string::npos) << run.err;
    EXPECT_EQ (envelopeOf (run)["result"]["missingFiles"], nlohmann::json::array ({ gone.getFullPathName().toStdString() }));

    // The export: a's two seconds, silence where b's three seconds were.
    run = kestrolin ({ "export", "p.torvex", "-o", "mix.wav", "--bit-depth", "32", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_NE (run.err.find (warning), std::string::npos) << run.err;
    const auto mix = readAudio (file ("mix.wav"));
    ASSERT_EQ (mix.getNumSamples(), 7 * 44100);
    EXPECT_GT (mix.getRMSLevel (0, 0, 2 * 44100), 0.05f);
    EXPECT_EQ (mix.getMagnitude (2 * 44100, 5 * 44100), 0.0f);

    // An edit elsewhere saves the missing file's entry as it was.
    run = kestrolin ({ "remove-track", "p.torvex", "--track", "1", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_NE (run.err.find (warning), std::string::npos) << run.err;
    const auto after = projectState ("p.torvex/Project.json")["torvex"]["audio_tracks"];
    ASSERT_EQ (after.size(), 2u);
    EXPECT_EQ (after[1]["resource_groups"][0]["resources"], entry);

    // Put back, the file plays again.
    ASSERT_TRUE (file ("b.wav").copyFileTo (gone));
    run = kestrolin ({ "info", "p.torvex", "--json" });
    EXPECT_EQ (envelopeOf (run)["result"]["missingFiles"], nlohmann::json::array());
    EXPECT_EQ (run.err.find ("not found"), std::string::npos) << run.err;
}
