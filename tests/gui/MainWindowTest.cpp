// The main window on a virtual display: its commands as the command manager
// sees them, their states in given document states, what they do, and the
// window's place kept in the settings.

#include "app/CommandIds.h"
#include "engine/ClipOverlayTarget.h"
#include "engine/LinkEngine.h"
#include "engine/TransportLoop.h"
#include "gui/arrangement/MainComponent.h"
#include "model/AudioRegion.h"
#include "model/Selectable.h"
#include "support/TestDocument.h"
#include "gui/DrivenLink.h"
#include "gui/MainWindowFixture.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // JUCE maps commandModifier to Ctrl on Windows and Linux and to Command on macOS, so the table
    // below holds the platform's own shortcuts.
    constexpr auto ctrl = juce::ModifierKeys::commandModifier;
    constexpr auto shift = juce::ModifierKeys::shiftModifier;
    constexpr auto alt = juce::ModifierKeys::altModifier;

    // One row of the table that the listing test compares with the window. The texts are compared
    // letter for letter, so a change of wording in the window needs the same change here.
    struct ExpectedCommand
    {
        juce::CommandID id;
        const char* name;
        const char* description;
        const char* category;
        // Order matters, because the keys are compared as one joined string. An empty list means
        // that the command must have no shortcut.
        std::vector<juce::KeyPress> keys;
    };

    const std::vector<ExpectedCommand>& expectedCommands()
    {
        using juce::KeyPress;
        // Row order is part of the expectation: row i must be the i-th command the window lists.
        // Being a function-local static, the table is built on the first call, and the returned
        // reference stays valid for the rest of the run.
        static const std::vector<ExpectedCommand> table {
            { 0x300050, "Play/Stop", "Play and stop", "Transport", { KeyPress (32) } },
            { 0x300051, "Loop Playlist", "Loop Playlist On/Off", "Transport", {} },
            { 0x300052, "Loop Selection", "Sets the loop range to the selected range and turns the loop on", "Transport", { KeyPress ('l', ctrl, 0) } },
            { 0x300060, "Create Region...", "Creates a new region", "Create", { KeyPress ('r', ctrl, 0) } },
            { 0x300064, "Split", "Splits a region", "Editing", { KeyPress ('e', ctrl, 0) } },
            { 0x300063, "Delete Unused Regions", "Deletes all unused regions", "Editing", {} },
            { 0x300061, "1. Create Segments...", "Cuts the selected clip into segments at analysed boundaries", "Editing", { KeyPress ('1', ctrl, 0) } },
            { 0x300065, "Sequential...", "Assembles a new sequence from the track's regions, in order", "Editing", { KeyPress ('2', ctrl, 0) } },
            { 0x300066, "Random...", "Assembles a new sequence from the track's regions, shuffled", "Editing", { KeyPress ('3', ctrl, 0) } },
            { 0x300067, "Separate Stems...", "Splits the selected clip into Drums, Bass, Other and Vocals tracks", "Editing", {} },
            { 0x300068, "Stretch Clip...", "Adjusts the selected clip's playback speed (re-pitch)", "Editing", { KeyPress ('t', ctrl, 0) } },
            { 0x300007, "Export Audio...", "Export current project as audio file", "General", { KeyPress ('b', ctrl | alt, 0) } },
            { 0x300062, "Duplicate", "", "Editing", { KeyPress ('d', ctrl, 0) } },
            { 0x300085, "Create Audio Track...", "Create a new audio track", "Create", { KeyPress ('n', ctrl | shift, 0) } },
            { 0x300071, "Zoom In", "Zoom in", "View",
              { KeyPress ('+', ctrl, 0), KeyPress ('=', ctrl, 0), KeyPress ('+', ctrl | shift, 0), KeyPress ('=', ctrl | shift, 0) } },
            { 0x300072, "Zoom Out", "Zoom out", "View", { KeyPress ('-', ctrl, 0) } },
            { 0x300078, "Page Left", "Scroll one page feft", "View", { KeyPress (KeyPress::leftKey) } },
            { 0x300079, "Page Right", "Scrool one page right", "View", { KeyPress (KeyPress::rightKey) } },
            { 0x300075, "Follow Transport", "Follow Transport", "View", { KeyPress ('f', ctrl, 0) } },
            { 0x300077, "Full Screen", "Enter full screen", "View", { KeyPress (KeyPress::F11Key) } },
            { 0x1008, "Undo", "Undo", "Editing", { KeyPress ('z', ctrl, 0) } },
            { 0x1009, "Redo", "Redo", "Editing", { KeyPress ('z', ctrl | shift, 0) } },
            { 0x1003, "Cut", "", "Editing", { KeyPress ('x', ctrl, 0) } },
            { 0x1004, "Copy", "", "Editing", { KeyPress ('c', ctrl, 0) } },
            { 0x1005, "Paste", "", "Editing", { KeyPress ('v', ctrl, 0) } },
            { 0x1002, "Delete", "", "Editing", { KeyPress (KeyPress::deleteKey), KeyPress (KeyPress::backspaceKey) } },
            { 0x1006, "Select All", "", "Editing", { KeyPress ('a', ctrl, 0) } },
        };
        return table;
    }

    // Turns a key list into text, so that a failed comparison prints something readable. Each key
    // becomes "code/modifier flags", joined by spaces in list order: the space bar alone, KeyPress
    // (32), gives "32/0", and an empty list gives an empty string. A key's text character is left
    // out, so it plays no part in the comparison.
    std::string describeKeys (const juce::Array<juce::KeyPress>& keys)
    {
        juce::StringArray texts;

        for (const auto& key : keys)
            texts.add (juce::String (key.getKeyCode()) + "/" + juce::String (key.getModifiers().getRawFlags()));

        return texts.joinIntoString (" ").toStdString();
    }

    // Copies into a juce::Array and hands over to the overload above, so expected and registered
    // keys are formatted by the same code.
    std::string describeKeys (const std::vector<juce::KeyPress>& keys)
    {
        juce::Array<juce::KeyPress> array;

        for (const auto& key : keys)
            array.add (key);

        return describeKeys (array);
    }

    /** Presses the first button of the first modal alert box that appears,
        and remembers its title. Runs inside the box's modal loop. */
    class AlertAnswerer : private juce::Timer
    {
    public:
        // Ticks every 20 ms from construction on. Create the object before the box can appear and
        // keep it alive until the box has been answered.
        AlertAnswerer() { startTimer (20); }
        ~AlertAnswerer() override { stopTimer(); }

        // Gets one entry per answered box. It is filled before the click, so a test can wait for
        // it to become non-empty.
        juce::StringArray titles;
        /** When set: for each box answered, whether the flag was set then. */
        const bool* callerReturned = nullptr;
        // Runs parallel to titles while callerReturned is set, and stays empty otherwise.
        juce::Array<bool> returnedWhenAnswered;

    private:
        void timerCallback() override
        {
            // The cast gives null both when nothing is modal and when the modal component is no
            // alert box, so one check covers both cases.
            auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());

            // triggerClick() is asynchronous, so the same box can still be modal at the next tick.
            // Without the second test it would be clicked and recorded twice.
            if (alert == nullptr || alert == answered)
                return;

            for (auto* child : alert->getChildren())
            {
                if (auto* button = dynamic_cast<juce::Button*> (child))
                {
                    // Marked and recorded before the click, because the box may be gone once the
                    // click has been handled.
                    answered = alert;
                    titles.add (alert->getName());

                    if (callerReturned != nullptr)
                        returnedWhenAnswered.add (*callerReturned);

                    button->triggerClick();
                    return;
                }
            }
        }

        // Used for comparing addresses and not dereferenced, since the box may no longer exist.
        juce::Component* answered = nullptr;
    };

    // Adds to the selection and leaves other objects selected. The tests build mixed selections
    // with it, and for some commands the order of the calls matters.
    void select (const std::shared_ptr<Selectable>& object) { object->setSelected (true); }

    // The clip must already sit in a track's playlist, as the chain is followed without null
    // checks. shared_from_this() gives shared ownership of the existing track instead of a second,
    // separate owner.
    std::shared_ptr<Selectable> trackOf (const std::shared_ptr<PlayListItem>& clip)
    {
        return clip->getContainer()->getTrack()->shared_from_this();
    }

    // Adds nothing to the fixture; it gives these tests their own suite name.
    class MainWindow : public MainWindowFixture {};
}

