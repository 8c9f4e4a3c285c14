/*
 * Runs whole offline exports through a real engine and reads the written files back, checking
 * samples, lengths, folder contents, error reports and engine state. A shared fixture owns the
 * engine, a settings object and a scratch folder. Its clip-rendering hook starts a voice with a
 * computable signal, so expected samples can be worked out from channel and frame number. A test
 * changes the settings first, then builds the exporter and bounces, because the bus routing and
 * the render take their values from those settings. Parameterised suites repeat one body over
 * formats, time ranges and failure cases.
 */
#include "app/UserPrompter.h"
#include "engine/AudioBusInterface.h"
#include "engine/AudioExporter.h"
#include "engine/LinkAudioDevice.h"
#include "engine/OfflineRenderFlag.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "engine/VoiceSource.h"
#include "support/AudioFixtures.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** A voice that plays a known signal on the first bus channels: steps of
        1/8192, so 16- and 24-bit files hold it exactly. */
    class SignalVoice : public VoiceSource
    {
    public:
        SignalVoice() : VoiceSource (nullptr, nullptr) {}

        // The result runs from -2048/8192 = -0.25 to 2047/8192, so it never clips. Since 37 is
        // odd, a channel repeats only after 4096 samples, and the 1001 offset keeps channels
        // apart: frame 0 is -0.25 on channel 0 and -1047/8192 on channel 1. A shifted, dropped or
        // swapped sample therefore shows up.
        static float signal (int channel, juce::int64 n)
        {
            return (float) (((n * 37 + channel * 1001) % 4096) - 2048) / 8192.0f;
        }

        // The signal follows the voice's own count of samples played, not the place in the buffer,
        // so blocks of different sizes join without a seam. Each channel in the buffer is filled,
        // and position moves on once, after all channels have used it.
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
        {
            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                for (int i = 0; i < info.numSamples; ++i)
                    info.buffer->setSample (c, info.startSample + i, signal (c, position + i));

            position += info.numSamples;
        }

        // Not reset between exports, so a second render within one test would carry on from here.
        // A test that compares samples needs the voice at 0 when its export begins.
        juce::int64 position = 0;
    };

    // The caller owns the reader, which is null when no registered format can read the file; the
    // tests that go on to read samples check for this first. MP3 is registered separately because
    // the basic formats may not include it, and the manager takes ownership of the format object.
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
    {
        juce::AudioFormatManager manager;
        manager.registerBasicFormats();
        manager.registerFormat (new juce::MP3AudioFormat(), false);
        return std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file));
    }

    class AudioExporterTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            config->outputFile = folder.getChildFile ("mix.wav");
        }

        void TearDown() override
        {
            // This counter is global and one of the failure cases sets it from inside a render, so
            // it is cleared here to keep that failure out of the next test.
            offlineReadAheadTimeouts = 0;
        }

        /** Bus channel n plays straight to output n at unit gain. */
        void routeDirect (int numChannels)
        {
            for (int slot = 0; slot < numChannels; ++slot)
            {
                AudioChannelData data;
                data.outputChannel = slot;
                engine->busInterface->setChannelData (slot, data);
            }
        }

        // Set the channel count in config before calling this, since the routing is done here
        // once. The hooks capture the fixture, so the exporter must not outlive it. Arrangement
        // length and channel total are read when the hook is called, so changing those fields
        // afterwards still takes effect.
        std::unique_ptr<AudioExporter> makeExporter()
        {
            routeDirect (config->numChannels);
            auto exporter = std::make_unique<AudioExporter> (*engine, config);
            exporter->renderContext.getArrangementSeconds = [this] { return arrangementSeconds; };
            exporter->renderContext.getChannelTotal = [this] { return config->numChannels; };
            exporter->renderContext.renderClips = [this] (int, double, const LoopBlock&)
            {
                // These values exist only while the export runs, so they are copied into fields
                // for the test to check afterwards. Each block overwrites them, leaving what the
                // last block saw.
                flagSeenDuringRender = offlineRenderActive.load();
                counterSeenDuringRender = engine->scheduler->renderCounter.load();
                bypassedDuringRender = engine->linkAudioDevice->isBypassed();
                engine->busInterface->getRenderer().getPlayback().startVoice (&voice);

                // Runs after the voice is started, which lets a test cause a failure in the middle
                // of a render instead of before it.
                if (onBlock)
                    onBlock();
            };
            return exporter;
        }

        // The exporter is a temporary that lives until bounce returns, so it is gone by the time
        // the test looks at the files and engine state. An empty progress function means the
        // caller neither watches nor cancels.
        bool runExport (std::function<bool (double)> progress = {})
        {
            return makeExporter()->bounce (progress);
        }

        // ASSERT macros return from the function they stand in, which must therefore return void.
        // A failure here ends this helper but not the calling test.
        void writeOldTarget() { ASSERT_TRUE (config->outputFile.replaceWithText ("old")); }

        /** The folder holds exactly these file names (no temporary leftovers). */
        void expectFolderHolds (juce::StringArray names)
        {
            // The search does not go into subfolders, so a folder standing where a file would go
            // counts as one entry and its contents are not listed. Both lists are sorted because
            // the file system gives no fixed order, and names is taken by value so it can be.
            juce::StringArray found;

            for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
                found.add (f.getFileName());

            found.sort (false);
            names.sort (false);
            EXPECT_EQ (found, names);
        }

        // The two channel numbers differ for mono files: file channel 0 of the third one must hold
        // signal channel 2. Samples are compared exactly, which suits lossless formats only.
        // Mismatches are counted so that a bad file gives one failure, not one for each frame.
        void expectSignal (juce::AudioFormatReader& reader, int fileChannel, int signalChannel, juce::int64 frames)
        {
            juce::AudioBuffer<float> buffer ((int) reader.numChannels, (int) frames);
            ASSERT_TRUE (reader.read (&buffer, 0, (int) frames, 0, true, true));
            int mismatches = 0;

            for (int i = 0; i < (int) frames; ++i)
                if (buffer.getSample (fileChannel, i) != SignalVoice::signal (signalChannel, i))
                    ++mismatches;

            EXPECT_EQ (mismatches, 0) << "channel " << fileChannel;
        }

        SignalVoice voice; // outlives the engine, whose voice slots may still point at it
        std::shared_ptr<UserPrompter> prompter;
        // Declared before the engine, so these folders are set up before it is created and outlast
        // it. Members are built in declaration order and destroyed in reverse, so moving them
        // changes both.
        ScopedProjectFolders folders;
        std::shared_ptr<TorvexEngine> engine = createEngineWithoutAutoAnalysis (prompter);
        std::shared_ptr<ExportAudioConfig> config = std::make_shared<ExportAudioConfig>();
        // A private folder per test: test programs run side by side.
        TemporaryFolder scratch;
        juce::File folder = scratch.get();
        // At the 44100 Hz the tests expect by default, 2 seconds give the 88200 frames checked
        // throughout.
        double arrangementSeconds = 2.0;
        std::function<void()> onBlock;
        bool flagSeenDuringRender = false;
        int counterSeenDuringRender = 0;
        bool bypassedDuringRender = false;
    };
}

