// The clip bounce: one clip rendered on its own, unmixed, into a writer, as
// clip export, the command line's region export and stem separation use it.

#include "app/UserPrompter.h"
#include "engine/AudioExporter.h"
#include "engine/ClipBounce.h"
#include "engine/ClipTransportSource.h"
#include "engine/LinkAudioDevice.h"
#include "engine/OfflineRenderFlag.h"
#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "engine/VoiceSource.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "support/AudioFixtures.h"
#include "support/QuietEngine.h"
#include "support/CaptureOutput.h"
#include "support/ScopedState.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr double bounceRate = 44100.0;
    constexpr int fileSamples = 88200; // 2 s

    /** Keeps every sample written, as floats, and can refuse writes. */
    class CollectingWriter : public juce::AudioFormatWriter
    {
    public:
        CollectingWriter (int channels, double sampleRate)
            : AudioFormatWriter (nullptr, "collector", sampleRate, (unsigned int) channels, 32),
              data ((size_t) channels)
        {
            usesFloatingPointData = true;
        }

        bool write (const int** samples, int numSamples) override
        {
            blocks.push_back (numSamples);
            bool more = true;

            for (size_t c = 0; c < data.size(); ++c)
            {
                // The channel list ends with a null pointer.
                more = more && samples[c] != nullptr;
                const auto* floats = more ? reinterpret_cast<const float*> (samples[c]) : nullptr;

                for (int i = 0; i < numSamples; ++i)
                    data[c].push_back (floats != nullptr ? floats[i] : 0.0f);
            }

            if (onWrite)
                onWrite();

            return ! refuseWrites;
        }

        int64_t length() const { return data.empty() ? 0 : (int64_t) data[0].size(); }

        std::vector<std::vector<float>> data;
        std::vector<int> blocks;
        bool refuseWrites = false;
        std::function<void()> onWrite;
    };

    /** An engine with a project folder and a stereo file of the position
        signal (2 s at 44.1 kHz, 24 bits). */
    class ClipBounceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (writeSignalWav (source, 2, fileSamples, bounceRate, positionSignal));
            const auto reader = openMappedReader (source);
            ASSERT_NE (reader, nullptr);
            original = { readChannel (*reader, 0), readChannel (*reader, 1) };
        }

        /** A track of the given channel count whose clip plays the stereo
            file on track channels firstChannel and firstChannel + 1. */
        std::shared_ptr<PlayListItem> addClip (int trackChannels, int firstChannel)
        {
            const auto track = engine->trackContainer->addTrack ("");
            track->ensureNumChannels (trackChannels);
            const auto group = track->addResourceGroup();
            int channel = firstChannel;
            const auto resources = track->addFilesAsResources (group, source, channel);

            if (resources.size() != 2)
                return {};

            engine->trackContainer->updateNumChannels();
            return track->addClipForResource (resources[0], group, timeunit::clocks, 96.0);
        }

        double clocksPerSecond() const { return engine->scheduler->getTempoProvider()->getTempo() * 0.4; }

        /** Fades in seconds of source, stored in clocks. */
        void setFades (PlayListItem& clip, double fadeInStart, double fadeIn, double fadeOutEnd, double fadeOut)
        {
            clip.clipGain.fadeInStart = fadeInStart * clocksPerSecond();
            clip.clipGain.fadeIn = fadeIn * clocksPerSecond();
            clip.clipGain.fadeOutEnd = fadeOutEnd * clocksPerSecond();
            clip.clipGain.fadeOut = fadeOut * clocksPerSecond();
        }

        /** The bounce as the exporter runs it: offline flag raised, scheduler
            prepared for the export. */
        bool bounce (ExportAudioConfig& settings, CollectingWriter& writer, const std::function<void()>& progress = {})
        {
            ScopedOfflineRender offline;
            engine->scheduler->prepare (settings.blockSize, settings.sampleRate);
            bool ok = false;
            printed = captureStdout ([&] { ok = engine->scheduler->bounceChannels (writer, settings, progress); });
            return ok;
        }

        /** Output samples [from, from + count) of a channel against the source
            channel from sample sourceFrom on. */
        void expectSource (const CollectingWriter& writer, int channel, int sourceChannel, int64_t from, int64_t count,
                           int64_t sourceFrom)
        {
            int mismatches = 0;

            for (int64_t i = 0; i < count; ++i)
                if (writer.data[(size_t) channel][(size_t) (from + i)] != original[(size_t) sourceChannel][(size_t) (sourceFrom + i)])
                    ++mismatches;

            EXPECT_EQ (mismatches, 0) << "channel " << channel << " from " << from;
        }

        static void expectSilent (const CollectingWriter& writer, int channel, int64_t from, int64_t count)
        {
            int loud = 0;

            for (int64_t i = 0; i < count; ++i)
                if (writer.data[(size_t) channel][(size_t) (from + i)] != 0.0f)
                    ++loud;

            EXPECT_EQ (loud, 0) << "channel " << channel << " from " << from;
        }

        ScopedTemporaryProject project;
        TemporaryFolder folder;
        juce::File source = folder / "position.wav";
        std::vector<std::vector<float>> original;
        std::shared_ptr<UserPrompter> prompter;
        std::shared_ptr<TorvexEngine> engine = createEngineWithoutAutoAnalysis (prompter);
        std::string printed;
    };
}

