#include "engine/ClipResamplingSource.h"
#include "support/SignalSources.h"

#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <ostream>
#include <random>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;

    /** Plays the resampler in blocks and returns channel 0 and channel 1. */
    std::vector<std::vector<float>> play (ClipResamplingSource& resampler, int totalSamples, int blockSize, int channels = 2)
    {
        juce::AudioBuffer<float> block (channels, blockSize);
        std::vector<std::vector<float>> out ((size_t) channels);

        for (int done = 0; done < totalSamples; done += blockSize)
        {
            const auto n = std::min (blockSize, totalSamples - done);
            block.clear();
            resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, n));

            for (int ch = 0; ch < channels; ++ch)
                out[(size_t) ch].insert (out[(size_t) ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + n);
        }

        return out;
    }

    /** Frequency in cycles per sample from the rising zero crossings. */
    double zeroCrossingFrequency (const std::vector<float>& x, size_t skip)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (size_t i = skip + 1; i < x.size(); ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const auto t = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
                if (crossings == 0)
                    first = t;
                last = t;
                ++crossings;
            }
        }

        return crossings > 1 ? (crossings - 1) / (last - first) : 0.0;
    }

    /** Amplitude of the component at a frequency (cycles per sample). */
    double amplitudeAt (const std::vector<float>& x, size_t skip, double frequency)
    {
        double re = 0.0, im = 0.0;
        const auto n = x.size() - skip;

        for (size_t i = skip; i < x.size(); ++i)
        {
            const auto phase = 2.0 * pi * frequency * (double) (i - skip);
            re += x[i] * std::cos (phase);
            im += x[i] * std::sin (phase);
        }

        return 2.0 * std::sqrt (re * re + im * im) / (double) n;
    }

    /** Magnitude of a second-order Butterworth low-pass (bilinear, prewarped)
        with cutoff fc at frequency f, both in cycles per sample. */
    double butterworthGain (double f, double fc)
    {
        const auto w = std::tan (pi * f) / std::tan (pi * fc);
        return 1.0 / std::sqrt (1.0 + std::pow (w, 4.0));
    }

    std::vector<float> noise (size_t length, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        std::vector<float> v (length);
        for (auto& s : v)
            s = value (random);
        return v;
    }
}

TEST (ClipResampling, RatioOneReproducesTheSourceSampleExactly)
{
    const auto left = noise (6000, 1), right = noise (6000, 2);
    VectorSource source ({ left, right });
    ClipResamplingSource resampler (&source, false, 2);
    resampler.setMaximumRatio (4.0);
    resampler.prepareToPlay (512, 48000.0);

    // Odd block sizes walk the ring across its wrap point.
    juce::AudioBuffer<float> block (2, 700);
    std::vector<float> outLeft, outRight;
    for (const auto n : { 1, 7, 512, 3, 700, 64, 511, 2, 600, 512, 333 })
    {
        block.clear();
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, n));
        outLeft.insert (outLeft.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        outRight.insert (outRight.end(), block.getReadPointer (1), block.getReadPointer (1) + n);
    }

    ASSERT_EQ (outLeft.size(), 3245u);
    for (size_t i = 0; i < outLeft.size(); ++i)
    {
        ASSERT_EQ (outLeft[i], left[i]) << "sample " << i;
        ASSERT_EQ (outRight[i], right[i]) << "sample " << i;
    }
}

TEST (ClipResampling, WritesIntoTheBlockAtItsStartAndOnlyThere)
{
    const auto data = noise (2000, 3);
    VectorSource source ({ data });
    ClipResamplingSource resampler (&source, false, 1);
    resampler.prepareToPlay (256, 44100.0);

    // A three-channel block: only the resampler's one channel is written.
    juce::AudioBuffer<float> block (3, 300);
    block.clear();
    for (int ch = 0; ch < 3; ++ch)
        block.setSample (ch, 0, 7.0f);
    block.setSample (2, 100, 7.0f);

    resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 10, 256));
    EXPECT_EQ (block.getSample (0, 0), 7.0f);
    EXPECT_EQ (block.getSample (0, 10), data[0]);
    EXPECT_EQ (block.getSample (0, 265), data[255]);
    EXPECT_EQ (block.getSample (1, 0), 7.0f);
    EXPECT_EQ (block.getSample (2, 100), 7.0f);
}