//==============================================================================
class LosslessExport : public AudioExporterTest, public ::testing::WithParamInterface<int> {};

TEST_P (LosslessExport, WritesTheRenderedSignalSampleExactAt24Bits)
{
    config->format = GetParam();
    config->bitDepth = 24;
    // The extension is chosen to match the format under test, with .wav for whichever value is
    // neither FLAC nor AIFF.
    config->outputFile = folder.getChildFile ("mix").withFileExtension (GetParam() == exportFlac ? ".flac" : GetParam() == exportAiff ? ".aiff" : ".wav");

    ASSERT_TRUE (runExport()) << config->errorMessage;

    auto reader = openReader (config->outputFile);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    // This stops the test on a wrong length, because the comparisons below read exactly this many
    // frames.
    ASSERT_EQ (reader->lengthInSamples, 88200);
    expectSignal (*reader, 0, 0, 88200);
    expectSignal (*reader, 1, 1, 88200);
}

INSTANTIATE_TEST_SUITE_P (Formats, LosslessExport, ::testing::Values ((int) exportWav, (int) exportFlac, (int) exportAiff));

struct LossyCase
{
    int format;
    const char* extension;
    int frameSamples;  // one codec frame
    int leadingSamples; // encoder and decoder delay the reader may add
};

class LossyExport : public AudioExporterTest, public ::testing::WithParamInterface<LossyCase> {};

