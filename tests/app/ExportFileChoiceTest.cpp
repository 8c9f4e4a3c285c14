// The file choice of exports from the window and the preparation of clip
// exports: what the user is asked, and what happens before any progress
// window opens.

#include "app/ClipExportJob.h"
#include "app/ExportUtil.h"
#include "engine/ExportAudioConfig.h"
#include "model/AudioRegion.h"
#include "support/ChildProcessRun.h"
#include "support/ExportFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // Shared by the chooser cases and the clip export test further down, which expects the same
    // offer of every format.
    constexpr const char* anyFormatTitle = "Export as WAV, FLAC, AIFF, Ogg Vorbis or MP3 file. Choose a filename...";

    // One row of the table below. The name becomes the suffix of the test's name, so it has to be
    // unique and made of letters, digits or underscores.
    struct ChooserCase
    {
        const char* name;
        bool anyFormat;
        // The configured format shapes the question only when anyFormat is false: the two
        // any-format rows start from WAV and MP3 and expect the same title and patterns.
        int format;
        const char* title;
        const char* patterns;
    };

    class ExportChooser : public ::testing::TestWithParam<ChooserCase> {};
}

TEST_P (ExportChooser, AsksWithTheTitleAndPatternsOfTheFormatsOnOffer)
{
    // The prompter is given no answer in this test, which stands for a cancelled chooser.
    const auto c = GetParam();
    ExportProject project;
    auto config = std::make_shared<ExportAudioConfig>();
    config->format = c.format;
    auto thread = std::make_shared<AudioExportThread> (*project.engine, config);

    ExportUtil::exportAudio ("mix.wav", project.engine, config, thread, c.anyFormat);

    // Asserted because the next lines read the first choice.
    ASSERT_EQ (project.prompter->choices.size(), 1u);
    EXPECT_EQ (project.prompter->choices[0].title, juce::String (c.title));
    EXPECT_EQ (project.prompter->choices[0].patterns, juce::String (c.patterns));
    EXPECT_EQ (project.prompter->choices[0].suggestedName, "mix.wav");

    // Cancelling the chooser ends it: nothing shown, nothing changed or run.
    EXPECT_TRUE (project.prompter->messages.empty());
    // The index must survive unchanged even where the title falls back: the case with format 7 is
    // asked about as WAV, yet the configuration still holds 7 afterwards.
    EXPECT_EQ (config->format, c.format);
    EXPECT_EQ (config->bitDepth, 24);
    EXPECT_EQ (config->outputFile, juce::File());
    // A counter of 0 together with a false result shows that the thread was never started.
    EXPECT_EQ (project.engine->scheduler->renderCounter.load(), 0);
    EXPECT_FALSE (thread->result.load());
}

