#include "analysis/AutoEdit.h"

#include "app/UserPrompter.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"
#include "support/TimeUnitNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** The number of 32-bit words the generator gave since it was a copy of
        'before': the calls are counted by stepping the copy until the two
        states agree. */
    std::uint64_t wordsDrawn (std::mt19937 before, const std::mt19937& after, std::uint64_t limit = 10'000'000)
    {
        std::uint64_t count = 0;

        while (before != after && count < limit)
        {
            before();
            ++count;
        }

        return count;
    }

    //==============================================================================
    // An independent reference built on libstdc++'s own distributions over the
    // same engine: uniform_int_distribution for the random strategy and
    // generate_canonical<double, 64> for the sequential one. Neither limit is
    // reached in the cases compared, so the references run until the sum does.

    std::vector<int> referenceRandom (const std::vector<double>& lengths, std::uint32_t seed, double target)
    {
        std::mt19937 generator (seed);
        std::uniform_int_distribution<int> pick (0, (int) lengths.size() - 1);
        std::vector<int> chosen;
        double sum = 0.0;

        while (sum < target)
        {
            chosen.push_back (pick (generator));
            sum += lengths[(size_t) chosen.back()];
        }

        return chosen;
    }

    std::vector<int> referenceSequential (const std::vector<double>& lengths, std::uint32_t seed, double target)
    {
        std::mt19937 generator (seed);
        double total = 0.0;
        for (auto length : lengths)
            total += length;

        const auto p = std::min (target / total, 1.0);
        std::vector<int> chosen;
        double sum = 0.0;

        for (size_t step = 0; sum < target; ++step)
        {
            if (std::generate_canonical<double, 64> (generator) <= p)
            {
                chosen.push_back ((int) (step % lengths.size()));
                sum += lengths[step % lengths.size()];
            }
        }

        return chosen;
    }

    double sumOf (const std::vector<double>& lengths, const std::vector<int>& chosen)
    {
        double sum = 0.0;
        for (auto index : chosen)
            sum += lengths[(size_t) index];
        return sum;
    }

    bool allIndicesValid (const std::vector<int>& chosen, size_t n)
    {
        return std::all_of (chosen.begin(), chosen.end(), [n] (int i) { return i >= 0 && (size_t) i < n; });
    }

    const std::vector<std::uint32_t> someSeeds { 0u, 1u, 42u, 1234u, 99991u, 4294967295u };

    std::vector<std::uint32_t> manySeeds()
    {
        std::vector<std::uint32_t> seeds;
        for (std::uint32_t s = 0; s < 300; ++s)
            seeds.push_back (s * 2654435761u);
        return seeds;
    }
}

//==============================================================================
// The random strategy stops as soon as the sum reaches the target, never
// beyond ceil(target / shortest) + 1 draws; with a zero shortest length the
// limit is the number of regions, and then it does bind.
TEST (AssemblePicks, RandomDrawsStopAtTheTargetWithinTheirLimit)
{
    struct Case
    {
        std::vector<double> lengths;
        double target;
        size_t maxDraws;
        bool reachesTarget;
    };

    const std::vector<Case> cases {
        { { 10.0, 20.0, 30.0 }, 60.0, 7, true },
        { { 10.0, 20.0, 30.0, 40.0 }, 30.0, 4, true },
        { { 3.0 }, 10.0, 5, true },
        { { 0.0, 0.0, 0.0 }, 1.0, 3, false },
        { { 0.0, 5.0 }, 100.0, 2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "regions " << c.lengths.size() << ", target " << c.target);

        for (auto seed : manySeeds())
        {
            std::mt19937 generator (seed);
            const auto before = generator;
            const auto chosen = pickSegmentsRandom (c.lengths, generator, c.target);

            ASSERT_FALSE (chosen.empty());
            ASSERT_LE (chosen.size(), c.maxDraws);
            ASSERT_TRUE (allIndicesValid (chosen, c.lengths.size()));
            // Each index took one word (a rejected word is far rarer than 1 in
            // a million for these region counts).
            ASSERT_EQ (wordsDrawn (before, generator), chosen.size());

            const auto sum = sumOf (c.lengths, chosen);
            const auto sumBeforeLast = sum - c.lengths[(size_t) chosen.back()];

            if (c.reachesTarget)
            {
                ASSERT_GE (sum, c.target);
                ASSERT_LT (sumBeforeLast, c.target) << "draws continued after the target was reached";
            }
            else
            {
                ASSERT_EQ (chosen.size(), c.maxDraws) << "the limit is the number of regions";
            }
        }
    }
}

