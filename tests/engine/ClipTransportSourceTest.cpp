#include "engine/ClipDspParameters.h"
#include "engine/ClipResamplingSource.h"
#include "engine/ClipTransportSource.h"
#include "engine/ReadAheadBuffer.h"
#include "engine/StretchAudioSource.h"
#include "engine/VoiceSource.h"
#include "engine/VoiceSourceContainer.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/TestDocument.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace torvex
{
namespace
{

using namespace test;

/** A constant 1.0 on every channel, long enough for any test: the output of
    a chain over it is the gain the chain applied. */
struct ConstantSource : juce::PositionableAudioSource
{
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (info.buffer->getWritePointer (c, info.startSample), 1.0f, info.numSamples);

        position += info.numSamples;
    }

    void setNextReadPosition (juce::int64 p) override { position = p; }
    juce::int64 getNextReadPosition() const override { return position; }
    juce::int64 getTotalLength() const override { return length; }
    bool isLooping() const override { return false; }

    juce::int64 position = 0;
    juce::int64 length = 1 << 30;
};

/** A transport source over the constant, directly read, started. */
struct ConstantChain
{
    explicit ConstantChain (double rate, int blockSize = 256) : block (1, blockSize)
    {
        transport.setSource (&constant, 0, nullptr, rate, 1);
        transport.prepareToPlay (blockSize, rate);
        transport.start();
    }

    std::vector<float> render (int numSamples)
    {
        std::vector<float> out;

        for (int done = 0; done < numSamples;)
        {
            const int n = std::min (block.getNumSamples(), numSamples - done);
            block.clear();
            transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, n));
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
            done += n;
        }

        return out;
    }

    ConstantSource constant;
    ClipTransportSource transport;
    juce::AudioBuffer<float> block;
};

//==============================================================================
// A voice over a file of the document's resource container, played through
// the whole chain into a bus block.
struct FileVoiceFixture : ::testing::Test
{
    FileVoiceFixture()
    {
        track = doc.container->addTrack ("");
        group = track->addResourceGroup();
    }

    std::shared_ptr<VoiceSource> makeVoice (const std::shared_ptr<juce::AudioFormatReader>& reader, int destination, int source)
    {
        resource = doc.resourceContainer->addResource (juce::URL(), reader, track, group, destination, source);
        auto voice = doc.resourceContainer->createReaderSource (resource);
        voice->prepareToPlay (512, 44100.0); // as the device start or a render would
        voice->updateChannelMapping (true);
        return voice;
    }

    /** Renders blocks of a cleared bus buffer; returns one bus channel. */
    std::vector<float> play (VoiceSource& voice, int numBlocks, int busChannel, int blockSize = 512)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> bus (busChannels, blockSize);

        for (int b = 0; b < numBlocks; ++b)
        {
            bus.clear();
            voice.getNextAudioBlock (juce::AudioSourceChannelInfo (&bus, 0, blockSize));

            for (int c = 0; c < busChannels; ++c)
                if (c != busChannel)
                    silentElsewhere = silentElsewhere && bus.getMagnitude (c, 0, blockSize) == 0.0f;

            out.insert (out.end(), bus.getReadPointer (busChannel), bus.getReadPointer (busChannel) + blockSize);
        }

        return out;
    }

    TemporaryFolder folder;
    TestDocument doc;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<ResourceGroup> group;
    std::shared_ptr<AudioResource> resource;
    static constexpr int busChannels = 4;
    bool silentElsewhere = true;
};

struct WholeChain : FileVoiceFixture, ::testing::WithParamInterface<bool>
{
};

