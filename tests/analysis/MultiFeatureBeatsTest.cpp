/*
 * Checks the onset functions computed from audio, the measure of agreement between two beat
 * sequences, and the choice of one sequence by that measure. The signals are synthetic, with
 * onsets at known times, so peaks can be compared with the frames where they belong. The noise
 * comes from a fixed generator, so a failure repeats with the same samples. The agreement tests
 * need no audio and start from lists of beat times.
 */
#include "analysis/MultiFeatureBeats.h"

#include "analysis/AudioLoader.h"
#include "analysis/SpectralFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>

using namespace torvex;

namespace
{
constexpr double signalRate = 44100.0;
constexpr double framesPerSecond = 44100.0 / 512.0;
const char* const functionNames[] = { "energy flux", "mel flux", "beat emphasis", "information gain" };

/** Deterministic noise in [-1, 1). */
struct Noise
{
    // Another start value gives another sequence, which is how two jittered copies of the same
    // beats come to differ.
    uint32_t state = 12345;

    float next()
    {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
        // platform.
        state = state * 1664525u + 1013904223u;
        // Dividing by 2 to the power of 31 and subtracting 1 turns a state of 0 into -1 and a
        // state of 2147483648 into 0.
        return (float) ((double) state / 2147483648.0 - 1.0);
    }
};

/** Beat times from `first` every 60 / bpm seconds, up to `seconds`. */
std::vector<double> beatTimes (double bpm, double first, double seconds)
{
    std::vector<double> times;

    // The end is excluded: 120 bpm from 0.5 up to 12 seconds gives 23 beats, the last at 11.5.
    for (auto t = first; t < seconds; t += 60.0 / bpm)
        times.push_back (t);

    return times;
}

/** Short decaying noise bursts starting at the given times. */
std::vector<float> clickTrack (const std::vector<double>& times, double seconds)
{
    std::vector<float> signal ((size_t) (seconds * signalRate), 0.0f);
    Noise noise;

    for (const auto time : times)
    {
        const auto start = (size_t) std::lround (time * signalRate);

        // A burst lasts at most 256 samples, half a function frame, and is cut off where the
        // signal ends. By then the decay has brought it below a hundredth of its start.
        for (size_t i = 0; i < 256 && start + i < signal.size(); ++i)
            signal[start + i] = 0.8f * noise.next() * (float) std::exp (-(double) i / 40.0);
    }

    return signal;
}

/** A steady phase-continuous sine that jumps to another pitch at each of the
    given times, silent before the first; it fades out over the last 0.4
    seconds so that its end is no onset. */
std::vector<float> pitchSteps (const std::vector<double>& times, double seconds)
{
    const double pitches[] = { 220.0, 587.3, 329.6, 1244.5, 261.6, 783.9, 440.0, 2093.0 };
    std::vector<float> signal ((size_t) (seconds * signalRate), 0.0f);
    double phase = 0.0;
    size_t note = 0;

    // Reads the first time without a check, so the list must not be empty.
    for (size_t i = (size_t) std::lround (times[0] * signalRate); i < signal.size(); ++i)
    {
        while (note + 1 < times.size() && (double) i >= times[note + 1] * signalRate)
            ++note;

        // The phase is carried on from sample to sample, so a new pitch changes the slope of the
        // wave but makes no jump in it, which would be a click. With more than eight times the
        // pitches start over.
        phase += 2.0 * std::numbers::pi * pitches[note % std::size (pitches)] / signalRate;
        // For 12 seconds the level is full until 11.6 and zero from 11.7 on.
        const auto fade = std::clamp ((seconds - 0.3 - (double) i / signalRate) / 0.1, 0.0, 1.0);
        signal[i] = (float) (0.5 * fade * std::sin (phase));
    }

    return signal;
}

size_t expectedLength (const std::vector<float>& signal)
{
    // Steps of 1024 samples with two values each come to one value per 512 samples, the rate that
    // framesPerSecond states.
    return 2 * (size_t) FrameCutter (signal, 2048, 1024).getNumFrames();
}

/** The frames of the local maxima that reach `fraction` of the function's
    largest value. */
std::vector<int> strongPeaks (const std::vector<float>& function, float fraction)
{
    // The function must have at least one value, because the result of max_element is read at
    // once.
    const auto top = *std::max_element (function.begin(), function.end());
    std::vector<int> peaks;

    for (size_t i = 0; i < function.size(); ++i)
    {
        const auto before = i > 0 ? function[i - 1] : 0.0f;
        const auto after = i + 1 < function.size() ? function[i + 1] : 0.0f;

        // The comparison is strict on the left only, so a plateau counts once, at its first frame:
        // 1, 2, 2, 1 has its peak at index 1. Beyond either end the function is taken as zero, and
        // an all-zero function has no peaks.
        if (function[i] >= fraction * top && function[i] > before && function[i] >= after)
            peaks.push_back ((int) i);
    }

    return peaks;
}

int distanceToNearest (int frame, const std::vector<int>& frames)
{
    // With no frames to compare, this huge value is returned and fails any check for nearness.
    int best = 1 << 30;

    for (const auto f : frames)
        best = std::min (best, std::abs (f - frame));

    return best;
}
} // namespace

