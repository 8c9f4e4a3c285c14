/*
 * Checks which cached analyses the provider hands to the boundary picker, by comparing its answer
 * with a direct call of the picker on the same events. The events are made up and put straight
 * into the cache, so the short audio file serves mainly as the key they are stored under. Where
 * one of the two needed results is not cached, the answer must be empty.
 */
#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <optional>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** Boundaries every half second over a minute: plenty to pick from. */
    std::vector<float> longBoundaryList()
    {
        std::vector<float> times;

        // The end is included, which gives 121 times from 0 to 60 seconds.
        for (int i = 0; i <= 120; ++i)
            times.push_back ((float) i * 0.5f);

        return times;
    }

    /** Beats at 120 bpm over a minute. */
    std::vector<float> beatList()
    {
        std::vector<float> times;

        // The offset of 0.25 puts the beats midway between the boundaries, from 0.25 to 59.75, so
        // no beat coincides with a boundary.
        for (int i = 0; i < 120; ++i)
            times.push_back (0.25f + (float) i * 0.5f);

        return times;
    }

    struct FindBoundariesTest : ::testing::Test
    {
        // Must stay declared before provider, which takes it. Both share the one cache, so what a
        // test stores here is what the provider finds.
        std::shared_ptr<AnalysisCache> cache = std::make_shared<AnalysisCache>();
        AnalysisProvider provider { std::make_shared<SBicSegmenter>(), std::make_shared<OnsetSegmenter>(),
                                    std::make_shared<BeatSegmenter>(), cache };
        TemporaryFolder folder;
        juce::File audio = folder / "a.wav";

        void SetUp() override { ASSERT_TRUE (writeTestAudio (audio, 1, 0.2)); }
    };
}

TEST_F (FindBoundariesTest, PicksFromCachedBoundariesAndDegaraBeatsOnly)
{
    using Events = std::optional<std::vector<float>>;

    struct Case
    {
        const char* what;
        // No value means that the analysis is not cached, while an empty list means that it ran
        // and found nothing.
        Events sbic;
        Events degaraBeats;
        /** A cached result of the other beat analysis, which never counts. */
        Events otherBeats;
        std::vector<EventStream> expectedStreams;
    };

    // An empty list counts as cached and merely leaves its stream out. The beats then keep their
    // number 1 and do not move up to 0.
    const Case cases[] = {
        { "boundaries without degara beats", longBoundaryList(), std::nullopt, std::nullopt, {} },
        { "boundaries with the other beats only", longBoundaryList(), std::nullopt, beatList(), {} },
        { "degara beats without boundaries", std::nullopt, beatList(), std::nullopt, {} },
        { "nothing cached", std::nullopt, std::nullopt, std::nullopt, {} },
        { "both cached", longBoundaryList(), beatList(), std::nullopt,
          { { "sbic", 0, longBoundaryList() }, { "beats_degara", 1, beatList() } } },
        { "no boundaries found, beats found", std::vector<float> {}, beatList(), std::nullopt,
          { { "beats_degara", 1, beatList() } } },
        { "boundaries found, no beats found", longBoundaryList(), std::vector<float> {}, std::nullopt,
          { { "sbic", 0, longBoundaryList() } } },
        { "both found nothing", std::vector<float> {}, std::vector<float> {}, std::nullopt, {} },
    };

    BoundaryPickerConfig config;
    config.boundaryCount = 6;
    const auto duration = 60.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        cache->clear();

        if (c.sbic.has_value())
            cache->store (audio, 0, *c.sbic, 0.0f);

        if (c.degaraBeats.has_value())
            cache->store (audio, 3, *c.degaraBeats, 120.0f);

        if (c.otherBeats.has_value())
            cache->store (audio, 2, *c.otherBeats, 120.0f);

        const auto found = provider.findBoundaries (audio, config, duration);

        // No expected streams means that both the boundaries and the curve must be empty, so there
        // is no direct pick to compare with.
        if (c.expectedStreams.empty())
        {
            EXPECT_TRUE (found.boundaries.empty());
            EXPECT_TRUE (found.curve.empty());
            continue;
        }

        const auto expected = pickSegmentBoundaries (c.expectedStreams, config, duration);
        // Two empty results would compare as equal, so the direct pick must have found something
        // first.
        ASSERT_GE (expected.boundaries.size(), 2u);
        EXPECT_EQ (found.boundaries, expected.boundaries);
        EXPECT_EQ (found.curve, expected.curve);
    }
}

TEST_F (FindBoundariesTest, WithoutARecordTheDefaultsPick)
{
    cache->store (audio, 0, longBoundaryList(), 0.0f);
    cache->store (audio, 3, beatList(), 120.0f);

    const auto found = provider.findBoundaries (audio, 60.0f);
    // Neither call gets a config, so both sides must fall back on the same defaults.
    const auto expected = pickSegmentBoundaries (makeEventStreams (longBoundaryList(), beatList()), 60.0f);

    ASSERT_FALSE (expected.boundaries.empty());
    EXPECT_EQ (found.boundaries, expected.boundaries);
    EXPECT_EQ (found.curve, expected.curve);
}