// With p = 1 every step keeps its region: the regions come in order and wrap
// around; each step takes two words.
TEST (AssemblePicks, SequentialWithCertainKeepsWalksInOrderAndWraps)
{
    struct Case
    {
        std::vector<double> lengths;
        double target;
        std::vector<int> expected;
    };

    const std::vector<Case> cases {
        { { 10.0, 20.0, 30.0 }, 60.0, { 0, 1, 2 } },
        { { 10.0, 20.0, 30.0 }, 100.0, { 0, 1, 2, 0, 1, 2 } },
        { { 10.0, 20.0, 30.0 }, 61.0, { 0, 1, 2, 0 } },
        { { 0.0, 4.0 }, 9.0, { 0, 1, 0, 1, 0, 1 } },
    };

    for (const auto& c : cases)
    {
        for (auto seed : someSeeds)
        {
            SCOPED_TRACE (::testing::Message() << "target " << c.target << ", seed " << seed);
            std::mt19937 generator (seed);
            const auto before = generator;

            EXPECT_EQ (pickSegmentsSequential (c.lengths, generator, c.target), c.expected);
            EXPECT_EQ (wordsDrawn (before, generator), 2 * c.expected.size());
        }
    }
}

// 10, 20, 30, 40 s for 30 s: p = 0.3 and at most 120 steps. Each step takes
// two words, so the steps are counted from the generator.
TEST (AssemblePicks, SequentialKeepsInOrderWithinItsStepLimit)
{
    const std::vector<double> lengths { 10.0, 20.0, 30.0, 40.0 };

    for (auto seed : manySeeds())
    {
        SCOPED_TRACE (seed);
        std::mt19937 generator (seed);
        const auto before = generator;
        const auto chosen = pickSegmentsSequential (lengths, generator, 30.0);
        const auto steps = wordsDrawn (before, generator) / 2;

        ASSERT_FALSE (chosen.empty());
        ASSERT_LE (steps, 120u);
        ASSERT_GE (sumOf (lengths, chosen), 30.0);
        ASSERT_LT (sumOf (lengths, chosen) - lengths[(size_t) chosen.back()], 30.0);
        ASSERT_EQ (chosen.back(), (int) ((steps - 1) % lengths.size())) << "the last step is the last keep";
        ASSERT_EQ (chosen, referenceSequential (lengths, seed, 30.0));
    }
}

// When the keep probability is small the walk can end on its step limit with
// the sum still short of the target. The limits are
// min(4 ceil((ceil(target / shortest) + 1) / p) + 64, 1000000) steps, so the
// words drawn show the exact limit.
TEST (AssemblePicks, SequentialEndsOnItsStepLimitWithTheSumShort)
{
    struct Case
    {
        std::vector<double> lengths;
        double target;
        std::uint32_t seed;
        std::uint64_t steps;
    };

    // {1, 1023} for 0.5 s: p = 2^-11 exactly, limit 4 * 4096 + 64 = 16448.
    // Seed 4992 (the first found by a search) keeps nothing in that many
    // steps, as the reference stream below confirms.
    // {1e9, 1e9} for 1 s: the quotient is far above the cap of one million.
    const std::vector<Case> cases {
        { { 1.0, 1023.0 }, 0.5, 4992u, 16448u },
        { { 1.0e9, 1.0e9 }, 1.0, 1234u, 1000000u },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.steps);
        const auto p = c.target / (c.lengths[0] + c.lengths[1]);

        // The reference stream confirms that no step within the limit keeps.
        std::mt19937 reference (c.seed);
        for (std::uint64_t i = 0; i < c.steps; ++i)
        {
            const auto u = std::generate_canonical<double, 64> (reference);
            ASSERT_GT (u, p) << "step " << i;
        }

        std::mt19937 generator (c.seed);
        const auto before = generator;

        EXPECT_TRUE (pickSegmentsSequential (c.lengths, generator, c.target).empty());
        EXPECT_EQ (wordsDrawn (before, generator), 2 * c.steps);
    }
}

