// The export verb, run as the built kestrolin program, renders every sample
// of the range it is asked for: clips shorter than a render block, ranges
// that start in a clip's last block, lengths in seconds that are no whole
// number of samples, and lengths too long to count.

#include "support/AudioFixtures.h"
#include "support/KestrolinWorkspace.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace torvex::test;

namespace
{
    constexpr double rate = 44100.0;

    struct RangeCase
    {
        const char* name;
        int clipSamples;               ///< a mono WAV of this many samples
        std::string position;          ///< import --position, seconds
        std::vector<std::string> range; ///< --start / --length options of the export
        juce::int64 exportedSamples;
        /** The source sample at output sample 0: the range start less the
            clip position, in samples. */
        juce::int64 sourceAtStart;
    };

    std::ostream& operator<< (std::ostream& out, const RangeCase& c) { return out << c.name; }

    class ExportRangeSamples : public KestrolinWorkspace, public ::testing::WithParamInterface<RangeCase>
    {
    };
}

TEST_P (ExportRangeSamples, WritesEverySampleOfTheRange)
{
    const auto& c = GetParam();

    ASSERT_TRUE (writeTestAudio (file ("clip.wav"), 1, c.clipSamples / rate, rate));
    auto run = kestrolin ({ "create", "p.torvex", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    run = kestrolin ({ "import", "p.torvex", "clip.wav", "--position", c.position, "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    std::vector<std::string> arguments { "export", "p.torvex", "-o", "mix.wav", "--quiet" };
    arguments.insert (arguments.end(), c.range.begin(), c.range.end());
    run = kestrolin (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto source = openPlainReader (file ("clip.wav"));
    const auto mix = openPlainReader (file ("mix.wav"));
    ASSERT_NE (source, nullptr);
    ASSERT_NE (mix, nullptr);
    ASSERT_EQ (source->lengthInSamples, c.clipSamples);
    EXPECT_EQ (mix->lengthInSamples, c.exportedSamples);

    const auto n = (int) mix->lengthInSamples;
    juce::AudioBuffer<float> expected (1, c.clipSamples), actual (2, n);
    source->read (&expected, 0, c.clipSamples, 0, true, false);
    mix->read (&actual, 0, n, 0, true, true);

    // The mono track sits in the middle of the stereo mix: both sides are it.
    for (int channel = 0; channel < 2; ++channel)
    {
        int mismatches = 0, first = -1;

        for (int i = 0; i < n; ++i)
        {
            const auto k = c.sourceAtStart + i;
            const auto wanted = k >= 0 && k < c.clipSamples ? expected.getSample (0, (int) k) : 0.0f;

            if (actual.getSample (channel, i) != wanted && mismatches++ == 0)
                first = i;
        }

        EXPECT_EQ (mismatches, 0) << "channel " << channel << ", first at output sample " << first;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Ranges, ExportRangeSamples,
    ::testing::Values (
        // 1 s is 43 blocks of 1024 and 68 samples: the clip starts and ends inside one block.
        RangeCase { "ClipShorterThanABlockInsideOne", 500, "1", {}, 44600, -44100 },
        // The range starts 300 samples before the clip's end and goes on past it.
        RangeCase { "StartInTheLastBlockOfAClip", 22050, "0", { "--start", "0.4931972789115646", "--length", "0.1" }, 4410, 21750 },
        RangeCase { "ClipOfAnOddNumberOfSamples", 17391, "0", {}, 17391, 0 },
        RangeCase { "LengthOfNoWholeNumberOfSamples", 17391, "0", { "--length", "0.7" }, 30870, 0 },
        RangeCase { "LengthTooLongToCountEndsAtTheArrangementEnd", 17391, "0", { "--length", "1e308" }, 17391, 0 },
        RangeCase { "LengthTooLongToCountFromAStart", 17391, "0", { "--start", "0.1", "--length", "1e300" }, 12981, 4410 }),
    [] (const auto& info) { return std::string (info.param.name); });
