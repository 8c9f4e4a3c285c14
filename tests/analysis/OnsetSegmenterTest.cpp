#include "analysis/AudioLoader.h"
#include "analysis/OnsetDetection.h"
#include "analysis/Segmenters.h"
#include "support/AudioFixtures.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace torvex;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr double tolerance = 0.010;

enum class Sound
{
    noiseBurst,
    tone
};

struct Event
{
    double time;
    Sound sound;
    double levelDb;
    double frequency; // of a tone
    double decay;     // seconds for the level to fall by 1/e
};

/** Uniform in [low, high) from the generator's raw output, the same on
    every standard library. */
double uniform (std::mt19937& random, double low, double high)
{
    return low + (high - low) * (double) random() / 4294967296.0;
}

/** A description of one test signal: how many events, which sounds, how
    loud, and the noise floor under them. */
struct SignalSet
{
    const char* name;
    std::uint32_t seed;
    int numEvents;
    double lowestDb, highestDb;
    bool noiseBursts, tones;
    double floorDb; // -inf for digital silence between the events
};

/** Events at irregular times (gaps 0.25 to 1.3 s, so on no grid), sounds
    and levels drawn from the set's ranges. */
std::vector<Event> makeEvents (const SignalSet& set)
{
    std::mt19937 random (set.seed);
    std::vector<Event> events;
    auto time = uniform (random, 0.3, 0.9);

    std::vector<double> sounding; // partials of the last tones

    for (int i = 0; i < set.numEvents; ++i)
    {
        const auto useTone = set.tones && (! set.noiseBursts || random() % 2 == 0);
        Event event { time, useTone ? Sound::tone : Sound::noiseBurst, uniform (random, set.lowestDb, set.highestDb),
                      110.0 * std::pow (2.0, uniform (random, 0.0, 5.0)),
                      useTone ? uniform (random, 0.08, 0.4) : uniform (random, 0.02, 0.08) };

        if (useTone)
        {
            // Partials within a semitone or two spectrum bins (90 Hz) of a
            // still sounding one would beat, and deep beating is a train of
            // attacks of its own.
            const auto beats = [&sounding] (double frequency)
            {
                for (int h = 1; h <= 3; ++h)
                    for (const auto other : sounding)
                        if (std::abs (h * frequency - other) < std::max (90.0, 0.06 * other))
                            return true;
                return false;
            };

            while (beats (event.frequency))
                event.frequency = 110.0 * std::pow (2.0, uniform (random, 0.0, 5.0));

            sounding.insert (sounding.begin(), { event.frequency, 2.0 * event.frequency, 3.0 * event.frequency });
            sounding.resize (std::min<size_t> (sounding.size(), 6));
        }

        events.push_back (event);
        time += uniform (random, 0.25, 1.3);
    }

    return events;
}

/** The events mixed over the noise floor: a noise burst is white noise
    decaying from its level; a tone is a sine with two overtones, decaying
    likewise. Both start at full level on their first sample. */
std::vector<float> renderEvents (const std::vector<Event>& events, const SignalSet& set, double seconds)
{
    std::vector<double> mix ((size_t) std::llround (seconds * sampleRate), 0.0);
    std::mt19937 random (set.seed ^ 0x5eedu);

    if (std::isfinite (set.floorDb))
        for (auto& sample : mix)
            sample = std::pow (10.0, set.floorDb / 20.0) * uniform (random, -1.0, 1.0);

    for (const auto& event : events)
    {
        const auto start = (size_t) std::llround (event.time * sampleRate);
        const auto amplitude = std::pow (10.0, event.levelDb / 20.0);
        const auto length = (size_t) (event.decay * 8.0 * sampleRate);

        for (size_t i = 0; i < length && start + i < mix.size(); ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto envelope = amplitude * std::exp (-t / event.decay);
            double value = 0.0;

            if (event.sound == Sound::noiseBurst)
            {
                value = uniform (random, -1.0, 1.0);
            }
            else
            {
                const auto phase = juce::MathConstants<double>::twoPi * event.frequency * t;
                value = 0.6 * std::sin (phase) + 0.25 * std::sin (2.0 * phase) + 0.15 * std::sin (3.0 * phase);
            }

            mix[start + i] += envelope * value;
        }
    }

    return { mix.begin(), mix.end() };
}

bool writeMono (const juce::File& file, const std::vector<float>& samples)
{
    return test::writeSignalWav (file, 1, (int) samples.size(), sampleRate,
                                 [&samples] (int, int64_t k) { return samples[(size_t) k]; });
}

std::vector<float> toneFromTheStart (double seconds, double frequency, double decay)
{
    std::vector<float> samples ((size_t) std::llround (seconds * sampleRate));

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto t = (double) i / sampleRate;
        samples[i] = (float) (0.5 * std::exp (-t / decay) * std::sin (juce::MathConstants<double>::twoPi * frequency * t));
    }

    return samples;
}

// Mixed sounds stay within 12 dB of each other: a tone much fainter than the
// loudest noise burst falls under the silence threshold of the normalised
// detection function. Alone, each kind is found over 30 dB.
const SignalSet signalSets[] = {
    { "noise bursts and tones, silence between", 11u, 20, -12.0, 0.0, true, true, -INFINITY },
    { "noise bursts and tones over a noise floor", 23u, 20, -12.0, 0.0, true, true, -66.0 },
    { "tones from -30 dBFS", 37u, 20, -30.0, 0.0, false, true, -INFINITY },
    { "noise bursts from -30 dBFS over a noise floor", 41u, 20, -30.0, 0.0, true, false, -72.0 },
};
} // namespace

