// What the lanes make of drops, on a real engine without a display: files,
// clips, play-list rows, regions and the file browser's selection, below the
// lanes (a new track) or on a lane (that lane's track), each one undo step,
// and no step and no track where nothing was placed. At zoom 1 a beat is 50
// pixels and 24 clocks; drops snap to beats within 10 pixels.

#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/PlayListTableListBoxItem.h"
#include "gui/RegionLabel.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/DraggerControl.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/arrangement/PlayListItemComponent.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/ProjectSerializer.h"
#include "support/ArrangementDocument.h"
#include "support/AudioFixtures.h"
#include "support/BrowsedFolder.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

namespace torvex
{
namespace
{

using namespace test;
using Details = juce::DragAndDropTarget::SourceDetails;

// Below the ruler and the single lane of 119 pixels: the drop area.
constexpr int belowLanesY = 25 + 119 + 50;

struct LaneDropsTest : ::testing::Test, ArrangementDocument
{
    void SetUp() override
    {
        first = addTrackWithClip ("first.wav", 0.0);
        panel = std::make_unique<MiddlePanelComponent> (engine);
        panel->setSize (1140, 600);
        refresh();
        engine->undoManager->clearUndoHistory();
    }

    void TearDown() override { panel.reset(); }

    void refresh()
    {
        panel->getArrangement().refresh();
        panel->resized();
    }

    AudioTrackListBox& lanes() { return panel->getArrangement().getLanes(); }

    AudioTrackComponent& lane (int row)
    {
        auto* component = dynamic_cast<AudioTrackComponent*> (lanes().getComponentForRowNumber (row));
        EXPECT_NE (component, nullptr);
        return *component;
    }

    int numTracks() const { return engine->trackContainer->getNumTracks(); }
    /** The track at the row as the document holds it now: a step re-reads
        the document, which makes its tracks anew. */
    std::shared_ptr<AudioTrack> track (int row) const { return engine->trackContainer->getTrack (row); }
    size_t numClips (int row) const { return track (row)->getPlayList()->getNumItems(); }
    juce::String lastStep() const { return engine->undoManager->getUndoDescription(); }

    /** A clip component of the first track's clip, as a lane shows it. */
    std::unique_ptr<PlayListItemComponent> clipSource (const std::shared_ptr<PlayListItem>& clip)
    {
        auto source = std::make_unique<PlayListItemComponent> (engine, first, first->getPlayList(),
                                                               panel->getZoomHandler(), nullptr);
        source->setPlayListItem (clip);
        return source;
    }