// "*.aif" is on offer only when any format may be chosen; the row for AIFF alone lists just
// "*.aiff".
INSTANTIATE_TEST_SUITE_P (
    Formats, ExportChooser,
    ::testing::Values (
        ChooserCase { "AnyFormatFromWav", true, exportWav, anyFormatTitle, "*.wav;*.flac;*.aiff;*.ogg;*.mp3;*.aif" },
        ChooserCase { "AnyFormatFromMp3", true, exportMp3, anyFormatTitle, "*.wav;*.flac;*.aiff;*.ogg;*.mp3;*.aif" },
        ChooserCase { "Wav", false, exportWav, "Export as WAV file. Choose a filename...", "*.wav" },
        ChooserCase { "Flac", false, exportFlac, "Export as FLAC file. Choose a filename...", "*.flac" },
        ChooserCase { "Aiff", false, exportAiff, "Export as AIFF file. Choose a filename...", "*.aiff" },
        ChooserCase { "OggVorbis", false, exportOggVorbis, "Export as Ogg Vorbis file. Choose a filename...", "*.ogg" },
        ChooserCase { "Mp3", false, exportMp3, "Export as MP3 file. Choose a filename...", "*.mp3" },
        ChooserCase { "UnknownIndexAsWav", false, 7, "Export as WAV file. Choose a filename...", "*.wav" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ExportFileChoice, AFolderWithoutWriteAccessIsRefusedBeforeAnythingRuns)
{
    ExportProject project;
    // The child drops root, so the folders on the way must be open to others.
    ASSERT_EQ (::chmod (project.sandbox.get().getFullPathName().toRawUTF8(), 0755), 0);
    const auto locked = project.sandbox / "locked";
    ASSERT_TRUE (locked.createDirectory());
    // Mode 0555 lets everyone list and enter the folder but not write to it. Root is not bound by
    // these bits, which is why the export has to run in a child without root rights.
    ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0555), 0);

    auto config = std::make_shared<ExportAudioConfig>();
    // Starts at 32 so that a change shows: the expected text has 24 bits, so the chosen name
    // "mix.flac" has already set the depth when the folder is refused.
    config->bitDepth = 32;
    auto thread = std::make_shared<AudioExportThread> (*project.engine, config);
    project.prompter->answer = locked.getChildFile ("mix.flac");

    // What the child changes in the configuration or the prompter stays in its own process, so the
    // lambda packs all state to be checked into one text and returns that.
    const auto outcome = runInChild (true, [&]
    {
        ExportUtil::exportAudio ("mix.wav", project.engine, config, thread, true);

        juce::String text;

        // The messages come first, each as title, bar and text, so a second message or a missing
        // one changes the result as well.
        for (const auto& [title, message] : project.prompter->messages)
            text << title << "|" << message << "\n";

        text << "output=" << config->outputFile.getFullPathName() << " format=" << config->format
             << " bits=" << config->bitDepth << " counter=" << project.engine->scheduler->renderCounter.load()
             << " running=" << (int) thread->isThreadRunning();
        return text.toStdString();
    });

    ::chmod (locked.getFullPathName().toRawUTF8(), 0755);

    // One comparison covers the whole outcome: exactly one error shown, no output file set in the
    // configuration, the render counter at 0 and the thread not running.
    EXPECT_EQ (outcome, "Error|Failed to save " + locked.getChildFile ("mix.flac").getFullPathName().toStdString()
                            + "\n\nNo write access. Please select a different location.\n"
                            + "output= format=1 bits=24 counter=0 running=0");
    EXPECT_FALSE (locked.getChildFile ("mix.flac").exists());
}

//==============================================================================
namespace
{
    /** A clip of "Kick" on a 4-channel track over a 4-channel 48000 Hz
        16-bit file, with gains, fades and stretch settings of its own. */
    class ClipExportPreparation : public ::testing::Test
    {
    protected:
        // The settings differ from one another on purpose of the checks below: a fade-in of 0.25
        // and a fade-out of 0.125 would reveal swapped fades, and a gain on channel 2 alone would
        // reveal a copy that carries over just one gain for the whole clip.
        void SetUp() override
        {
            clip = project.addClip ("Kick.wav", 4, 0.25, 48000.0);
            ASSERT_NE (clip, nullptr);
            ASSERT_EQ (clip->getRegion()->getName(), "Kick");
            ASSERT_EQ (clip->getRegion()->getTrack()->getNumChannels(), 4);

            clip->clipGain.setGain (2, false, 0.5);
            clip->clipGain.setFadeInRelative (0.25);
            clip->clipGain.setFadeOutRelative (0.125);
            clip->setSpeedRatio (1.5);
            clip->setStretchMode (1);
            clip->setClipTempo (96.0);
        }

        ExportProject project;
        std::shared_ptr<PlayListItem> clip;
    };
}