//==============================================================================
// The file's length and its leading silence follow from the region, the
// parts of the fades outside it and the speed ratio.
namespace
{
    struct LayoutCase
    {
        const char* name;
        double regionStart, regionEnd, fadeInStart, fadeOutEnd, ratio;
        int stretchMode;
        int blockSize;
        int64_t total, silent;
        double sourceStart;
    };

    std::ostream& operator<< (std::ostream& out, const LayoutCase& c) { return out << c.name; }

    class ClipBounceLayoutTest : public ClipBounceTest, public ::testing::WithParamInterface<LayoutCase> {};
}

TEST_P (ClipBounceLayoutTest, WritesTotalSamplesWithTheSilenceFirst)
{
    const auto& c = GetParam();
    auto clip = addClip (2, 0);
    ASSERT_NE (clip, nullptr);
    clip->setRegionRange (timeunit::seconds, c.regionStart, c.regionEnd);
    setFades (*clip, c.fadeInStart, std::max (c.fadeInStart, 0.0), c.fadeOutEnd, std::max (c.fadeOutEnd, 0.0));
    clip->setSpeedRatio (c.ratio);
    clip->setStretchMode (c.stretchMode);

    ExportAudioConfig settings;
    settings.clip = clip;
    settings.blockSize = c.blockSize;
    CollectingWriter writer (2, bounceRate);
    std::vector<double> progress;

    ASSERT_TRUE (bounce (settings, writer, [&] { progress.push_back (settings.progress); }));

    const auto layout = layoutClipBounce (readClipDspParameters (*clip), bounceRate, c.blockSize);
    EXPECT_EQ (layout.total, c.total);
    EXPECT_EQ (layout.silent, c.silent);
    EXPECT_NEAR (layout.sourceStart, c.sourceStart, 1e-9);

    // Exactly total samples, in pieces of at most a block.
    EXPECT_EQ (writer.length(), c.total);
    for (auto n : writer.blocks)
        EXPECT_LE (n, c.blockSize);

    expectSilent (writer, 0, 0, c.silent);
    expectSilent (writer, 1, 0, c.silent);

    // Sound right after the silence: the material starts there.
    const auto firstSound = [&]
    {
        for (int64_t i = 0; i < writer.length(); ++i)
            if (writer.data[0][(size_t) i] != 0.0f)
                return i;
        return writer.length();
    }();
    EXPECT_LE (firstSound - c.silent, c.stretchMode == 1 ? 4096 : 4);

    // One progress step per full block of the body, the last at (n - 1) / n.
    const auto fullBlocks = (c.total - c.silent) / c.blockSize;
    ASSERT_EQ ((int64_t) progress.size(), fullBlocks);
    EXPECT_DOUBLE_EQ (progress.front(), 0.0);
    EXPECT_DOUBLE_EQ (progress.back(), (double) (fullBlocks - 1) / (double) fullBlocks);
}