// Checks the window twice against the table: what it lists itself, by position, and what the
// command manager holds for the same ids.
TEST_F (MainWindow, ListsTheTwentySevenCommandsInOrderWithTheirTextsAndKeys)
{
    juce::Array<juce::CommandID> listed;
    window().getAllCommands (listed);
    const auto& expected = expectedCommands();
    // Stops here when the counts differ, since the loop indexes both lists with the same i.
    ASSERT_EQ (listed.size(), (int) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (listed[(int) i], e.id) << "position " << i;

        // What the command manager registered is what menus and keys use.
        const auto* registered = commands().getCommandForID (e.id);
        // Fatal, because the next lines dereference the pointer.
        ASSERT_NE (registered, nullptr);
        EXPECT_EQ (registered->shortName, juce::String (e.name));
        EXPECT_EQ (registered->description, juce::String (e.description));
        EXPECT_EQ (registered->categoryName, juce::String (e.category));
        // The default keys and the current mapping are held separately. Comparing both shows that
        // the defaults were in fact assigned as working shortcuts.
        EXPECT_EQ (describeKeys (registered->defaultKeypresses), describeKeys (e.keys));
        EXPECT_EQ (describeKeys (commands().getKeyMappings()->getKeyPressesAssignedToCommand (e.id)), describeKeys (e.keys));
        // Disabled and ticked depend on the document's state, so they are masked out. After that
        // no flag may remain set.
        EXPECT_EQ (infoFor (e.id).flags & ~(juce::ApplicationCommandInfo::isDisabled | juce::ApplicationCommandInfo::isTicked), 0);
    }
}

