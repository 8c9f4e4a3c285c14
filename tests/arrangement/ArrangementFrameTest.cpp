// The arrangement frame and its lanes on a real engine, without a display:
// where the frame puts its views, which clips a lane places and where, and
// where the drop area below the lanes begins.

#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/ArrangementOverview.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/ClipFadeOverlay.h"
#include "gui/arrangement/DragZoomControl.h"
#include "gui/arrangement/GridView.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/arrangement/PlayListItemComponent.h"
#include "gui/arrangement/PositionMarker.h"
#include "gui/arrangement/RegionSelector.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/ProjectSerializer.h"
#include "support/ArrangementDocument.h"
#include "support/AudioFixtures.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

namespace torvex
{
namespace
{

using namespace test;

// At 120 bpm a clock lasts 1/48 s; at zoom 1 it is 200/96 pixels wide.
constexpr double secondsPerClock = 1.0 / 48.0;

struct ArrangementFrameTest : ::testing::Test, ArrangementDocument
{
    void TearDown() override { panel.reset(); }

    /** A track with one clip of a generated file spanning the clocks. */
    std::shared_ptr<AudioTrack> addClip (double startClocks, double endClocks)
    {
        return addTrackWithClip ("clip" + juce::String (++numFiles) + ".wav", startClocks, 1,
                                 (endClocks - startClocks) * secondsPerClock);
    }

    ArrangementComponent& makePanel (int width, int height)
    {
        panel = std::make_unique<MiddlePanelComponent> (engine);
        panel->setSize (width, height);
        panel->getArrangement().refresh();
        return panel->getArrangement();
    }

    std::unique_ptr<MiddlePanelComponent> panel;
    int numFiles = 0;
};

TEST_F (ArrangementFrameTest, TheFrameStacksItsViewsAndTheLanesCarryTheRulerAndTheGrid)
{
    auto& frame = makePanel (1000, 600);
    ASSERT_EQ (frame.getBounds(), juce::Rectangle<int> (140, 0, 860, 600));

    const juce::Rectangle<int> top (0, 0, 860, 25), below (0, 25, 860, 575);
    EXPECT_EQ (frame.getOverview().getBounds(), top);
    EXPECT_EQ (frame.getZoomStrip().getBounds(), top);
    EXPECT_EQ (frame.getLanes().getBounds(), below);
    EXPECT_EQ (frame.getPlayHead().getBounds(), below);
    EXPECT_EQ (frame.getLoopBand().getBounds(), below);

    // Back to front; the markers let clicks through to the lanes.
    const std::vector<juce::Component*> order { &frame.getOverview(), &frame.getZoomStrip(), &frame.getLanes(),
                                                &frame.getLoopBand(), &frame.getPlayHead(), &frame.getRangeSelection() };
    ASSERT_EQ (frame.getNumChildComponents(), (int) order.size());

    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ (frame.getChildComponent ((int) i), order[i]) << i;

    for (juce::Component* marker : { (juce::Component*) &frame.getPlayHead(), (juce::Component*) &frame.getLoopBand() })
    {
        bool self = true, children = true;
        marker->getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self || children);
    }