//==============================================================================
TEST (MultiFeatureOnsetFunctions, StrongPeaksFallOnTheBeats)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        std::vector<double> beats;
        std::vector<int> functions;
    };

    const auto clicks120 = beatTimes (120.0, 0.5, 12.0);
    const auto clicks150 = beatTimes (150.0, 0.31, 12.0);
    // The last step falls at 11.3 seconds, before the fade begins at 11.6.
    const auto steps = beatTimes (100.0, 0.5, 11.5);
    // The pitch steps leave out function 0, the energy flux, because their level stays the same
    // from one pitch to the next.
    const Case cases[] = {
        { "clicks at 120 bpm", clickTrack (clicks120, 12.0), clicks120, { 0, 1, 2, 3 } },
        { "clicks at 150 bpm", clickTrack (clicks150, 12.0), clicks150, { 0, 1, 2, 3 } },
        { "pitch steps at 100 bpm", pitchSteps (steps, 12.0), steps, { 1, 2, 3 } },
    };

    for (const auto& test : cases)
    {
        const auto functions = multiFeatureOnsetFunctions (test.signal, nullptr);
        ASSERT_TRUE (functions.has_value()) << test.name;
        ASSERT_EQ (functions->size(), 4u) << test.name;

        std::vector<int> beatFrames;

        for (const auto time : test.beats)
            beatFrames.push_back ((int) std::lround (time * framesPerSecond));

        for (const auto index : test.functions)
        {
            const auto& function = (*functions)[(size_t) index];
            const auto context = std::string (test.name) + ", " + functionNames[index];
            ASSERT_EQ (function.size(), expectedLength (test.signal)) << context;

            // Onsets after silence stand out most; a pitch change may reach
            // only a quarter of that, while between beats every function
            // stays below a hundredth of it.
            const auto peaks = strongPeaks (function, 0.15f);

            // The two loops check opposite directions. This one finds peaks where there is no
            // beat, the next one beats without a peak, and each allows one frame of rounding.
            for (const auto peak : peaks)
                EXPECT_LE (distanceToNearest (peak, beatFrames), 1) << context << ": peak at frame " << peak;

            for (const auto beat : beatFrames)
                EXPECT_LE (distanceToNearest (beat, peaks), 1) << context << ": nothing at beat frame " << beat;
        }
    }
}

TEST (MultiFeatureOnsetFunctions, BeatEmphasisFavoursTheBandThatKeepsTheBeat)
{
    // Equal tone bursts: high ones on a 120 bpm grid, low ones at irregular
    // times in between. The beat emphasis function weights the periodic
    // band up, so the high bursts stand out; an unweighted sum of the bands
    // would show both alike.
    constexpr double seconds = 20.0;
    std::vector<float> signal ((size_t) (seconds * signalRate), 0.0f);
    const auto addBurst = [&] (double time, double frequency)
    {
        const auto start = (size_t) std::lround (time * signalRate);

        // Samples are added and not replaced, so bursts may overlap the tail of an earlier one.
        for (size_t i = 0; i < 2000 && start + i < signal.size(); ++i)
            signal[start + i] += 0.5f * (float) (std::sin (2.0 * std::numbers::pi * frequency * (double) i / signalRate)
                                                 * std::exp (-(double) i / 400.0));
    };

    const auto onBeat = beatTimes (120.0, 0.5, seconds - 0.5);
    std::vector<double> offBeat;
    Noise noise;

    // The noise moves each low burst by up to 0.12 seconds around the middle between two beats, so
    // it stays at least 0.13 seconds away from both. The last beat has no successor and gets no
    // low burst.
    for (size_t i = 0; i + 1 < onBeat.size(); ++i)
        offBeat.push_back (onBeat[i] + 0.25 + 0.12 * noise.next());

    for (const auto time : onBeat)
        addBurst (time, 5000.0);

    for (const auto time : offBeat)
        addBurst (time, 300.0);

    const auto functions = multiFeatureOnsetFunctions (signal, nullptr);
    ASSERT_TRUE (functions.has_value());
    const auto& emphasis = (*functions)[2];

    const auto meanPeak = [&] (const std::vector<double>& times)
    {
        double sum = 0.0;

        for (const auto time : times)
        {
            const auto frame = (int) std::lround (time * framesPerSecond);
            float peak = 0.0f;

            // Takes the largest value within one frame of the expected place, as rounding may
            // shift a peak by one. The bounds keep the window inside the function.
            for (int i = std::max (0, frame - 1); i <= frame + 1 && i < (int) emphasis.size(); ++i)
                peak = std::max (peak, emphasis[(size_t) i]);

            sum += peak;
        }

        return sum / (double) times.size();
    };

    // The bursts have the same strength and shape in both bands, so a ratio of three has to come
    // from the weighting of the bands.
    EXPECT_GT (meanPeak (onBeat), 3.0 * meanPeak (offBeat));
}