// The window must end the target chain itself and refuse ids that are not its own. JUCE then falls
// back to the application object, which can handle commands such as Quit and Save.
TEST_F (MainWindow, LeavesOtherCommandsToTheApplication)
{
    EXPECT_EQ (window().getNextCommandTarget(), nullptr);

    // The casts give the list a single element type; enumerators of different enums would not
    // deduce to one.
    for (auto id : { (juce::CommandID) juce::StandardApplicationCommandIDs::quit, (juce::CommandID) commandids::save, 0x300099 })
    {
        // The info is filled with a marker text and starts with no flags, so any write by
        // getCommandInfo() for a foreign id shows up.
        juce::ApplicationCommandInfo info (id);
        info.shortName = "untouched";
        window().getCommandInfo (id, info);
        EXPECT_EQ (info.shortName, "untouched") << id;
        EXPECT_EQ (info.flags, 0) << id;
        // A false result tells the caller that the command was not handled here.
        EXPECT_FALSE (window().perform (juce::ApplicationCommandTarget::InvocationInfo (id))) << id;
    }
}

TEST_F (MainWindow, EditingCommandsFollowSelectionClipboardAndUndoHistory)
{
    namespace std_ids = juce::StandardApplicationCommandIDs;
    const auto clip = addClip (2.0, 0.0);
    ASSERT_NE (clip, nullptr);

    // A newly added clip is not selected, so the three commands start out disabled.
    for (auto id : { std_ids::del, std_ids::cut, std_ids::copy })
        EXPECT_FALSE (isActive (id)) << id << " with nothing selected";

    // A selected track is enough for delete, cut and copy; no clip has to be selected.
    select (trackOf (clip));

    for (auto id : { std_ids::del, std_ids::cut, std_ids::copy })
        EXPECT_TRUE (isActive (id)) << id << " with a track selected";

    // Paste depends on the clipboard's content, in three steps: text that is not JSON fails, JSON
    // without a "drem" key fails, and JSON with that key passes even when its value is an empty
    // object.
    clipboard->text = "not json";
    EXPECT_FALSE (isActive (std_ids::paste));
    clipboard->text = R"({"other": {}})";
    EXPECT_FALSE (isActive (std_ids::paste));
    clipboard->text = R"({"drem": {}})";
    EXPECT_TRUE (isActive (std_ids::paste));

    // Both are off although a clip was added above, so addClip() leaves no undo history behind.
    // The undo tests rely on this.
    EXPECT_FALSE (isActive (std_ids::undo));
    EXPECT_FALSE (isActive (std_ids::redo));
    // The undo manager takes ownership of the action. One no-op step is enough to move the state
    // from undo to redo and back.
    engine().undoManager->perform (new NoOpAction(), "step");
    EXPECT_TRUE (isActive (std_ids::undo));
    EXPECT_FALSE (isActive (std_ids::redo));
    ASSERT_TRUE (invoke (std_ids::undo));
    EXPECT_FALSE (isActive (std_ids::undo));
    EXPECT_TRUE (isActive (std_ids::redo));
    ASSERT_TRUE (invoke (std_ids::redo));
    EXPECT_TRUE (isActive (std_ids::undo));
}

