/*
 * Checks where SBicSegmenter puts its boundaries in synthetic WAV files, and where BicSegmentation
 * puts them in synthetic feature rows. The file tests build seeded noise or tones, join them at a
 * known sample, write them with writeWav and compare event times in seconds with frame positions
 * worked out from rate and hop. The later tests skip audio: gaussianRows changes its distribution
 * at a known frame, and the boundaries are frame indices. A successful segmentation holds the
 * first and last frame besides the changes, so one change gives three entries. Other tests cover
 * silence, missing or undecodable files, bad settings and a raised abandon flag.
 */
#include "analysis/AudioLoader.h"
#include "analysis/BicSegmentation.h"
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
    // One hop lasts 1024 / 44100 s, about 23.2 ms. Most tests call analyze without a
    // configuration, so rate and hop have to agree with the segmenter's defaults or the expected
    // frame times are wrong.
    constexpr int hop = 1024;

    /** A timbre: sample i of a signal of its own. */
    using Timbre = std::function<std::vector<float> (int numSamples, unsigned seed)>;

    std::vector<float> lowNoise (int numSamples, unsigned seed)
    {
        // White noise through a one-pole low-pass near 500 Hz.
        std::mt19937 random (seed);
        // The seed fixes the sequence within one standard library, but std::normal_distribution
        // may give other values in another, so the tests expect boundaries within a tolerance and
        // not exact samples.
        std::normal_distribution<float> white (0.0f, 0.3f);
        std::vector<float> out ((size_t) numSamples);
        float state = 0.0f;

        // The state carries over from sample to sample. The factor 0.07 sets the cutoff: 0.07 *
        // 44100 / (2 * pi) is about 491 Hz.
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

        // Subtracting the previous draw cancels a constant level and doubles the amplitude at the
        // Nyquist frequency, which sets this timbre far apart from lowNoise.
        for (auto& x : out)
        {
            const auto w = white (random);
            x = w - previous;
            previous = w;
        }

        return out;
    }

    std::vector<float> syllables (int numSamples, unsigned seed)
    {
        // Speech-like: low-passed noise switched on for 0.1-0.3 s and off
        // for 0.03-0.18 s at random, with a smoothed envelope and a quiet
        // floor in the pauses.
        std::mt19937 random (seed);
        std::normal_distribution<float> white (0.0f, 0.3f);
        std::uniform_real_distribution<double> uniform (0.0, 1.0);
        std::vector<float> out ((size_t) numSamples);
        float state = 0.0f;
        // The remaining time is counted in samples. Starting at zero with the switch off makes the
        // first sample turn the sound on, so the signal opens with a syllable and not a pause.
        double envelope = 0.0, remaining = 0.0;
        bool on = false;

        for (auto& x : out)
        {
            if (remaining <= 0.0)
            {
                on = ! on;
                // Only the chosen branch draws a number. An on period lasts 4410 to 13230 samples,
                // an off period 1323 to 7938.
                remaining = (on ? 0.1 + 0.2 * uniform (random) : 0.03 + 0.15 * uniform (random)) * rate;
            }

            remaining -= 1.0;
            // The envelope covers 0.2 % of the remaining distance per sample, a time constant of
            // 500 samples or about 11 ms, so switching makes no click.
            envelope += ((on ? 1.0 : 0.0) - envelope) * 0.002;
            const auto w = white (random);
            state += 0.07f * (w - state);
            x = (float) envelope * state + 1.0e-4f * w;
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

            // The product starts with a double, so k * i is never formed as an int and cannot
            // overflow. The weights 1/k add up to about 2.72, which keeps the scaled tone below
            // 0.55 and clear of clipping.
            for (int k = 1; k <= 8; ++k)
                x += std::sin (juce::MathConstants<double>::twoPi * 220.0 * k * i / rate) / k;

            out[(size_t) i] = (float) (0.2 * x + floor (random));
        }

        return out;
    }

    juce::File writeWav (const juce::File& file, const std::vector<float>& samples, int bits = 32, double fileRate = rate)
    {
        // A juce::FileOutputStream opened on an existing file continues at its end. Tests reuse
        // one file name for several cases, so the old file has to go first.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        // The writer is declared after the stream and so is destroyed first. Its destructor
        // completes the WAV header, which means the file is finished by the time the caller has
        // the return value.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), fileRate, 1, bits, {}, 0));

        if (writer == nullptr)
            ADD_FAILURE() << "no WAV writer";
        else
        {
            // A successfully created writer owns the stream, so the unique_ptr must let go or the
            // stream would be deleted twice. When creation fails, the unique_ptr still owns it and
            // frees it.
            stream.release();
            const float* channels[] = { samples.data() };
            EXPECT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) samples.size()));
        }

        return file;
    }

    /** True when t is a frame time hop * k / rate for a whole k. */
    bool isFrameTime (float t)
    {
        // Rounds to the nearest frame, then demands exact equality. Multiplying by 1024 is exact
        // in float, so the division is the only rounding step; a time formed as k times a rounded
        // hop duration could differ in the last bit and fail.
        const auto k = std::lround ((double) t * rate / hop);
        return t == (float) hop * (float) k / (float) rate;
    }

    // Infinite times fail as well as NaN, and an empty list passes.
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
        // The switch need not fall on a frame: 12 s is sample 529200, or frame 516.8, and 7.3 s is
        // frame 314.4.
        const auto split = (int) std::lround (test.switchSeconds * rate);
        const auto total = (int) std::lround (test.totalSeconds * rate);
        // The two parts get different seeds, so two noise timbres never share their underlying
        // draws.
        auto signal = test.first (split, 1);
        const auto tail = test.second (total - split, 2);
        signal.insert (signal.end(), tail.begin(), tail.end());

        const auto result = SBicSegmenter().analyze (writeWav (folder / "switch.wav", signal));
        const auto& events = result.events;
        // The division rounds up, and the result is an index from zero. For 24 s, total is
        // 1058400, which gives 1035 frames and a last index of 1034. Its time, 24.009 s, lies
        // slightly past the end of the signal.
        const auto lastFrame = (total + hop - 1 + 1024) / hop - 1; // frames while their start is inside
        const auto switchFrame = split / (double) hop;

        // Has to be fatal, because the checks below index events[1].
        ASSERT_EQ (events.size(), 3u) << ::testing::PrintToString (events);
        EXPECT_EQ (events.front(), 0.0f);
        EXPECT_EQ (events.back(), (float) hop * (float) lastFrame / (float) rate);
        // Converts seconds back to frames; the tolerance of two frames is about 46 ms.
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

    // The braced list keeps both vectors alive for the whole loop, so the references stay valid
    // while they are appended.
    for (const auto& next : { harmonicTone (part, 4), hissNoise (part, 5) })
        signal.insert (signal.end(), next.begin(), next.end());

    const auto events = SBicSegmenter().analyze (writeWav (folder / "three.wav", signal)).events;

    ASSERT_EQ (events.size(), 4u) << ::testing::PrintToString (events);
    // With parts of 441000 samples, the changes belong near frames 430.7 and 861.3.
    EXPECT_NEAR (events[1] * rate / hop, part / (double) hop, 2.0);
    EXPECT_NEAR (events[2] * rate / hop, 2 * part / (double) hop, 2.0);
}