TEST (ClipResampling, DoubleSpeedDoublesTheFrequency)
{
    SineSource source (1000.0 / 48000.0, 0.5f);
    ClipResamplingSource resampler (&source, false, 2);
    resampler.setMaximumRatio (4.0);
    resampler.setResamplingRatio (2.0);
    resampler.prepareToPlay (512, 48000.0);

    const auto out = play (resampler, 48000, 512);
    EXPECT_NEAR (zeroCrossingFrequency (out[0], 1000) * 48000.0, 2000.0, 0.5);
    EXPECT_NEAR (zeroCrossingFrequency (out[1], 1000) * 48000.0, 2000.0, 0.5);
    // Well inside the pass band the level is kept.
    EXPECT_NEAR (amplitudeAt (out[0], 1000, 2000.0 / 48000.0), 0.5 * butterworthGain (1000.0 / 48000.0, 0.25), 0.005);
    // Twice the input was read, plus the few samples kept ahead.
    EXPECT_NEAR ((double) source.position, 96000.0, 8.0);
}

namespace
{
    struct AliasCase
    {
        double inputFrequency; // cycles per input sample
        friend std::ostream& operator<< (std::ostream& out, const AliasCase& c) { return out << c.inputFrequency; }
    };

    struct DownSamplingAlias : ::testing::TestWithParam<AliasCase> {};
}

// At ratio 2 the output rate is half the input rate: a tone above 0.25 cycles
// per input sample folds down to 1 - 2f cycles per output sample, and the
// low-pass at the new Nyquist frequency must have taken it down by its own
// response before the fold.
TEST_P (DownSamplingAlias, ToneAboveTheNewNyquistIsAttenuatedByTheLowPass)
{
    const auto f = GetParam().inputFrequency;
    SineSource source (f, 1.0f);
    ClipResamplingSource resampler (&source, false, 1);
    resampler.setMaximumRatio (2.0);
    resampler.setResamplingRatio (2.0);
    resampler.prepareToPlay (480, 48000.0);

    const auto out = play (resampler, 48000, 480, 1);
    const auto aliasFrequency = f < 0.25 ? 2.0 * f : 1.0 - 2.0 * f;
    const auto expected = butterworthGain (f, 0.25);
    const auto measured = amplitudeAt (out[0], 2000, aliasFrequency);

    EXPECT_NEAR (measured, expected, 0.02 * expected + 2e-4) << "alias at " << aliasFrequency;
}

INSTANTIATE_TEST_SUITE_P (Tones, DownSamplingAlias, ::testing::Values (
    AliasCase { 0.05 },   // pass band: kept
    AliasCase { 0.3125 }, // just above: -7.8 dB
    AliasCase { 0.375 },  // -15.6 dB
    AliasCase { 0.45 }));  // -32 dB

TEST (ClipResampling, HalfSpeedFiltersTheImagesOfInterpolation)
{
    // Up-sampling by two with linear interpolation leaves an image at
    // 0.5 - f of the output rate; the low-pass at the input's Nyquist
    // frequency takes it down further after the interpolation.
    const auto f = 0.1; // cycles per output sample
    SineSource source (2.0 * f, 1.0f);
    ClipResamplingSource resampler (&source, false, 1);
    resampler.setResamplingRatio (0.5);
    resampler.prepareToPlay (512, 48000.0);

    const auto out = play (resampler, 48000, 512, 1);
    const auto tone = amplitudeAt (out[0], 2000, f);
    const auto image = amplitudeAt (out[0], 2000, 0.5 - f);

    const auto interpolation = [] (double freq) { return 0.5 * (1.0 + std::cos (2.0 * pi * freq)); };
    EXPECT_NEAR (tone, interpolation (f) * butterworthGain (f, 0.25), 0.005);
    EXPECT_NEAR (image, interpolation (0.5 - f) * butterworthGain (0.5 - f, 0.25), 0.0005);
}