// Loop Selection needs a range with length anywhere on the timeline. Create Region needs that
// range to lie within a clip, where touching both of the clip's edges still counts as inside.
TEST_F (MainWindow, RangeCommandsNeedARangeAndCreateRegionAClipInsideIt)
{
    const auto clip = addClip (2.0, 96.0);
    ASSERT_NE (clip, nullptr);
    const auto start = clip->getPosition (timeunit::clocks);
    const auto end = start + clip->getLength (timeunit::clocks);

    struct Case { const char* what; double from; double to; bool loopSelection; bool createRegion; };
    // With the clip at 96 clocks, the point case is 106 to 106 and counts as no range, 106 to 116
    // enables everything, and 0 to 48 lies before the clip, so looping alone is possible.
    const Case cases[] {
        { "no range", 0.0, 0.0, false, false },
        { "a point inside the clip", start + 10.0, start + 10.0, false, false },
        { "a range inside the clip", start + 10.0, start + 20.0, true, true },
        { "the whole clip", start, end, true, true },
        { "a range past the clip's end", start + 10.0, end + 10.0, true, false },
        { "a range before any clip", 0.0, start / 2.0, true, false },
    };

    for (const auto& c : cases)
    {
        document().timeRange.setRange (timeunit::clocks, c.from, c.to);
        EXPECT_EQ (isActive (commandids::loopSelection), c.loopSelection) << c.what;
        EXPECT_EQ (isActive (commandids::createRegion), c.createRegion) << c.what;
        // The expected value is createRegion on purpose: once a range exists, Split follows the
        // range, not the start position.
        EXPECT_EQ (isActive (commandids::split), c.createRegion) << c.what << ": with a range, Split goes with Create Region";
    }
}

// Without a range, Split looks at the transport's start position. Here the clip's edges are
// excluded, since a cut on an edge would leave an empty piece: for a clip starting at 96, position
// 96 is refused and 97 is accepted.
TEST_F (MainWindow, SplitWithoutARangeNeedsTheStartPositionStrictlyInsideAClip)
{
    const auto clip = addClip (2.0, 96.0);
    ASSERT_NE (clip, nullptr);
    const auto start = clip->getPosition (timeunit::clocks);
    const auto end = start + clip->getLength (timeunit::clocks);
    // Guarantees that start + 1 and end - 1 are two different positions strictly inside the clip.
    ASSERT_GT (end - start, 2.0);

    struct Case { const char* what; double position; bool enabled; };
    const Case cases[] {
        { "before the clip", start - 1.0, false },
        { "on the clip's start", start, false },
        { "one clock inside the start", start + 1.0, true },
        { "one clock inside the end", end - 1.0, true },
        { "on the clip's end", end, false },
        { "after the clip", end + 1.0, false },
    };

    for (const auto& c : cases)
    {
        engine().scheduler->setStartPosition (timeunit::clocks, c.position);
        EXPECT_EQ (isActive (commandids::split), c.enabled) << c.what << " at " << c.position;
    }

    // Performed, it cuts at the start position: two clips meet there.
    engine().scheduler->setStartPosition (timeunit::clocks, start + 1.0);
    // The loop left the start position behind the clip's end, where Split is disabled, so it has
    // been moved back inside before this call.
    ASSERT_TRUE (invoke (commandids::split));
    const auto& items = document().getTrack (0)->getPlayList()->getItems();
    ASSERT_EQ (items.size(), 2u);
    // The second item starts at the cut. With the clip at 96 clocks that is 97.
    EXPECT_DOUBLE_EQ (items[1]->getPosition (timeunit::clocks), start + 1.0);
}

// The first selected clip decides, so the order in which the clips are selected is part of the
// test.
TEST_F (MainWindow, AssemblingNeedsARegionWithLengthOnTheFirstSelectedClipsTrack)
{
    const auto silent = addClip (1.0, 0.0);
    const auto sounding = addClip (1.0, 0.0);
    ASSERT_NE (silent, nullptr);
    ASSERT_NE (sounding, nullptr);
    // Start and end are both 0.5 seconds, which leaves this track with a region of zero length.
    silent->getRegion()->setRegionData (timeunit::seconds, 0.5, 0.5);

    // Both assemble commands share one condition, so each step checks the pair.
    const auto bothAre = [&] (bool enabled, const char* what)
    {
        EXPECT_EQ (isActive (commandids::assembleSequential), enabled) << what;
        EXPECT_EQ (isActive (commandids::assembleRandom), enabled) << what;
    };

    bothAre (false, "nothing selected");
    select (trackOf (sounding));
    bothAre (false, "only a track selected");
    select (silent);
    bothAre (false, "the first selected clip's track has only a zero-length region");
    // The usable clip is now selected too, but it comes second, and the answer must not change.
    select (sounding);
    bothAre (false, "a later clip does not count");
    document().selectionManager->deselectAll();
    // The reverse mix: the unusable track is selected first, yet it is a track and not a clip, so
    // the first selected clip is the one with a usable region.
    select (trackOf (silent));
    select (sounding);
    bothAre (true, "the first selected clip's track has a region with length");
}