// Lossy coding changes samples and may pad the ends, so this checks a range of lengths and the
// loudness instead of exact values. For MP3 the length may lie between 88200 - 1152 = 87048 and
// 88200 + 1105 + 1152 = 90457 frames.
TEST_P (LossyExport, WritesADecodableFileWithTheRightChannelsAndDuration)
{
    const auto c = GetParam();
    config->format = c.format;
    config->outputFile = folder.getChildFile (juce::String ("mix") + c.extension);

    ASSERT_TRUE (runExport()) << config->errorMessage;

    auto reader = openReader (config->outputFile);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_GE (reader->lengthInSamples, 88200 - c.frameSamples);
    EXPECT_LE (reader->lengthInSamples, 88200 + c.leadingSamples + c.frameSamples);

    // Sound, not silence, came through.
    juce::AudioBuffer<float> buffer (2, 44100);
    // One second is taken from the middle, half a second in, to keep clear of codec delay and
    // padding at the ends. The source is spread evenly over about ±0.25, an RMS near 0.14, so the
    // 0.05 limits leave room for coding loss yet reject silence.
    ASSERT_TRUE (reader->read (&buffer, 0, 44100, 22050, true, true));
    EXPECT_GT (buffer.getRMSLevel (0, 0, 44100), 0.05f);
    EXPECT_GT (buffer.getRMSLevel (1, 0, 44100), 0.05f);
}

INSTANTIATE_TEST_SUITE_P (Formats, LossyExport,
                          ::testing::Values (LossyCase { exportOggVorbis, ".ogg", 2048, 0 },
                                             LossyCase { exportMp3, ".mp3", 1152, 576 + 529 }));

//==============================================================================
struct RangeCase
{
    // Times are in seconds and frames is the expected file length at 44100 Hz. A length of zero or
    // below means up to the end of the arrangement: start 2 with length 0 in 10 seconds gives 8 ×
    // 44100 = 352800.
    double start;
    double length;
    double arrangement;
    juce::int64 frames;
};

class RenderRange : public AudioExporterTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P (RenderRange, WritesExactlyTheRangesFrames)
{
    const auto c = GetParam();
    config->blockSize = 512;
    config->start = c.start;
    config->length = c.length;
    arrangementSeconds = c.arrangement;

    ASSERT_TRUE (runExport()) << config->errorMessage;

    auto reader = openReader (config->outputFile);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, c.frames);

    // The last, partial block is rendered too.
    juce::AudioBuffer<float> tail (2, 1);
    ASSERT_TRUE (reader->read (&tail, 0, 1, c.frames - 1, true, true));
    // The voice begins at its own sample 0 with the first rendered block, whatever the range's
    // start, so file frame n holds signal n. For 441000 frames the last one is (440999 × 37) %
    // 4096 - 2048 = 547, divided by 8192.
    EXPECT_EQ (tail.getSample (0, 0), SignalVoice::signal (0, c.frames - 1));
}

// Clamping -3 to 0 first matters because a length taken from -3 would be 13 seconds, not 10. The
// 0.7 second case must round, as cutting off the fraction would lose a frame. The two huge lengths
// differ: 1e308 × 44100 overflows a double to infinity, while 1e300 × 44100 is finite but far
// beyond a 64-bit integer.
INSTANTIATE_TEST_SUITE_P (Ranges, RenderRange,
                          ::testing::Values (RangeCase { 0.0, -1.0, 10.0, 441000 },  // 861 blocks of 512 and 168
                                             RangeCase { -3.0, -1.0, 10.0, 441000 }, // start clamped before the length
                                             RangeCase { 2.0, 0.0, 10.0, 352800 },
                                             RangeCase { 0.0, 12.0, 10.0, 529200 },  // past the last clip
                                             RangeCase { 0.0, 0.7, 10.0, 30870 },    // 30869.999... samples
                                             RangeCase { 0.0, 1e308, 10.0, 441000 }, // too long to count: to the end
                                             RangeCase { 2.0, 1e300, 10.0, 352800 }));