namespace
{
    struct RateCase
    {
        double sourceRate, deviceRate;
        friend std::ostream& operator<< (std::ostream& out, const RateCase& c) { return out << c.sourceRate << " to " << c.deviceRate; }
    };

    struct RateConversion : ::testing::TestWithParam<RateCase> {};
}

TEST_P (RateConversion, KeepsTheFrequency)
{
    const auto [sourceRate, deviceRate] = GetParam();
    SineSource source (1000.0 / sourceRate, 0.5f);
    ClipResamplingSource resampler (&source, false, 1);
    resampler.setMaximumRatio (4.0 * sourceRate / deviceRate);
    resampler.setResamplingRatio (sourceRate / deviceRate);
    resampler.prepareToPlay (512, deviceRate);

    const auto out = play (resampler, (int) deviceRate, 512, 1);
    EXPECT_NEAR (zeroCrossingFrequency (out[0], 1000) * deviceRate, 1000.0, 0.5);
    EXPECT_NEAR (amplitudeAt (out[0], 1000, 1000.0 / deviceRate), 0.5, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Rates, RateConversion, ::testing::Values (
    RateCase { 44100.0, 48000.0 },
    RateCase { 48000.0, 44100.0 },
    RateCase { 96000.0, 44100.0 },
    RateCase { 22050.0, 48000.0 }));

TEST (ClipResampling, RatioChangesWhilePlayingDoNotClick)
{
    // A 440 Hz sine through every filter regime, the ratio changing between
    // blocks: no sample may jump further than the fastest sine can move.
    const auto amplitude = 0.5;
    SineSource source (440.0 / 48000.0, (float) amplitude);
    ClipResamplingSource resampler (&source, false, 1);
    resampler.setMaximumRatio (4.0);
    resampler.prepareToPlay (256, 48000.0);

    std::vector<float> out;
    const double ratios[] = { 1.0, 1.00005, 1.3, 2.0, 4.0, 3.0, 0.25, 0.5, 0.9999, 1.0, 1.5, 0.7, 1.0, 2.5, 1.0 };
    double fastest = 1.0;
    for (const auto r : ratios)
    {
        resampler.setResamplingRatio (r);
        fastest = std::max (fastest, r);
        const auto block = play (resampler, 768, 256, 1);
        out.insert (out.end(), block[0].begin(), block[0].end());
    }

    const auto maxStep = amplitude * 2.0 * pi * 440.0 * fastest / 48000.0;
    double largest = 0.0;
    size_t where = 0;
    for (size_t i = 1; i < out.size(); ++i)
    {
        const auto step = std::abs ((double) out[i] - out[i - 1]);
        if (step > largest)
        {
            largest = step;
            where = i;
        }
    }

    EXPECT_LT (largest, 1.25 * maxStep) << "at sample " << where;
}

TEST (ClipResampling, RatioZeroHoldsAndNegativeIsStoredAsZero)
{
    VectorSource source ({ noise (4000, 4) });
    ClipResamplingSource resampler (&source, false, 1);
    resampler.prepareToPlay (512, 48000.0);
    play (resampler, 512, 512, 1);
    const auto readSoFar = source.position;

    resampler.setResamplingRatio (-2.0);
    EXPECT_EQ (resampler.getResamplingRatio(), 0.0);
    const auto held = play (resampler, 2048, 512, 1);

    // The input is not advanced, and the held value is approached smoothly.
    EXPECT_LE (source.position, readSoFar + 3);
    for (const auto s : held[0])
        ASSERT_TRUE (std::isfinite (s));
    const auto lastStep = std::abs (held[0][2047] - held[0][2046]);
    EXPECT_LT (lastStep, 1e-3f);

    resampler.setMaximumRatio (-1.0);
    EXPECT_EQ (resampler.getMaximumRatio(), 0.0);
}

TEST (ClipResampling, FlushStartsAfreshFromTheRepositionedInput)
{
    const auto data = noise (4000, 5);
    VectorSource source ({ data });
    ClipResamplingSource resampler (&source, false, 1);
    resampler.prepareToPlay (512, 48000.0);

    resampler.setResamplingRatio (1.5);
    play (resampler, 1000, 500, 1);

    source.position = 100;
    resampler.setResamplingRatio (1.0);
    resampler.flushBuffers();

    const auto out = play (resampler, 600, 300, 1);
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ (out[0][i], data[100 + i]) << "sample " << i;
}

TEST (ClipResampling, PreparesItsInputForTheReadRateAndOwnsItWhenAsked)
{
    struct Probe : VectorSource
    {
        Probe (int& prepared, double& rate, bool& deleted) : VectorSource ({}), preparedBlock (prepared), preparedRate (rate), wasDeleted (deleted) {}
        ~Probe() override { wasDeleted = true; }
        void prepareToPlay (int block, double rate) override { preparedBlock = block; preparedRate = rate; }
        int& preparedBlock;
        double& preparedRate;
        bool& wasDeleted;
    };

    int block = 0;
    double rate = 0.0;
    bool deleted = false;
    {
        ClipResamplingSource resampler (new Probe (block, rate, deleted), true, 2);
        resampler.setResamplingRatio (44100.0 / 48000.0);
        resampler.prepareToPlay (480, 48000.0);
        EXPECT_EQ (block, 441);
        EXPECT_DOUBLE_EQ (rate, 44100.0);
    }
    EXPECT_TRUE (deleted);
}

TEST (ClipResampling, LowPassCoefficientsTable)
{
    struct Case { double ratio; double fc; };
    for (const auto c : { Case { 2.0, 0.25 }, Case { 0.5, 0.25 }, Case { 4.0, 0.125 }, Case { 1.0, 0.5 - 1e-12 } })
    {
        const auto k = ClipResamplingSource::makeLowPass (c.ratio);
        EXPECT_EQ (k[3], 1.0);
        // Unity gain at DC, and the Butterworth -3 dB point at the cutoff.
        EXPECT_NEAR ((k[0] + k[1] + k[2]) / (1.0 + k[4] + k[5]), 1.0, 1e-12) << c.ratio;
        if (c.ratio != 1.0)
        {
            const std::complex<double> z = std::polar (1.0, -2.0 * pi * c.fc);
            const auto h = (k[0] + k[1] * z + k[2] * z * z) / (1.0 + k[4] * z + k[5] * z * z);
            EXPECT_NEAR (std::abs (h), std::sqrt (0.5), 1e-9) << c.ratio;
        }
    }

    // Extreme ratios, and ratio 0, meet the floor of 0.001.
    for (const auto ratio : { 1000.0, 0.001, 0.0 })
    {
        const auto k = ClipResamplingSource::makeLowPass (ratio);
        EXPECT_NEAR (k[0], 9.825916820482033e-6, 1e-18) << ratio;
        EXPECT_NEAR (k[1], 1.9651833640964065e-5, 1e-18) << ratio;
        EXPECT_NEAR (k[2], 9.825916820482033e-6, 1e-18) << ratio;
        EXPECT_NEAR (k[4], -1.9911142922016534, 4e-15) << ratio;
        EXPECT_NEAR (k[5], 0.9911535958689355, 4e-15) << ratio;
    }
}

TEST (ClipResampling, ABlockLargerThanPreparedStillPlaysContinuously)
{
    // Without a large enough maximum the ring grows on the audio thread;
    // what was already read must come out in order all the same, also when
    // it straddles the end of the ring (after 60 + 34 samples the unread
    // ones sit at 94, 95 and 0).
    std::vector<float> ramp (20000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 20000.0f;

    VectorSource source ({ ramp });
    ClipResamplingSource resampler (&source, false, 1);
    resampler.prepareToPlay (64, 48000.0);

    std::vector<float> out;
    for (const auto n : { 60, 34, 1000, 37, 3000, 64 })
    {
        const auto block = play (resampler, n, n, 1);
        out.insert (out.end(), block[0].begin(), block[0].end());
    }

    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], ramp[i]) << "sample " << i;
}