// Counts selected clips and ignores selected tracks: one clip plus a track is accepted, two clips
// plus a track are not.
TEST_F (MainWindow, SeparatingStemsNeedsExactlyOneSelectedClipAndAStoppedTransport)
{
    const auto first = addClip (1.0, 0.0);
    const auto second = addClip (1.0, 0.0);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    EXPECT_FALSE (isActive (commandids::separateStems)) << "nothing selected";
    select (trackOf (second));
    EXPECT_FALSE (isActive (commandids::separateStems)) << "only a track";
    select (first);
    EXPECT_TRUE (isActive (commandids::separateStems)) << "one clip and a track";
    select (second);
    EXPECT_FALSE (isActive (commandids::separateStems)) << "two clips and a track";
    second->setSelected (false);
    EXPECT_TRUE (isActive (commandids::separateStems));

    // Starts and stops the transport through the scheduler's own link engine, so the command sees
    // a real change of the playing state.
    DrivenLink link (*engine().scheduler->getLinkEngine());
    ASSERT_TRUE (link.start());
    // Playing is waited for, not read at once, because the start reaches the scheduler with a
    // delay.
    ASSERT_TRUE (runLoopUntil ([&] { return engine().scheduler->isPlaying(); }));
    EXPECT_FALSE (isActive (commandids::separateStems)) << "while playing";

    ASSERT_TRUE (link.stop());
    ASSERT_TRUE (runLoopUntil ([&] { return ! engine().scheduler->isPlaying(); }));
    EXPECT_TRUE (isActive (commandids::separateStems)) << "stopped again";
}

// One command both opens and closes the overlay. The open clip is held as a pair of indices in the
// document's overlay target, and -1 in both means closed.
TEST_F (MainWindow, StretchClipOpensTheOverlayOnTheSelectedClipAndThenClosesIt)
{
    // A first clip on track 0 makes the expected track index 1, which a default of 0 could not
    // match by accident.
    addClip (1.0, 0.0);
    const auto clip = addClip (1.0, 0.0);
    ASSERT_NE (clip, nullptr);
    auto& target = *document().clipOverlayTarget;
    ChangeCounter changes;
    target.addChangeListener (&changes);

    EXPECT_FALSE (isActive (commandids::stretchClip)) << "no clip selected";
    select (trackOf (clip));
    select (clip);
    EXPECT_TRUE (isActive (commandids::stretchClip));

    ASSERT_TRUE (invoke (commandids::stretchClip));
    // Pending change messages must be delivered before the counter is read.
    deliverMessages();
    EXPECT_EQ (target.trackIndex, 1);
    EXPECT_EQ (target.clipIndex, 0);
    // Setting two indices must be announced as one change.
    EXPECT_EQ (changes.count, 1);

    // While the overlay is open the command stays available to close it.
    document().selectionManager->deselectAll();
    EXPECT_TRUE (isActive (commandids::stretchClip));
    ASSERT_TRUE (invoke (commandids::stretchClip));
    deliverMessages();
    EXPECT_EQ (target.trackIndex, -1);
    EXPECT_EQ (target.clipIndex, -1);
    EXPECT_EQ (changes.count, 2);

    // The counter is a local variable and the target belongs to the document, so it has to be
    // unregistered before the counter goes out of scope.
    target.removeChangeListener (&changes);
}

