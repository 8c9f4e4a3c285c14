// The views' whole-document undo step: recorded when the edit changed the
// document, dropped when it did not.

#include "gui/DocumentStep.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

TEST (DocumentStep, AnEditThatChangedNothingLeavesNoStep)
{
    TestDocument doc;
    auto& tracks = *doc.container;
    tracks.addTrack ("Drums");

    EXPECT_TRUE (performDocumentStep (tracks, "Rename", false, [&] { tracks.getTrack (0)->setName ("Bass"); }));
    EXPECT_EQ (doc.undoManager->getUndoDescription(), "Rename");

    // Undone, the rename can be redone; a gesture that ends where it began
    // changes neither the history nor what Redo would do.
    ASSERT_TRUE (doc.undoManager->undo());
    EXPECT_FALSE (performDocumentStep (tracks, "Resize", false, [&]
    {
        tracks.getTrack (0)->setName ("Keys");
        tracks.getTrack (0)->setName ("Drums");
    }));
    EXPECT_FALSE (doc.undoManager->canUndo());
    EXPECT_EQ (doc.undoManager->getRedoDescription(), "Rename");

    ASSERT_TRUE (doc.undoManager->redo());
    EXPECT_EQ (tracks.getTrack (0)->getName(), "Bass");
}
