#include "gui/ThumbnailWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace torvex::thumbnail_window_test
{

constexpr double windowRate = 1000.0;
constexpr int windowPerPair = 10;

/** Audio of one channel whose every span reads as ±0.5, counting the
    spans asked for. */
struct CountingAudio : ThumbnailWindow::AudioLevels
{
    juce::int64 length = 1000;
    std::vector<std::pair<juce::int64, int>> spans;

    juce::int64 getLengthInSamples() const override { return length; }

    bool readLevels (juce::int64 startSample, int numSamples, std::vector<juce::Range<float>>& levels) override
    {
        spans.emplace_back (startSample, numSamples);
        levels.assign (1, { -0.5f, 0.5f });
        return true;
    }
};

/** One channel of 100 thumbnail samples, sample i holding ±i. */
std::vector<ChannelLevels> rampChannel()
{
    std::vector<LevelPair> pairs;

    for (int i = 0; i < 100; ++i)
        pairs.push_back ({ (juce::int8) -i, (juce::int8) i });

    std::vector<ChannelLevels> channels (1);
    channels[0].write (pairs.data(), 0, (int) pairs.size());
    return channels;
}

TEST (ThumbnailWindow, RefillsOnlyWhenTheViewOrTheDataChanges)
{
    ThumbnailWindow window;
    CountingAudio audio;
    audio.length = 2000;
    const auto channels = rampChannel();

    // 100 columns over one second: 10 samples a column, one thumbnail sample.
    const auto refill = [&] (int width, double start, double end, int numChannels = 1)
    {
        audio.spans.clear();
        EXPECT_TRUE (window.refill (width, start, end, windowRate, numChannels, windowPerPair, &audio, channels));
        return audio.spans.size();
    };

    EXPECT_EQ (refill (100, 0.0, 1.0), 100u);
    EXPECT_EQ (refill (100, 0.0, 1.0), 0u) << "the same view again";
    EXPECT_EQ (refill (100, 0.1, 1.1), 100u) << "another start";
    EXPECT_EQ (refill (100, 0.1, 1.0), 100u) << "another time per pixel";
    EXPECT_EQ (refill (90, 0.1, 1.0), 90u) << "another width";
    EXPECT_EQ (refill (90, 0.1, 1.0, 2), 90u) << "another channel count";
    EXPECT_EQ (refill (90, 0.1, 1.0, 2), 0u);

    window.invalidate();
    EXPECT_EQ (refill (90, 0.1, 1.0, 2), 90u) << "new level data";
}

TEST (ThumbnailWindow, ColumnsNarrowerThanAThumbnailSampleReadTheAudio)
{
    ThumbnailWindow window;
    CountingAudio audio;
    const auto channels = rampChannel();

    // From 50 ms before the start: 5 columns before the audio, 100 in it,
    // and 5 after its end.
    ASSERT_TRUE (window.refill (110, -0.05, 1.05, windowRate, 1, windowPerPair, &audio, channels));
    ASSERT_EQ (audio.spans.size(), 100u);

    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ (audio.spans[(size_t) i].first, i * 10) << i;
        EXPECT_EQ (audio.spans[(size_t) i].second, 10) << i;
    }

    const auto* columns = window.getColumns (0);

    for (int column = 0; column < 110; ++column)
    {
        const bool inAudio = column >= 5 && column < 105;
        EXPECT_EQ (columns[column].hasLevel(), inAudio) << column;

        if (inAudio)
        {
            EXPECT_EQ (columns[column], (LevelPair { -64, 64 })) << column;
        }
    }

    // Without audio to read, the same view covers thumbnail samples instead
    // (once something makes it refill: the view alone has not changed).
    window.invalidate();
    ASSERT_TRUE (window.refill (110, -0.05, 1.05, windowRate, 1, windowPerPair, nullptr, channels));
    EXPECT_EQ (window.getColumns (0)[50], (LevelPair { -46, 46 }));
}

TEST (ThumbnailWindow, WideColumnsCoverTheThumbnailSamplesAtBothEdges)
{
    ThumbnailWindow window;
    CountingAudio audio;
    const auto channels = rampChannel();

    // 50 columns over one second: 20 samples, two thumbnail samples each.
    ASSERT_TRUE (window.refill (50, 0.0, 1.0, windowRate, 1, windowPerPair, &audio, channels));
    EXPECT_TRUE (audio.spans.empty());
    ASSERT_EQ (window.getNumColumns(), 50);

    for (int column = 0; column < 50; ++column)
    {
        // From thumbnail sample 2k to 2k + 2, the last one held being 99.
        const auto high = std::min (2 * column + 2, 99);
        EXPECT_EQ (window.getColumns (0)[column], (LevelPair { (juce::int8) -high, (juce::int8) high })) << column;
    }

    // A channel the data lacks has columns, without a level.
    ASSERT_TRUE (window.refill (50, 0.0, 1.0, windowRate, 2, windowPerPair, &audio, channels));
    EXPECT_FALSE (window.getColumns (1)[10].hasLevel());
}

TEST (ThumbnailWindow, RefusesViewsWithoutColumnsTimeOrRate)
{
    ThumbnailWindow window;
    const auto channels = rampChannel();

    struct Case
    {
        const char* what;
        int width;
        double start, end, rate;
    };

    const Case cases[] {
        { "no columns", 0, 0.0, 1.0, windowRate },
        { "no time", 100, 1.0, 1.0, windowRate },
        { "time running backwards", 100, 1.0, 0.5, windowRate },
        { "no rate", 100, 0.0, 1.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_FALSE (window.refill (c.width, c.start, c.end, c.rate, 1, windowPerPair, nullptr, channels)) << c.what;
        EXPECT_EQ (window.getNumColumns(), 0) << c.what;
    }
}

} // namespace torvex::thumbnail_window_test