// Ratio 1 and stretch off: the chain neither resamples, stretches nor
// changes gain, so the bus carries the file's own samples, from the
// memory-mapped reader and through the read-ahead buffer alike.
TEST_P (WholeChain, RatioOneWithStretchOffReproducesTheFileSampleExactly)
{
    const bool readAhead = GetParam();
    const auto file = folder / "chain.wav";
    constexpr int length = 30000;
    ASSERT_TRUE (writeSignalWav (file, 2, length, 44100.0, positionSignal));

    auto reader = readAhead ? openStreamedReader (file) : openMappedReader (file);
    ASSERT_NE (reader, nullptr);
    const auto expected = readChannel (*reader, 1);

    auto voice = makeVoice (reader, 1, 1);
    const auto& transport = voice->getTransportSource();
    EXPECT_EQ (transport->readsAhead(), readAhead);
    ASSERT_TRUE (transport->isPrepared());

    ScopedOfflineRender offline; // lets the read-ahead waits take as long as the disk needs
    transport->start();
    const auto out = play (*voice, 60, 1);

    // The reader chain runs a few samples ahead of the output, so the last
    // block before the end of the file stops the source.
    const int compared = length - 512;
    for (int i = 0; i < compared; ++i)
        ASSERT_EQ (out[(size_t) i], expected[(size_t) i]) << "sample " << i;

    EXPECT_TRUE (silentElsewhere);
    EXPECT_TRUE (transport->isFinished());
    EXPECT_EQ (offlineReadAheadTimeouts.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (Readers, WholeChain, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? std::string ("ReadAhead") : std::string ("MemoryMapped"); });

//==============================================================================
TEST (ClipTransport, StopWithModeOneFadesOverTwoHundredFiftySixSamplesAndModeZeroPlaysTheBlockComplete)
{
    {
        ConstantChain chain (48000.0, 512);
        chain.render (1024);
        chain.transport.stop (1);
        EXPECT_FALSE (chain.transport.isPlaying());
        EXPECT_TRUE (chain.transport.isFinished());

        const auto out = chain.render (512);

        for (int i = 0; i < 256; ++i)
            ASSERT_FLOAT_EQ (out[(size_t) i], 1.0f - (float) i / 256.0f) << i;

        for (int i = 256; i < 512; ++i)
            ASSERT_EQ (out[(size_t) i], 0.0f) << i;
    }
    {
        ConstantChain chain (48000.0, 512);
        chain.render (1024);
        chain.transport.stop (0);
        const auto out = chain.render (512);

        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out[(size_t) i], 1.0f) << i;

        EXPECT_TRUE (chain.transport.isFinished());
    }
    {
        // A block shorter than the fade fades over the whole block.
        ConstantChain chain (48000.0, 512);
        chain.render (512);
        chain.transport.stop (1);
        const auto out = chain.render (100);

        for (int i = 0; i < 100; ++i)
            ASSERT_FLOAT_EQ (out[(size_t) i], 1.0f - (float) i / 100.0f) << i;
    }
}

TEST (ClipTransport, StartNeedsAChainAndEndOfMaterialFinishesTheSource)
{
    ClipTransportSource empty;
    empty.start();
    EXPECT_FALSE (empty.isPlaying());
    EXPECT_TRUE (empty.isFinished());

    // 1000 samples of material: once the reader has passed the end the
    // source reports itself finished.
    ConstantSource material;
    material.length = 1000;
    ClipTransportSource transport;
    transport.setSource (&material, 0, nullptr, 48000.0, 1);
    transport.prepareToPlay (256, 48000.0);
    transport.start();
    EXPECT_TRUE (transport.isPlaying());

    juce::AudioBuffer<float> block (1, 256);

    for (int b = 0; b < 3; ++b)
        transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 256));

    EXPECT_TRUE (transport.isPlaying());

    for (int b = 0; b < 2; ++b)
        transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 256));

    EXPECT_FALSE (transport.isPlaying());
    EXPECT_TRUE (transport.isFinished());
}

TEST (ClipTransport, GainChangesRampOverTenMillisecondsButApplyAtOnceAtAVoiceStart)
{
    ConstantChain chain (48000.0, 512);
    chain.render (512);

    chain.transport.setGain (0.5f);
    auto out = chain.render (1024);

    for (int i = 0; i < 480; ++i)
        ASSERT_NEAR (out[(size_t) i], 1.0f - 0.5f * (float) (i + 1) / 480.0f, 1.0e-5f) << i;

    for (int i = 480; i < 1024; ++i)
        ASSERT_EQ (out[(size_t) i], 0.5f) << i;

    chain.transport.setGain (0.25f);
    chain.transport.getDynamics().resetRamps();
    out = chain.render (512);

    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (out[(size_t) i], 0.25f) << i;
}