// The syllables matter most here: their pauses change the level several times a second, yet must
// not count as a change of timbre.
TEST (SBicSegmenter, OneTimbreThroughoutIsOneSegment)
{
    TemporaryFolder folder;

    // The first pair spells out its type because the element type of the list is deduced from it;
    // the others convert to it.
    for (const auto& [name, timbre] : { std::pair<const char*, Timbre> { "low noise", lowNoise },
                                        { "hiss", hissNoise }, { "tone", harmonicTone },
                                        { "syllables", syllables } })
    {
        SCOPED_TRACE (name);
        const auto total = (int) (60.0 * rate);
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
        // The sample count stays the same at both rates, so the 15 s signal lasts about 13.8 s at
        // 48000 Hz.
        for (const auto fileRate : { rate, 48000.0 })
        {
            SCOPED_TRACE (std::string (test.name) + " at " + std::to_string ((int) fileRate) + " Hz");
            const auto result = SBicSegmenter().analyze (writeWav (folder / "flat.wav", test.samples, 32, fileRate));

            EXPECT_TRUE (result.events.empty()) << ::testing::PrintToString (result.events);
            EXPECT_EQ (result.bpm, 0.0f);
            expectNoNaN (result);
        }
    }

    // A quiet noise floor is not silence.
    std::mt19937 random (3);
    std::normal_distribution<float> floor (0.0f, 1.0e-4f);
    std::vector<float> hiss ((size_t) length);

    for (auto& x : hiss)
        x = floor (random);

    // The noise has a standard deviation of 1e-4, about -80 dBFS, and still has to yield events.
    EXPECT_FALSE (SBicSegmenter().analyze (writeWav (folder / "floor.wav", hiss)).events.empty());
}