//==============================================================================
TEST_F (AudioExporterTest, RaisesFlagCounterAndBypassOnlyWhileItRuns)
{
    // Starting from 1 shows that the export adds its own count and takes only that one away: 2
    // during the render, 1 afterwards. An export that stored fixed values would wipe out the
    // caller's count.
    ++engine->scheduler->renderCounter; // a caller holding its own count

    ASSERT_TRUE (runExport()) << config->errorMessage;

    EXPECT_TRUE (flagSeenDuringRender);
    EXPECT_EQ (counterSeenDuringRender, 2);
    EXPECT_TRUE (bypassedDuringRender);
    EXPECT_FALSE (offlineRenderActive.load());
    EXPECT_EQ (engine->scheduler->renderCounter.load(), 1);
    EXPECT_EQ (engine->linkAudioDevice->bypassCount.load(), 0);
    EXPECT_EQ (config->errorKind, exportErrorNone);
    // No audio device: the bus stays prepared for the export.
    EXPECT_EQ (engine->busInterface->getRenderer().getBlockSize(), config->blockSize);
}

TEST_F (AudioExporterTest, RendersFromTheStartAndRestoresThePlayPositionAfterwards)
{
    auto state = engine->scheduler->getState();
    // Both positions start at 30 clocks, a value unrelated to the export's range, so the checks at
    // the end can tell a true restore from a reset.
    state.transportPositionClocks = state.startPositionClocks = 30.0;
    engine->scheduler->setState (state);

    arrangementSeconds = 4.0;
    config->start = 2.0;
    config->blockSize = 441;
    auto exporter = makeExporter();
    const auto k = exporter->renderContext.clocksPerSecond;
    std::vector<double> positions;
    // This replaces the fixture's hook, so the voice has to be started here again, and neither the
    // recorded flags nor onBlock are in use for this test.
    exporter->renderContext.renderClips = [&] (int, double positionClocks, const LoopBlock&)
    {
        positions.push_back (positionClocks);
        engine->busInterface->getRenderer().getPlayback().startVoice (&voice);
    };

    ASSERT_TRUE (exporter->bounce ({})) << config->errorMessage;

    // Two of the four seconds remain after the start, and 88200 / 441 gives 200 blocks. The last
    // one begins 199 blocks in, at 2 + 1.99 seconds, and is compared with a small tolerance for
    // rounding.
    ASSERT_EQ (positions.size(), 200u); // 2 s of 10 ms blocks
    EXPECT_DOUBLE_EQ (positions.front(), 2.0 * k);
    EXPECT_NEAR (positions.back(), (2.0 + 1.99) * k, 1.0e-9);
    EXPECT_DOUBLE_EQ (engine->scheduler->getState().transportPositionClocks, 30.0);
    EXPECT_DOUBLE_EQ (engine->scheduler->getState().startPositionClocks, 30.0);
}

TEST_F (AudioExporterTest, EndsARecordingThatWasSwitchedOn)
{
    auto state = engine->scheduler->getState();
    state.recordEnabled = state.recording = true;
    engine->scheduler->setState (state);
    auto exporter = makeExporter();
    int finished = 0;
    // Counting the calls, instead of setting a flag, also catches a recording that is reported as
    // finished twice.
    exporter->renderContext.recordingFinished = [&finished] { ++finished; };

    ASSERT_TRUE (exporter->bounce ({})) << config->errorMessage;

    EXPECT_FALSE (engine->scheduler->getState().recordEnabled);
    EXPECT_FALSE (engine->scheduler->getState().recording);
    EXPECT_EQ (finished, 1);
}