// At 44.1 kHz. A fade-in starting 0.5 s before a clip whose region starts
// 0.2 s into the file reaches 0.3 s before the file: that much silence
// (divided by the ratio) comes first.
INSTANTIATE_TEST_SUITE_P (Cases, ClipBounceLayoutTest, ::testing::Values (
    LayoutCase { "plain region",                       0.2, 1.2,  0.0,  0.0,  1.0, 0, 512,  44100,     0, 0.2 },
    LayoutCase { "block size dividing the length",     0.0, 1.0,  0.0,  0.0,  1.0, 0, 441,  44100,     0, 0.0 },
    LayoutCase { "fade-in before the file",            0.2, 1.2, -0.5,  0.0,  1.0, 0, 512,  66150, 13230, 0.0 },
    LayoutCase { "fade-in before the file at ratio 2", 0.2, 1.2, -0.5,  0.0,  2.0, 0, 512,  33075,  6615, 0.0 },
    LayoutCase { "fade-in inside the file",            1.0, 1.5, -0.5,  0.0,  1.0, 0, 512,  44100,     0, 0.5 },
    LayoutCase { "fade-out after the clip",            0.2, 1.2,  0.0, -0.25, 1.0, 0, 1024, 55125,     0, 0.2 },
    LayoutCase { "re-pitched faster",                  0.0, 1.0,  0.0,  0.0,  1.5, 0, 512,  29400,     0, 0.0 },
    LayoutCase { "re-pitched slower",                  0.0, 1.0,  0.0,  0.0,  0.75, 0, 512, 58800,     0, 0.0 },
    LayoutCase { "re-pitched, length rounded",         0.0, 1.0,  0.0,  0.0,  1.3, 0, 512,  33923,     0, 0.0 },
    LayoutCase { "stretched faster",                   0.0, 1.5,  0.0,  0.0,  2.0, 1, 512,  33075,     0, 0.0 }));

TEST_F (ClipBounceTest, LayoutOfParametersThatGiveNothingToRender)
{
    ClipDspParameters p;
    p.regionEnd = 1.0;

    EXPECT_TRUE (layoutClipBounce (p, bounceRate, 512).valid);

    p.speedRatio = 0.0;
    EXPECT_FALSE (layoutClipBounce (p, bounceRate, 512).valid);
    p.speedRatio = 1.0;
    EXPECT_FALSE (layoutClipBounce (p, 0.0, 512).valid);
    EXPECT_FALSE (layoutClipBounce (p, bounceRate, 0).valid);

    // A region that ends before it starts renders nothing, and no negative count.
    p.regionStart = 1.0;
    p.regionEnd = 0.5;
    const auto inverted = layoutClipBounce (p, bounceRate, 512);
    EXPECT_EQ (inverted.total, 0);
    EXPECT_EQ (inverted.body, 0);
    EXPECT_EQ (inverted.fullBlocks, 0);
    EXPECT_EQ (inverted.rest, 0);
}

//==============================================================================
TEST_F (ClipBounceTest, APlainClipAtRatioOneIsTheSourceSampleForSample)
{
    auto clip = addClip (2, 0);
    ASSERT_NE (clip, nullptr);
    clip->setRegionRange (timeunit::seconds, 0.25, 1.75);

    ExportAudioConfig settings;
    settings.clip = clip;
    settings.blockSize = 500;
    settings.numChannels = 7; // replaced by the track's channel count
    CollectingWriter writer (2, bounceRate);

    ASSERT_TRUE (bounce (settings, writer));
    EXPECT_EQ (printed, "bounce channels: 2\n");
    EXPECT_EQ (settings.numChannels, 2);

    ASSERT_EQ (writer.length(), 66150);
    expectSource (writer, 0, 0, 0, 66150, 11025);
    expectSource (writer, 1, 1, 0, 66150, 11025);

    // The voices stopped by themselves at the end of the region.
    for (const auto& voice : clip->getSources())
        EXPECT_FALSE (voice->getTransportSource()->isPlaying());
}

