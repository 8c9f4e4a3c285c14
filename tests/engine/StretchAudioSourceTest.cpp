/*
 * Drives a time-stretching audio source with sine waves whose onset, end and frequency are known,
 * and measures pitch, timing, steps and silent gaps in what comes out. The tests set the speed and
 * the stretch switch through atomics, then append rendered blocks to one growing vector, so an
 * index in it is a position on the output timeline. Standby hand-overs need an order: attach the
 * second input, rewind it, prime it for a target position, then swap at that same position, after
 * which the two inputs have changed roles. The last two tests call the engine underneath directly,
 * to check its buffer sizes and its fill after priming.
 */
#include "engine/StretchAudioSource.h"
#include "support/StretchTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace torvex
{
namespace
{

using test::OnsetSineSource;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// Onsets and ends are looked for at half this level, well above the near-silence thresholds and
// still crossed in the first quarter period of a full-level sine.
constexpr float amplitude = 0.5f;

/** The largest step a sine of this frequency and amplitude takes between two
    samples. */
float sineStep (double frequency, float level = amplitude)
{
    // The slope of a sine peaks at its zero crossing, at level times the phase advance per sample.
    // At 440 Hz and level 0.5 that is about 0.029, at 375 Hz about 0.025. The click tests allow
    // twice this.
    return level * (float) (2.0 * juce::MathConstants<double>::pi * frequency / rate);
}

//==============================================================================
struct StretchCase
{
    // Output length over input length, the inverse of the speed: 1.5 plays at speed 0.667 and
    // turns 48000 input frames into 72000.
    double timeRatio;
};

class StretchOfSine : public ::testing::TestWithParam<StretchCase>
{
};

TEST_P (StretchOfSine, KeepsPitchAndScalesDuration)
{
    const double timeRatio = GetParam().timeRatio;
    const double inputSeconds = 1.0;

    // The sine starts at frame 0 and stops after one second of input, so both ends of the
    // stretched material can be found in the output.
    OnsetSineSource sine (440.0, rate, amplitude, 0, (int64_t) (inputSeconds * rate));
    StretchAudioSource stretch (&sine, 2);
    stretch.prepareToPlay (blockSize, rate);
    stretch.speedRatio.exchange (1.0 / timeRatio);
    stretch.stretchEnabled.exchange (true);

    const double expectedLength = inputSeconds * rate * timeRatio;
    std::vector<float> out;
    // The 40 extra blocks run past the expected end. Without them material that lasts too long
    // would be cut off by the render and could pass the duration check.
    test::render (stretch, (int) (expectedLength / blockSize) + 40, blockSize, out);

    // Pitch: measured away from the start and the end of the material.
    const auto from = (size_t) (0.2 * expectedLength), to = (size_t) (0.8 * expectedLength);
    EXPECT_NEAR (test::estimateFrequency (out, from, to, rate), 440.0, 4.4);

    // Duration: the material starts at once and lasts timeRatio times as long.
    EXPECT_LE (test::firstAbove (out, amplitude / 2), blockSize);
    EXPECT_NEAR ((double) test::lastAbove (out, amplitude / 2), expectedLength, blockSize);
    // Neighbouring samples near a zero crossing differ by about 0.029, so two in a row cannot both
    // be under 0.001. A run of 1 is an ordinary crossing; a longer one is a gap.
    EXPECT_EQ (test::longestQuietRun (out, 1.0e-3f, 16, (size_t) expectedLength - blockSize), 1);
}

INSTANTIATE_TEST_SUITE_P (TimeRatios, StretchOfSine,
                          ::testing::Values (StretchCase { 1.5 }, StretchCase { 0.8 }, StretchCase { 0.5 },
                                             StretchCase { 0.3 }, StretchCase { 2.0 }, StretchCase { 2.5 }));

//==============================================================================
TEST (StretchAudioSource, RepitchModePassesInputThroughSampleExactly)
{
    // Reading advances a source, so the direct and the stretched render each need their own, both
    // starting from the same state.
    OnsetSineSource direct (440.0, rate), throughStretch (440.0, rate);
    StretchAudioSource stretch (&throughStretch, 2);
    stretch.prepareToPlay (blockSize, rate);
    stretch.speedRatio.exchange (1.5); // has no effect while stretching is off

    std::vector<float> expected, actual;
    test::render (direct, 20, blockSize, expected);
    test::render (stretch, 20, blockSize, actual);

    EXPECT_EQ (actual, expected);
}

// prepareToPlay is left out on purpose. The output must be silent, and the input must not be read
// either, so no material is lost before the source is prepared.
TEST (StretchAudioSource, UnpreparedStretchPlaysSilence)
{
    OnsetSineSource sine (440.0, rate);
    StretchAudioSource stretch (&sine, 2);
    stretch.stretchEnabled.exchange (true);

    std::vector<float> out;
    test::render (stretch, 2, blockSize, out);

    EXPECT_EQ (test::lastAbove (out, 1.0e-9f), -1);
    EXPECT_EQ (sine.framesRead, 0);
}

//==============================================================================
struct StretchTimingCase
{
    double speed;
    // Blocks for which the input reports not ready before the stretch may start.
    int blocksWaiting;
    double tolerance; // the stretcher smears an onset more the slower it plays
};

class StretchTiming : public ::testing::TestWithParam<StretchTimingCase>
{
};

// The material starts at input frame 'onset'. Whether the stretch starts at
// once or waits some blocks for its input, the onset plays at onset / speed
// on the timeline that began with the first block.
TEST_P (StretchTiming, FirstOutputFrameBelongsToFirstInputFrame)
{
    const auto [speed, blocksWaiting, tolerance] = GetParam();
    const int64_t onset = 12000;

    OnsetSineSource sine (440.0, rate, amplitude, onset);
    StretchAudioSource stretch (&sine, 2);

    int readyCalls = 0;
    // The first calls, as many as the blocks to wait, answer not ready, which counts on one query
    // per waiting block. The init capture makes a copy because C++17 lambdas cannot capture a
    // structured binding.
    stretch.setInputHooks ([&readyCalls, waits = blocksWaiting] (int) { return ++readyCalls > waits; }, nullptr);
    stretch.prepareToPlay (blockSize, rate);
    stretch.speedRatio.exchange (speed);
    stretch.stretchEnabled.exchange (true);

    std::vector<float> out;
    test::render (stretch, blocksWaiting, blockSize, out);

    // Waiting is counted in output frames, 1536 for three blocks, and consumes no input. With no
    // blocks to wait nothing has been rendered yet and both values are 0.
    EXPECT_EQ (stretch.getSilentFrames(), blocksWaiting * blockSize);
    EXPECT_EQ (sine.framesRead, 0);

    test::render (stretch, (int) (onset / speed / blockSize) + 8, blockSize, out);

    // Once the stretch runs, the silent frames have been accounted for and the count is back at 0.
    EXPECT_EQ (stretch.getSilentFrames(), 0);
    const double expectedOnset = (double) onset / speed;
    // The wait must not delay the onset. At speed 2 with two waiting blocks it is still due at
    // frame 6000, although the first 1024 frames were silent, so the input that belongs to them
    // has to be skipped.
    EXPECT_NEAR ((double) test::firstAbove (out, amplitude / 2), expectedOnset, tolerance);
}

INSTANTIATE_TEST_SUITE_P (SpeedsAndWaits, StretchTiming,
                          ::testing::Values (StretchTimingCase { 1.0, 0, 32.0 }, StretchTimingCase { 1.0, 3, 32.0 },
                                             StretchTimingCase { 2.0, 2, 32.0 }, StretchTimingCase { 4.0, 1, 48.0 },
                                             StretchTimingCase { 3.0, 0, 80.0 }, StretchTimingCase { 1.25, 2, 48.0 },
                                             StretchTimingCase { 0.8, 2, 48.0 }, StretchTimingCase { 0.5, 0, 320.0 },
                                             StretchTimingCase { 0.5, 4, 320.0 }));

//==============================================================================
struct RatioChange
{
    double from, to;
};

class StretchRatioChange : public ::testing::TestWithParam<RatioChange>
{
};

TEST_P (StretchRatioChange, IsClickFreeAndKeepsPitch)
{
    const auto [fromSpeed, toSpeed] = GetParam();
    const double frequency = 440.0;

    OnsetSineSource sine (frequency, rate);
    StretchAudioSource stretch (&sine, 2);
    stretch.prepareToPlay (blockSize, rate);
    stretch.speedRatio.exchange (fromSpeed);
    stretch.stretchEnabled.exchange (true);

    // Rounded down to 93 blocks; the halves below are integer divisions too and give 46.
    const int blocksPerSecond = (int) (rate / blockSize);
    std::vector<float> out;
    test::render (stretch, blocksPerSecond, blockSize, out);
    const size_t change = out.size();

    // The new speed takes hold at once, without a reset.
    stretch.speedRatio.exchange (toSpeed);
    test::render (stretch, blocksPerSecond / 2, blockSize, out);
    // Counting starts half a second after the change, so only the steady reading pace at the new
    // speed is measured.
    const auto readBefore = sine.framesRead;
    test::render (stretch, blocksPerSecond / 2, blockSize, out);
    const double playedFrames = (blocksPerSecond / 2) * blockSize;

    // 46 blocks are 23552 output frames, so speed 4 should read about 94208 input frames. The
    // tolerance is two blocks' worth of input, since reads need not line up with block edges.
    EXPECT_NEAR ((double) (sine.framesRead - readBefore), playedFrames * toSpeed, 2.0 * blockSize * toSpeed);
    EXPECT_LT (test::maxStep (out, 1), 2.0f * sineStep (frequency));
    EXPECT_EQ (test::longestQuietRun (out, 1.0e-3f, 16), 1);
    // The first 4096 samples after the change are left out, so the estimate rests on material at
    // the new speed and not on the transition.
    EXPECT_NEAR (test::estimateFrequency (out, change + 4096, out.size(), rate), frequency, frequency / 100);
}

INSTANTIATE_TEST_SUITE_P (Speeds, StretchRatioChange,
                          ::testing::Values (RatioChange { 1.0, 1.5 }, RatioChange { 1.0, 0.5 },
                                             RatioChange { 0.25, 4.0 }, RatioChange { 4.0, 0.25 }));

//==============================================================================
struct SwapCase
{
    double speed;
};

class StretchStandbySwap : public ::testing::TestWithParam<SwapCase>
{
};

// A loop of whole sine periods restarts at its start through the primed
// standby input: the waveform continues without a gap or a click.
TEST_P (StretchStandbySwap, LoopRestartIsSeamless)
{
    const double speed = GetParam().speed;
    const double frequency = 375.0;    // 128 samples per period
    // A whole number of periods, 5120 frames, so the end of the loop meets its start in phase and
    // any step at the restart comes from the swap.
    const int64_t loopLength = 128 * 40; // input frames
    const int block = 256;
    const int blocksPerLoop = (int) std::lround (loopLength / speed) / block;
    // Swaps happen between blocks, so the stretched loop must fill whole blocks: 20 at speed 1.0,
    // 25 at 0.8 and 16 at 1.25.
    ASSERT_EQ (blocksPerLoop * block, (int) std::lround (loopLength / speed));

    OnsetSineSource first (frequency, rate), second (frequency, rate);
    StretchAudioSource stretch (&first, 2);
    stretch.prepareToPlay (block, rate);
    stretch.setStandbySource (&second);
    stretch.speedRatio.exchange (speed);
    stretch.stretchEnabled.exchange (true);

    const int blocksAhead = 8;
    std::vector<float> out;
    std::vector<size_t> swaps;

    for (int pass = 0; pass < 3; ++pass)
    {
        // The source playing now is the one the stretch source reads.
        auto* standby = dynamic_cast<OnsetSineSource*> (stretch.getStandbyInput());
        ASSERT_NE (standby, nullptr);
        // From the second pass on, the standby is the input that was playing before the last swap,
        // so it has moved on and must be rewound to the loop start.
        standby->position = 0;

        for (int b = 0; b < blocksPerLoop; ++b)
        {
            // Priming is spread over the last 8 blocks of the pass, blocks 12 to 19 at speed 1.0,
            // one call before each render, and must be complete when the pass ends.
            if (b >= blocksPerLoop - blocksAhead)
                stretch.primeStandby (0, blocksAhead, speed);

            test::render (stretch, 1, block, out);
        }

        EXPECT_TRUE (stretch.isStandbyPrimedAt (0));
        EXPECT_TRUE (stretch.swapToStandby (0));
        EXPECT_EQ (stretch.getInput(), standby);
        swaps.push_back (out.size());
    }

    // One more loop after the last swap gives the level check below its 1024 samples beyond that
    // swap.
    test::render (stretch, blocksPerLoop, block, out);

    EXPECT_LT (test::maxStep (out, 1), 2.0f * sineStep (frequency));
    EXPECT_EQ (test::longestQuietRun (out, 1.0e-3f, 16), 1);

    // No dip in level around each hand-over.
    for (auto s : swaps)
    {
        // Twelve windows from 512 samples before the swap to 1024 after it. Each spans one
        // 128-sample period, so it holds a full peak wherever it starts in phase. The earliest
        // swap is at 4096, so the unsigned subtraction cannot wrap.
        for (size_t period = s - 512; period < s + 1024; period += 128)
        {
            float peak = 0.0f;

            for (size_t i = period; i < period + 128; ++i)
                peak = std::max (peak, std::abs (out[i]));

            EXPECT_GT (peak, 0.5f * amplitude) << "period starting at " << period << ", swap at " << s;
            EXPECT_LT (peak, 1.2f * amplitude) << "period starting at " << period << ", swap at " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Speeds, StretchStandbySwap,
                          ::testing::Values (SwapCase { 1.0 }, SwapCase { 0.8 }, SwapCase { 1.25 }));

TEST (StretchAudioSource, SwapOnlyAtThePrimedTarget)
{
    OnsetSineSource first (440.0, rate), second (440.0, rate);
    StretchAudioSource stretch (&first, 2);
    stretch.prepareToPlay (blockSize, rate);
    stretch.stretchEnabled.exchange (true);

    // Without a standby input nothing can be primed or swapped.
    stretch.primeStandby (1000, 4, 1.0);
    EXPECT_FALSE (stretch.swapToStandby (1000));

    stretch.setStandbySource (&second);
    EXPECT_EQ (second.prepareCalls, 1); // prepared with the stretch source's settings

    std::vector<float> out;
    test::render (stretch, 2, blockSize, out);

    // Primed part of the way: no swap yet.
    stretch.primeStandby (1000, 100, 1.0);
    EXPECT_FALSE (stretch.isStandbyPrimedAt (1000));
    EXPECT_FALSE (stretch.swapToStandby (1000));

    // The cap of 100 calls turns a priming that does not finish into a failed assertion instead of
    // a hang.
    for (int i = 0; i < 100 && ! stretch.isStandbyPrimedAt (1000); ++i)
        stretch.primeStandby (1000, 100, 1.0);

    ASSERT_TRUE (stretch.isStandbyPrimedAt (1000));
    const auto standbyRead = second.framesRead;

    // Another position: refused, and the primed state stays.
    EXPECT_FALSE (stretch.swapToStandby (999));
    EXPECT_TRUE (stretch.isStandbyPrimedAt (1000));
    EXPECT_EQ (stretch.getInput(), &first);

    // A new target starts the priming over.
    stretch.primeStandby (2000, 1, 1.0);
    EXPECT_FALSE (stretch.isStandbyPrimedAt (1000));
    EXPECT_FALSE (stretch.swapToStandby (1000));

    while (! stretch.isStandbyPrimedAt (2000))
        stretch.primeStandby (2000, 1, 1.0);

    // The standby input was read again for the new target; what had been primed for 1000 was not
    // reused.
    EXPECT_GT (second.framesRead, standbyRead);
    EXPECT_TRUE (stretch.swapToStandby (2000));
    EXPECT_EQ (stretch.getInput(), &second);
    EXPECT_EQ (stretch.getStandbyInput(), &first);
    EXPECT_FALSE (stretch.needsReset.load()); // the primed stretcher plays on at once
}

//==============================================================================
TEST (StretchAudioSource, ChannelsBeyondTheSourceAreClearedAndMissingOnesComputed)
{
    // Each run builds a fresh source and stretcher with the same settings, so outputs for
    // different buffer widths can be compared for exact equality.
    auto run = [] (int bufferChannels)
    {
        OnsetSineSource sine (440.0, rate);
        StretchAudioSource stretch (&sine, 2);
        stretch.prepareToPlay (blockSize, rate);
        stretch.speedRatio.exchange (0.7);
        stretch.stretchEnabled.exchange (true);

        juce::AudioBuffer<float> block (bufferChannels, blockSize);
        std::vector<std::vector<float>> out ((size_t) bufferChannels);

        for (int b = 0; b < 10; ++b)
        {
            // A channel the stretch source leaves untouched would keep these ones, so the silence
            // check on the third channel proves that it was cleared.
            for (int c = 0; c < bufferChannels; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, blockSize);

            stretch.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));

            for (int c = 0; c < bufferChannels; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), block.getReadPointer (c), block.getReadPointer (c) + blockSize);
        }

        return out;
    };

    const auto stereo = run (2), mono = run (1), three = run (3);

    // A one-channel buffer must not change the result: the stretcher still works on both source
    // channels, and the left one comes out identical.
    EXPECT_EQ (mono[0], stereo[0]);
    EXPECT_EQ (three[0], stereo[0]);
    EXPECT_EQ (three[1], stereo[1]);
    EXPECT_EQ (test::lastAbove (three[2], 1.0e-9f), -1);
}

//==============================================================================
TEST (StretchEngine, SizesBuffersForTheWholeSpeedRange)
{
    StretchEngine engine;
    engine.prepare (2, blockSize, rate, 0.25, 4.0);

    const int s = engine.getSamplesRequired();
    EXPECT_GT (s, 0);
    EXPECT_EQ (engine.getMaxProcessSize(), std::max (s, 1024));
    EXPECT_GE (engine.getInputCap(), engine.startInput (4.0));
    // The worst case is the top speed, where each output frame takes four input frames, so the
    // output headroom of two blocks plus an eighth of the required samples is scaled by 4.
    EXPECT_GE (engine.getInputCap(), 4 * (2 * blockSize + s / 8));
    // Before priming no speed has been applied, which reads as 0, and no output is ready.
    EXPECT_EQ (engine.getAppliedSpeed(), 0.0);
    EXPECT_EQ (engine.getFill(), 0);
}

TEST (StretchEngine, PrimedEngineHoldsHeadroomAndPlaysSilenceWhenEmpty)
{
    for (double speed : { 0.25, 1.0, 4.0 })
    {
        StretchEngine engine;
        engine.prepare (1, blockSize, rate, 0.25, 4.0);

        const int a = engine.startInput (speed);
        std::vector<float> input ((size_t) a);

        for (size_t i = 0; i < input.size(); ++i)
            input[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) i / rate);

        const float* in[] = { input.data() };
        engine.resetAndPrime (in, a, speed);

        EXPECT_EQ (engine.getAppliedSpeed(), speed);
        // Priming has already dropped the output that comes before the first input frame, so what
        // the fill counts can be played from its first sample.
        EXPECT_EQ (engine.getDiscardLeft(), 0) << "speed " << speed;
        const int ready = engine.getFill();
        EXPECT_GE (ready, 2 * blockSize + engine.getSamplesRequired() / 8) << "speed " << speed;

        // Play everything and a block more: the tail beyond the ring is silence.
        std::vector<float> out ((size_t) ready + blockSize, 1.0f);
        float* outs[] = { out.data() };
        // With no new input the engine can only play what it holds. The buffer was filled with
        // ones and is a block longer than the fill, so a tail left unwritten would show.
        engine.process (nullptr, 0, outs, (int) out.size(), speed);

        EXPECT_EQ (engine.getFill(), 0);
        // A period is about 109 samples, so two samples 30 apart, roughly a quarter period, cannot
        // both sit on a zero crossing.
        EXPECT_GT (std::abs (out[(size_t) ready / 2]) + std::abs (out[(size_t) ready / 2 + 30]), 0.0f);
        EXPECT_EQ (test::lastAbove (out, 1.0e-9f) < ready, true) << "speed " << speed;
    }
}

} // namespace
} // namespace torvex