TEST_F (MainWindow, CtrlFTogglesFollowTransportOnlyAndFullScreenComesFromItsCommand)
{
    auto& state = engine().scheduler->getState();
    // The toggle steps below assume that following is on at the start.
    ASSERT_TRUE (state.followTransport);
    EXPECT_TRUE (isTicked (commandids::followTransport));
    EXPECT_FALSE (isTicked (commandids::fullScreen));

    const juce::KeyPress ctrlF ('f', ctrl, 0);
    // Sent through the key mappings, so the shortcut's assignment is tested along with the
    // command. The result is true when a mapping used the key.
    EXPECT_TRUE (commands().getKeyMappings()->keyPressed (ctrlF, &window()));
    ASSERT_TRUE (runLoopUntil ([&] { return ! state.followTransport; }));
    EXPECT_FALSE (isTicked (commandids::followTransport));
    EXPECT_FALSE (window().isFullScreen());

    EXPECT_TRUE (commands().getKeyMappings()->keyPressed (ctrlF, &window()));
    ASSERT_TRUE (runLoopUntil ([&] { return state.followTransport; }));
    EXPECT_FALSE (window().isFullScreen());

    ASSERT_TRUE (invoke (commandids::fullScreen));
    // Entering and leaving full screen may take the window system a while, so the state is polled
    // before the tick is checked.
    ASSERT_TRUE (runLoopUntil ([&] { return window().isFullScreen(); }));
    EXPECT_TRUE (isTicked (commandids::fullScreen));
    EXPECT_TRUE (state.followTransport) << "full screen leaves following alone";

    ASSERT_TRUE (invoke (commandids::fullScreen));
    ASSERT_TRUE (runLoopUntil ([&] { return ! window().isFullScreen(); }));
    EXPECT_FALSE (isTicked (commandids::fullScreen));
}

// These keys must travel from the mapping through the window to the arrangement, whose zoom and
// scroll values are read back directly after each press.
TEST_F (MainWindow, ZoomAndPageKeysReachTheArrangement)
{
    const auto& main = *window().getMainComponent();
    auto& keys = *commands().getKeyMappings();
    const auto zoom = main.getZoomFactor();

    EXPECT_TRUE (keys.keyPressed (juce::KeyPress ('+', ctrl, 0), &window()));
    // One step in doubles the factor and one step out halves it. Both are exact in floating point,
    // so the start value must return unchanged.
    EXPECT_DOUBLE_EQ (main.getZoomFactor(), zoom * 2.0);
    EXPECT_TRUE (keys.keyPressed (juce::KeyPress ('-', ctrl, 0), &window()));
    EXPECT_DOUBLE_EQ (main.getZoomFactor(), zoom);

    EXPECT_TRUE (keys.keyPressed (juce::KeyPress (juce::KeyPress::rightKey), &window()));
    // How far a page scrolls is left open here; it has to move right, and one page back must end
    // at exactly 0.
    EXPECT_GT (main.getScrollX(), 0.0);
    EXPECT_TRUE (keys.keyPressed (juce::KeyPress (juce::KeyPress::leftKey), &window()));
    EXPECT_EQ (main.getScrollX(), 0.0);
}

TEST_F (MainWindow, CutCopiesBeforeDeletingAndOneUndoRestores)
{
    // Puts the clip under test on track 1, so a cut that went to the first track by mistake would
    // be noticed.
    addClip (1.0, 0.0);
    const auto clip = addClip (1.0, 48.0);
    ASSERT_NE (clip, nullptr);
    const auto before = document().getTrack (1)->getPlayList()->getItems().size();
    select (clip);

    // A failing ASSERT inside the lambda leaves the lambda and not the test; the checks below
    // still run.
    captureStdout ([&] { ASSERT_TRUE (invoke (juce::StandardApplicationCommandIDs::cut)); });

    EXPECT_EQ (document().getTrack (1)->getPlayList()->getItems().size(), before - 1);
    EXPECT_TRUE (canPasteFromClipboard()) << clipboard->text;
    EXPECT_TRUE (isActive (juce::StandardApplicationCommandIDs::paste));

    ASSERT_TRUE (invoke (juce::StandardApplicationCommandIDs::undo));
    ASSERT_EQ (document().getTrack (1)->getPlayList()->getItems().size(), before);
    EXPECT_DOUBLE_EQ (document().getTrack (1)->getPlayList()->getItems().front()->getPosition (timeunit::clocks), 48.0);
    // After one undo nothing may be left. If the cut had recorded its parts as separate steps,
    // more would remain here.
    EXPECT_FALSE (engine().undoManager->canUndo()) << "the cut was one step";
}