TEST_F (ClipBounceTest, AFadeInBeforeTheFileGivesSilenceThenTheFileFromItsStart)
{
    auto clip = addClip (2, 0);
    ASSERT_NE (clip, nullptr);
    clip->setRegionRange (timeunit::seconds, 0.2, 1.2);
    // A fade-in from 0.5 s before the clip to its start: 0.3 s of it lies
    // before the file, so the file starts 60 % into the ramp.
    setFades (*clip, -0.5, 0.0, 0.0, 0.0);

    ExportAudioConfig settings;
    settings.clip = clip;
    settings.blockSize = 512;
    CollectingWriter writer (2, bounceRate);
    ASSERT_TRUE (bounce (settings, writer));

    const int64_t silent = 13230;
    const int64_t rampSamples = 8820; // the remaining 0.2 s
    ASSERT_EQ (writer.length(), 66150);
    expectSilent (writer, 0, 0, silent);

    // The ramp continues from where it stands at the start of the file...
    const auto firstGain = writer.data[0][(size_t) silent + 100] / original[0][100];
    EXPECT_NEAR (firstGain, std::sqrt (0.6 + 0.4 * 100.0 / rampSamples), 2e-3);

    // ...and after it the file plays unchanged from its start.
    expectSource (writer, 0, 0, silent + rampSamples + 1, 66150 - silent - rampSamples - 1, rampSamples + 1);
    expectSource (writer, 1, 1, silent + rampSamples + 1, 66150 - silent - rampSamples - 1, rampSamples + 1);
}

TEST_F (ClipBounceTest, AClipOnAFourChannelTrackKeepsEachChannelOnItsTrackChannel)
{
    // A stereo track first, so that the clip's track starts at bus slot 2.
    engine->trackContainer->addTrack ("")->ensureNumChannels (2);
    auto clip = addClip (4, 2);
    ASSERT_NE (clip, nullptr);
    clip->setRegionRange (timeunit::seconds, 0.0, 1.0);

    ExportAudioConfig settings;
    settings.clip = clip;
    settings.blockSize = 1024;
    CollectingWriter writer (4, bounceRate);
    ASSERT_TRUE (bounce (settings, writer));

    EXPECT_EQ (printed, "bounce channels: 4\n");
    EXPECT_EQ (settings.numChannels, 4);
    ASSERT_EQ (writer.length(), 44100);
    expectSilent (writer, 0, 0, 44100);
    expectSilent (writer, 1, 0, 44100);
    expectSource (writer, 2, 0, 0, 44100, 0);
    expectSource (writer, 3, 1, 0, 44100, 0);
}

TEST_F (ClipBounceTest, CancellingDuringTheFirstBlockWritesThatBlockAndStopsTheVoices)
{
    auto clip = addClip (2, 0);
    ASSERT_NE (clip, nullptr);

    ExportAudioConfig settings;
    settings.clip = clip;
    settings.blockSize = 512;
    CollectingWriter writer (2, bounceRate);
    int ticks = 0;

    ASSERT_TRUE (bounce (settings, writer, [&] { ++ticks; settings.cancelled = true; }));

    EXPECT_EQ (ticks, 1);
    EXPECT_EQ (writer.blocks, std::vector<int> { 512 });
    expectSource (writer, 0, 0, 0, 512, 0);

    for (const auto& voice : clip->getSources())
    {
        EXPECT_FALSE (voice->getTransportSource()->isPlaying());
        EXPECT_FALSE (voice->stopPending.load());
    }

    // The next bounce of the clip starts afresh.
    settings.cancelled = false;
    CollectingWriter again (2, bounceRate);
    ASSERT_TRUE (bounce (settings, again));
    ASSERT_EQ (again.length(), fileSamples);
    expectSource (again, 0, 0, 0, fileSamples, 0);
}

TEST_F (ClipBounceTest, ACancelDuringTheLeadingSilenceWritesNoMore)
{
    auto clip = addClip (2, 0);
    ASSERT_NE (clip, nullptr);
    clip->setRegionRange (timeunit::seconds, 0.0, 1.0);
    setFades (*clip, -0.1, 0.0, 0.0, 0.0); // 4410 samples of silence

    ExportAudioConfig settings;
    settings.clip = clip;
    settings.blockSize = 1000;
    CollectingWriter writer (2, bounceRate);
    writer.onWrite = [&] { settings.cancelled = true; };

    ASSERT_TRUE (bounce (settings, writer));
    EXPECT_EQ (writer.blocks, std::vector<int> { 1000 });
}