    // The ruler is the lanes' header, 25 high; the grid lies in the lanes'
    // content behind the lanes, as wide as the padded arrangement.
    auto& lanes = frame.getLanes();
    ASSERT_NE (lanes.getHeaderComponent(), nullptr);
    EXPECT_EQ (lanes.getHeaderComponent()->getHeight(), 25);
    auto* content = lanes.getViewport()->getViewedComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (frame.getGrid().getParentComponent(), content);
    EXPECT_EQ (content->getChildComponent (0), &frame.getGrid());
    EXPECT_EQ (frame.getGrid().getWidth(), juce::jmax (content->getWidth(), (int) panel->getZoomHandler()->getArrangementWidth()));
    EXPECT_EQ (panel->getZoomHandler()->getViewport(), lanes.getViewport());
}

TEST_F (ArrangementFrameTest, TheLoopBandShowsOnlyWhileTheLoopIsActive)
{
    auto& frame = makePanel (1000, 600);
    auto& loop = *engine->scheduler->getTransportLoop();
    EXPECT_FALSE (frame.getLoopBand().isVisible());

    loop.setLoopActive (true);
    frame.refresh();
    EXPECT_TRUE (frame.getLoopBand().isVisible());

    loop.setLoopActive (false);
    frame.refresh();
    EXPECT_FALSE (frame.getLoopBand().isVisible());
}

TEST_F (ArrangementFrameTest, TheOverviewHasARowPerTrackAndABarPerClip)
{
    addClip (0.0, 96.0);
    addClip (48.0 * 10.0, 48.0 * 12.0);
    auto& frame = makePanel (1000, 600);

    const auto& entries = frame.getOverview().getEntries();
    ASSERT_EQ (entries.size(), 2u);
    const auto w = (float) frame.getOverview().getWidth() - 2.0f;
    const auto rowHeight = (25.0f - 2.0f) / 2.0f;
    const auto total = (float) engine->scheduler->getArrangementLength (false, true);

    EXPECT_FLOAT_EQ (entries[0].bounds.getX(), 1.0f);
    EXPECT_FLOAT_EQ (entries[0].bounds.getY(), 1.0f);
    EXPECT_FLOAT_EQ (entries[0].bounds.getHeight(), rowHeight);
    EXPECT_NEAR (entries[1].bounds.getX(), 1.0f + 10.0f / total * w, 1e-3);
    EXPECT_FLOAT_EQ (entries[1].bounds.getY(), 1.0f + rowHeight);
}

TEST_F (ArrangementFrameTest, LanesPlaceOnlyTheClipsInViewAtTheirSpans)
{
    addClip (600.0, 1100.0);
    auto track = engine->trackContainer->getTrack (0);
    const auto file = sources / "near.wav";
    ASSERT_TRUE (writeTestAudio (file, 1, 200.0 * secondsPerClock));
    ASSERT_TRUE (track->addFiles ({ file.getFullPathName() }, {}, false, 300.0));
    ASSERT_EQ (track->getPlayList()->getNumItems(), 2u);

    // A viewport of 1000 pixels scrolled to 0 over wide content.
    auto snap = std::make_shared<SnapToGridHandler> (engine->scheduler);
    auto zoom = std::make_shared<ZoomHandler> (engine->scheduler, snap);
    juce::Viewport viewport;
    juce::Component content;
    content.setSize (5000, 300);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (false, false);
    viewport.setSize (1000, 300);

    struct Case
    {
        juce::Viewport* viewport;
        bool nearShown, farShown;
    };

    for (const auto& c : { Case { &viewport, true, false }, Case { nullptr, true, true } })
    {
        zoom->setViewport (c.viewport);
        AudioTrackComponent lane (track, engine, zoom, nullptr);
        lane.setSize (5000, 119);
        lane.updateItems (false);

        // The play list is sorted by position: the near clip comes first.
        const auto& items = lane.getItems();
        ASSERT_EQ (items.size(), 2u);
        EXPECT_EQ (items[0]->isVisible(), c.nearShown);
        EXPECT_EQ (items[1]->isVisible(), c.farShown);
        EXPECT_EQ (items[0]->getBounds(), juce::Rectangle<int> (625, 0, 417, 119));
        ASSERT_NE (items[0]->content, nullptr);
        EXPECT_EQ (items[0]->content->getPlayListItem(), track->getPlayList()->getItem (0));
        EXPECT_EQ (items[0]->content->getBounds(), juce::Rectangle<int> (0, 0, 417, 119));
        EXPECT_EQ (lane.getItemRange (0), juce::Range<double> (625.0, 1042.0));

        if (! c.farShown)
        {
            // Hidden clips keep their holders but get no component.
            EXPECT_EQ (items[1]->content, nullptr);
            EXPECT_NEAR (lane.getItemRange (1).getStart(), 1250.0, 1e-9);
        }

        // The fade overlay lies over the whole lane, in front of the clips.
        EXPECT_EQ (lane.getFadeOverlay().getBounds(), lane.getLocalBounds());
        EXPECT_EQ (lane.getChildComponent (lane.getNumChildComponents() - 1), &lane.getFadeOverlay());
    }

    zoom->setViewport (nullptr);
}

TEST_F (ArrangementFrameTest, ALaneFollowsItsRowsTrackAndAnEmptyTrackGivesOnlyTheOverlay)
{
    const auto withClip = addClip (0.0, 96.0);
    const auto empty = engine->trackContainer->addTrack ("");
    auto snap = std::make_shared<SnapToGridHandler> (engine->scheduler);
    auto zoom = std::make_shared<ZoomHandler> (engine->scheduler, snap);

    AudioTrackComponent lane (withClip, engine, zoom, nullptr);
    lane.setSize (1000, 119);
    lane.updateItems (false);
    ASSERT_EQ (lane.getItems().size(), 1u);
    auto* holder = lane.getItems()[0].get();

    // The same track again reuses the holder; another one rebuilds.
    lane.setTrack (withClip, false);
    ASSERT_EQ (lane.getItems().size(), 1u);
    EXPECT_EQ (lane.getItems()[0].get(), holder);

    lane.setTrack (empty, false);
    EXPECT_TRUE (lane.getItems().empty());
    EXPECT_EQ (lane.getNumChildComponents(), 1);
    EXPECT_EQ (lane.getFadeOverlay().getTrack(), empty);
}

TEST_F (ArrangementFrameTest, TheDropAreaBeginsBelowTheRulerAndEveryLane)
{
    for (const auto height : { 100, 200, 60 })
    {
        auto track = engine->trackContainer->addTrack ("");
        track->addChannel();
        AudioTrack::setChannelHeights (track, height);
    }

    auto& frame = makePanel (1000, 800);
    auto& lanes = frame.getLanes();

    for (const auto& [row, height] : std::vector<std::pair<int, int>> { { 0, 119 }, { 1, 219 }, { 2, 79 } })
        EXPECT_EQ (lanes.getModel()->getRowHeight (row), height) << row;

    EXPECT_EQ (lanes.getModel()->getBottomMargin(), 200);
    EXPECT_EQ (lanes.getHoverTop(), 442);

    // Files over the lanes highlight that area until they leave.
    lanes.fileDragEnter ({ "/x.wav" }, 10, 500);
    EXPECT_TRUE (lanes.isHovered());
    lanes.fileDragExit ({ "/x.wav" });
    EXPECT_FALSE (lanes.isHovered());
}

} // namespace
} // namespace torvex