TEST (AssemblePicks, ATargetShorterThanTheShortestRegionGivesOneRegion)
{
    const std::vector<double> lengths { 4.0, 2.0, 8.0 };

    for (auto seed : manySeeds())
    {
        SCOPED_TRACE (seed);
        std::mt19937 random (seed);
        std::mt19937 sequential (seed);

        ASSERT_EQ (pickSegmentsRandom (lengths, random, 1.5).size(), 1u);

        const auto chosen = pickSegmentsSequential (lengths, sequential, 1.5);
        ASSERT_EQ (chosen, referenceSequential (lengths, seed, 1.5)) << "the first step that keeps";
        ASSERT_EQ (chosen.size(), 1u);
    }
}

TEST (AssemblePicks, NothingIsChosenWithoutRegionsOrAPositiveTarget)
{
    struct Case
    {
        std::vector<double> lengths;
        double target;
        bool randomToo;
    };

    // Regions without length still give random draws (up to one per
    // region); only the sequential walk needs a positive total.
    const std::vector<Case> cases {
        { {}, 10.0, true },
        { { 10.0 }, 0.0, true },
        { { 10.0 }, -5.0, true },
        { { 10.0 }, std::nan (""), true },
        { { 0.0, 0.0 }, 10.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "regions " << c.lengths.size() << ", target " << c.target);
        std::mt19937 generator (1234);
        const auto before = generator;

        if (c.randomToo)
        {
            EXPECT_TRUE (pickSegmentsRandom (c.lengths, generator, c.target).empty());
        }

        EXPECT_TRUE (pickSegmentsSequential (c.lengths, generator, c.target).empty());

        EXPECT_TRUE (generator == before) << "nothing drawn";
    }
}

// The same seed gives the same indices, and they equal those of libstdc++'s
// distributions over std::mt19937, including a region count large enough that
// the uniform index rejects some words.
TEST (AssemblePicks, TheSameSeedGivesTheSameIndicesAsTheStandardLibrary)
{
    struct Case
    {
        const char* name;
        std::vector<double> lengths;
        double target;
        bool sequentialToo;
    };

    const std::vector<Case> cases {
        { "three regions", { 10.0, 20.0, 30.0 }, 60.0, true },
        { "four regions", { 10.0, 20.0, 30.0, 40.0 }, 30.0, true },
        { "seven uneven", { 1.5, 7.25, 3.0, 0.5, 12.0, 2.0, 9.75 }, 180.0, true },
        { "many short", std::vector<double> (1000, 0.25), 40.0, true },
        // The sequential walk would need about three million steps here,
        // beyond its cap of one million.
        { "three million", std::vector<double> (3'000'000, 1.0), 20000.0, false },
    };

    for (const auto& c : cases)
    {
        std::vector<std::uint32_t> seeds = someSeeds;
        if (c.lengths.size() > 1000000)
            seeds = { 1234u };

        for (auto seed : seeds)
        {
            SCOPED_TRACE (::testing::Message() << c.name << ", seed " << seed);

            std::mt19937 first (seed);
            std::mt19937 second (seed);
            const auto random = pickSegmentsRandom (c.lengths, first, c.target);
            EXPECT_EQ (random, pickSegmentsRandom (c.lengths, second, c.target));
            EXPECT_EQ (random, referenceRandom (c.lengths, seed, c.target));

            if (! c.sequentialToo)
                continue;

            std::mt19937 third (seed);
            std::mt19937 fourth (seed);
            const auto sequential = pickSegmentsSequential (c.lengths, third, c.target);
            EXPECT_EQ (sequential, pickSegmentsSequential (c.lengths, fourth, c.target));
            EXPECT_EQ (sequential, referenceSequential (c.lengths, seed, c.target));
        }
    }

    // The large region count makes the uniform index reject words: more words
    // than indices were drawn, so the rejection path was compared above.
    const std::vector<double> large (3'000'000, 1.0);
    std::mt19937 generator (1234);
    const auto before = generator;
    const auto chosen = pickSegmentsRandom (large, generator, 20000.0);
    EXPECT_GT (wordsDrawn (before, generator), chosen.size());
}