TEST_F (ClipBounceTest, AFailedWriteDoesNotStopTheRenderButFailsIt)
{
    auto clip = addClip (2, 0);
    ASSERT_NE (clip, nullptr);
    clip->setRegionRange (timeunit::seconds, 0.0, 0.5);

    ExportAudioConfig settings;
    settings.clip = clip;
    settings.blockSize = 1000;
    CollectingWriter writer (2, bounceRate);
    writer.refuseWrites = true;

    EXPECT_FALSE (bounce (settings, writer));
    EXPECT_EQ (writer.length(), 22050);
}

//==============================================================================
TEST_F (ClipBounceTest, AClipExportWritesTheClipAloneAndLeavesTheArrangementAlone)
{
    auto clip = addClip (2, 0);
    ASSERT_NE (clip, nullptr);
    clip->setRegionRange (timeunit::seconds, 0.5, 1.5);
    auto other = addClip (2, 0); // another track's clip plays at the same time
    ASSERT_NE (other, nullptr);

    auto& state = engine->scheduler->getState();
    state.transportPositionClocks = 123.0;
    state.startPositionClocks = 45.0;
    const auto lanes = clip->getContainer()->getNumItems();
    const auto position = clip->getPosition (timeunit::clocks);

    auto config = std::make_shared<ExportAudioConfig>();
    config->clip = clip;
    config->numChannels = 5;
    config->bitDepth = 24;
    config->outputFile = folder / "clip.wav";
    std::vector<double> reported;

    AudioExporter exporter (*engine, config);
    ASSERT_TRUE (exporter.bounce ([&] (double p) { reported.push_back (p); return true; })) << config->errorMessage;

    // A 24-bit file of the clip alone, equal to the 24-bit source.
    const auto reader = openMappedReader (config->outputFile);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    ASSERT_EQ (reader->lengthInSamples, 44100);
    const auto left = readChannel (*reader, 0);
    const auto right = readChannel (*reader, 1);
    EXPECT_TRUE (std::equal (left.begin(), left.end(), original[0].begin() + 22050));
    EXPECT_TRUE (std::equal (right.begin(), right.end(), original[1].begin() + 22050));
    EXPECT_EQ (config->numChannels, 2);
    EXPECT_FALSE (reported.empty());
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2); // source and clip.wav

    // The arrangement and the transport are as they were.
    EXPECT_EQ (clip->getContainer()->getNumItems(), lanes);
    EXPECT_EQ (clip->getPosition (timeunit::clocks), position);
    EXPECT_EQ (engine->scheduler->getState().transportPositionClocks, 123.0);
    EXPECT_EQ (engine->scheduler->getState().startPositionClocks, 45.0);
    EXPECT_EQ (engine->scheduler->renderCounter.load(), 0);
    EXPECT_FALSE (offlineRenderActive.load());
    EXPECT_FALSE (engine->linkAudioDevice->isBypassed());
}

TEST_F (ClipBounceTest, AClipExportIsCheckedAgainstTheFormatForTheTracksChannels)
{
    auto clip = addClip (4, 0);
    ASSERT_NE (clip, nullptr);

    auto config = std::make_shared<ExportAudioConfig>();
    config->clip = clip;
    config->format = exportMp3;
    config->numChannels = 2;
    config->outputFile = folder / "clip.mp3";

    AudioExporter exporter (*engine, config);
    EXPECT_FALSE (exporter.bounce ({}));
    EXPECT_EQ (config->errorKind, exportErrorSettings);
    EXPECT_EQ (config->errorMessage, "an MP3 file cannot hold 4 channels (at most 2); export multi-mono or as WAV instead");
    EXPECT_FALSE (config->outputFile.exists());
}

TEST_F (ClipBounceTest, WithoutAClipBounceAClipExportIsRefused)
{
    auto clip = addClip (2, 0);
    ASSERT_NE (clip, nullptr);

    auto config = std::make_shared<ExportAudioConfig>();
    config->clip = clip;
    config->outputFile = folder / "clip.wav";

    AudioExporter exporter (*engine, config);
    exporter.bounceClip = {};
    EXPECT_FALSE (exporter.bounce ({}));
    EXPECT_EQ (config->errorKind, exportErrorSettings);
    EXPECT_EQ (config->errorMessage, "clip export is not available");
    EXPECT_FALSE (config->outputFile.exists());
}