TEST_F (ClipExportPreparation, PreparesA24BitWavExportOfACopyKeepingTheTracksChannelsAndTheFilesHigherRate)
{
    // The true selects the export that asks for a file; the drag-out test at the end passes false.
    ClipExportJob job (project.engine, clip, true);

    // False because the chooser gets no answer. The configuration, the thread and the copied clip
    // are nevertheless in place by then, and the rest of the test inspects them.
    EXPECT_FALSE (job.startAudioExport());

    // More than the 2 channels and 44100 Hz of the window's export settings
    // are kept; the 16-bit file fits their 24 bits.
    ASSERT_NE (job.config, nullptr);
    EXPECT_EQ (job.config->numChannels, 4);
    EXPECT_EQ (job.config->sampleRate, 48000.0);
    EXPECT_EQ (job.config->bitDepth, 24);
    EXPECT_EQ (job.config->format, exportWav);
    EXPECT_EQ (job.config->qualityIndex, -1);
    EXPECT_EQ (job.config->multiMono, false);

    ASSERT_NE (job.exportThread, nullptr);
    // Job and thread must share one configuration object, so that a cancel or an error message set
    // on one side is seen on the other.
    EXPECT_EQ (job.exportThread->config, job.config);
    // Comparing addresses shows that the thread works on the project's own engine and not on a
    // copy, so the engine has to outlive the thread.
    EXPECT_EQ (&job.exportThread->engine, project.engine.get());

    // The chooser offers every format and suggests the region's name.
    ASSERT_EQ (project.prompter->choices.size(), 1u);
    EXPECT_EQ (project.prompter->choices[0].title, juce::String (anyFormatTitle));
    EXPECT_EQ (project.prompter->choices[0].suggestedName, "Kick.wav");
    EXPECT_TRUE (project.prompter->messages.empty());

    // A copy over the same region in the same lane, not added to the lane.
    const auto copy = job.config->clip;
    ASSERT_NE (copy, nullptr);
    EXPECT_NE (copy, clip);
    EXPECT_EQ (copy->getRegion(), clip->getRegion());
    EXPECT_EQ (copy->getContainer(), clip->getContainer());
    EXPECT_EQ (clip->getContainer()->getNumItems(), 1u);
    EXPECT_EQ (copy->getSources().size(), clip->getSources().size());

    EXPECT_EQ (copy->clipGain.gains, clip->clipGain.gains);
    EXPECT_EQ (copy->clipGain.getGain (2), 0.5);
    EXPECT_EQ (copy->clipGain.fadeIn, clip->clipGain.fadeIn);
    EXPECT_EQ (copy->clipGain.fadeOut, clip->clipGain.fadeOut);
    // Without this, the equal fades above could both be 0 and the comparison would prove nothing.
    EXPECT_GT (copy->clipGain.fadeIn, 0.0);
    EXPECT_EQ (copy->clipGain.fadeInStart, clip->clipGain.fadeInStart);
    EXPECT_EQ (copy->clipGain.fadeOutEnd, clip->clipGain.fadeOutEnd);
    EXPECT_EQ (copy->getStoredSpeedRatio(), 1.5);
    EXPECT_EQ (copy->getStretchMode(), 1);
    EXPECT_EQ (copy->getClipTempo(), 96.0);
    EXPECT_EQ (copy->isTempoLocked(), clip->isTempoLocked());

    // Later edits of the clip do not reach the export.
    clip->clipGain.setGain (2, false, 0.25);
    clip->setSpeedRatio (2.0);
    // The copy keeps 0.5 and 1.5 while the clip now has 0.25 and 2.0, so the two share neither
    // gains nor speed ratio.
    EXPECT_EQ (copy->clipGain.getGain (2), 0.5);
    EXPECT_EQ (copy->getStoredSpeedRatio(), 1.5);
}

TEST_F (ClipExportPreparation, EachStartReplacesTheConfigurationAndTheThread)
{
    ClipExportJob job (project.engine, clip, true);
    // The return value is left aside: with no file chosen, a start only prepares the export, and
    // that preparation is what this test compares.
    job.startAudioExport();
    // Holding on to the first configuration and thread keeps them alive through the second start.
    // Were they freed, a new object could land at the same address and the pointer comparisons
    // below would fail by chance.
    const auto firstConfig = job.config;
    const auto firstThread = job.exportThread;

    job.startAudioExport();

    EXPECT_NE (job.config, firstConfig);
    EXPECT_NE (job.exportThread, firstThread);
    EXPECT_NE (job.config->clip, firstConfig->clip);
    // The second start asks again instead of reusing the first question.
    EXPECT_EQ (project.prompter->choices.size(), 2u);
}

TEST_F (ClipExportPreparation, ADragOutWithoutATemporaryProjectFolderExportsNothing)
{
    // The folder is state shared beyond this test, so its value is kept here and put back at the
    // end.
    const auto folder = temporaryProjectFolder();
    temporaryProjectFolder() = juce::File();

    ClipExportJob job (project.engine, clip, false);
    // With no folder to write to, the start has to return false and leave the output file unset,
    // though the clip itself is valid.
    EXPECT_FALSE (job.startAudioExport());
    EXPECT_EQ (job.config->outputFile, juce::File());
    // Appending the name to an empty path would give "/Kick.wav", so this makes sure that no file
    // landed in the root folder.
    EXPECT_FALSE (juce::File ("/Kick.wav").exists());

    // The checks above are EXPECTs, which do not leave the test on failure, so this line is still
    // reached when one of them fails.
    temporaryProjectFolder() = folder;
}
