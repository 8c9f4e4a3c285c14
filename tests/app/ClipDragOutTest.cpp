// Dragging a clip out of the window: the clip alone is exported to a WAV
// file named after its region in the temporary project folder.

#include "app/ClipExportJob.h"
#include "engine/ExportAudioConfig.h"
#include "support/ExportFixtures.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** A clip of "Kick" on a 4-channel track over a 4-channel 48000 Hz
        16-bit file of 0.25 s (12000 samples, more than one block). */
    class ClipDragOut : public ::testing::Test
    {
    protected:
        // A failed ASSERT in here makes GoogleTest skip the test body, so the tests can use the
        // clip without checking it again.
        void SetUp() override
        {
            clip = project.addClip ("Kick.wav", 4, 0.25, 48000.0);
            ASSERT_NE (clip, nullptr);
            ASSERT_EQ (clip->getRegion()->getName(), "Kick");
        }

        // The job's clip must be set before this call. The result leaves the lambda through a
        // captured local, because the export runs inside captureStdout.
        bool startExport()
        {
            bool completed = false;
            captureStdout ([&] { completed = job.startAudioExport(); });
            return completed;
        }

        juce::File exported() const { return project.temporaryProject / "Kick.wav"; }

        /** The files directly in the temporary project folder. */
        juce::StringArray filesInTemporaryProject() const
        {
            // The tests compare this whole list, not just the expected name, so a leftover
            // temporary file beside the export fails them too.
            juce::StringArray names;

            for (const auto& file : project.temporaryProject.get().findChildFiles (juce::File::findFiles, false))
                names.add (file.getFileName());

            return names;
        }

        // The project must stay declared before the job: the job's initializer reads
        // project.engine, and members are destroyed in reverse order, so the job goes first.
        ExportProject project;
        std::shared_ptr<PlayListItem> clip;
        // Created without a clip, which each test assigns later. The false selects the export into
        // the temporary project folder, which opens no file chooser.
        ClipExportJob job { project.engine, nullptr, false };
    };
}

TEST_F (ClipDragOut, WritesTheClipToItsRegionsNameInTheTemporaryProjectFolder)
{
    job.clip = clip;

    ASSERT_TRUE (startExport()) << job.config->errorMessage;

    EXPECT_EQ (job.config->outputFile, exported());
    EXPECT_EQ (filesInTemporaryProject(), juce::StringArray ("Kick.wav"));
    EXPECT_TRUE (project.prompter->choices.empty());
    EXPECT_TRUE (project.prompter->messages.empty());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (exported()));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "WAV file");
    EXPECT_EQ (reader->numChannels, 4u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    // Closes this reader's hold on the file before readAudio opens it again.
    reader.reset();

    // Each channel carries its own channel of the source (a different sine
    // per channel), not silence and not a neighbour's.
    const auto source = readAudio (project.sandbox / "Kick.wav");
    const auto output = readAudio (exported());
    // The loop reads as many samples from the output as the source has, so a shorter output must
    // stop the test here.
    ASSERT_EQ (output.getNumSamples(), source.getNumSamples());

    for (int c = 0; c < 4; ++c)
    {
        juce::AudioBuffer<float> difference (1, source.getNumSamples());
        difference.copyFrom (0, 0, output, c, 0, source.getNumSamples());
        difference.addFrom (0, 0, source, c, 0, source.getNumSamples(), -1.0f);
        // Subtracting the source from the output leaves only the error. A faithful copy gives
        // nearly 0, silence gives the source's full level, and a neighbour's sine does not cancel
        // out, so a limit of a quarter tells them apart and still leaves room for small conversion
        // differences.
        EXPECT_LT (difference.getRMSLevel (0, 0, source.getNumSamples()), 0.25f * source.getRMSLevel (c, 0, source.getNumSamples()))
            << "channel " << c;
    }
}

TEST_F (ClipDragOut, ReplacesAnExistingFileOnlyOnceTheExportCompleted)
{
    ASSERT_TRUE (exported().replaceWithText ("old"));
    job.clip = clip;
    juce::String seenWhileRunning;
    bool completed = false;

    {
        // The export is held until the queued callback has read the target and released it. The
        // callback runs while startExport is waiting, so the locals it captures by reference are
        // still alive.
        HeldExport held (*project.engine->linkAudioDevice);
        juce::MessageManager::callAsync ([&]
        {
            seenWhileRunning = exported().loadFileAsString();
            held.release();
        });
        completed = startExport();
    }

    // This also proves that the callback ran, since the text would otherwise still be empty.
    EXPECT_EQ (seenWhileRunning, "old");
    ASSERT_TRUE (completed) << job.config->errorMessage;
    EXPECT_EQ (readAudio (exported()).getNumChannels(), 4);
    EXPECT_EQ (filesInTemporaryProject(), juce::StringArray ("Kick.wav"));
}

TEST_F (ClipDragOut, CancellingTheProgressWindowYieldsNoFile)
{
    job.clip = clip;
    // Starts as true, so the false expected below can only come from the export itself.
    bool completed = true;

    {
        HeldExport held (*project.engine->linkAudioDevice);
        // The thread is passed as a lambda because startAudioExport creates it; a value read at
        // this point would not be the thread that is about to run.
        cancelWhenShown (held, [this] { return job.exportThread; });
        completed = startExport();
    }

    EXPECT_FALSE (completed);
    // A failed export returns false as well; the flag shows that this one ended by the cancel.
    EXPECT_TRUE (job.config->cancelled.load()) << job.config->errorMessage;
    EXPECT_FALSE (exported().exists());
    EXPECT_TRUE (filesInTemporaryProject().isEmpty());
    EXPECT_TRUE (project.prompter->messages.empty());
}
