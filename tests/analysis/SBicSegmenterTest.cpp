#include "analysis/AudioLoader.h"
#include "analysis/Segmenters.h"
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

using namespace torvex;
using torvex::test::TemporaryFolder;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int hop = 1024;

    /** A timbre: sample i of a signal of its own. */
    using Timbre = std::function<std::vector<float> (int numSamples, unsigned seed)>;

    std::vector<float> lowNoise (int numSamples, unsigned seed)
    {
        // White noise through a one-pole low-pass near 500 Hz.
        std::mt19937 random (seed);
        std::normal_distribution<float> white (0.0f, 0.3f);
        std::vector<float> out ((size_t) numSamples);
        float state = 0.0f;

        for (auto& x : out)
            x = state += 0.07f * (white (random) - state);

        return out;
    }

    std::vector<float> hissNoise (int numSamples, unsigned seed)
    {
        // First difference of white noise: energy rising towards the top.
        std::mt19937 random (seed);
        std::normal_distribution<float> white (0.0f, 0.15f);
        std::vector<float> out ((size_t) numSamples);
        float previous = 0.0f;

        for (auto& x : out)
        {
            const auto w = white (random);
            x = w - previous;
            previous = w;
        }

        return out;
    }

    std::vector<float> harmonicTone (int numSamples, unsigned seed)
    {
        // 220 Hz with eight harmonics falling as 1/k, over a noise floor
        // 60 dB down as any recording has: without it the bands between
        // and above the harmonics hold only rounding noise, whose level
        // swings with each frame's phase and is itself a changing timbre.
        std::mt19937 random (seed);
        std::normal_distribution<double> floor (0.0, 1.0e-3);
        std::vector<float> out ((size_t) numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            double x = 0.0;

            for (int k = 1; k <= 8; ++k)
                x += std::sin (juce::MathConstants<double>::twoPi * 220.0 * k * i / rate) / k;

            out[(size_t) i] = (float) (0.2 * x + floor (random));
        }

        return out;
    }

    juce::File writeWav (const juce::File& file, const std::vector<float>& samples, double sampleRate = rate)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 32, {}, 0));

        if (writer == nullptr)
            ADD_FAILURE() << "no WAV writer";
        else
        {
            stream.release();
            const float* channels[] = { samples.data() };
            EXPECT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) samples.size()));
        }

        return file;
    }

    /** True when t is a frame time hop * k / rate for a whole k. */
    bool isFrameTime (float t)
    {
        const auto k = std::lround ((double) t * rate / hop);
        return t == (float) hop * (float) k / (float) rate;
    }

    void expectNoNaN (const AnalysisResult& result)
    {
        for (const auto t : result.events)
            EXPECT_TRUE (std::isfinite (t));
    }
}

TEST (SBicSegmenter, FindsTheSwitchBetweenTwoTimbres)
{
    struct Case
    {
        const char* name;
        Timbre first, second;
        double switchSeconds, totalSeconds;
    };

    const Case cases[] = {
        { "low noise, then tone", lowNoise, harmonicTone, 12.0, 24.0 },
        { "tone, then low noise", harmonicTone, lowNoise, 12.0, 24.0 },
        { "hiss, then low noise", hissNoise, lowNoise, 7.3, 20.0 },
        { "tone, then hiss", harmonicTone, hissNoise, 15.5, 21.0 },
    };

    TemporaryFolder folder;

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        const auto split = (int) std::lround (test.switchSeconds * rate);
        const auto total = (int) std::lround (test.totalSeconds * rate);
        auto signal = test.first (split, 1);
        const auto tail = test.second (total - split, 2);
        signal.insert (signal.end(), tail.begin(), tail.end());

        const auto result = SBicSegmenter().analyze (writeWav (folder / "switch.wav", signal));
        const auto& events = result.events;
        const auto lastFrame = (total + hop - 1 + 1024) / hop - 1; // frames while their start is inside
        const auto switchFrame = split / (double) hop;

        ASSERT_EQ (events.size(), 3u) << ::testing::PrintToString (events);
        EXPECT_EQ (events.front(), 0.0f);
        EXPECT_EQ (events.back(), (float) hop * (float) lastFrame / (float) rate);
        EXPECT_NEAR (events[1] * rate / hop, switchFrame, 2.0);

        for (const auto t : events)
            EXPECT_TRUE (isFrameTime (t)) << t;

        EXPECT_EQ (result.bpm, 0.0f);
    }
}