    std::shared_ptr<AudioTrack> first;
    std::unique_ptr<MiddlePanelComponent> panel;
};

TEST_F (LaneDropsTest, FilesFromTheDesktopBelowTheLanesMakeATrackAtTheSnappedTimeInTheImportsOwnStep)
{
    // 53 pixels are 25.44 clocks: 3 pixels from the beat at 24.
    lanes().filesDropped ({ audio ("new.wav") }, 53, belowLanesY);

    ASSERT_EQ (numTracks(), 2);
    const auto track = engine->trackContainer->getTrack (1);
    ASSERT_EQ (track->getPlayList()->getNumItems(), 1u);
    EXPECT_DOUBLE_EQ (track->getPlayList()->getItem (0)->getPosition (timeunit::clocks), 24.0);
    EXPECT_EQ (lastStep(), "File(s) added");
    EXPECT_FALSE (lanes().isHovered());
}

TEST_F (LaneDropsTest, TheBrowsersFilesBelowTheLanesMakeOneTrackInOneStep)
{
    const auto folder = sources / "browse";
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (writeTestAudio (folder.getChildFile ("a.wav"), 1, 0.5));
    ASSERT_TRUE (writeTestAudio (folder.getChildFile ("b.wav"), 2, 0.5));

    BrowsedFolder browser (folder);
    ASSERT_TRUE (browser.selectFiles (2));

    const auto before = numTracks();
    lanes().itemDropped (Details ("FileTreeComponent", &browser.tree, { 100, belowLanesY }));

    ASSERT_EQ (numTracks(), before + 1);
    EXPECT_EQ (engine->trackContainer->getTrack (before)->getAudioResources().size(), 3u);
    EXPECT_EQ (lastStep(), "item dropped");

    // One undo takes the whole drop back, track and files.
    engine->undoManager->undo();
    EXPECT_EQ (numTracks(), before);
}

TEST_F (LaneDropsTest, AClipBelowTheLanesMovesToANewTrackInThePalettesColourAndUndoPutsItBack)
{
    const auto clip = first->getPlayList()->getItem (0);
    auto source = clipSource (clip);
    // Grabbed 30.5 pixels into the clip: the clip's start lands at 99, which
    // snaps to the beat at 100 pixels (48 clocks).
    source->getDraggerControl()->mouseDownPosition = { 30.5f, 5.0f };

    lanes().itemDropped (Details ("DraggerControl", source.get(), { 130, belowLanesY }));

    ASSERT_EQ (numTracks(), 2);
    const auto track = engine->trackContainer->getTrack (1);
    EXPECT_NE (track->viewState.colour, juce::Colour (0xffffc0cb));
    EXPECT_EQ (numClips (0), 0u);
    ASSERT_EQ (track->getPlayList()->getNumItems(), 1u);
    EXPECT_DOUBLE_EQ (track->getPlayList()->getItem (0)->getPosition (timeunit::clocks), 48.0);
    EXPECT_EQ (lastStep(), "item dropped");

    engine->undoManager->undo();
    ASSERT_EQ (numTracks(), 1);
    EXPECT_EQ (engine->trackContainer->getTrack (0)->getPlayList()->getNumItems(), 1u);
}

TEST_F (LaneDropsTest, DropsThatPlaceNothingMakeNoTrackAndNoStep)
{
    // A row past the end of its play list, a clip component without a clip,
    // regions while none is selected, and a source the lanes do not take.
    PlayListTableListBoxModel goneRowModel (nullptr, engine, first);
    PlayListTableListBoxItem goneRow (5, &goneRowModel, 1);
    auto emptyClip = clipSource (nullptr);
    RegionLabel cell ("cell", "", engine->trackContainer);
    juce::Label stranger;

    for (juce::Component* source : std::vector<juce::Component*> { &goneRow, emptyClip.get(), &cell, &stranger })
    {
        lanes().itemDropped (Details ("x", source, { 100, belowLanesY }));
        EXPECT_EQ (numTracks(), 1) << source->getName();
        lane (0).itemDropped (Details ("x", source, { 100, 50 }));
        EXPECT_EQ (numClips (0), 1u);
    }

    EXPECT_FALSE (engine->undoManager->canUndo());
}

TEST_F (LaneDropsTest, SelectedRegionsBelowTheLanesBecomeANewTrackAndOnALaneJoinIt)
{
    const auto region = first->getPlayList()->getItem (0)->getRegion();
    region->setSelected (true);
    RegionLabel cell ("cell", "", engine->trackContainer);

    lanes().itemDropped (Details ("RegionLabel", &cell, { 200, belowLanesY }));
    ASSERT_EQ (numTracks(), 2);
    ASSERT_EQ (engine->trackContainer->getTrack (1)->getPlayList()->getNumItems(), 1u);
    EXPECT_DOUBLE_EQ (engine->trackContainer->getTrack (1)->getPlayList()->getItem (0)->getPosition (timeunit::clocks), 96.0);
    EXPECT_EQ (lastStep(), "item dropped");

    // The step made the document anew, and the selection with it.
    refresh();
    track (0)->getPlayList()->getItem (0)->getRegion()->setSelected (true);
    lane (0).itemDropped (Details ("RegionLabel", &cell, { 400, 50 }));
    ASSERT_EQ (numClips (0), 2u);
    EXPECT_DOUBLE_EQ (track (0)->getPlayList()->getItem (1)->getPosition (timeunit::clocks), 192.0);
}

TEST_F (LaneDropsTest, ARowDroppedOnALaneAddsACopyAndAClipDroppedThereMoves)
{
    addTrackWithClip ("second.wav", 0.0);
    refresh();

    PlayListTableListBoxModel rowModel (nullptr, engine, first);
    PlayListTableListBoxItem row (0, &rowModel, 1);
    lane (1).itemDropped (Details ("PlayListTableListBoxItem", &row, { 200, 50 }));
    EXPECT_EQ (numClips (0), 1u);
    ASSERT_EQ (numClips (1), 2u);
    EXPECT_EQ (lastStep(), "item dropped");

    refresh();
    first = track (0);
    auto source = clipSource (track (0)->getPlayList()->getItem (0));
    lane (1).itemDropped (Details ("DraggerControl", source.get(), { 400, 50 }));
    EXPECT_EQ (numClips (0), 0u);
    EXPECT_EQ (numClips (1), 3u);

    engine->undoManager->undo();
    EXPECT_EQ (numClips (0), 1u);
    EXPECT_EQ (numClips (1), 2u);
}

TEST_F (LaneDropsTest, OnlyTheLanesOfOtherTracksLightUpUnderAClip)
{
    const auto second = addTrackWithClip ("second.wav", 0.0);
    refresh();
    auto source = clipSource (first->getPlayList()->getItem (0));
    const Details details ("DraggerControl", source.get(), { 100, 50 });

    lane (0).itemDragEnter (details);
    EXPECT_FALSE (lane (0).isHovered());
    lane (1).itemDragEnter (details);
    EXPECT_TRUE (lane (1).isHovered());

    // The highlighted span is the clip's, at the time under the clip's start.
    lane (1).itemDragMove (details);
    const auto& snap = *panel->getZoomHandler()->getSnapHandler();
    EXPECT_DOUBLE_EQ (snap.getHighlightedStart(), 48.0);
    EXPECT_DOUBLE_EQ (snap.getHighlightedEnd(), 48.0 + first->getPlayList()->getItem (0)->getLength (timeunit::clocks));
    lane (1).itemDragExit (details);
    EXPECT_FALSE (lane (1).isHovered());
    EXPECT_DOUBLE_EQ (snap.getHighlightedStart(), snap.getHighlightedEnd());
}

TEST_F (LaneDropsTest, OverTheRulerAClipNeitherHighlightsNorDropsButFilesHighlight)
{
    auto source = clipSource (first->getPlayList()->getItem (0));
    const Details overRuler ("DraggerControl", source.get(), { 100, 24 });

    lanes().itemDragEnter (overRuler);
    EXPECT_FALSE (lanes().isHovered());
    lanes().itemDropped (overRuler);
    EXPECT_EQ (numTracks(), 1);
    EXPECT_EQ (numClips (0), 1u);

    lanes().fileDragEnter ({ "/x.wav" }, 100, 10);
    EXPECT_TRUE (lanes().isHovered());
    lanes().fileDragExit ({ "/x.wav" });
}

TEST_F (LaneDropsTest, FilesOnALaneWhereAClipLiesJoinItsResourceGroup)
{
    lane (0).filesDropped ({ audio ("more.wav") }, 20, 50);

    EXPECT_EQ (numClips (0), 1u);
    ASSERT_EQ (track (0)->resourceGroups->items.size(), 1u);
    EXPECT_EQ (track (0)->resourceGroups->items[0]->getAudioResources().size(), 2u);
    EXPECT_EQ (lastStep(), "File(s) added");
}

} // namespace
} // namespace torvex
