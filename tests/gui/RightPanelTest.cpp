// The right panel's footer of a real engine, without a display: the total
// length text, the voices, the analysis progress line and its spinner; the
// panel's layout; and the names of the files clips dragged out of the
// window are rendered to.

#include "analysis/AnalysisWorker.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/FooterComponent.h"
#include "gui/RightPanelComponent.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/MainComponent.h"
#include "storage/AudioResourceContainer.h"
#include "support/ArrangementDocument.h"

#include <gtest/gtest.h>

#include <optional>

namespace torvex
{
namespace
{

using namespace test;

TEST (FooterText, TheTotalLengthIsTruncatedToWholeSecondsAndTheHoursAreNeverPadded)
{
    // 3725.9 is 1 hour, 2 minutes and 5.9 seconds, so the text ends in 05: the fraction is cut
    // off, not rounded. Minutes and seconds have two digits, the hours as many as they need.
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        { 0.0, "Total Length: 0:00:00" },
        { 59.99, "Total Length: 0:00:59" },
        { 3725.9, "Total Length: 1:02:05" },
        { 100.0 * 3600.0, "Total Length: 100:00:00" },
        { 36000.0 + 61.0, "Total Length: 10:01:01" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (FooterComponent::formatTotalLength (c.seconds), c.text) << c.seconds;
}

TEST (FooterText, TheProgressLineNamesTheSpinnerFrameTheTypeThePathAndTheJobsLeft)
{
    // Four ticks a frame, the bar to the right and back.
    const char* frames[] = { "[=   ]", "[ =  ]", "[  = ]", "[   =]", "[  = ]", "[ =  ]", "[=   ]" };

    // Six frames make a round of 24 ticks; ticks 24 to 27 check that the seventh is the first
    // frame again.
    for (int tick = 0; tick < 28; ++tick)
        EXPECT_TRUE (FooterComponent::formatProgress (tick, "onset", "/a.wav", 2).startsWith (frames[tick / 4])) << tick;

    EXPECT_EQ (FooterComponent::formatProgress (0, "onset", "/music/a.wav", 3), "[=   ] Analysing onset: /music/a.wav (3 remaining)");
    // An empty type leaves its place empty, so the space before the colon stays.
    EXPECT_EQ (FooterComponent::formatProgress (0, "", "/music/a.wav", 1), "[=   ] Analysing : /music/a.wav (1 remaining)");
}

struct FooterTest : ::testing::Test, ArrangementDocument
{
    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        // Built only after the look and feel is the default, which is why the footer is held in an
        // optional.
        footer.emplace (engine);
        footer->setSize (300, 25);
    }

    void TearDown() override
    {
        footer.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    TorvexLookAndFeel lookAndFeel;
    std::optional<FooterComponent> footer;
};

TEST_F (FooterTest, AnEmptyProjectShowsNoLengthAndNoVoicesAndTheLabelsShareTheLine)
{
    // Called by hand in place of the running timer, so the tests decide how many ticks there are.
    footer->timerCallback();
    EXPECT_EQ (footer->getTotalLengthLabel().getText(), "Total Length: 0:00:00");
    EXPECT_EQ (footer->getVoicesLabel().getText(), "Voices 0");
    EXPECT_FALSE (footer->getProgressLabel().isVisible());

    EXPECT_EQ (footer->getTotalLengthLabel().getBounds(), juce::Rectangle<int> (0, 0, 150, 25));
    EXPECT_EQ (footer->getVoicesLabel().getBounds(), juce::Rectangle<int> (150, 0, 150, 25));
    // The progress line covers both other labels, the full 300 pixels instead of 150 each.
    EXPECT_EQ (footer->getProgressLabel().getBounds(), juce::Rectangle<int> (0, 0, 300, 25));
}

TEST_F (FooterTest, TheLengthFollowsTheArrangementsEnd)
{
    // 2.5 s of audio at 1 s.
    ASSERT_NE (addTrackWithClip ("a.wav", 48.0, 1, 2.5), nullptr);
    // The schedule is brought up to date with the new clip before the footer reads the length. 48
    // clocks are 1 s, so the clip ends at 3.5 s, which is cut to 3.
    engine->scheduler->rebuildSchedule();
    footer->timerCallback();
    EXPECT_EQ (footer->getTotalLengthLabel().getText(), "Total Length: 0:00:03");
}

TEST_F (FooterTest, WhileTheWorkerIsBusyTheProgressLineShowsAndAnIdleWorkerRestartsTheSpinner)
{
    const auto& worker = engine->resourceContainer->getAnalysisWorker();
    ASSERT_NE (worker, nullptr);

    // The busy flag alone decides; the worker's own job is not needed.
    worker->busy = true;

    // Five ticks take the counter to 5. The second frame holds for the values 4 to 7, so the bar
    // has moved one place.
    for (int tick = 0; tick < 5; ++tick)
        footer->timerCallback();

    EXPECT_TRUE (footer->getProgressLabel().isVisible());
    EXPECT_TRUE (footer->getProgressLabel().getText().startsWith ("[ =  ] Analysing ")) << footer->getProgressLabel().getText();
    EXPECT_EQ (footer->getAnimationCounter(), 5);

    worker->busy = false;
    footer->timerCallback();
    EXPECT_FALSE (footer->getProgressLabel().isVisible());
    EXPECT_EQ (footer->getAnimationCounter(), 0);

    worker->busy = true;
    footer->timerCallback();
    // The first frame again: a counter running on from 5 would still show the second.
    EXPECT_TRUE (footer->getProgressLabel().getText().startsWith ("[=   ]"));
    worker->busy = false;
}

TEST (DragOutFileName, RegionNamesBecomeLegalNamesOfTheFolderAndRepeatsGetANumber)
{
    // Carries the names given so far from one call to the next, so the order of the cases matters.
    juce::StringArray used;
    const struct
    {
        const char* region;
        const char* name;
    } cases[] = {
        { "Kick", "Kick" },
        { "Kick", "Kick 2" },
        { "Kick", "Kick 3" },
        { "a/b", "ab" },
        { "../../x", "....x" },
        { "", "Clip" },
        { "..", "Clip 2" },
        { "   ", "Clip 3" },
    };

    // Only a path to compare with; nothing is created on disk.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("drag-out");

    for (const auto& c : cases)
    {
        const auto name = dragOutFileName (c.region, used);
        EXPECT_EQ (name, c.name) << c.region;
        // A separator or a parent step left in the name would make the file land in another folder
        // than this one.
        EXPECT_EQ (folder.getChildFile (name + ".wav").getParentDirectory(), folder) << c.region;
    }
}

} // namespace
} // namespace torvex
