// A clip component on a lane of a real engine, without a display: its rows,
// which of its six fade handles show, where the curve handles find room, the
// handles it lends to the lane, and the panels that follow the analysis
// provider and the clip-overlay target. At 120 bpm a 2-second clip spans 96
// clocks, 200 pixels at zoom 1.

#include "engine/ClipOverlayTarget.h"
#include "engine/TorvexEngine.h"
#include "gui/ListBox.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/ClipFadeOverlay.h"
#include "gui/arrangement/DraggerControl.h"
#include "gui/arrangement/DraggingHandle.h"
#include "gui/arrangement/PlayListItemComponent.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/StretchOverlayControl.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioChannel.h"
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
using Kind = DraggingHandle::Kind;

struct PlayListItemComponentTest : ::testing::Test, ArrangementDocument
{
    void SetUp() override
    {
        track = addTrackWithClip ("clip.wav", 96.0, 2, 2.0);
        clip = track->getPlayList()->getItem (0);
        ASSERT_NE (clip, nullptr);

        snap = std::make_shared<SnapToGridHandler> (engine->scheduler);
        zoom = std::make_shared<ZoomHandler> (engine->scheduler, snap);
        lane = std::make_unique<AudioTrackComponent> (track, engine, zoom, nullptr);
        lane->setSize (2000, 219);
        lane->updateItems (false);
        ASSERT_EQ (lane->getItems().size(), 1u);
    }

    void TearDown() override { lane.reset(); }

    PlayListItemComponent& component() { return *lane->getItems()[0]->content; }
    bool shows (Kind kind) { return component().getHandle (kind).isVisible(); }

    /** Selects the clip and lets the component show what a selected clip shows. */
    void select()
    {
        clip->setSelected (true);
        component().updateItem (clip);
    }

    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<PlayListItem> clip;
    std::shared_ptr<SnapToGridHandler> snap;
    std::shared_ptr<ZoomHandler> zoom;
    std::unique_ptr<AudioTrackComponent> lane;
};

TEST_F (PlayListItemComponentTest, TheClipFillsItsHolderWithATitleBarAndOneRowPerChannel)
{
    auto& clipComponent = component();
    EXPECT_EQ (lane->getItems()[0]->getBounds(), juce::Rectangle<int> (200, 0, 200, 219));
    EXPECT_EQ (clipComponent.getBounds(), juce::Rectangle<int> (0, 0, 200, 219));
    EXPECT_EQ (clipComponent.getPlayListItem(), clip);

    auto& list = clipComponent.getListBox();
    EXPECT_EQ (list.getName(), "PlayListItemListBox");
    ASSERT_NE (clipComponent.getDraggerControl(), nullptr);
    EXPECT_EQ (list.getHeaderComponent()->getHeight(), 19);
    EXPECT_EQ (clipComponent.getDraggerControl()->item, clip);
    ASSERT_EQ (list.getModel()->getNumRows(), 2);
    EXPECT_EQ (list.getModel()->getRowHeight (0), track->getChannel (0)->getHeight());

    // The layer for the preview and the panels covers the rows only.
    EXPECT_EQ (clipComponent.getOverlay().getName(), "PlayListItemOverlay");
    EXPECT_EQ (clipComponent.getOverlay().getBounds(), juce::Rectangle<int> (0, 19, 200, 200));
}

TEST_F (PlayListItemComponentTest, FourHandlesAreLentToTheLanesFadeOverlay)
{
    auto& clipComponent = component();

    for (const auto kind : { Kind::fadeIn, Kind::fadeOut })
        EXPECT_EQ (clipComponent.getHandle (kind).getParentComponent(), &clipComponent) << kind;

    for (const auto kind : { Kind::fadeInStart, Kind::fadeOutEnd, Kind::fadeInCurve, Kind::fadeOutCurve })
    {
        EXPECT_EQ (clipComponent.getHandle (kind).getParentComponent(), &lane->getFadeOverlay()) << kind;
        // Over the title bar and the first channel's row, not the whole clip.
        EXPECT_EQ (clipComponent.getHandle (kind).heightOverride, track->getChannel (0)->getHeight() + 19) << kind;
    }

    // The outer handles map onto the clip's span in the lane.
    EXPECT_EQ (clipComponent.getHandle (Kind::fadeInStart).rangeFrom, 200);
    EXPECT_EQ (clipComponent.getHandle (Kind::fadeInStart).rangeTo, 400);
}

