// The header bar's controls against a real engine, without a display: what
// the fields show, what the controls write into the engine, and the one
// undo step of a recording start.

#include "app/UserPrompter.h"
#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/HeaderComponent.h"
#include "model/AudioChannel.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/TimeUnit.h"
#include "storage/ProjectSerializer.h"
#include "support/FakeAudioDevice.h"
#include "support/ScopedState.h"

#include "support/TestDocument.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // Fixture that builds a real engine and a header bound to it for each test. The tests work the
    // header's controls or the scheduler directly, then compare the two sides.
    class HeaderComponentTest : public ::testing::Test
    {
    protected:
        // The project is created before the header, so the header is built on an engine that
        // already has its document. The undo history is cleared after that, so a step found later
        // comes from the test and not from the set-up.
        void SetUp() override
        {
            std::shared_ptr<UserPrompter> prompter;
            engine = createEngine (prompter);
            engine->serializer->newProject (2);
            engine->undoManager->clearUndoHistory();
            header = std::make_unique<HeaderComponent> (engine);
        }

        // Destroys the header while the engine it was built on is still alive.
        void TearDown() override { header.reset(); }

        PlayListScheduler& scheduler() { return *engine->scheduler; }

        /** A click as the mouse gives it: a toggling button flips, then its
            handler runs. */
        static void click (juce::Button& button)
        {
            // triggerClick only posts the click, so the handler has not run when it returns.
            // Delivering the posted messages here lets a test check the result straight after
            // click().
            button.triggerClick();
            deliverEverythingPosted();
        }

        // Declaration order matters for these members: tmpdir reads the path of sandbox, so
        // sandbox must come first. Destruction runs in reverse, so the engine goes before the
        // environment variable and the folders.
        ScopedProjectFolders folders;
        TemporaryFolder sandbox;
        ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
        std::shared_ptr<TorvexEngine> engine;
        std::unique_ptr<HeaderComponent> header;
    };
}

// Zero and the negative count both give the bare label, and only counts above one take the plural.
TEST (HeaderText, TheLinkButtonCountsItsPeers)
{
    const std::vector<std::pair<int, juce::String>> cases {
        { -1, "Link" }, { 0, "Link" }, { 1, "1 Link" }, { 2, "2 Links" }, { 3, "3 Links" },
    };

    for (const auto& [peers, text] : cases)
        EXPECT_EQ (HeaderComponent::linkButtonText (peers), text) << peers;
}

