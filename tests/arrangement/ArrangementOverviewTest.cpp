// The overview strip's bars against a real engine, without a display: one
// row per track, each clip placed and sized by its share of the padded
// arrangement, and the same bars read back from painted pixels.

#include "app/UserPrompter.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/ArrangementOverview.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/TimeUnit.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    class ArrangementOverviewTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            std::shared_ptr<UserPrompter> prompter;
            engine = createEngine (prompter);
            overview = std::make_unique<ArrangementOverview> (engine);
        }

        void TearDown() override { overview.reset(); }

        std::shared_ptr<AudioTrack> addTrack (juce::Colour colour)
        {
            auto track = engine->trackContainer->addTrack ("Track");
            track->viewState.colour = colour;
            return track;
        }

        /** A clip of that many seconds of region at the position (seconds). */
        static std::shared_ptr<PlayListItem> addClip (const std::shared_ptr<AudioTrack>& track, double position, double length)
        {
            const auto group = track->addResourceGroup();
            const auto region = group->regions->addRegion ("Clip", track, group, 0.0, length, timeunit::seconds);
            return track->playList->addRegionAt (region, timeunit::seconds, position);
        }

        double paddedSeconds() const { return engine->scheduler->getArrangementLength (false, true); }

        juce::Image paintedOverview() const
        {
            juce::Image image (juce::Image::ARGB, overview->getWidth(), overview->getHeight(), true);
            juce::Graphics g (image);
            overview->paint (g);
            return image;
        }

        ScopedProjectFolders folders;
        std::shared_ptr<TorvexEngine> engine;
        std::unique_ptr<ArrangementOverview> overview;
    };

    void expectColourNear (juce::Colour actual, juce::Colour expected, const char* where)
    {
        EXPECT_NEAR (actual.getRed(), expected.getRed(), 2) << where;
        EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 2) << where;
        EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 2) << where;
        EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), 2) << where;
    }
}

TEST_F (ArrangementOverviewTest, EachTrackIsARowAndEachClipABarAtItsShareOfThePaddedLength)
{
    const juce::Colour red { 0xffff0000 }, blue { 0xff0000ff };
    const auto first = addTrack (red);
    const auto second = addTrack (blue);
    addClip (first, 0.0, 5.0);
    addClip (second, 10.0, 4.0);
    // 8 seconds of region played twice as fast last 4 seconds.
    addClip (second, 30.0, 8.0)->setSpeedRatio (2.0);

    constexpr int w = 602, h = 42;
    overview->setSize (w, h); // a resize rebuilds the bars

    const auto total = paddedSeconds();
    ASSERT_GT (total, 0.0);
    const auto width = (float) (w - 2);
    const auto row = (float) (h - 2) / 2.0f;

    struct Case
    {
        float x, y, width;
        juce::Colour colour;
    };

    const Case expected[] {
        { 1.0f, 1.0f, (float) (5.0 / total) * width, red.withAlpha (0.375f) },
        { 1.0f + (float) (10.0 / total) * width, 1.0f + row, (float) (4.0 / total) * width, blue.withAlpha (0.375f) },
        { 1.0f + (float) (30.0 / total) * width, 1.0f + row, (float) (4.0 / total) * width, blue.withAlpha (0.375f) },
    };

    const auto& entries = overview->getEntries();
    ASSERT_EQ (entries.size(), std::size (expected));

    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE (testing::Message() << "entry " << i);
        EXPECT_FLOAT_EQ (entries[i].bounds.getX(), expected[i].x);
        EXPECT_FLOAT_EQ (entries[i].bounds.getY(), expected[i].y);
        EXPECT_FLOAT_EQ (entries[i].bounds.getWidth(), expected[i].width);
        EXPECT_FLOAT_EQ (entries[i].bounds.getHeight(), row);
        EXPECT_EQ (entries[i].colour, expected[i].colour);
    }

    // Painted: the background everywhere, each bar laid over it.
    const auto background = overview->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    const auto image = paintedOverview();
    const auto redBar = expected[0], blueBar = expected[1];

    expectColourNear (image.getPixelAt (0, 0), background, "border");
    expectColourNear (image.getPixelAt (2, 10), background.overlaidWith (redBar.colour), "first row's bar");
    expectColourNear (image.getPixelAt (2, 30), background, "second row, left of its bar");
    expectColourNear (image.getPixelAt ((int) blueBar.x + 2, 30), background.overlaidWith (blueBar.colour), "second row's bar");
    expectColourNear (image.getPixelAt ((int) blueBar.x + 2, 10), background, "first row, right of its bar");
}

TEST_F (ArrangementOverviewTest, AProjectWithoutTracksHasNoRowsAndNoBars)
{
    overview->setSize (300, 25);
    EXPECT_TRUE (overview->getEntries().empty());

    const auto background = overview->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    const auto image = paintedOverview();

    for (const auto& [x, y] : { std::pair { 0, 0 }, { 150, 12 }, { 299, 24 } })
        expectColourNear (image.getPixelAt (x, y), background, "empty strip");
}

TEST_F (ArrangementOverviewTest, UpdateFollowsTheDocumentAndATinyStripGivesEmptyBars)
{
    const auto track = addTrack (juce::Colours::green);
    overview->setSize (100, 25);
    EXPECT_TRUE (overview->getEntries().empty());

    addClip (track, 2.0, 3.0);
    EXPECT_TRUE (overview->getEntries().empty()); // nothing until the next update
    overview->update();
    ASSERT_EQ (overview->getEntries().size(), 1u);

    // Smaller than its border: bars of no size, never of negative size.
    overview->setSize (1, 1);
    ASSERT_EQ (overview->getEntries().size(), 1u);
    EXPECT_EQ (overview->getEntries()[0].bounds, juce::Rectangle<float> (1.0f, 1.0f, 0.0f, 0.0f));
}
