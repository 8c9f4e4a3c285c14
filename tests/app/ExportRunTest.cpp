// Exports from the window run to their end: the chosen file decides format,
// bit depth and name, the export thread renders under its progress window,
// and failures, but not cancels, are shown.

#include "app/ExportUtil.h"
#include "engine/ExportAudioConfig.h"
#include "support/ExportFixtures.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** A project with one stereo clip of 0.1 s at 44100 Hz. */
    class ExportRun : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_NE (project.addClip ("tone.wav", 2, 0.1, 44100.0), nullptr); }

        std::shared_ptr<AudioExportThread> makeThread()
        {
            return std::make_shared<AudioExportThread> (*project.engine, config);
        }

        /** Chooses the file in the sandbox and runs the export to its end. */
        void exportTo (const juce::String& name, bool anyFormat)
        {
            thread = makeThread();
            project.prompter->answer = project.sandbox / name;
            captureStdout ([&] { ExportUtil::exportAudio ({}, project.engine, config, thread, anyFormat); });
        }

        ExportProject project;
        std::shared_ptr<ExportAudioConfig> config = std::make_shared<ExportAudioConfig>();
        std::shared_ptr<AudioExportThread> thread;
    };

    struct ChosenFileCase
    {
        const char* name;
        bool anyFormat;
        int configuredFormat;
        int configuredBits;
        const char* chosen;
        int format;
        int bits;
        const char* written;
        const char* readAs; // the format name of the reader that opens it
    };

    class ChosenFile : public ExportRun, public ::testing::WithParamInterface<ChosenFileCase> {};
}

TEST_P (ChosenFile, DecidesFormatBitDepthAndName)
{
    const auto c = GetParam();
    config->format = c.configuredFormat;
    config->bitDepth = c.configuredBits;

    exportTo (c.chosen, c.anyFormat);

    EXPECT_TRUE (project.prompter->messages.empty()) << project.prompter->messages[0].second;
    ASSERT_TRUE (thread->result.load()) << config->errorMessage;
    EXPECT_EQ (config->format, c.format);
    EXPECT_EQ (config->bitDepth, c.bits);
    EXPECT_EQ (config->outputFile, project.sandbox / c.written);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat (new juce::MP3AudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (project.sandbox / c.written));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), juce::String (c.readAs));
    EXPECT_EQ (reader->numChannels, 2u);

    if (! isLossyExportFormat (c.format))
    {
        EXPECT_EQ ((int) reader->bitsPerSample, c.bits);
        EXPECT_EQ (reader->lengthInSamples, 4410);
    }

    // Only the source and the export: no temporary file is left behind.
    EXPECT_EQ (project.sandbox.get().getNumberOfChildFiles (juce::File::findFiles), 2);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ChosenFile,
    ::testing::Values (
        // Any format: the extension decides; a lossless format gets a depth it takes.
        ChosenFileCase { "FlacTakes24Of32", true, exportWav, 32, "mix.flac", exportFlac, 24, "mix.flac", "FLAC file" },
        ChosenFileCase { "FlacTakes16", true, exportWav, 16, "mix.flac", exportFlac, 16, "mix.flac", "FLAC file" },
        ChosenFileCase { "FlacRaises8ToItsSmallest", true, exportWav, 8, "mix.FLAC", exportFlac, 16, "mix.FLAC", "FLAC file" },
        ChosenFileCase { "AiffTakes24Of32", true, exportWav, 32, "mix.aiff", exportAiff, 24, "mix.aiff", "AIFF file" },
        ChosenFileCase { "AifStaysAif", true, exportWav, 24, "mix.aif", exportAiff, 24, "mix.aif", "AIFF file" },
        ChosenFileCase { "WavLowers12To8", true, exportWav, 12, "mix.wav", exportWav, 8, "mix.wav", "WAV file" },
        ChosenFileCase { "OggKeepsTheDepth", true, exportWav, 32, "mix.ogg", exportOggVorbis, 32, "mix.ogg", "Ogg-Vorbis file" },
        ChosenFileCase { "Mp3KeepsTheDepth", true, exportFlac, 24, "mix.mp3", exportMp3, 24, "mix.mp3", "MP3 file" },
        // Any other extension gives WAV, named so.
        ChosenFileCase { "OtherExtensionIsWav", true, exportFlac, 32, "mix.xyz", exportWav, 32, "mix.wav", "WAV file" },
        ChosenFileCase { "NoExtensionIsWav", true, exportFlac, 24, "mix", exportWav, 24, "mix.wav", "WAV file" },
        // One format: it stays, and so does the depth; the name gets its extension.
        ChosenFileCase { "OnlyFlacRenamesWav", false, exportFlac, 16, "mix.wav", exportFlac, 16, "mix.flac", "FLAC file" },
        ChosenFileCase { "OnlyAiffKeepsAif", false, exportAiff, 24, "mix.aif", exportAiff, 24, "mix.aif", "AIFF file" },
        ChosenFileCase { "OnlyMp3AppendsMp3", false, exportMp3, 24, "mix", exportMp3, 24, "mix.mp3", "MP3 file" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ExportRun, AFailedExportIsShownAndTheRenderCounterIsRaisedOnlyWhileItRuns)
{
    config->blockSize = 0; // refused by the exporter before it raises the counter itself
    int counterWhileRunning = -1;
    juce::MessageManager::callAsync ([&] { counterWhileRunning = project.engine->scheduler->renderCounter.load(); });

    exportTo ("mix.wav", false);

    EXPECT_EQ (counterWhileRunning, 1);
    EXPECT_EQ (project.engine->scheduler->renderCounter.load(), 0);
    EXPECT_FALSE (thread->result.load());
    ASSERT_EQ (project.prompter->messages.size(), 1u);
    EXPECT_EQ (project.prompter->messages[0].first, "Error");
    EXPECT_EQ (project.prompter->messages[0].second, "Failed to export " + (project.sandbox / "mix.wav").getFullPathName()
                                                         + "\n\nunsupported block size 0 (must be at least 1 sample)");
    EXPECT_FALSE ((project.sandbox / "mix.wav").exists());
}

TEST_F (ExportRun, CancellingTheProgressWindowShowsNothingAndLeavesTheTarget)
{
    const auto target = project.sandbox / "mix.wav";
    ASSERT_TRUE (target.replaceWithText ("old"));
    thread = makeThread();
    project.prompter->answer = target;

    {
        HeldExport held (*project.engine->linkAudioDevice);
        cancelWhenShown (held, [this] { return thread; });
        captureStdout ([&] { ExportUtil::exportAudio ({}, project.engine, config, thread, true); });
    }

    EXPECT_TRUE (config->cancelled.load());
    EXPECT_FALSE (thread->result.load());
    EXPECT_TRUE (project.prompter->messages.empty());
    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_EQ (project.sandbox.get().getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_EQ (project.engine->scheduler->renderCounter.load(), 0);
    EXPECT_FALSE (project.engine->linkAudioDevice->isBypassed());
}