// A missing file is an ordinary empty result, unlike a file that exists but cannot be decoded,
// which throws AnalysisError.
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

    // Raised by another thread while a long file (five minutes, changing
    // timbre every ten seconds) is analysed.
    std::vector<float> signal;

    // The alternating timbres would give a completed run plenty of boundaries, so an empty result
    // shows that the analysis was given up.
    for (unsigned part = 0; part < 30; ++part)
    {
        const auto next = part % 2 == 0 ? lowNoise ((int) (10.0 * rate), part) : hissNoise ((int) (10.0 * rate), part);
        signal.insert (signal.end(), next.begin(), next.end());
    }

    const auto file = writeWav (folder / "long.wav", signal, 16);

    std::atomic<bool> abandon { false };
    std::thread raiser ([&abandon]
                        {
                            std::this_thread::sleep_for (std::chrono::milliseconds (5));
                            abandon = true;
                        });
    const auto result = SBicSegmenter().analyze (file, {}, &abandon);
    // The thread must be joined before it is destroyed, or std::terminate is called. It also
    // writes to abandon, which has to outlive it.
    raiser.join();

    EXPECT_TRUE (result.events.empty());
}

TEST (SBicSegmenter, UnreadableFileOrUnusableSettingsThrow)
{
    TemporaryFolder folder;
    const auto notAudio = folder / "text.wav";
    ASSERT_TRUE (notAudio.replaceWithText ("no audio here"));
    EXPECT_THROW (SBicSegmenter().analyze (notAudio), AnalysisError);

    const auto audio = writeWav (folder / "noise.wav", lowNoise ((int) rate, 1));
    // Shows that this file works with the default settings, so the exceptions below can only come
    // from the changed setting.
    ASSERT_FALSE (SBicSegmenter().analyze (audio).events.empty());

    const std::pair<const char*, std::function<void (SBicConfig&)>> settings[] = {
        { "no hop", [] (SBicConfig& c) { c.hopSize = 0; } },
        { "no frame", [] (SBicConfig& c) { c.frameSize = 0; } },
        { "no sample rate", [] (SBicConfig& c) { c.sampleRate = 0.0f; } },
        { "mel band above Nyquist", [] (SBicConfig& c) { c.sampleRate = 16000.0f; } },
        { "no coarse step", [] (SBicConfig& c) { c.inc1 = 0; } },
        { "negative penalty", [] (SBicConfig& c) { c.cpw = -1.0f; } },
    };

    for (const auto& [name, change] : settings)
    {
        // A fresh configuration for each case keeps one bad setting from carrying over into the
        // next.
        SBicConfig config;
        change (config);
        EXPECT_THROW (SBicSegmenter().analyze (audio, config, nullptr), AnalysisError) << name;
    }
}

namespace
{
    /** Gaussian feature rows: frames [0, change) drawn with the first
        transform of unit white noise, the rest with the second. */
    std::vector<float> gaussianRows (int frames, int change, int dimension,
                                     const std::function<void (std::vector<double>&)>& before,
                                     const std::function<void (std::vector<double>&)>& after)
    {
        // The fixed seed gives the same draws on every call, so cases of equal size differ only by
        // their transforms. Passing change equal to frames applies the first transform throughout.
        std::mt19937 random (11);
        std::normal_distribution<double> unit;
        std::vector<float> rows;
        std::vector<double> x ((size_t) dimension);

        for (int t = 0; t < frames; ++t)
        {
            for (auto& v : x)
                v = unit (random);

            (t < change ? before : after) (x);
            // Rows lie one after another: feature k of frame t is at index t * dimension + k.
            rows.insert (rows.end(), x.begin(), x.end());
        }

        return rows;
    }
}

