// The fake separation backend that "separate --backend fake" runs: its
// stems, its progress, its cancellation and its scripted failures.

#include "cli/FakeSeparationBackend.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

using namespace torvex;

namespace
{
    // Calls the fake backend directly on small seeded buffers and compares audio sample for
    // sample. A successful run replaces the caller's vector with four stems, the input in the
    // last, while a cancelled or failed run must leave the vector as it was. The progress callback
    // steers a run: returning true continues it, returning false cancels it. The backend also
    // keeps a call count and the last input, so a test that reuses one backend tracks its own
    // running count.
    juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed)
    {
        // The generator restarts from the seed on each call, so equal arguments give equal audio;
        // comparing two sentinelStems() results depends on that.
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
        juce::AudioBuffer<float> audio (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                audio.setSample (c, i, sample (generator));

        return audio;
    }

    bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // Shapes are compared first because the loops below index b with a's bounds. Buffers of
        // equal shape without samples count as the same.
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample (c, i) != b.getSample (c, i))
                    return false;

        return true;
    }

    /** One stem the test puts in the vector beforehand, to see whether a
        failed separation leaves the vector alone. */
    std::vector<juce::AudioBuffer<float>> sentinelStems()
    {
        std::vector<juce::AudioBuffer<float>> stems;
        stems.push_back (noise (1, 7, 99));
        return stems;
    }

    using Reports = std::vector<std::pair<double, juce::String>>;
}

TEST (FakeSeparationBackend, VocalsCarryTheInputAndTheOtherStemsAreSilent)
{
    // JUCE leaves a newly sized buffer's samples undefined; clear() zeroes them and sets the flag
    // that hasBeenCleared() returns.
    juce::AudioBuffer<float> silent (2, 300);
    silent.clear();

    const struct
    {
        const char* label;
        juce::AudioBuffer<float> input;
    } cases[] = {
        { "stereo", noise (2, 1000, 1) },
        { "mono", noise (1, 513, 2) },
        { "silent", silent },
        { "empty", juce::AudioBuffer<float> (2, 0) },
    };

    FakeSeparationBackend backend;
    EXPECT_EQ (backend.name(), "fake");
    EXPECT_EQ (backend.sampleRate(), 44100);
    int calls = 0;

    for (const auto& c : cases)
    {
        // Starting with one stem tells replacing from appending: an append would end with five
        // stems, not four.
        auto stems = sentinelStems();
        Reports reports;
        juce::String error;
        const auto progress = [&reports] (double fraction, const juce::String& text)
        {
            reports.emplace_back (fraction, text);
            return true;
        };

        ASSERT_TRUE (backend.separate (c.input, stems, progress, error)) << c.label;
        EXPECT_EQ (backend.separateCount, ++calls);
        EXPECT_TRUE (error.isEmpty());
        // All five reports are due even for the input without samples. Quarters are exact in
        // binary, so the doubles can be compared for equality.
        EXPECT_EQ (reports, (Reports { { 0.0, "Faking stems" }, { 0.25, "Faking stems" }, { 0.5, "Faking stems" },
                                       { 0.75, "Faking stems" }, { 1.0, "Faking stems" } }));

        ASSERT_EQ (stems.size(), 4u) << c.label;

        for (size_t stem = 0; stem < 3; ++stem)
        {
            EXPECT_EQ (stems[stem].getNumChannels(), c.input.getNumChannels()) << c.label << stem;
            EXPECT_EQ (stems[stem].getNumSamples(), c.input.getNumSamples()) << c.label << stem;
            EXPECT_TRUE (stems[stem].hasBeenCleared()) << c.label << stem;

            for (int channel = 0; channel < c.input.getNumChannels(); ++channel)
                EXPECT_EQ (stems[stem].getMagnitude (channel, 0, c.input.getNumSamples()), 0.0f) << c.label << stem;
        }

        EXPECT_TRUE (sameAudio (stems[3], c.input)) << c.label;
        EXPECT_TRUE (sameAudio (backend.lastInput, c.input)) << c.label;
        EXPECT_EQ (backend.lastInput.hasBeenCleared(), c.input.hasBeenCleared()) << c.label;
    }

    // Without a progress function the stems are the same.
    std::vector<juce::AudioBuffer<float>> stems;
    juce::String error;
    ASSERT_TRUE (backend.separate (cases[0].input, stems, {}, error));
    ASSERT_EQ (stems.size(), 4u);
    EXPECT_TRUE (sameAudio (stems[3], cases[0].input));
}

TEST (FakeSeparationBackend, ACancelOrAFailureLeavesTheStemsAlone)
{
    const auto input = noise (2, 64, 3);
    const auto before = sentinelStems();

    // Cancelled at the report with this index (0 .. 4); -1 never cancels and fails instead.
    for (const auto cancelAt : { 0, 2, 4, -1 })
    {
        FakeSeparationBackend backend;
        // The failure is scripted in the cancel cases too, which shows that a cancel wins over it,
        // even at the last report.
        backend.failureText = "scripted failure";
        auto stems = sentinelStems();
        juce::String error = cancelAt >= 0 ? "untouched" : "";
        int reports = 0;
        // The count is compared before it is incremented: with cancelAt 2, reports 0 and 1 return
        // true, report 2 returns false and the count ends at 3. With -1 no report matches, so all
        // five run.
        const auto progress = [&reports, cancelAt] (double, const juce::String&) { return reports++ != cancelAt; };

        EXPECT_FALSE (backend.separate (input, stems, progress, error)) << cancelAt;
        EXPECT_EQ (reports, cancelAt >= 0 ? cancelAt + 1 : 5) << cancelAt;
        EXPECT_EQ (error, cancelAt >= 0 ? "untouched" : "scripted failure") << cancelAt;
        ASSERT_EQ (stems.size(), 1u) << cancelAt;
        EXPECT_TRUE (sameAudio (stems[0], before[0])) << cancelAt;
        // The call and its input are recorded even when the first report cancels.
        EXPECT_EQ (backend.separateCount, 1);
        EXPECT_TRUE (sameAudio (backend.lastInput, input));
    }
}

TEST (FakeSeparationBackend, PrepareAnswersReady)
{
    FakeSeparationBackend backend;
    // The starting text would reveal a successful prepare() that cleared or overwrote it.
    juce::String error = "kept";
    EXPECT_TRUE (backend.prepare (error));
    EXPECT_EQ (error, "kept");

    backend.ready = false;
    EXPECT_FALSE (backend.prepare (error));
    EXPECT_EQ (error, "fake backend not ready");
}