//==============================================================================
namespace
{
    struct AssembleTest : ::testing::Test
    {
        AssembleTest()
        {
            engine = createEngineWithoutAutoAnalysis (prompter);
            track = engine->trackContainer->addTrack ("");
            group = track->addResourceGroup();
        }

        ~AssembleTest() override
        {
            engine->undoManager->clearUndoHistory();
        }

        std::shared_ptr<AudioRegion> region (const juce::String& name, double lengthSeconds)
        {
            return group->regions->addRegion (name, track, group, 0.0, lengthSeconds, seconds);
        }

        /** Regions of these lengths, and one clip each on the lane, apart. */
        void regionsWithClips (const std::vector<double>& lengths)
        {
            for (size_t i = 0; i < lengths.size(); ++i)
            {
                auto made = region ("Seg " + juce::String ((int) i + 1), lengths[i]);
                track->playList->addRegionAt (made, clocks, 1000.0 * (double) (i + 1));
            }

            engine->undoManager->clearUndoHistory();
        }

        std::string documentText() const
        {
            juce::MemoryOutputStream stream;
            engine->trackContainer->writeToStream (stream);
            return stream.toString().toStdString();
        }

        AssembleConfig config (int mode, double duration) const
        {
            AssembleConfig c;
            c.mode = mode;
            c.durationSeconds = duration;
            c.trackIndex = 0;
            c.seed = 1234;
            c.crossfades = true;
            c.crossfadeSeconds = 0.02;
            c.crossfadeExponent = 0.5;
            return c;
        }

        bool assemble (AssembleConfig c)
        {
            errors.clear();
            AutoEdit autoEdit (engine);
            return autoEdit.invokeAssemble (c, [this] (const juce::String& text) { errors.push_back (text.toStdString()); });
        }

        std::shared_ptr<AudioTrack> currentTrack() const { return engine->trackContainer->getTrack (0); }

        static double clipLength (const std::shared_ptr<PlayListItem>& clip)
        {
            const auto range = clip->getRegionRange (seconds);
            return range.second - range.first;
        }

        /** Where the lane's last clip ends, in seconds of the clips' audio. */
        double laneSeconds() const
        {
            double total = 0.0;
            for (const auto& item : currentTrack()->playList->getItems())
                total += clipLength (item);
            return total;
        }

        std::vector<std::string> laneRegionNames() const
        {
            std::vector<std::string> names;
            for (const auto& item : currentTrack()->playList->getItems())
                names.push_back (item->getRegion()->getName());
            return names;
        }

        ScopedProjectFolders folders;
        std::shared_ptr<UserPrompter> prompter;
        std::shared_ptr<TorvexEngine> engine;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
        std::vector<std::string> errors;
    };
}