TEST_F (PlayListItemComponentTest, OnlyASelectedClipOfAnOpenTrackShowsItsHandles)
{
    for (int kind = 0; kind < 6; ++kind)
        EXPECT_FALSE (shows ((Kind) kind)) << kind;

    select();

    for (const auto kind : { Kind::fadeIn, Kind::fadeOut, Kind::fadeInStart, Kind::fadeOutEnd })
        EXPECT_TRUE (shows (kind)) << kind;

    // No fades yet: no room for the curve handles.
    EXPECT_FALSE (shows (Kind::fadeInCurve));
    EXPECT_FALSE (shows (Kind::fadeOutCurve));

    track->viewState.minimized = true;
    component().updateHandleVisibility();

    for (int kind = 0; kind < 6; ++kind)
        EXPECT_FALSE (shows ((Kind) kind)) << kind;
}

TEST_F (PlayListItemComponentTest, ACurveHandleNeedsAFadeWiderThanSixteenPixels)
{
    select();

    struct Case
    {
        double fraction;
        bool room;
    };

    // 200 pixels: 0.08 spans 16, 0.09 spans 18.
    for (const auto& c : { Case { 0.08, false }, Case { 0.09, true } })
    {
        clip->clipGain.setFadeInRelative (c.fraction);
        component().updateHandles();
        EXPECT_EQ (component().fadeInCurveRoom, c.room) << c.fraction;
        EXPECT_EQ (shows (Kind::fadeInCurve), c.room) << c.fraction;
        EXPECT_FALSE (shows (Kind::fadeOutCurve));
    }
}

TEST_F (PlayListItemComponentTest, LeavingASelectedClipKeepsOnlyTheHandlesOfFadesReachingOutOfIt)
{
    select();
    clip->clipGain.setFadeInRelative (0.2);
    component().updateHandles();
    const auto leave = [&]
    {
        auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        component().mouseExit (juce::MouseEvent (mouse, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component(), &component(),
                                                 juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false));
    };

    // Both fades within the clip: every handle hides.
    leave();

    for (int kind = 0; kind < 6; ++kind)
        EXPECT_FALSE (shows ((Kind) kind)) << kind;

    // A fade-in starting before the clip keeps its start and curve handles.
    clip->clipGain.setFadeInStartRelative (-0.2);
    component().updateItem (clip);
    leave();

    EXPECT_TRUE (shows (Kind::fadeInStart));
    EXPECT_TRUE (shows (Kind::fadeInCurve));
    EXPECT_FALSE (shows (Kind::fadeIn));
    EXPECT_FALSE (shows (Kind::fadeOutEnd));
}

TEST_F (PlayListItemComponentTest, TheStretchPanelShowsOnlyOverTheClipTheTargetNames)
{
    auto& target = *engine->trackContainer->clipOverlayTarget;
    auto& panel = component().getStretchPanel();
    EXPECT_FALSE (panel.isVisible());

    target.setTarget (0, 0);
    component().updateStretchOverlay();
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getTrackIndex(), 0);
    EXPECT_EQ (panel.getClipIndex(), 0);

    for (const auto& [t, c] : std::vector<std::pair<int, int>> { { 0, 1 }, { 1, 0 }, { -1, -1 } })
    {
        target.setTarget (t, c);
        component().updateStretchOverlay();
        EXPECT_FALSE (panel.isVisible()) << t << ", " << c;
    }
}

TEST_F (PlayListItemComponentTest, AClipOnATrackWithoutChannelsIsOnlyItsTitleBar)
{
    auto empty = engine->trackContainer->addTrack ("");
    AudioTrackComponent otherLane (empty, engine, zoom, nullptr);
    PlayListItemComponent bare (engine, empty, empty->getPlayList(), zoom, nullptr);
    bare.setPlayListItem (clip);
    bare.updateItem (clip);
    bare.setSize (200, 19);

    EXPECT_EQ (bare.getListBox().getModel()->getRowHeight (0), 0);
    EXPECT_EQ (bare.getOverlay().getHeight(), 0);
}

} // namespace
} // namespace torvex