TEST (MultiFeatureOnsetFunctions, LengthsMatchTheComplexSpectralDifferenceAndValuesAreFinite)
{
    Noise noise;

    // Includes a single sample, a length on either side of the 1024 step, and lengths that are no
    // multiple of it.
    for (const size_t length : { (size_t) 1, (size_t) 511, (size_t) 1024, (size_t) 1025, (size_t) 44100, (size_t) 100001 })
    {
        std::vector<float> signal (length);

        for (auto& sample : signal)
            sample = 0.3f * noise.next();

        const auto functions = multiFeatureOnsetFunctions (signal, nullptr);
        ASSERT_TRUE (functions.has_value()) << length;
        ASSERT_EQ (functions->size(), 4u);

        for (size_t index = 0; index < 4; ++index)
        {
            const auto& function = (*functions)[index];
            ASSERT_EQ (function.size(), expectedLength (signal)) << length << " samples, " << functionNames[index];

            for (const auto value : function)
            {
                ASSERT_TRUE (std::isfinite (value)) << length << " samples, " << functionNames[index];
                // No function may go below zero, not even on noise.
                ASSERT_GE (value, 0.0f) << length << " samples, " << functionNames[index];
            }
        }
    }
}

TEST (MultiFeatureOnsetFunctions, SilenceAndConstantSignalsGiveZeros)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
    };

    // A constant level has no onset, and neither its beginning nor its end may look like one. The
    // odd 17 samples leave the last step incomplete.
    const Case cases[] = {
        { "empty", {} },
        { "silence", std::vector<float> (3 * 44100, 0.0f) },
        { "constant", std::vector<float> (3 * 44100 + 17, 0.25f) },
        { "negative constant", std::vector<float> (50000, -0.1f) },
    };

    for (const auto& test : cases)
    {
        const auto functions = multiFeatureOnsetFunctions (test.signal, nullptr);
        ASSERT_TRUE (functions.has_value()) << test.name;
        ASSERT_EQ (functions->size(), 4u) << test.name;

        for (size_t index = 0; index < 4; ++index)
        {
            const auto& function = (*functions)[index];
            EXPECT_EQ (function.size(), expectedLength (test.signal)) << test.name << ", " << functionNames[index];
            // Compares with exact zero, so even tiny rounding residue would fail.
            EXPECT_TRUE (std::all_of (function.begin(), function.end(), [] (float v) { return v == 0.0f; }))
                << test.name << ", " << functionNames[index];
        }
    }
}

TEST (MultiFeatureOnsetFunctions, SamplesThatAreNoAudioAreRefused)
{
    // Finite values can be refused too: 2.0e6 is too large, while 1.0e5 is accepted further down,
    // so the limit lies between them.
    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 2.0e6f, -1.0e30f })
    {
        auto signal = clickTrack (beatTimes (120.0, 0.5, 3.0), 3.0);
        // A single bad sample in the middle of sound audio must be enough to refuse all of it.
        signal[40000] = bad;
        EXPECT_THROW (multiFeatureOnsetFunctions (signal, nullptr), AnalysisError) << bad;
    }

    // Loud but sound audio is analysed.
    auto loud = clickTrack (beatTimes (120.0, 0.5, 3.0), 3.0);
    loud[40000] = 1.0e5f;
    const auto functions = multiFeatureOnsetFunctions (loud, nullptr);
    ASSERT_TRUE (functions.has_value());

    for (const auto& function : *functions)
        EXPECT_TRUE (std::all_of (function.begin(), function.end(), [] (float v) { return std::isfinite (v); }));
}