TEST_F (AudioExporterTest, ReportsTheFractionDoneAfterEachFullBlock)
{
    config->blockSize = 1000; // 88 full blocks and a rest of 200
    std::vector<double> fractions;

    ASSERT_TRUE (runExport ([&] (double fraction) { fractions.push_back (fraction); return true; }));

    // The 88 calls carry 0/88 up to 87/88. The remaining 200 frames bring no call of their own, so
    // a caller does not see 1.0 from the render and must take completion from the return value of
    // bounce.
    ASSERT_EQ (fractions.size(), 88u);
    EXPECT_EQ (fractions.front(), 0.0);
    EXPECT_DOUBLE_EQ (fractions.back(), 87.0 / 88.0);
    EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
}

TEST_F (AudioExporterTest, ReplacesAnExistingTargetOnlyWhenTheFileIsComplete)
{
    writeOldTarget();
    // The refused bit depth makes the first export fail while an old file is in place. The second
    // uses the same settings object with the depth corrected, so it also shows that a failed
    // export does not block a later one.
    config->bitDepth = 12;
    EXPECT_FALSE (runExport());
    EXPECT_EQ (config->outputFile.loadFileAsString(), "old");
    expectFolderHolds ({ "mix.wav" });

    config->bitDepth = 24;
    ASSERT_TRUE (runExport()) << config->errorMessage;
    EXPECT_EQ (openReader (config->outputFile)->lengthInSamples, 88200);
    expectFolderHolds ({ "mix.wav" });
}

TEST_F (AudioExporterTest, CancellingDuringTheRenderLeavesTheTargetUntouched)
{
    writeOldTarget();
    int calls = 0;

    // The callback returns true twice and false on the third call, which cancels. A final count of
    // exactly 3 shows that progress is not reported again after the refusal.
    EXPECT_FALSE (runExport ([&calls] (double) { return ++calls < 3; }));

    EXPECT_EQ (calls, 3);
    EXPECT_TRUE (config->cancelled.load());
    // Cancelling is reported through the cancelled flag alone. A caller must check it when bounce
    // returns false, since the error kind and text stay empty.
    EXPECT_EQ (config->errorKind, exportErrorNone);
    EXPECT_TRUE (config->errorMessage.isEmpty());
    EXPECT_EQ (config->outputFile.loadFileAsString(), "old");
    expectFolderHolds ({ "mix.wav" });
    EXPECT_FALSE (offlineRenderActive.load());
    EXPECT_EQ (engine->scheduler->renderCounter.load(), 0);
}

//==============================================================================
TEST_F (AudioExporterTest, MultiMonoWritesOneExactFilePerChannelAndNotTheTarget)
{
    config->numChannels = 3;
    config->multiMono = true;

    ASSERT_TRUE (runExport()) << config->errorMessage;

    // No mix.wav may appear: in this mode the configured name only serves as the pattern for the
    // numbered ones, which count from 1.
    expectFolderHolds ({ "mix-01.wav", "mix-02.wav", "mix-03.wav" });

    for (int c = 0; c < 3; ++c)
    {
        auto reader = openReader (AudioExporter::makeMultiMonoFileName (config->outputFile, c + 1, exportWav));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        ASSERT_EQ (reader->lengthInSamples, 88200);
        expectSignal (*reader, 0, c, 88200);
    }
}

// Three channels in a single MP3 are refused as a settings error, as the failure table shows. Here
// each file holds one channel, so the limit must not be applied to the total.
TEST_F (AudioExporterTest, MultiMonoMp3GoesPastTheChannelLimit)
{
    config->format = exportMp3;
    config->numChannels = 3;
    config->outputFile = folder.getChildFile ("mix.mp3");
    config->multiMono = true;

    ASSERT_TRUE (runExport()) << config->errorMessage;

    expectFolderHolds ({ "mix-01.mp3", "mix-02.mp3", "mix-03.mp3" });

    for (int c = 1; c <= 3; ++c)
    {
        auto reader = openReader (AudioExporter::makeMultiMonoFileName (config->outputFile, c, exportMp3));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 1u);
    }
}