TEST (BicSegmentation, FindsChangesOfMeanSpreadAndCorrelation)
{
    constexpr int dimension = 13, frames = 900, change = 437;
    const auto unchanged = [] (std::vector<double>&) {};

    struct Case
    {
        const char* name;
        std::function<void (std::vector<double>&)> after;
    };

    // The third case mixes 0.95 of one unit feature with 0.312 of another. The variance stays
    // 0.9025 + 0.0975 = 1, so only the covariance between the two features changes.
    const Case cases[] = {
        { "mean of one feature", [] (std::vector<double>& x) { x[3] += 5.0; } },
        { "spread of every feature", [] (std::vector<double>& x) { for (auto& v : x) v *= 2.0; } },
        // Means and variances stay: only a full covariance sees this.
        { "correlation of two features", [] (std::vector<double>& x) { x[1] = 0.95 * x[0] + std::sqrt (1.0 - 0.95 * 0.95) * x[1]; } },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        const auto rows = gaussianRows (frames, change, dimension, unchanged, test.after);
        const auto boundaries = BicSegmentation (rows, dimension, {}).run (nullptr);

        ASSERT_TRUE (boundaries.has_value());
        ASSERT_EQ (boundaries->size(), 3u) << ::testing::PrintToString (*boundaries);
        EXPECT_EQ (boundaries->front(), 0);
        EXPECT_NEAR (boundaries->at (1), change, 3);
        // The last boundary is the index of the last frame, not the frame count.
        EXPECT_EQ (boundaries->back(), frames - 1);
    }
}

TEST (BicSegmentation, StationaryAndConstantFeaturesAreOneSegment)
{
    constexpr int dimension = 13, frames = 1000;
    const auto noise = [] (std::vector<double>&) {};
    const auto constant = [] (std::vector<double>& x) { std::fill (x.begin(), x.end(), -1264.9); };

    for (const auto& [name, rows] : { std::pair { "noise", gaussianRows (frames, frames, dimension, noise, noise) },
                                      std::pair { "constant", gaussianRows (frames, frames, dimension, constant, constant) } })
    {
        SCOPED_TRACE (name);
        const BicSegmentation segmentation (rows, dimension, {});

        // Compares an optional with a vector, so an abandoned run without a value would fail here
        // too.
        EXPECT_EQ (segmentation.run (nullptr), (std::vector<int> { 0, frames - 1 }));

        // Constant rows have zero variance, and the logarithm of a zero determinant is not finite.
        // This checks that the criterion still yields a usable number at short and long splits.
        for (const auto split : { 20, 100, 500 })
            EXPECT_TRUE (std::isfinite (segmentation.deltaBic (0, split, 600))) << split;
    }
}

TEST (BicSegmentation, NoSegmentIsShorterThanTheMinimum)
{
    // A burst of 30 frames of another distribution: two real changes, both
    // kept only when segments of 30 frames are allowed.
    constexpr int dimension = 13, frames = 600, burstStart = 300, burstEnd = 330;
    const auto unchanged = [] (std::vector<double>&) {};
    auto burst = gaussianRows (frames, frames, dimension, unchanged, unchanged);

    for (int t = burstStart; t < burstEnd; ++t)
        for (int k = 0; k < dimension; ++k)
            burst[(size_t) (t * dimension + k)] += 8.0f;

    struct Case
    {
        int minLength;
        std::vector<int> changesNear;
    };

    for (const auto& test : { Case { 20, { burstStart, burstEnd } }, Case { 50, {} } })
    {
        SCOPED_TRACE (test.minLength);
        BicOptions options;
        options.minLength = test.minLength;
        const auto kept = BicSegmentation (burst, dimension, options).run (nullptr);
        ASSERT_TRUE (kept.has_value());
        SCOPED_TRACE (::testing::PrintToString (*kept));

        // The last boundary is an inclusive index, so the last segment needs one added. For { 0,
        // 300, 330, 599 } the lengths are 300, 30 and 599 + 1 - 330 = 270.
        for (size_t k = 0; k + 1 < kept->size(); ++k)
            EXPECT_GE (kept->at (k + 1) + (k + 2 == kept->size() ? 1 : 0) - kept->at (k), test.minLength);

        // With a minimum of 50, the edges at 300 and 330 cannot both stay, but one of them may, so
        // up to three entries are accepted.
        if (test.changesNear.empty())
            EXPECT_LE (kept->size(), 3u);
        else
        {
            ASSERT_EQ (kept->size(), test.changesNear.size() + 2);

            for (size_t k = 0; k < test.changesNear.size(); ++k)
                EXPECT_NEAR (kept->at (k + 1), test.changesNear[k], 2);
        }
    }
}

// The rows contain a real change, and the flag is up before the search starts. An abandoned run
// returns no value at all, which sets it apart from one that found no changes.
TEST (BicSegmentation, RaisedFlagStopsTheSearch)
{
    const auto rows = gaussianRows (900, 437, 13, [] (std::vector<double>&) {}, [] (std::vector<double>& x) { x[0] += 3.0; });
    const std::atomic<bool> raised { true };
    EXPECT_FALSE (BicSegmentation (rows, 13, {}).run (&raised).has_value());
}