TEST (OnsetSegmenter, FindsEveryKnownOnsetAndNothingElse)
{
    test::TemporaryFolder folder;

    for (const auto& set : signalSets)
    {
        SCOPED_TRACE (set.name);
        const auto events = makeEvents (set);
        const auto file = folder / (juce::String (set.seed) + ".wav");
        ASSERT_TRUE (writeMono (file, renderEvents (events, set, events.back().time + 1.5)));

        const auto result = OnsetSegmenter().analyze (file);
        const auto& found = result.events;
        EXPECT_EQ (result.bpm, 0.0f);
        std::vector<bool> matched (found.size(), false);

        for (const auto& event : events)
        {
            auto nearest = found.end();

            for (auto onset = found.begin(); onset != found.end(); ++onset)
                if (nearest == found.end() || std::abs (*onset - event.time) < std::abs (*nearest - event.time))
                    nearest = onset;

            ASSERT_NE (nearest, found.end()) << "no onsets at all";
            EXPECT_NEAR (*nearest, event.time, tolerance)
                << (event.sound == Sound::tone ? "tone" : "noise burst") << " at " << event.levelDb << " dBFS";
            matched[(size_t) (nearest - found.begin())] = true;
        }

        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_TRUE (matched[i]) << "extra onset at " << found[i] << " s";

        EXPECT_TRUE (std::is_sorted (found.begin(), found.end()));
    }
}

// A sound from the first sample on begins at 0; the end of the file, where
// the sound stops against the padding, is no onset.
TEST (OnsetSegmenter, SoundFromTheFirstSampleHasOneOnsetAtTheStart)
{
    test::TemporaryFolder folder;
    struct Case { const char* name; double frequency, decay; };

    for (const auto& test : { Case { "steady low tone up to the last sample", 110.0, 1.0e9 },
                              Case { "steady high tone up to the last sample", 1760.0, 1.0e9 },
                              Case { "decaying tone", 440.0, 0.3 } })
    {
        SCOPED_TRACE (test.name);
        const auto file = folder / "start.wav";
        ASSERT_TRUE (writeMono (file, toneFromTheStart (3.0, test.frequency, test.decay)));

        const auto found = OnsetSegmenter().analyze (file).events;
        ASSERT_EQ (found.size(), 1u);
        EXPECT_GE (found[0], 0.0f);
        EXPECT_LE (found[0], tolerance);
    }
}

TEST (OnsetSegmenter, SignalsWithoutChangeHaveNoOnsets)
{
    test::TemporaryFolder folder;
    struct Case { const char* name; int numSamples; float value; };

    for (const auto& test : { Case { "no samples", 0, 0.0f }, Case { "digital silence", 88200, 0.0f },
                              Case { "positive constant", 88200, 0.5f }, Case { "negative constant", 88200, -0.25f },
                              Case { "one sample", 1, 0.5f } })
    {
        SCOPED_TRACE (test.name);
        const auto file = folder / "flat.wav";
        ASSERT_TRUE (writeMono (file, std::vector<float> ((size_t) test.numSamples, test.value)));

        const auto result = OnsetSegmenter().analyze (file);
        EXPECT_TRUE (result.events.empty());
        EXPECT_EQ (result.bpm, 0.0f);
    }
}

TEST (OnsetSegmenter, AbandonedOrMissingFileGivesNothing)
{
    test::TemporaryFolder folder;
    const auto file = folder / "tone.wav";
    ASSERT_TRUE (writeMono (file, toneFromTheStart (2.0, 440.0, 0.3)));

    std::atomic<bool> abandon { false };
    ASSERT_FALSE (OnsetSegmenter().analyze (file, {}, &abandon).events.empty()) << "the file itself has an onset";

    abandon = true;
    EXPECT_TRUE (OnsetSegmenter().analyze (file, {}, &abandon).events.empty());
    EXPECT_TRUE (OnsetSegmenter().analyze (folder / "missing.wav").events.empty());
}

TEST (OnsetSegmenter, UnreadableFileThrows)
{
    test::TemporaryFolder folder;
    const auto file = folder / "text.wav";
    ASSERT_TRUE (file.replaceWithText ("no audio in here"));
    EXPECT_THROW (OnsetSegmenter().analyze (file), AnalysisError);
}

TEST (OnsetPicking, RejectsFunctionsThatDoNotMatch)
{
    const std::vector<float> ramp { 0.0f, 1.0f, 0.0f };
    const auto pick = [] (const std::vector<std::vector<float>>& functions, const std::vector<float>& weights)
    { return pickOnsets (functions, weights, {}, nullptr); };

    EXPECT_THROW (pick ({ ramp, { 0.0f, 1.0f } }, { 1.0f, 1.0f }), std::invalid_argument);
    EXPECT_THROW (pick ({ ramp }, { 1.0f, 1.0f }), std::invalid_argument);
    EXPECT_TRUE (pick ({ std::vector<float> (100, 0.0f), std::vector<float> (100, 0.0f) }, { 1.0f, 1.0f })->empty());
    EXPECT_TRUE (pick ({}, {})->empty());
}