TEST_F (AudioExporterTest, AFailureOnTheThirdMonoFileRemovesTheFirstTwo)
{
    config->numChannels = 3;
    config->multiMono = true;
    const auto third = folder.getChildFile ("mix-03.wav");
    // Creating the nested file also creates mix-03.wav as its parent folder, which blocks the
    // third file only after the first two have had their turn.
    ASSERT_TRUE (third.getChildFile ("keep").create().wasOk()); // a folder cannot be replaced by a file

    EXPECT_FALSE (runExport());

    EXPECT_EQ (config->errorKind, exportErrorWrite);
    // The message names the numbered file that failed, not the configured target.
    EXPECT_EQ (config->errorMessage, "could not write " + third.getFullPathName());
    expectFolderHolds ({ "mix-03.wav" });
}

// Unlike the case before, the first two names already hold files, so undoing the export means
// bringing back their old contents, not just deleting the new ones. The folder check also rules
// out copies left under other names.
TEST_F (AudioExporterTest, AFailedMultiMonoExportPutsBackTheFilesItReplaced)
{
    config->numChannels = 3;
    config->multiMono = true;
    const auto first = folder.getChildFile ("mix-01.wav");
    const auto second = folder.getChildFile ("mix-02.wav");
    ASSERT_TRUE (first.replaceWithText ("old one"));
    ASSERT_TRUE (second.replaceWithText ("old two"));
    ASSERT_TRUE (folder.getChildFile ("mix-03.wav").getChildFile ("keep").create().wasOk());

    EXPECT_FALSE (runExport());

    EXPECT_EQ (config->errorKind, exportErrorWrite);
    EXPECT_EQ (first.loadFileAsString(), "old one");
    EXPECT_EQ (second.loadFileAsString(), "old two");
    expectFolderHolds ({ "mix-01.wav", "mix-02.wav", "mix-03.wav" });
}