// Each unit takes the whole steps left over by the larger one, without rounding up: 95.9 clocks
// hold 3 beats (72), and the remaining 23.9 hold 3 sixteenths (18). Negative and NaN positions
// read as zero, and a huge one stops at 1000 bars with nothing left over, since such a double does
// not fit an int.
TEST (HeaderText, APositionSplitsIntoBarsBeatsAndSixteenthsCountedFromZero)
{
    struct Case
    {
        double clocks;
        int bars, beats, sixteenths;
    };

    const std::vector<Case> cases {
        { 0.0, 0, 0, 0 },
        { 437.0, 4, 2, 0 },  // 4 bars of 96, 2 beats of 24 and 5 clocks
        { 95.9, 0, 3, 3 },
        { 96.0 * 3 + 24 + 12, 3, 1, 2 },
        { -50.0, 0, 0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0, 0, 0 },
        { 1.0e300, 1000, 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto split = HeaderComponent::splitPosition (c.clocks);
        EXPECT_EQ (split.bars, c.bars) << c.clocks;
        EXPECT_EQ (split.beats, c.beats) << c.clocks;
        EXPECT_EQ (split.sixteenths, c.sixteenths) << c.clocks;
    }
}

TEST_F (HeaderComponentTest, TheBarIsFortyPixelsHighAndItsControlsStandAtTheirPlaces)
{
    // setSize lays the children out before it returns, so their bounds can be read at once.
    header->setSize (1280, 40);
    EXPECT_EQ (header->getHeight(), 40);
    EXPECT_EQ (header->getLinkButton().getBounds(), juce::Rectangle<int> (5, 10, 70, 20));
    EXPECT_EQ (header->getTempoField().getBounds(), juce::Rectangle<int> (125, 10, 70, 20));
    EXPECT_EQ (header->getSixteenthsField().getBounds(), juce::Rectangle<int> (346, 10, 35, 20));
    EXPECT_EQ (header->getLoopButton().getBounds(), juce::Rectangle<int> (526, 10, 35, 20));
    EXPECT_EQ (header->getMasterVolume().getBounds(), juce::Rectangle<int> (626, 10, 70, 20));
    EXPECT_EQ (header->getRightPanelButton().getBounds(), juce::Rectangle<int> (1240, 10, 30, 20));
}

TEST_F (HeaderComponentTest, ThePositionFieldsShowThePlayPositionCountedFromOne)
{
    // What the text boxes show, before the first tick and after one.
    const auto boxText = [] (juce::Slider& field)
    {
        // A slider's text box is a Label among its children. Reading it checks the text on
        // display, which can lag behind the slider's value.
        for (auto* child : field.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText();

        // A field without a label gives an empty string, which fails the comparisons below.
        return juce::String();
    };

    // No update has been asked for yet, so these texts must come from the header's construction.
    EXPECT_EQ (boxText (header->getBarsField()), "1");
    EXPECT_EQ (boxText (header->getBeatsField()), "1");
    EXPECT_EQ (boxText (header->getSixteenthsField()), "1");

    // 437 clocks split into 4 bars, 2 beats and 0 sixteenths counted from zero, so the fields show
    // 5, 3 and 1.
    scheduler().setStartPosition (timeunit::clocks, 437.0);
    header->updateFromEngine();

    const auto shown = [] (juce::Slider& field) { return field.getTextFromValue (field.getValue()); };
    EXPECT_EQ (shown (header->getBarsField()), "5");
    EXPECT_EQ (shown (header->getBeatsField()), "3");
    EXPECT_EQ (shown (header->getSixteenthsField()), "1");
    EXPECT_EQ (boxText (header->getBarsField()), "5");
    EXPECT_EQ (header->getTempoField().getTextFromValue (header->getTempoField().getValue()), "120.00");
}

TEST_F (HeaderComponentTest, DraggingAPositionFieldMovesTheStartByItsStep)
{
    struct Case
    {
        const char* field;
        juce::Slider& slider;
        double clocksPerStep;
    };

    const std::vector<Case> cases {
        { "bars", header->getBarsField(), 96.0 },
        { "beats", header->getBeatsField(), 24.0 },
        { "sixteenths", header->getSixteenthsField(), 6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.field);
        // 200 clocks is 2 bars and 8 clocks, on no bar, beat or sixteenth line. A step must
        // therefore add to the position and keep the remainder: one bar up gives 296, not 288.
        scheduler().setStartPosition (timeunit::clocks, 200.0);
        header->updateFromEngine();

        // The play position moved since the field was last dragged: the
        // step counts from where the drag starts.
        c.slider.onDragStart();
        // The synchronous notification runs the field's handler inside setValue, so the scheduler
        // can be read on the next line.
        c.slider.setValue (c.slider.getValue() + 1.0, juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ (scheduler().getStartPosition (timeunit::clocks), 200.0 + c.clocksPerStep);
        EXPECT_DOUBLE_EQ (scheduler().getTransportPosition (timeunit::clocks), 200.0 + c.clocksPerStep);

        // Still the same drag: going back by one step must land exactly on the position the drag
        // started from.
        c.slider.setValue (c.slider.getValue() - 1.0, juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ (scheduler().getStartPosition (timeunit::clocks), 200.0);
    }
}

TEST_F (HeaderComponentTest, TheTempoFieldKeepsToItsRangeAndAnnouncesTheTempo)
{
    struct Recorder : juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override { messages.add (message); }
        juce::StringArray messages;
    } recorder;

    auto& tempoProvider = *scheduler().getTempoProvider();
    tempoProvider.addActionListener (&recorder);
    header->updateFromEngine();

    // Values outside 30 to 999 are pulled to the nearer end. Each entry differs from the tempo
    // before it, so three changes are made and three messages expected.
    for (const auto& [typed, tempo] : std::vector<std::pair<double, double>> { { 20.0, 30.0 }, { 1000.0, 999.0 }, { 133.5, 133.5 } })
    {
        header->getTempoField().setValue (typed, juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ (tempoProvider.getTempo(), tempo) << typed;
    }

    // Action messages are delivered later through the message queue, so they must be flushed while
    // the recorder is still registered. It is then removed because it is a local that the tempo
    // provider outlives.
    deliverEverythingPosted();
    tempoProvider.removeActionListener (&recorder);
    EXPECT_EQ (recorder.messages, juce::StringArray ({ "tempo changed", "tempo changed", "tempo changed" }));
}

TEST_F (HeaderComponentTest, TheMasterFaderWritesTheMasterGain)
{
    auto& fader = header->getMasterVolume();
    EXPECT_EQ (fader.getTextFromValue (fader.getValue()), "0.0 dB");

    // The gain is 10^(dB/20): -80 gives 0.0001, still above zero, and 6 gives about 1.995.
    fader.setValue (-80.0, juce::sendNotificationSync);
    EXPECT_NEAR (engine->trackContainer->getMasterGain(), 0.0001f, 1.0e-7f);
    EXPECT_EQ (fader.getTextFromValue (fader.getValue()), juce::String::fromUTF8 ("-\xe2\x88\x9e dB"));

    fader.setValue (6.0, juce::sendNotificationSync);
    EXPECT_NEAR (engine->trackContainer->getMasterGain(), 1.995f, 0.001f);

    // From -100 dB down the gain is exactly zero rather than a tiny remainder.
    EXPECT_EQ (HeaderComponent::gainForDecibels (-100.0), 0.0f);
    EXPECT_EQ (HeaderComponent::gainForDecibels (-250.0), 0.0f);

    // The document's gain comes back into the fader on refresh.
    engine->trackContainer->setMasterGain (0.0f);
    // A gain of zero has no finite decibel value, so the fader must settle at its minimum.
    header->refresh();
    EXPECT_EQ (fader.getValue(), fader.getMinimum());
}

TEST_F (HeaderComponentTest, PlayWithRecordArmedRecordsOneStepOnlyWhenAChannelIsArmed)
{
    // Armed transport, no armed channel: the start finds nothing to record
    // and no step marks the document as edited.
    click (header->getRecordButton());
    ASSERT_TRUE (scheduler().getState().recordEnabled);
    click (header->getPlayButton());
    EXPECT_FALSE (engine->undoManager->canUndo());
    scheduler().stop();

    // With a device and an armed channel the take's clip goes into the
    // document as one step.
    ASSERT_TRUE (openFakeDevice (*engine->deviceManager, 48000.0));
    engine->trackContainer->getTrack (0)->setChannelRecord (-1, true);
    // The scheduler was stopped directly, not through the buttons. Since a click flips the toggle,
    // both are set to off first, silently so that no handler runs, and the next clicks switch them
    // on.
    header->getPlayButton().setToggleState (false, juce::dontSendNotification);
    header->getRecordButton().setToggleState (false, juce::dontSendNotification);
    click (header->getRecordButton());
    ASSERT_TRUE (scheduler().getState().recordEnabled);
    click (header->getPlayButton());
    EXPECT_EQ (engine->undoManager->getUndoDescription(), "Record");
    scheduler().stop();
    // Undo runs after the stop and must report that it had a step to take back.
    EXPECT_TRUE (engine->undoManager->undo());
}