//==============================================================================
// Fades, with the rate at 8000 Hz and the source a constant 1, so that the
// output is the fade gain. Each case lists (sample, expected gain) pairs.
struct FadeCase
{
    const char* name;
    ClipDspParameters parameters;
    double playbackStart; // source seconds
    std::vector<std::pair<int, float>> expected;
};

ClipDspParameters fades (double regionStart, double regionEnd, double fadeIn, double fadeInStart, double fadeOut,
                         double fadeOutEnd, double curve = 1.0, double speed = 1.0)
{
    ClipDspParameters p;
    p.regionStart = regionStart;
    p.regionEnd = regionEnd;
    p.fadeIn = fadeIn;
    p.fadeInStart = fadeInStart;
    p.fadeOut = fadeOut;
    p.fadeOutEnd = fadeOutEnd;
    p.fadeInCurve = curve;
    p.fadeOutCurve = curve;
    p.speedRatio = speed;
    return p;
}

struct Fades : ::testing::TestWithParam<FadeCase>
{
};

TEST_P (Fades, ShapeTheOutput)
{
    const auto& c = GetParam();
    ConstantChain chain (8000.0);
    chain.transport.applyFades (c.parameters, true, c.playbackStart);
    const auto out = chain.render (24000);

    for (const auto& [sample, gain] : c.expected)
        EXPECT_NEAR (out[(size_t) sample], gain, 1.0e-3f) << "sample " << sample;
}