TEST_F (AudioExporterTest, AMultiMonoExportReplacesEarlierFilesAndLeavesNothingAside)
{
    config->numChannels = 2;
    config->multiMono = true;
    ASSERT_TRUE (folder.getChildFile ("mix-01.wav").replaceWithText ("old one"));

    ASSERT_TRUE (runExport()) << config->errorMessage;

    expectFolderHolds ({ "mix-01.wav", "mix-02.wav" });
    auto reader = openReader (folder.getChildFile ("mix-01.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 88200);
}

TEST_F (AudioExporterTest, CancellingDuringTheSplitLeavesNoMonoFiles)
{
    config->numChannels = 2;
    config->multiMono = true;
    int calls = 0;
    // The integer division gives the number of full blocks, and so of progress calls during the
    // render. The callback accepts exactly that many and refuses the next, which puts the
    // cancellation in the splitting stage.
    const int renderTicks = 88200 / config->blockSize;

    EXPECT_FALSE (runExport ([&] (double) { return ++calls <= renderTicks; }));

    // Shows that progress really was reported after the render; without this the test could pass
    // without ever reaching the split.
    EXPECT_GT (calls, renderTicks);
    EXPECT_EQ (config->errorKind, exportErrorNone);
    expectFolderHolds ({});
}

//==============================================================================
struct ErrorCase
{
    const char* name;
    // Takes the base fixture because the derived one is declared later and needs this type as its
    // parameter. The lambdas that need fixture members cast down to ExportErrors, which holds
    // because only that suite runs these cases.
    std::function<void (AudioExporterTest&, ExportAudioConfig&)> arrange;
    int kind;
    // Called after the export, with the settings as they then stand, so a message can include the
    // scratch folder's path, which is not known when the table is built.
    std::function<juce::String (const ExportAudioConfig&)> message;
    // Set to false where no ordinary file can stand at the target, because its folder is absent or
    // it is a folder itself.
    bool targetUntouched = true;
};

// The case lambdas are not members of the fixture, so these protected fields are made public for
// them to reach.
class ExportErrors : public AudioExporterTest, public ::testing::WithParamInterface<ErrorCase>
{
public:
    using AudioExporterTest::arrangementSeconds;
    using AudioExporterTest::engine;
    using AudioExporterTest::folder;
    using AudioExporterTest::onBlock;
};

TEST_P (ExportErrors, FailWithTheirKindAndText)
{
    const auto& c = GetParam();
    // Must come before the old target is written, because some cases change the output name, and
    // the old file has to stand at the final one.
    c.arrange (*this, *config);

    if (c.targetUntouched)
        writeOldTarget();

    EXPECT_FALSE (runExport());

    EXPECT_EQ (config->errorKind, c.kind);
    EXPECT_EQ (config->errorMessage, c.message (*config));
    // A failure must not look like a cancellation, and the engine must be released just as after a
    // success: flag down, counts back at 0.
    EXPECT_FALSE (config->cancelled.load());
    EXPECT_FALSE (offlineRenderActive.load());
    EXPECT_EQ (engine->scheduler->renderCounter.load(), 0);
    EXPECT_EQ (engine->linkAudioDevice->bypassCount.load(), 0);

    if (c.targetUntouched)
    {
        EXPECT_EQ (config->outputFile.loadFileAsString(), "old");
        expectFolderHolds ({ config->outputFile.getFileName() });
    }
}

namespace
{
    juce::String text (const char* s) { return s; }
    // The lambda keeps only the pointer, so the text must live as long as the case does; string
    // literals do.
    auto fixed (const char* s) { return [s] (const ExportAudioConfig&) { return text (s); }; }

    /** Limits the size of files this process writes; writes beyond fail
        (the signal that would end the process is ignored meanwhile). */
    struct ScopedFileSizeLimit
    {
        explicit ScopedFileSizeLimit (rlim_t bytes)
        {
            getrlimit (RLIMIT_FSIZE, &saved);
            // By default SIGXFSZ ends the process, so it is ignored before the limit drops, and
            // the destructor lifts the limit before putting the handler back. Only the soft limit
            // is lowered, since an ordinary process could not raise a lowered hard limit again.
            // Both settings apply to the whole process.
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            rlimit limit = saved;
            limit.rlim_cur = bytes;
            setrlimit (RLIMIT_FSIZE, &limit);
        }

        ~ScopedFileSizeLimit()
        {
            setrlimit (RLIMIT_FSIZE, &saved);
            std::signal (SIGXFSZ, previousHandler);
        }

        rlimit saved {};
        void (*previousHandler) (int) = nullptr;
    };
}

// Each entry changes as little as it can from settings that would otherwise export. The shortest
// length, for example, is 1e-5 × 44100 = 0.441 samples, which rounds to nothing. The entry names
// become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P (
    Table, ExportErrors,
    ::testing::Values (
        ErrorCase { "QualityBelowMinusOne",
                    [] (auto&, auto& c) { c.format = exportMp3; c.qualityIndex = -2; c.outputFile = c.outputFile.withFileExtension ("mp3"); },
                    exportErrorSettings,
                    fixed ("unsupported quality -2 (an MP3 file offers 96 kbps, 128 kbps, 160 kbps, 192 kbps, 256 kbps, 320 kbps)") },
        ErrorCase { "BitDepth12", [] (auto&, auto& c) { c.bitDepth = 12; }, exportErrorSettings,
                    fixed ("unsupported bit depth 12 (a WAV file takes 8, 16, 24 or 32 bits)") },
        ErrorCase { "ThreeChannelMp3",
                    [] (auto&, auto& c) { c.format = exportMp3; c.numChannels = 3; c.outputFile = c.outputFile.withFileExtension ("mp3"); },
                    exportErrorSettings,
                    fixed ("an MP3 file cannot hold 3 channels (at most 2); export multi-mono or as WAV instead") },
        ErrorCase { "BlockSizeZero", [] (auto&, auto& c) { c.blockSize = 0; }, exportErrorSettings,
                    fixed ("unsupported block size 0 (must be at least 1 sample)") },
        ErrorCase { "SampleRateZero", [] (auto&, auto& c) { c.sampleRate = 0.0; }, exportErrorSettings,
                    fixed ("unsupported sample rate 0 Hz (must be above 0)") },
        ErrorCase { "StartPastTheEnd",
                    [] (auto& t, auto& c) { static_cast<ExportErrors&> (t).arrangementSeconds = 10.0; c.start = 12.5; },
                    exportErrorSettings,
                    fixed ("nothing to export: the range starting at 12.5 s lies at or after the end of the arrangement (10 s)") },
        ErrorCase { "StartPastTheEndWithALengthTooLongToCount",
                    [] (auto& t, auto& c) { static_cast<ExportErrors&> (t).arrangementSeconds = 10.0; c.start = 12.5; c.length = 1e308; },
                    exportErrorSettings,
                    fixed ("nothing to export: the range starting at 12.5 s lies at or after the end of the arrangement (10 s)") },
        ErrorCase { "LengthUnderHalfASample", [] (auto&, auto& c) { c.length = 1.0e-5; }, exportErrorSettings,
                    fixed ("nothing to export: a length of 1e-05 s is less than half a sample at 44100 Hz") },
        ErrorCase { "FlacRefusesTheRate",
                    [] (auto&, auto& c) { c.format = exportFlac; c.sampleRate = 1000000.0; c.outputFile = c.outputFile.withFileExtension ("flac"); },
                    exportErrorSettings, fixed ("unsupported sample rate 1e+06 Hz (a FLAC file takes whole rates from 8000 to 384000 Hz)") },
        ErrorCase { "MissingFolder",
                    [] (auto&, auto& c) { c.outputFile = c.outputFile.getSiblingFile ("missing").getChildFile ("mix.wav"); },
                    exportErrorOpen,
                    [] (const ExportAudioConfig& c) { return "could not open " + c.outputFile.getFullPathName() + " for writing"; },
                    false },
        ErrorCase { "TargetIsAFolder",
                    [] (auto&, auto& c) { c.outputFile.getChildFile ("keep").create(); },
                    exportErrorWrite,
                    [] (const ExportAudioConfig& c) { return "could not replace " + c.outputFile.getFullPathName(); },
                    false },
        ErrorCase { "DiskFull",
                    [] (auto& t, auto&)
                    {
                        // A std::function must be copyable, which a captured unique_ptr would
                        // prevent, so the limit sits in a shared holder. It is lifted when onBlock
                        // is destroyed along with the fixture.
                        auto limit = std::make_shared<std::unique_ptr<ScopedFileSizeLimit>>();
                        static_cast<ExportErrors&> (t).onBlock = [limit]
                        {
                            // The limit is set once, in the first block, after the old target has
                            // been written. A new one for each block would save the lowered limit
                            // as the value to restore. The full file needs 88200 × 6 = 529200
                            // bytes of samples, far above 65536.
                            if (*limit == nullptr)
                                *limit = std::make_unique<ScopedFileSizeLimit> (64 * 1024);
                        };
                    },
                    exportErrorWrite,
                    [] (const ExportAudioConfig& c) { return "could not write " + c.outputFile.getFullPathName() + " (is the disk full?)"; } },
        ErrorCase { "ReadAheadTimeOut",
                    [] (auto& t, auto&) { static_cast<ExportErrors&> (t).onBlock = [] { offlineReadAheadTimeouts = 1; }; },
                    exportErrorWrite, fixed (readAheadTimeoutMessage) },
        ErrorCase { "AClipLeftOutForWantOfAVoiceSlot",
                    [] (auto& t, auto&) { static_cast<ExportErrors&> (t).onBlock = [] { offlineRefusedVoices = 1; }; },
                    exportErrorWrite, fixed (refusedVoicesMessage) },
        ErrorCase { "CallbackDoesNotPause",
                    [] (auto& t, auto&)
                    {
                        auto& device = *static_cast<ExportErrors&> (t).engine->linkAudioDevice;
                        // Makes the device look as if it were permanently inside its callback, and
                        // a wait of 0 ms lets the export give up without slowing the test.
                        device.inCallback = true;
                        device.maxWaitMilliseconds = 0;
                    },
                    exportErrorWrite,
                    [] (const ExportAudioConfig& c)
                    {
                        return "the live audio callback did not pause for the export; " + c.outputFile.getFullPathName()
                               + " was not written";
                    } }),
    [] (const ::testing::TestParamInfo<ErrorCase>& info) { return std::string (info.param.name); });