TEST_F (MainWindow, LoopSelectionLoopsTheRangeAsOneUndoStep)
{
    const auto& loop = *engine().scheduler->getTransportLoop();
    ASSERT_FALSE (loop.isLoopActive());

    document().timeRange.setRange (timeunit::clocks, 48.0, 144.0);
    ASSERT_TRUE (invoke (commandids::loopSelection));
    EXPECT_TRUE (loop.isLoopActive());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ (loop.getLoopRange (timeunit::clocks), (TimeRange { 48.0, 144.0 }));
    EXPECT_TRUE (engine().undoManager->canUndo());
}

TEST_F (MainWindow, LoopPlaylistOnlyShowsTheWarning)
{
    const auto& loop = *engine().scheduler->getTransportLoop();
    const auto rangeBefore = loop.getLoopRange (timeunit::clocks);
    // A range is set, so a command that looped it in spite of the warning would be caught by the
    // checks at the end.
    document().timeRange.setRange (timeunit::clocks, 48.0, 144.0);
    AlertAnswerer answerer;
    bool returned = false;
    answerer.callerReturned = &returned;

    // The command returns while the box waits for the user.
    ASSERT_TRUE (invoke (commandids::loopPlaylist));
    // Set once invoke() is back. A command that waited for the answer inside invoke() would have
    // its box answered while this is still false.
    returned = true;
    ASSERT_TRUE (runLoopUntil ([&] { return ! answerer.titles.isEmpty(); }));

    EXPECT_EQ (answerer.titles, juce::StringArray ("no implementation"));
    // Exactly one box was answered, and the command had already returned by then.
    EXPECT_EQ (answerer.returnedWhenAnswered, juce::Array<bool> (true));
    EXPECT_FALSE (loop.isLoopActive());
    EXPECT_EQ (loop.getLoopRange (timeunit::clocks), rangeBefore);
    EXPECT_FALSE (engine().undoManager->canUndo());
}

// Follows the stored state through three windows: the first finds no entry and is centred, the
// second restores a position, the third restores full screen.
TEST_F (MainWindow, KeepsItsPlaceAndFullScreenStateInTheSettings)
{
    const auto key = settingskeys::MainWindowState;
    EXPECT_FALSE (preferences().containsKey (key)) << "absent until the first window closes";

    // The first window is centred on the screen at its own size.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto first = window().getBounds();
    ASSERT_NE (window().getMenuBarComponent(), nullptr);
    EXPECT_EQ (window().getContentComponent()->getBounds().getWidth(), 1280);
    EXPECT_EQ (window().getContentComponent()->getBounds().getHeight(), 800);
    EXPECT_EQ (first.getHeight(), 800 + window().getMenuBarComponent()->getHeight()) << "the content and the menu bar";
    // One pixel of tolerance covers the rounding when an odd difference in size is halved.
    EXPECT_NEAR (first.getCentreX(), screen.getCentreX(), 1) << first.toString();
    EXPECT_NEAR (first.getCentreY(), screen.getCentreY(), 1) << first.toString();

    const juce::Rectangle<int> placed (40, 50, 700, 500);
    window().setBounds (placed);
    // Read before closing, since the window can no longer be asked afterwards.
    const auto expectedState = window().getWindowStateAsString();
    closeWindow();
    ASSERT_TRUE (preferences().containsKey (key));
    EXPECT_EQ (juce::String (preferences().getValue (key, {})), expectedState);

    openWindow();
    EXPECT_EQ (window().getBounds(), placed);
    EXPECT_FALSE (window().isFullScreen());

    window().setFullScreen (true);
    ASSERT_TRUE (runLoopUntil ([&] { return window().isFullScreen(); }));
    closeWindow();
    // JUCE puts "fs " in front of the state string of a full-screen window.
    EXPECT_TRUE (juce::String (preferences().getValue (key, {})).startsWith ("fs ")) << preferences().getValue (key, {});

    openWindow();
    EXPECT_TRUE (window().isFullScreen());
}

TEST_F (MainWindow, AnUnreadableStateLeavesTheWindowWhereItWasMade)
{
    // The order matters: closing stores the window's state, so the bad text has to be written
    // after the close and before the next open.
    closeWindow();
    preferences().setValue (settingskeys::MainWindowState, "not a window state");
    openWindow();
    EXPECT_TRUE (window().isVisible());
    // The stored entry exists, so the window is not centred as a first one would be, and it cannot
    // be parsed, so no position is applied either.
    EXPECT_EQ (window().getPosition(), juce::Point<int> (0, 0)) << "neither restored nor centred";
}