TEST (SBicSegmenter, FindsEveryChangeOfThreeTimbres)
{
    TemporaryFolder folder;
    const auto part = (int) (10.0 * rate);
    auto signal = lowNoise (part, 3);

    for (const auto& next : { harmonicTone (part, 4), hissNoise (part, 5) })
        signal.insert (signal.end(), next.begin(), next.end());

    const auto events = SBicSegmenter().analyze (writeWav (folder / "three.wav", signal)).events;

    ASSERT_EQ (events.size(), 4u) << ::testing::PrintToString (events);
    EXPECT_NEAR (events[1] * rate / hop, part / (double) hop, 2.0);
    EXPECT_NEAR (events[2] * rate / hop, 2 * part / (double) hop, 2.0);
}

TEST (SBicSegmenter, OneTimbreThroughoutIsOneSegment)
{
    TemporaryFolder folder;

    for (const auto& [name, timbre] : { std::pair<const char*, Timbre> { "low noise", lowNoise },
                                        { "hiss", hissNoise }, { "tone", harmonicTone } })
    {
        SCOPED_TRACE (name);
        const auto total = (int) (20.0 * rate);
        const auto events = SBicSegmenter().analyze (writeWav (folder / "steady.wav", timbre (total, 6))).events;
        const auto lastFrame = (total + 1024 + hop - 1) / hop - 1;

        EXPECT_EQ (events, (std::vector<float> { 0.0f, (float) hop * (float) lastFrame / (float) rate }));
    }
}

TEST (SBicSegmenter, NothingToSegmentGivesAnEmptyResult)
{
    TemporaryFolder folder;
    const auto length = (int) (15.0 * rate);

    struct Case
    {
        const char* name;
        std::vector<float> samples;
    };

    const Case cases[] = {
        { "silence", std::vector<float> ((size_t) length, 0.0f) },
        { "constant", std::vector<float> ((size_t) length, 0.25f) },
        { "no samples", {} },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        const auto result = SBicSegmenter().analyze (writeWav (folder / "flat.wav", test.samples));

        EXPECT_TRUE (result.events.empty());
        EXPECT_EQ (result.bpm, 0.0f);
        expectNoNaN (result);
    }
}

TEST (SBicSegmenter, MissingFileGivesAnEmptyResult)
{
    TemporaryFolder folder;
    EXPECT_TRUE (SBicSegmenter().analyze (folder / "absent.wav").events.empty());
}

TEST (SBicSegmenter, AbandonedAnalysisGivesAnEmptyResult)
{
    TemporaryFolder folder;

    // Set before the call: the file is not even opened, so a text file
    // that would fail to decode gives no error.
    const auto notAudio = folder / "text.wav";
    ASSERT_TRUE (notAudio.replaceWithText ("no audio here"));
    const std::atomic<bool> raised { true };
    EXPECT_TRUE (SBicSegmenter().analyze (notAudio, {}, &raised).events.empty());

    // Raised by another thread while a long file is analysed.
    const auto length = (int) (600.0 * rate);
    auto signal = lowNoise (length / 2, 7);
    const auto tone = harmonicTone (length / 2, 0);
    signal.insert (signal.end(), tone.begin(), tone.end());
    const auto file = writeWav (folder / "long.wav", signal);

    std::atomic<bool> abandon { false };
    std::thread raiser ([&abandon]
                        {
                            std::this_thread::sleep_for (std::chrono::milliseconds (20));
                            abandon = true;
                        });
    const auto result = SBicSegmenter().analyze (file, {}, &abandon);
    raiser.join();

    EXPECT_TRUE (result.events.empty());
}

TEST (SBicSegmenter, UnreadableFileThrows)
{
    TemporaryFolder folder;
    const auto notAudio = folder / "text.wav";
    ASSERT_TRUE (notAudio.replaceWithText ("no audio here"));
    EXPECT_THROW (SBicSegmenter().analyze (notAudio), AnalysisError);
}