// The lane's previous clips go; the chosen regions follow each other from
// clock 0, end to end, and each joint is crossfaded by
// min(crossfade, 0.45 x the shorter region), the outer edges untouched.
TEST_F (AssembleTest, TheLaneIsRebuiltFromClockZeroWithCrossfadedJoints)
{
    regionsWithClips ({ 10.0, 20.0, 30.0, 0.03 });
    const auto regionCount = track->getAudioRegions().size();

    struct Case
    {
        double target;
        bool crossfades;
        double crossfadeSeconds;
        std::vector<std::string> names;
        std::vector<double> joints; // overlap in seconds at each joint
    };

    const std::vector<Case> cases {
        { 60.0, true, 0.02, { "Seg 1", "Seg 2", "Seg 3" }, { 0.02, 0.02 } },
        { 60.03, true, 0.02, { "Seg 1", "Seg 2", "Seg 3", "Seg 4" }, { 0.02, 0.02, 0.0135 } },
        { 60.0, false, 0.02, { "Seg 1", "Seg 2", "Seg 3" }, { 0.0, 0.0 } },
        { 60.0, true, 0.0, { "Seg 1", "Seg 2", "Seg 3" }, { 0.0, 0.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "target " << c.target << ", crossfade " << c.crossfades << " "
                                           << c.crossfadeSeconds);
        auto cfg = config (1, c.target);
        cfg.crossfades = c.crossfades;
        cfg.crossfadeSeconds = c.crossfadeSeconds;

        ASSERT_TRUE (assemble (cfg));
        EXPECT_TRUE (errors.empty());
        EXPECT_EQ (laneRegionNames(), c.names);

        const auto& items = currentTrack()->playList->getItems();
        double expectedPosition = 0.0;

        for (size_t i = 0; i < items.size(); ++i)
        {
            SCOPED_TRACE (i);
            const auto range = items[i]->getRegion()->getRegionData (clocks);
            EXPECT_DOUBLE_EQ (items[i]->getPosition (clocks), expectedPosition);
            expectedPosition += range.second - range.first;

            const auto& gain = items[i]->clipGain;
            const auto fadeInStart = i == 0 ? 0.0 : -c.joints[i - 1];
            const auto fadeOutEnd = i + 1 == items.size() ? 0.0 : -c.joints[i];
            EXPECT_NEAR (gain.getFadeInStart (seconds), fadeInStart, 1e-9);
            EXPECT_NEAR (gain.getFadeOutEnd (seconds), fadeOutEnd, 1e-9);
        }

        EXPECT_EQ (currentTrack()->getAudioRegions().size(), regionCount) << "regions are kept as they are";
    }
}

TEST_F (AssembleTest, ZeroLengthRegionsAreNeverPlaced)
{
    regionsWithClips ({ 0.0, 5.0, 0.0, 7.0, 0.0 });

    for (int mode : { 0, 1 })
    {
        for (auto seed : someSeeds)
        {
            SCOPED_TRACE (::testing::Message() << "mode " << mode << ", seed " << seed);
            auto cfg = config (mode, 120.0);
            cfg.seed = seed;

            ASSERT_TRUE (assemble (cfg));

            // The last clip plays a new, shorter piece of its pick.
            const auto names = laneRegionNames();
            ASSERT_FALSE (names.empty());
            for (size_t i = 0; i + 1 < names.size(); ++i)
                EXPECT_TRUE (names[i] == "Seg 2" || names[i] == "Seg 4") << names[i];

            EXPECT_GT (clipLength (currentTrack()->playList->getItems().back()), 0.0);
            EXPECT_NEAR (laneSeconds(), 120.0, 1e-6);
            ASSERT_TRUE (engine->undoManager->undo());
        }
    }
}

// The step is one undoable step named "Assemble"; its undo gives the
// document back as it was, its redo the assembled lane.
TEST_F (AssembleTest, OneAssembleStepWhoseUndoRestoresTheLane)
{
    regionsWithClips ({ 10.0, 20.0, 30.0 });
    const auto before = documentText();

    ASSERT_TRUE (assemble (config (0, 45.0)));
    const auto after = documentText();
    const auto assembled = laneRegionNames();

    auto& undo = *engine->undoManager;
    EXPECT_EQ (undo.getUndoDescription(), "Assemble");
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0) << "the step is closed";

    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (documentText(), before);
    EXPECT_EQ (laneRegionNames(), (std::vector<std::string> { "Seg 1", "Seg 2", "Seg 3" }));
    EXPECT_FALSE (undo.canUndo()) << "exactly one step";

    ASSERT_TRUE (undo.redo());
    EXPECT_EQ (documentText(), after);
    EXPECT_EQ (laneRegionNames(), assembled);
}