INSTANTIATE_TEST_SUITE_P (
    Table, Fades,
    ::testing::Values (
        // Starts 0.5 s after the playback start: 4000 silent samples, then a 1 s ramp.
        FadeCase { "FadeInStartingHalfASecondLater", fades (0.0, 10.0, 1.5, 0.5, 0.0, 0.0), 0.0,
                   { { 0, 0.0f }, { 3999, 0.0f }, { 4000, 1.0f / 8000.0f }, { 7999, 0.5f }, { 12000, 1.0f } } },
        // Playback starts 0.5 s into a 2 s fade-in: from 0.25 up to 1 in 1.5 s.
        FadeCase { "StartInsideARunningFadeIn", fades (0.0, 10.0, 2.0, 0.0, 0.0, 0.0), 0.5,
                   { { 0, 0.25f }, { 5999, 0.625f }, { 11999, 1.0f }, { 20000, 1.0f } } },
        FadeCase { "StartInsideARunningFadeInWithTheSquareRootCurve", fades (0.0, 10.0, 2.0, 0.0, 0.0, 0.0, 0.5), 0.5,
                   { { 0, 0.5f }, { 5999, std::sqrt (0.625f) }, { 11999, 1.0f } } },
        FadeCase { "FadeOutEndedBeforeTheStartIsSilence", fades (0.0, 2.0, 0.0, 0.0, 1.0, 0.0), 3.0,
                   { { 0, 0.0f }, { 10000, 0.0f }, { 23999, 0.0f } } },
        // 1.5 s untouched, then 1 to 0 over 0.5 s.
        FadeCase { "FadeOutAfterItsDelay", fades (0.0, 2.0, 0.0, 0.0, 0.5, 0.0), 0.0,
                   { { 0, 1.0f }, { 11999, 1.0f }, { 13999, 0.5f }, { 16000, 0.0f }, { 20000, 0.0f } } },
        // A fade-out end after the region end lengthens the ramp.
        FadeCase { "FadeOutEndingAfterTheRegion", fades (0.0, 2.0, 0.0, 0.0, 0.5, -0.5), 0.0,
                   { { 11999, 1.0f }, { 15999, 0.5f }, { 20000, 0.0f } } },
        // At speed 2 the lengths and delays take half as long in output time.
        FadeCase { "SpeedTwoHalvesLengthsAndDelays", fades (0.0, 10.0, 1.5, 0.5, 0.0, 0.0, 1.0, 2.0), 0.0,
                   { { 1999, 0.0f }, { 3999, 0.5f }, { 6000, 1.0f } } },
        // No fade-in length but a start before the region: the ramp still runs.
        FadeCase { "ZeroLengthFadeInWithANegativeStart", fades (1.0, 10.0, 0.0, -0.5, 0.0, 0.0), 0.5,
                   { { 0, 1.0f / 4000.0f }, { 1999, 0.5f }, { 4000, 1.0f } } },
        // 0.0006 - 0.0001 s is a hair under 4 samples: the ramp still takes 4.
        FadeCase { "FadeLengthToTheNearestSample", fades (0.0, 10.0, 0.0006, 0.0001, 0.0, 0.0), 0.0,
                   { { 0, 0.0f }, { 1, 0.25f }, { 2, 0.5f }, { 3, 0.75f }, { 4, 1.0f } } },
        FadeCase { "NoFades", fades (0.0, 2.0, 0.0, 0.0, 0.0, 0.0), 0.0,
                   { { 0, 1.0f }, { 12000, 1.0f }, { 23999, 1.0f } } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (ClipTransport, RatesFollowTheModeAndSpeedAndPositionsConvertBetweenRates)
{
    ConstantSource constant;
    ClipTransportSource transport;
    transport.setSource (&constant, 0, nullptr, 44100.0, 1);
    transport.prepareToPlay (512, 48000.0);

    transport.setSpeedRatio (2.0);
    EXPECT_DOUBLE_EQ (transport.getResampler()->getResamplingRatio(), 2.0 * 44100.0 / 48000.0);
    EXPECT_FALSE (transport.getStretchSource()->stretchEnabled.load());

    transport.setStretchMode (1);
    EXPECT_DOUBLE_EQ (transport.getResampler()->getResamplingRatio(), 44100.0 / 48000.0);
    EXPECT_TRUE (transport.getStretchSource()->stretchEnabled.load());
    EXPECT_DOUBLE_EQ (transport.getStretchSource()->speedRatio.load(), 2.0);
    EXPECT_DOUBLE_EQ (transport.getResampler()->getMaximumRatio(), 4.0 * 44100.0 / 48000.0);

    transport.setSourcePosition (1.0);
    EXPECT_EQ (constant.getNextReadPosition(), 44100);
    EXPECT_EQ (transport.getNextReadPosition(), 48000);

    transport.setNextReadPosition (96000);
    EXPECT_EQ (constant.getNextReadPosition(), 88200);
}

//==============================================================================
bool waitUntil (const std::function<bool()>& condition)
{
    for (int i = 0; i < 5000 && ! condition(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return condition();
}

// A loop restart at a primed position: the standby read-ahead chain, filled
// in the background, takes over at exactly the wrap sample, so the output is
// the material up to the loop end followed by the material from the loop
// start, sample for sample: no gap, no click.
TEST_F (FileVoiceFixture, LoopRestartAtThePrimedPositionSwapsTheReadAheadChainsWithoutAGap)
{
    const auto file = folder / "loop.wav";
    ASSERT_TRUE (writeSignalWav (file, 1, 60000, 44100.0, positionSignal));
    auto reader = openStreamedReader (file);
    const auto expected = readChannel (*reader, 0);

    auto voice = makeVoice (reader, 0, 0);
    auto& transport = *voice->getTransportSource();
    ASSERT_TRUE (transport.readsAhead());

    constexpr int loopStart = 10000;
    constexpr int loopEnd = 13000; // 440 samples into the sixth block
    const double loopStartSeconds = loopStart / 44100.0;

    ScopedOfflineRender offline;
    transport.start();
    transport.setSourcePosition (loopStartSeconds);
    auto out = play (*voice, 4, 0);

    // The scheduler primes a quarter second ahead at most; the standby
    // buffer fills in the background meanwhile.
    transport.prime (2, loopStartSeconds, 1.0);
    EXPECT_EQ (transport.getStandbyPrimedPosition(), loopStart);
    ASSERT_TRUE (waitUntil ([&] { return transport.getStandbyReadAheadBuffer()->isReady (8192); }));

    auto more = play (*voice, 1, 0);
    out.insert (out.end(), more.begin(), more.end());

    voice->pendingStartOffset.exchange (loopEnd - loopStart - 5 * 512);
    voice->pendingStartPosition.exchange (loopStartSeconds);
    voice->pendingContinue.exchange (true);
    more = play (*voice, 8, 0);
    out.insert (out.end(), more.begin(), more.end());

    EXPECT_EQ (transport.getChainSwaps(), 1);
    EXPECT_EQ (transport.getStandbyPrimedPosition(), -1);

    for (int i = 0; i < (int) out.size(); ++i)
    {
        const int source = i < loopEnd - loopStart ? loopStart + i : loopStart + i - (loopEnd - loopStart);
        ASSERT_EQ (out[(size_t) i], expected[(size_t) source]) << "output sample " << i;
    }

    EXPECT_EQ (offlineReadAheadTimeouts.load(), 0);
}

// In stretch mode over a memory-mapped file the time-stretcher's standby is
// primed over several blocks and takes over at the wrap. A sine whose period
// divides the loop continues smoothly: no silent stretch and no jump larger
// than the sine's own steepest step.
TEST_F (FileVoiceFixture, LoopRestartInStretchModeHandsOverToThePrimedStretcherSmoothly)
{
    constexpr int period = 100;
    const auto file = folder / "sine.wav";
    ASSERT_TRUE (writeSignalWav (file, 1, 80000, 44100.0, [] (int, int64_t k) { return periodicSignal (k, period); }));
    auto reader = openMappedReader (file);

    auto voice = makeVoice (reader, 0, 0);
    auto& transport = *voice->getTransportSource();
    ASSERT_FALSE (transport.readsAhead());

    constexpr int blockSize = 512;
    constexpr int loopStart = 5000;
    constexpr int loopLength = 20000; // 200 periods
    const double loopStartSeconds = loopStart / 44100.0;

    transport.setStretchMode (1);
    transport.setSpeedRatio (1.0);
    transport.start();
    transport.setSourcePosition (loopStartSeconds);

    const int wrapBlock = loopLength / blockSize;             // the block holding the wrap
    const int wrapOffset = loopLength - wrapBlock * blockSize;
    std::vector<float> out;
    const auto* resamplerBefore = transport.getResampler();

    for (int b = 0; b < wrapBlock + 10; ++b)
    {
        const int blocksAhead = wrapBlock - b;

        if (blocksAhead >= 1 && blocksAhead <= 8)
            transport.prime (blocksAhead, loopStartSeconds, 1.0);

        if (b == wrapBlock)
        {
            EXPECT_TRUE (transport.getStretchSource()->isStandbyPrimedAt (loopStart));
            voice->pendingStartOffset.exchange (wrapOffset);
            voice->pendingStartPosition.exchange (loopStartSeconds);
            voice->pendingContinue.exchange (true);
        }

        const auto block = play (*voice, 1, 0);
        out.insert (out.end(), block.begin(), block.end());
    }

    EXPECT_NE (transport.getResampler(), resamplerBefore) << "the primed chain took over";

    const float steepest = 0.5f * (float) (juce::MathConstants<double>::twoPi / period);
    float largestJump = 0.0f;
    float quietestWindow = 1.0f;

    for (int i = loopLength - 3000; i < loopLength + 4000; ++i)
        largestJump = std::max (largestJump, std::abs (out[(size_t) i] - out[(size_t) i - 1]));

    for (int start = loopLength - 3000; start < loopLength + 4000; start += period)
    {
        double sum = 0.0;

        for (int i = start; i < start + period; ++i)
            sum += out[(size_t) i] * out[(size_t) i];

        quietestWindow = std::min (quietestWindow, (float) std::sqrt (sum / period));
    }

    EXPECT_LT (largestJump, 2.0f * steepest);
    EXPECT_GT (quietestWindow, 0.25f); // a sine of amplitude 0.5 has an RMS of 0.35
}

//==============================================================================
// The read-ahead buffer gives exactly the source's samples after seeks
// anywhere (across its ring's wrap), and zeros before the start and past the
// end of the material.
TEST (ReadAhead, DeliversTheSourceSamplesAfterEverySeek)
{
    TemporaryFolder folder;
    const auto file = folder / "seek.wav";
    constexpr int length = 120000;
    ASSERT_TRUE (writeSignalWav (file, 2, length, 44100.0, positionSignal));
    auto reader = openStreamedReader (file);
    const auto left = readChannel (*reader, 0);
    const auto right = readChannel (*reader, 1);
    juce::AudioFormatReaderSource source (reader.get(), false);

    juce::TimeSliceThread thread ("read ahead thread");
    thread.startThread();
    ReadAheadBuffer buffer (&source, thread, 48000, 2, true);
    buffer.prepareToPlay (512, 44100.0);
    EXPECT_TRUE (buffer.isReady (11025)) << "a quarter second is there after the prefill";

    juce::AudioBuffer<float> block (2, 700);
    const juce::int64 seeks[] = { 0, 47000, 100000, -300, 5, 119800, 60000, 200000 };

    for (const auto seek : seeks)
    {
        buffer.setNextReadPosition (seek);

        for (int b = 0; b < 100; ++b)
        {
            const auto position = buffer.getNextReadPosition();
            ASSERT_TRUE (buffer.waitUntilReady (block.getNumSamples(), 5000));
            block.clear();
            buffer.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, block.getNumSamples()));

            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const auto k = position + i;
                const bool inside = k >= 0 && k < length;
                ASSERT_EQ (block.getSample (0, i), inside ? left[(size_t) k] : 0.0f) << "seek " << seek << " sample " << k;
                ASSERT_EQ (block.getSample (1, i), inside ? right[(size_t) k] : 0.0f) << "seek " << seek << " sample " << k;
            }
        }
    }

    buffer.releaseResources();
    thread.stopThread (1000);
}

//==============================================================================
// A read-ahead buffer that is not filled in time leaves a hole in the audio.
// Live that is accepted after 2 ms; during an offline render the hole would
// end up in the file, so the time-out is counted for the render to fail on.
// The offline limit is lowered to nothing: the buffer is never filled, so
// any limit runs out the same way.
TEST (ClipTransport, AReadAheadTimeOutDuringAnOfflineRenderIsReported)
{
    TemporaryFolder folder;
    const auto file = folder / "slow.wav";
    ASSERT_TRUE (writeSignalWav (file, 1, 44100, 44100.0, positionSignal));
    auto reader = openStreamedReader (file);
    juce::AudioFormatReaderSource source (reader.get(), false);

    // The read-ahead thread never runs: nothing is ever buffered.
    juce::TimeSliceThread idle ("read ahead thread");
    ClipTransportSource transport;
    transport.setSource (&source, VoiceSource::readAheadSamples, &idle, 44100.0, 1);
    transport.prepareToPlay (512, 44100.0);
    transport.start();

    offlineReadAheadTimeouts.store (0);
    EXPECT_FALSE (transport.waitForReadAhead (512));
    EXPECT_EQ (offlineReadAheadTimeouts.load(), 0) << "live playback only drops the block";

    {
        ScopedOfflineRender offline (0);
        EXPECT_FALSE (transport.waitForReadAhead (512));
        EXPECT_EQ (offlineReadAheadTimeouts.load(), 1);
    }

    EXPECT_EQ (offlineReadAheadWaitMs.load(), defaultOfflineReadAheadWaitMs);

    EXPECT_FALSE (offlineRenderActive.load());
}

} // namespace
} // namespace torvex