TEST (MultiFeatureOnsetFunctions, AbandonedGivesNothing)
{
    // The flag is set before the call. A set flag wins even for an empty signal, which without a
    // flag gives four functions.
    const std::atomic<bool> abandon { true };
    EXPECT_FALSE (multiFeatureOnsetFunctions (clickTrack (beatTimes (120.0, 0.5, 5.0), 5.0), &abandon).has_value());
    EXPECT_FALSE (multiFeatureOnsetFunctions ({}, &abandon).has_value());

    // A flag that is present but not set must not change anything.
    const std::atomic<bool> carryOn { false };
    EXPECT_TRUE (multiFeatureOnsetFunctions (clickTrack (beatTimes (120.0, 0.5, 5.0), 5.0), &carryOn).has_value());
}

//==============================================================================
namespace
{
std::vector<float> toFloats (const std::vector<double>& times)
{
    return std::vector<float> (times.begin(), times.end());
}

/** The beats moved by deterministic offsets of up to `jitter` seconds. */
std::vector<float> jittered (const std::vector<double>& times, double jitter, uint32_t seed)
{
    Noise noise { seed };
    std::vector<float> result;

    for (const auto time : times)
        result.push_back ((float) (time + jitter * noise.next()));

    return result;
}

std::vector<float> shifted (const std::vector<double>& times, double shift)
{
    std::vector<float> result;

    for (const auto time : times)
        result.push_back ((float) (time + shift));

    return result;
}
} // namespace

TEST (BeatSequenceAgreement, MeasuresHowConsistentlyOneSequenceFallsInTheOthersBeats)
{
    const auto beats = beatTimes (120.0, 0.5, 60.0);
    // About 5.32, the value expected when the beats of both sequences keep exactly the same
    // relation throughout.
    const auto full = (float) std::log2 (40.0);

    struct Case
    {
        const char* name;
        std::vector<float> first, second;
        float least, most;
    };

    // A constant offset of 0.13 seconds scores as high as identical beats, because consistency
    // counts and not closeness. Where both limits are 0, the result must be exactly 0: a single
    // beat or an empty sequence gives nothing to measure.
    const Case cases[] = {
        { "identical", toFloats (beats), toFloats (beats), full - 1.0e-4f, full + 1.0e-4f },
        { "constant offset", toFloats (beats), shifted (beats, 0.13), full - 1.0e-4f, full + 1.0e-4f },
        { "small jitter", toFloats (beats), jittered (beats, 0.01, 7), 3.0f, full - 0.5f },
        { "unrelated tempo", toFloats (beats), toFloats (beatTimes (97.0, 0.2, 60.0)), 0.0f, 1.5f },
        { "one beat", toFloats (beats), { 1.0f }, 0.0f, 0.0f },
        { "empty", {}, toFloats (beats), 0.0f, 0.0f },
    };

    for (const auto& test : cases)
    {
        const auto agreement = beatSequenceAgreement (test.first, test.second);
        EXPECT_GE (agreement, test.least) << test.name;
        EXPECT_LE (agreement, test.most) << test.name;
        // Swapping the two sequences must not change the result.
        EXPECT_FLOAT_EQ (agreement, beatSequenceAgreement (test.second, test.first)) << test.name;
    }
}

TEST (ChooseByMaxAgreement, PicksTheSequenceAgreeingBestWithTheOthers)
{
    const auto beats = beatTimes (120.0, 0.5, 60.0);
    const auto outlier = toFloats (beatTimes (97.0, 0.2, 60.0));
    // The two jittered copies disagree with each other more than either
    // does with the exact beats, so the exact beats win.
    const auto left = jittered (beats, 0.015, 3);
    // Uses another seed than left, since the same seed would give an identical copy.
    const auto right = jittered (beats, 0.015, 11);

    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> sequences;
        size_t chosen;
    };

    // An empty sequence is passed over even when nothing agrees: beside a single filled one, the
    // filled one at index 1 is chosen. On a tie the lower index wins. The result is also 0 when
    // there are no sequences, so a caller must check for that before using it as an index.
    const Case cases[] = {
        { "three agree, one outlier", { outlier, left, toFloats (beats), right }, 2 },
        { "outlier last", { left, right, toFloats (beats), outlier }, 2 },
        { "identical", { toFloats (beats), toFloats (beats), toFloats (beats) }, 0 },
        { "equal agreement goes to the first", { {}, toFloats (beats), toFloats (beats) }, 1 },
        { "one sequence", { outlier }, 0 },
        { "no sequences", {}, 0 },
        { "empty first", { {}, left, toFloats (beats), right }, 2 },
        { "empty beside one", { {}, toFloats (beats) }, 1 },
        { "all empty", { {}, {}, {} }, 0 },
    };

    for (const auto& test : cases)
        EXPECT_EQ (chooseByMaxAgreement (test.sequences), test.chosen) << test.name;
}