// A random run and a sequential run place the indices their strategy picks
// from the track's positive-length regions, in the track's order.
TEST_F (AssembleTest, TheSeedDecidesTheArrangementInBothModes)
{
    const std::vector<double> lengths { 3.0, 5.0, 2.0, 8.0, 4.0 };
    regionsWithClips (lengths);

    for (int mode : { 0, 1 })
    {
        for (auto seed : someSeeds)
        {
            SCOPED_TRACE (::testing::Message() << "mode " << mode << ", seed " << seed);
            auto cfg = config (mode, 30.0);
            cfg.seed = seed;

            const auto indices = mode == 0 ? referenceRandom (lengths, seed, 30.0) : referenceSequential (lengths, seed, 30.0);
            std::vector<std::string> expected;
            for (auto index : indices)
                expected.push_back ("Seg " + std::to_string (index + 1));

            ASSERT_TRUE (assemble (cfg));

            // The same picks; the last one's clip is cut to what the 30 s
            // still want, through a new region when it runs past them.
            const auto names = laneRegionNames();
            ASSERT_EQ (names.size(), expected.size());
            double beforeLast = 0.0;

            for (size_t i = 0; i + 1 < names.size(); ++i)
            {
                EXPECT_EQ (names[i], expected[i]) << i;
                beforeLast += lengths[(size_t) indices[i]];
            }

            const auto lastPick = lengths[(size_t) indices.back()];
            const auto& lastClip = currentTrack()->playList->getItems().back();
            EXPECT_NEAR (clipLength (lastClip), std::min (lastPick, 30.0 - beforeLast), 1e-9);
            EXPECT_EQ (names.back() == expected.back(), beforeLast + lastPick <= 30.0) << names.back();
            ASSERT_TRUE (engine->undoManager->undo());
        }
    }
}

// Every failure hands over its text and leaves the document and the undo
// history as they were.
TEST_F (AssembleTest, FailuresLeaveTheDocumentAsItWas)
{
    struct Case
    {
        const char* name;
        std::vector<double> lengths;
        int mode;
        int trackIndex;
        double duration;
        const char* text;
    };

    const std::string tooManyClips = "assemble would place more than 10000 clips; choose a shorter duration";

    // 1/128 s sums exactly: 78.125 s is 10000 regions, a little more 10001.
    const std::vector<Case> cases {
        { "no track", { 10.0 }, 1, 3, 60.0, "Please select a valid track to assemble." },
        { "negative track", { 10.0 }, 1, -1, 60.0, "Please select a valid track to assemble." },
        { "zero duration", { 10.0 }, 1, 0, 0.0, "The song duration must be longer than zero seconds." },
        { "negative duration", { 10.0 }, 0, 0, -3.0, "The song duration must be longer than zero seconds." },
        { "no regions", {}, 1, 0, 60.0, "The track has no regions to assemble. Run Auto Edit first." },
        { "only empty regions", { 0.0, 0.0 }, 0, 0, 60.0, "The track has no regions to assemble. Run Auto Edit first." },
        { "nothing kept", { 1.0e6, 1.0e6 }, 1, 0, 1.0e-9, "No regions were chosen - try again or use a longer duration." },
        { "too many random", { 0.0078125 }, 0, 0, 78.126, tooManyClips.c_str() },
        { "too many sequential", { 0.0078125 }, 1, 0, 78.126, tooManyClips.c_str() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& container = *engine->trackContainer;
        container.removeTrack (currentTrack());
        track = container.addTrack ("");
        group = track->addResourceGroup();
        regionsWithClips (c.lengths);

        const auto before = documentText();
        auto cfg = config (c.mode, c.duration);
        cfg.trackIndex = c.trackIndex;

        EXPECT_FALSE (assemble (cfg));
        EXPECT_EQ (errors, (std::vector<std::string> { c.text }));
        EXPECT_EQ (documentText(), before);
        EXPECT_FALSE (engine->undoManager->canUndo());
    }
}

// 1/128 s sums exactly, so 78.125 s takes exactly 10000 clips: the most a
// lane may receive.
TEST_F (AssembleTest, TenThousandClipsAreTheMostPlaced)
{
    regionsWithClips ({ 0.0078125 });

    ASSERT_TRUE (assemble (config (1, 78.125)));
    EXPECT_TRUE (errors.empty());
    EXPECT_EQ (currentTrack()->playList->getItems().size(), 10000u);
}
