// The time-stretch panel of a real engine, without a display: its layout in
// the full and the compact form, the slider's text and skew, the one undo
// step per opening, Escape, the detected tempo, and the pending edit that
// stays with the clip it was begun on while clips move or go. The panel
// stands alone (no clip component around it), opened by making it visible.
// Two 2-second clips lie on one track, at 96 and at 600 clocks.

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "engine/ClipOverlayTarget.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/StretchOverlayControl.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"
#include "storage/ProjectSerializer.h"
#include "support/ArrangementDocument.h"
#include "support/TestDocument.h"
#include "support/AudioFixtures.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace torvex
{
namespace
{

using namespace test;

// Drives the stretch panel as a user would and reads the outcome from the clip, the clip target
// and the undo history. The clip is named by its indices, making the panel visible opens it, and
// from then on the slider, mode box and buttons change the clip at once while its edit stays
// pending. Done, hiding or destroying the panel turns the pending edit into an undo step if the
// clip differs from how it was found; Escape takes the changes back instead. A test that sets the
// clip's tempo directly while the panel is open calls refresh() afterwards.
struct StretchOverlayTest : ::testing::Test, ArrangementDocument
{
    // A failed assertion in here skips the test body but not TearDown(), so the tests can rely on
    // both clips and the panel being there.
    void SetUp() override
    {
        const auto first = sources / "first.wav";
        const auto second = sources / "second.wav";
        ASSERT_TRUE (writeTestAudio (first, 1, 2.0));
        ASSERT_TRUE (writeTestAudio (second, 1, 2.0));
        ASSERT_TRUE (engine->trackContainer->addTrackWithFiles ({ first.getFullPathName() }, {}, false, 96.0));
        track = engine->trackContainer->getTrack (0);
        ASSERT_TRUE (track->addFiles ({ second.getFullPathName() }, {}, false, 600.0));
        playList = track->getPlayList();
        ASSERT_EQ (playList->getNumItems(), 2);
        clip = playList->getItem (0);
        other = playList->getItem (1);

        // Adding the clips may have left steps behind; the tests compare the whole list of
        // descriptions, so it has to start empty.
        engine->undoManager->clearUndoHistory();
        panel.emplace (engine, nullptr);
        // 430 pixels is the narrowest width that gets the full form, with the mode box and lock
        // button the tests use; at 429 they are hidden.
        panel->setSize (430, 50);
    }

    // Destroying an open panel commits its edit, so it goes here, while the engine and the clips
    // are still alive. Resetting a panel that a test has already destroyed does nothing.
    void TearDown() override
    {
        panel.reset();
    }

    /** Opens the panel on the clip at the indices, as the clip component does. */
    void open (int clipIndex = 0)
    {
        // Target and indices are set before the panel is shown, because showing it begins the work
        // on the clip they name.
        target().setTarget (0, clipIndex);
        panel->setClipIndices (0, clipIndex);
        panel->setVisible (true);
    }

    void click (juce::Button& button)
    {
        // triggerClick() only posts the click, so without the pump the next expectation would
        // still see the state before it.
        button.triggerClick();
        pump();
    }

    /** Delivers what has been posted, such as a triggered click. */
    static void pump() { deliverEverythingPosted(); }

    // Stands in for a finished analysis: an entry without data, only a tempo, under the clip's
    // source file. The two clips have different files, so one clip's tempo is not found for the
    // other. No message is sent, so an open panel does not hear of it from here.
    void storeDetectedTempo (const PlayListItem& item, float bpm)
    {
        engine->trackContainer->analysisProvider->getCache()->store (item.getSourceFile(), (int) AnalysisType::beat_degara,
                                                                   {}, bpm);
    }

    /** The undo steps, the latest first. */
    juce::String undoSteps() const { return engine->undoManager->getUndoDescriptions().joinIntoString (" | "); }
    ClipOverlayTarget& target() { return *engine->trackContainer->clipOverlayTarget; }
    // Goes through the slider's own text function, so it shows the unit and decimals of the
    // current mode.
    juce::String sliderText() { return panel->getSlider().getTextFromValue (panel->getSlider().getValue()); }

    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<PlayListContainer> playList;
    // These hold the clip objects themselves, not places in the list, so they still mean the same
    // clips after a sort or a deletion.
    std::shared_ptr<PlayListItem> clip, other;
    // Optional so that a test can destroy the panel while it is open.
    std::optional<StretchOverlayControl> panel;
};

TEST_F (StretchOverlayTest, TheFullFormAndTheCompactFormPlaceTheirControls)
{
    struct Span
    {
        int from = 0, to = 0; // from == to: hidden
    };

    struct Case
    {
        int width;
        bool tempo;
        Span modeBox, lock, halve, slider, doubleUp, done;
    };

    // Without tempo mode the slider also takes the room of the halve and double buttons, 175 to
    // 361. In the compact form only the slider and Done remain, and the slider takes what the
    // width leaves: Done ends 18 pixels before the right edge, so at 177 it spans 124 to 159 and
    // the slider stops 10 pixels before it, at 114.
    const Case cases[] = {
        { 430, true, { 18, 114 }, { 130, 165 }, { 175, 210 }, { 220, 316 }, { 326, 361 }, { 377, 412 } },
        { 430, false, { 18, 114 }, { 130, 165 }, {}, { 175, 361 }, {}, { 377, 412 } },
        { 177, true, {}, {}, {}, { 18, 114 }, {}, { 124, 159 } },
        { 429, false, {}, {}, {}, { 18, 366 }, {}, { 376, 411 } },
    };

    for (const auto& c : cases)
    {
        panel->configureSlider (c.tempo);
        panel->setSize (c.width, 50);
        // setSize() lays out only when the size changes, and the first two cases have the same
        // width. Without this call the second would still show the layout of tempo mode.
        panel->resized();

        const auto expect = [&] (const juce::Component& control, Span span, const char* name)
        {
            const auto shown = span.from != span.to;
            EXPECT_EQ (control.isVisible(), shown) << name << " at " << c.width << (c.tempo ? " tempo" : " speed");

            if (shown)
            {
                // The controls share one row, 20 pixels high from y 12; the span { 18, 114 }
                // becomes x 18 and width 96. Bounds of hidden controls are not checked.
                EXPECT_EQ (control.getBounds(), juce::Rectangle<int> (span.from, 12, span.to - span.from, 20))
                    << name << " at " << c.width << (c.tempo ? " tempo" : " speed");
            }
        };

        expect (panel->getModeBox(), c.modeBox, "mode box");
        expect (panel->getLockButton(), c.lock, "lock");
        expect (panel->getHalveButton(), c.halve, "halve");
        expect (panel->getSlider(), c.slider, "slider");
        expect (panel->getDoubleButton(), c.doubleUp, "double");
        expect (panel->getDoneButton(), c.done, "done");
    }

    EXPECT_EQ (panel->getCloseButton().getBounds(), juce::Rectangle<int> (0, 0, 16, 16));
}

TEST_F (StretchOverlayTest, TypedTextKeepsOnlyTheCharactersOfItsMode)
{
    open();
    auto& slider = panel->getSlider();

    // Speed: the comma goes, 15 is out of range and stops at 4.
    EXPECT_EQ (slider.getValueFromText ("1,5"), 15.0);
    // The text conversion does not limit the value, it gives 15; the slider's range brings it down
    // to 4 when it is set.
    slider.setValue (slider.getValueFromText ("1,5"), juce::sendNotificationSync);
    EXPECT_EQ (clip->getSpeedRatio(), 4.0);
    // The literal is in two pieces because a hex escape takes in every hex digit that follows, and
    // the 4 would become part of it.
    EXPECT_EQ (sliderText(), juce::String (juce::CharPointer_UTF8 ("\xc3\x97" "4.00")));

    clip->setTempoLocked (true);
    clip->setClipTempo (100.0);
    // The clip was changed behind the panel's back; refresh() makes it read the lock again and
    // switch the slider to tempo.
    panel->refresh();
    ASSERT_TRUE (panel->isTempoMode());
    EXPECT_EQ (slider.getValueFromText ("120 bpm"), 120.0);
    slider.setValue (slider.getValueFromText ("120 bpm"), juce::sendNotificationSync);
    EXPECT_NEAR (clip->getClipTempo(), 120.0, 1e-9);
    EXPECT_EQ (sliderText(), "120.0 BPM");
}

TEST_F (StretchOverlayTest, HalvingAndDoublingStopAtTheEndsOfTheTempoRange)
{
    clip->setTempoLocked (true);
    clip->setClipTempo (600.0);
    open();
    ASSERT_TRUE (panel->getDoubleButton().isVisible());

    // Twice 600 would be 1200, which is held at the upper end, 999.
    click (panel->getDoubleButton());
    EXPECT_EQ (clip->getClipTempo(), 999.0);

    clip->setClipTempo (30.0);
    panel->refresh();
    click (panel->getHalveButton());
    // Half of 30 would be 15, which is held at the lower end, 20.
    EXPECT_EQ (clip->getClipTempo(), 20.0);
}

TEST_F (StretchOverlayTest, TheProjectTempoSitsInTheMiddleOfTheTempoSlider)
{
    struct Case
    {
        // g is how far along the range from 20 to 999, 979 wide, the middle of the slider lies:
        // (120 - 20) / 979 for a project tempo of 120.
        double projectTempo, g;
    };

    // The middle is kept at least 1 away from both ends, so 10 and 20.5 count as 21, and 998.5 as
    // 998. At an end g would be 0 or 1, and the logarithms would give no usable skew.
    for (const auto& c : { Case { 120.0, 100.0 / 979.0 }, Case { 10.0, 1.0 / 979.0 }, Case { 20.5, 1.0 / 979.0 },
                           Case { 998.5, 978.0 / 979.0 } })
    {
        engine->trackContainer->tempoProvider->tempo = c.projectTempo;
        panel->configureSlider (true);
        EXPECT_NEAR (panel->getSlider().getSkewFactor(), std::log (0.5) / std::log (c.g), 1e-12) << c.projectTempo;
    }

    // The last case left the project at 998.5.
    engine->trackContainer->tempoProvider->tempo = 120.0;
    panel->configureSlider (true);
    EXPECT_NEAR (panel->getSlider().proportionOfLengthToValue (0.5), 120.0, 1e-9);

    // The speed slider has a ratio of 1 in the middle.
    panel->configureSlider (false);
    EXPECT_NEAR (panel->getSlider().proportionOfLengthToValue (0.5), 1.0, 1e-9);
}

TEST_F (StretchOverlayTest, EverythingChangedInOneOpeningIsOneStepAndDoneCloses)
{
    // Locking takes its tempo from the cache, so this makes the lock change the clip's tempo too,
    // a fourth value for the undo to restore.
    storeDetectedTempo (*clip, 98.5f);
    open();

    auto& slider = panel->getSlider();
    slider.setValue (2.0, juce::sendNotificationSync);
    slider.setValue (1.5, juce::sendNotificationSync);
    // Item ids start at 1, as 0 means no selection in a combo box; id 2 is therefore stretch mode
    // 1.
    panel->getModeBox().setSelectedId (2, juce::sendNotificationSync);
    click (panel->getLockButton());

    EXPECT_EQ (clip->getStretchMode(), 1);
    EXPECT_TRUE (clip->isTempoLocked());
    // Every change has reached the clip, yet nothing is recorded until the panel closes.
    EXPECT_EQ (undoSteps(), "");

    click (panel->getDoneButton());
    EXPECT_EQ (undoSteps(), "Stretch Clip");
    EXPECT_FALSE (target().namesClip());
    EXPECT_FALSE (clip->hasPendingEdit());

    // Closing again adds nothing.
    panel->close();
    EXPECT_EQ (undoSteps(), "Stretch Clip");

    // One undo has to bring back the ratio, mode, lock and tempo together.
    engine->undoManager->undo();
    EXPECT_EQ (clip->getStoredSpeedRatio(), 1.0);
    EXPECT_EQ (clip->getStretchMode(), 0);
    EXPECT_FALSE (clip->isTempoLocked());
    EXPECT_EQ (clip->getClipTempo(), 0.0);
}

TEST_F (StretchOverlayTest, AnOpeningThatChangesNothingLeavesNoStep)
{
    open();
    panel->getSlider().setValue (2.0, juce::sendNotificationSync);
    // Back at the ratio the clip had on opening. What counts at closing is the difference from
    // then, not that something was moved in between.
    panel->getSlider().setValue (1.0, juce::sendNotificationSync);
    panel->setVisible (false);

    EXPECT_EQ (undoSteps(), "");
    EXPECT_FALSE (clip->hasPendingEdit());
}

TEST_F (StretchOverlayTest, EscapeRestoresTheClipAndLeavesNoStep)
{
    storeDetectedTempo (*clip, 98.5f);
    open();
    panel->getSlider().setValue (3.0, juce::sendNotificationSync);
    panel->getModeBox().setSelectedId (2, juce::sendNotificationSync);
    click (panel->getLockButton());

    // True means the key was used up here and does not travel on to other components.
    EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    pump();

    EXPECT_EQ (clip->getStoredSpeedRatio(), 1.0);
    EXPECT_EQ (clip->getStretchMode(), 0);
    EXPECT_FALSE (clip->isTempoLocked());
    EXPECT_EQ (clip->getClipTempo(), 0.0);
    EXPECT_FALSE (clip->hasPendingEdit());
    EXPECT_FALSE (panel->isEditing());
    EXPECT_FALSE (target().namesClip());

    // Hiding is a way of closing that commits, so after Escape it must find no edit left to
    // record.
    panel->setVisible (false);
    EXPECT_EQ (undoSteps(), "");
}

TEST_F (StretchOverlayTest, LockingTakesTheDetectedTempoAndShowsIt)
{
    storeDetectedTempo (*clip, 98.5f);
    open();
    // A tempo in the cache alone does not switch the slider; the lock does.
    ASSERT_FALSE (panel->isTempoMode());

    click (panel->getLockButton());

    // 98.5 has an exact float value, so it can be compared without a tolerance after its trip
    // through the cache.
    EXPECT_EQ (clip->getClipTempo(), 98.5);
    EXPECT_TRUE (panel->isTempoMode());
    EXPECT_TRUE (panel->getLockButton().getToggleState());
    EXPECT_EQ (sliderText(), "98.5 BPM");
    EXPECT_TRUE (panel->getHalveButton().isVisible());

    // A double-click returns to the detected tempo.
    EXPECT_EQ (panel->getSlider().getDoubleClickReturnValue(), 98.5);
}

TEST_F (StretchOverlayTest, ATempoThatArrivesLaterFillsInALockedClip)
{
    clip->setTempoLocked (true);
    open();
    ASSERT_EQ (clip->getClipTempo(), 0.0);

    storeDetectedTempo (*clip, 98.5f);
    // The change message is delivered later, from the message queue, so the panel looks in the
    // cache again only during the pump.
    engine->trackContainer->analysisProvider->sendChangeMessage();
    pump();

    EXPECT_EQ (clip->getClipTempo(), 98.5);
    EXPECT_EQ (sliderText(), "98.5 BPM");

    // The filled-in tempo belongs to this opening like a change made by hand, so closing records
    // it.
    panel->close();
    EXPECT_EQ (undoSteps(), "Stretch Clip");
}

TEST_F (StretchOverlayTest, SelectingAnotherClipMovesTheTarget)
{
    open();
    other->setSelected (true);
    pump();

    EXPECT_EQ (target().trackIndex, 0);
    EXPECT_EQ (target().clipIndex, 1);
}

TEST_F (StretchOverlayTest, AReSortedClipKeepsItsStepAndTheClipNowAtItsPlaceGetsItsOwn)
{
    open();
    panel->getSlider().setValue (2.0, juce::sendNotificationSync);

    // The edited clip moves behind the other one; the panel's indices now
    // name the other clip.
    clip->setPosition (timeunit::clocks, 2000.0);
    // Sorted by position, the other clip at 600 comes before this one at 2000 and takes index 0.
    playList->sortByPosition();
    ASSERT_EQ (playList->getItem (0), other);
    pump();

    // This value must land on the clip now at index 0, and must not replace the 2.0 already given
    // to the clip that moved away.
    panel->getSlider().setValue (0.5, juce::sendNotificationSync);
    click (panel->getDoneButton());

    EXPECT_EQ (clip->getStoredSpeedRatio(), 2.0);
    EXPECT_EQ (other->getStoredSpeedRatio(), 0.5);
    EXPECT_FALSE (clip->hasPendingEdit());
    EXPECT_FALSE (other->hasPendingEdit());
    EXPECT_EQ (undoSteps(), "Stretch Clip | Stretch Clip");

    // The later step is the other clip's; undoing it must leave the first clip at 2.0.
    engine->undoManager->undo();
    EXPECT_EQ (other->getStoredSpeedRatio(), 1.0);
    EXPECT_EQ (clip->getStoredSpeedRatio(), 2.0);

    engine->undoManager->undo();
    EXPECT_EQ (clip->getStoredSpeedRatio(), 1.0);
}

TEST_F (StretchOverlayTest, AClipDeletedWhileEditedLeavesNoStepAndNothingPending)
{
    open();
    panel->getSlider().setValue (2.0, juce::sendNotificationSync);

    // Still held here, as a clip component may hold it until the lane is
    // laid out again.
    clip->setSelected (true);
    engine->trackContainer->deleteSelectedObjects();
    ASSERT_EQ (playList->getItem (0), other);
    pump();

    // Index 0 now names the other clip. Closing must neither record the deleted clip's edit nor
    // write its ratio to the one that moved up.
    click (panel->getDoneButton());

    EXPECT_FALSE (clip->hasPendingEdit());
    EXPECT_FALSE (other->hasPendingEdit());
    EXPECT_EQ (other->getStoredSpeedRatio(), 1.0);
    EXPECT_EQ (undoSteps(), "Delete Selected Objects(s)");
}

TEST_F (StretchOverlayTest, AChangeAfterAnotherGestureTookTheClipsPendingEditGetsAStep)
{
    open();
    panel->getSlider().setValue (2.0, juce::sendNotificationSync);

    // A fade drag on the same clip meanwhile begins and records its own edit.
    clip->beginEdit();
    clip->clipGain.setFadeInRelative (0.25);
    clip->commitEdit ("Set Clip Gain");

    // The pending edit begun by the first slider change is gone by now, so this change has to
    // begin a new one or closing would have nothing to record.
    panel->getSlider().setValue (3.0, juce::sendNotificationSync);
    panel->close();

    EXPECT_EQ (undoSteps(), "Stretch Clip | Set Clip Gain");
    engine->undoManager->undo();
    // The new edit started from 2.0, so its undo stops there and not at the original 1.0.
    EXPECT_EQ (clip->getStoredSpeedRatio(), 2.0);
}

TEST_F (StretchOverlayTest, DestroyingAnOpenPanelCommitsItsEdit)
{
    open();
    panel->getSlider().setValue (2.0, juce::sendNotificationSync);
    panel.reset();

    EXPECT_EQ (undoSteps(), "Stretch Clip");
    EXPECT_FALSE (clip->hasPendingEdit());
}

TEST_F (StretchOverlayTest, ASpeedChangeOnALockedClipChangesNothingAndTheSliderSnapsBack)
{
    clip->setTempoLocked (true);
    clip->setClipTempo (100.0);
    open();

    // The slider is in tempo mode; a speed change must not reach the clip.
    panel->changeSpeed (2.0);
    // The change is refused before an edit is begun, so closing has nothing to compare or record.
    EXPECT_FALSE (clip->hasPendingEdit());
    EXPECT_EQ (clip->getClipTempo(), 100.0);
    EXPECT_NEAR (panel->getSlider().getValue(), 100.0, 1e-9);

    panel->setVisible (false);
    EXPECT_EQ (undoSteps(), "");
}

} // namespace
} // namespace torvex
