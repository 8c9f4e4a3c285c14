// The time-range selection over lanes of a real engine, without a display:
// mouse events made here drive it on a frame that holds the lanes below a
// 25-pixel strip, with the selector in front. At zoom 1 a beat is 50 pixels
// and 24 clocks, so x pixels are x * 0.48 clocks.

#include "app/CommandIds.h"
#include "app/UserPrompter.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/ListBox.h"
#include "gui/arrangement/RegionSelector.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioTrackContainer.h"
#include "model/TimeRangeSelection.h"
#include "model/TimeUnit.h"
#include "storage/ProjectSerializer.h"
#include "support/ArrangementScale.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include "support/ScopedModifiers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace torvex
{
namespace
{

using namespace test;

// Holds at zoom 1 alone, for x measured from the start of the arrangement and not from the
// scrolled view: clocksAt (100) is 48 clocks, two beats.
constexpr double clocksAt (double x) { return x * clocksPerPixel; }

constexpr int frameWidth = 1000, frameHeight = 400;
// The lanes begin 25 pixels down in the frame and carry a 25-pixel ruler of their own, so the
// first row starts at y 50 of the frame but y 25 of the lanes.
constexpr int lanesY = 25;
constexpr int laneRowHeight = 200, numRows = 3;

/** Three lanes of 200 pixels: taller than the view, so that it scrolls. */
struct Lanes : ListBoxModel
{
    int getNumRows() override { return numRows; }
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    int getRowHeight (int) override { return laneRowHeight; }
};

// Calls the selector's mouse and key handlers directly, with no event dispatch by JUCE. What a
// test sees is therefore the selector's own doing: the lanes and the ruler don't react to the
// events made here.
struct RegionSelectorTest : ::testing::Test
{
    void SetUp() override
    {
        std::shared_ptr<UserPrompter> prompter;
        engine = createEngine (prompter);
        engine->serializer->newProject (2);
        snap = std::make_shared<SnapToGridHandler> (engine->scheduler);
        zoom = std::make_shared<ZoomHandler> (engine->scheduler, snap);

        frame.setSize (frameWidth, frameHeight);
        lanes = std::make_shared<ListBox>();
        auto ruler = std::make_unique<juce::Component>();
        ruler->setSize (frameWidth, 25);
        lanes->setHeaderComponent (std::move (ruler));
        lanes->setModel (&model);
        lanes->setBounds (0, lanesY, frameWidth, frameHeight - lanesY);
        frame.addAndMakeVisible (*lanes);
        // The content gets the full width of the arrangement, since some tests scroll sideways to
        // x 2000 and beyond, past the frame's 1000 pixels.
        lanes->setMinimumContentWidth ((int) std::lround (zoom->getArrangementWidth()));
        lanes->updateContent();
        zoom->setViewport (lanes->getViewport());

        selector = std::make_shared<RegionSelector> (lanes, zoom, engine);
        frame.addAndMakeVisible (*selector);
    }

    void TearDown() override
    {
        // A JUCE parent doesn't own its children, so the frame lets go of them first. The selector
        // goes before the lanes it was built on, and zoom, which outlives this function, drops the
        // viewport before the lanes that contain it are released.
        frame.removeAllChildren();
        selector.reset();
        zoom->setViewport (nullptr);
        lanes->setModel (nullptr);
        lanes.reset();
    }

    // In pixels of the arrangement, not clocks, so at zoom 1 it compares directly with the x
    // values passed to select().
    double centreOfView()
    {
        const auto visible = zoom->getVisibleRange();
        return 0.5 * (visible.getStart() + visible.getEnd());
    }

    // A reference into the engine's document, not a copy, so a check after a mouse event sees what
    // the selector has just written there.
    TimeRangeSelection& selection() { return engine->trackContainer->timeRange; }
    TimeRange range() { return selection().getRange (timeunit::clocks); }

    /** Stores the range between two lanes' x and shows it. */
    void select (double fromX, double toX)
    {
        // Writes the document directly, without a drag and so without the snapping of a release;
        // update() then takes the range from there. With (100, 300) it stores 48 to 144 clocks.
        selection().setRange (timeunit::clocks, clocksAt (fromX), clocksAt (toX));
        selector->update();
    }

    /** A mouse event on the component at a point given in the lanes'
        coordinates, for a press at another such point. */
    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> onLanes, juce::Point<int> pressOnLanes,
                              juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        // getLocalPoint() uses the component's place at this moment. With 100 to 300 selected the
        // selector sits at (98, 50) in the frame, so the lanes' point (200, 100), which is (200,
        // 125) in the frame, becomes (102, 75) on it. A drag moves or resizes the selector, so the
        // event has to be made anew for each step, press point included.
        const auto p = c.getLocalPoint (lanes.get(), onLanes).toFloat();
        const auto down = c.getLocalPoint (lanes.get(), pressOnLanes).toFloat();
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &c, &c, now, down, now, 1, p != down };
    }

    /** Press, drag steps and release on the component, all at y. */
    void drag (juce::Component& c, int fromX, std::initializer_list<int> toX, int y = 100,
               juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const juce::Point<int> press { fromX, y };
        // Events on the lanes go to the selector too, which hears them as a mouse listener; their
        // component is then the lanes and their position is in the lanes' coordinates.
        selector->mouseDown (mouseAt (c, press, press, mods));
        auto last = press;

        for (auto x : toX)
        {
            last = { x, y };
            selector->mouseDrag (mouseAt (c, last, press, mods));
        }

        selector->mouseUp (mouseAt (c, last, press, mods));
    }

    void expectRange (double startClocks, double endClocks)
    {
        const auto [s, e] = range();
        // The tolerance takes up rounding in the conversion between pixels and clocks; one pixel
        // is 0.48 clocks, so an error of that size still fails.
        EXPECT_NEAR (s, startClocks, 1.0e-9);
        EXPECT_NEAR (e, endClocks, 1.0e-9);
    }

    // The order of declaration matters: TMPDIR points to the sandbox before SetUp() creates the
    // engine, and as members are destroyed in reverse, the engine is released before the variable
    // and the folders are.
    ScopedProjectFolders folders;
    TemporaryFolder sandbox;
    ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<SnapToGridHandler> snap;
    std::shared_ptr<ZoomHandler> zoom;
    // Declared before the lanes, so that it outlives the list that points to it.
    Lanes model;
    juce::Component frame;
    std::shared_ptr<ListBox> lanes;
    std::shared_ptr<RegionSelector> selector;
};

//==============================================================================
TEST_F (RegionSelectorTest, DraggingOverEmptyLanesSelectsAndSnapsOnRelease)
{
    struct Case
    {
        const char* name;
        int from, to;
        bool shift;
        double start, end;
    };

    // The ends that snap lie at most 8 pixels from a beat line: 104 goes back to 100 and 293 on to
    // 300; leftwards, 108 goes to 100 and 296 to 300. With Shift the raw 49.92 to 140.64 clocks
    // stay.
    const Case cases[] {
        { "on beat lines", 100, 300, false, clocksAt (100), clocksAt (300) },
        { "near beat lines", 104, 293, false, clocksAt (100), clocksAt (300) },
        { "leftwards", 296, 108, false, clocksAt (100), clocksAt (300) },
        { "with Shift held", 104, 293, true, clocksAt (104), clocksAt (293) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        selector->clear();
        // Shift is set as the current modifier state, not in the events, which carry just the left
        // button. It lasts to the end of the loop body and so still holds at the release, where
        // the snapping happens.
        ScopedModifiers held (c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys());
        const juce::Point<int> press { c.from, 100 };

        selector->mouseDown (mouseAt (*lanes, press, press));
        EXPECT_EQ (selector->getDragMode(), RegionSelector::dragNewRange);
        selector->mouseDrag (mouseAt (*lanes, { c.to, 120 }, press));

        // While dragging: the raw range, highlighted on the grid.
        const auto low = std::min (c.from, c.to), high = std::max (c.from, c.to);
        expectRange (clocksAt (low), clocksAt (high));
        EXPECT_DOUBLE_EQ (snap->getHighlightedStart(), clocksAt (low));
        EXPECT_DOUBLE_EQ (snap->getHighlightedEnd(), clocksAt (high));
        // The selector reaches 2 pixels past the range on either side: for 100 to 300 it has x 98
        // and width 204. It is 600 pixels high, taller than the frame, whatever the y of the drag.
        EXPECT_EQ (selector->getBounds(), juce::Rectangle<int> (low - 2, lanesY + 25, high - low + 4, numRows * laneRowHeight));

        selector->mouseUp (mouseAt (*lanes, { c.to, 120 }, press));
        expectRange (c.start, c.end);
        // The release also moves the start position to the low end of the range: 48 clocks after
        // the leftward drag, although that was pressed near the high end.
        EXPECT_DOUBLE_EQ (engine->scheduler->getStartPosition (timeunit::clocks), c.start);
        EXPECT_DOUBLE_EQ (snap->getHighlightedStart(), 0.0);
        EXPECT_DOUBLE_EQ (snap->getHighlightedEnd(), 0.0);

        const auto shownStart = (int) std::lround (c.start / clocksPerPixel);
        const auto shownEnd = (int) std::lround (c.end / clocksPerPixel);
        EXPECT_EQ (selector->getBounds(), juce::Rectangle<int> (shownStart - 2, lanesY + 25,
                                                                 shownEnd - shownStart + 4, numRows * laneRowHeight));
    }

    // The selection is document state, not an edit.
    EXPECT_FALSE (engine->undoManager->canUndo());
}

TEST_F (RegionSelectorTest, EndsLessThanTwoPixelsApartStoreNothing)
{
    select (100, 300);
    const juce::Point<int> press { 500, 100 };

    // A press outside removes the selection; one pixel of spread brings
    // none back.
    selector->mouseDown (mouseAt (*lanes, press, press));
    EXPECT_FALSE (selection().hasRange());
    EXPECT_EQ (selector->getBounds().getWidth(), 0);

    selector->mouseDrag (mouseAt (*lanes, { 501, 100 }, press));
    EXPECT_FALSE (selection().hasRange());
    EXPECT_EQ (selector->getBounds().getWidth(), 0);

    // Still the same drag: the spread is measured from the press, so a step that stored nothing
    // doesn't end it. At 502 the range of 240 to 240.96 clocks is stored, not yet snapped.
    selector->mouseDrag (mouseAt (*lanes, { 502, 100 }, press));
    expectRange (clocksAt (500), clocksAt (502));
}

TEST_F (RegionSelectorTest, PressingInsideMovesOrResizesOutsideStartsAgain)
{
    struct Case
    {
        const char* name;
        int press, to;
        int mode;
        double start, end;
    };

    // The selection spans x 100 to 300; the selector x 98 to 302.
    const Case cases[] {
        { "the middle moves", 200, 250, RegionSelector::dragMove, clocksAt (150), clocksAt (350) },
        { "near the left side", 105, 55, RegionSelector::dragLeftEnd, clocksAt (50), clocksAt (300) },
        { "the left end past the right", 105, 455, RegionSelector::dragLeftEnd, clocksAt (300), clocksAt (450) },
        { "near the right side", 295, 345, RegionSelector::dragRightEnd, clocksAt (100), clocksAt (350) },
        { "outside", 500, 600, RegionSelector::dragNewRange, clocksAt (500), clocksAt (600) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Has to come before the choice of the target, which depends on where the selector now
        // lies.
        select (100, 300);

        // Presses inside arrive on the selector itself, outside on the lanes.
        auto& target = selector->getBounds().contains (lanes->getBounds().getPosition() + juce::Point<int> (c.press, 100))
                           ? (juce::Component&) *selector
                           : (juce::Component&) *lanes;
        const juce::Point<int> press { c.press, 100 };
        selector->mouseDown (mouseAt (target, press, press));
        EXPECT_EQ (selector->getDragMode(), c.mode);

        // Drag in two steps: each moves by the distance from the last one.
        selector->mouseDrag (mouseAt (target, { (c.press + c.to) / 2, 100 }, press));
        // The steps add up to the whole distance. For the left end pressed at 105 and dragged to
        // 455, the first step to 280 moves it by 175 pixels to 275 and the second to 450. That is
        // past the right end at 300, so the ends change places and 300 to 450 is stored.
        selector->mouseDrag (mouseAt (target, { c.to, 100 }, press));
        expectRange (c.start, c.end);

        // A step into the bottom strip of the lanes changes nothing.
        selector->mouseDrag (mouseAt (target, { c.to + 40, lanes->getHeight() - 5 }, press));
        expectRange (c.start, c.end);

        // Every end lies on a beat line already.
        selector->mouseUp (mouseAt (target, { c.to, 100 }, press));
        expectRange (c.start, c.end);
    }
}

TEST_F (RegionSelectorTest, PressesOnTheRulerTheScrollBarsOrWhileDisabledLeaveTheSelection)
{
    struct Case
    {
        const char* name;
        juce::Point<int> press;
    };

    // The height is 375 and the width 1000. A press at y 366 is ignored while one at y 365, tried
    // further down, counts, so the bottom strip is 9 pixels high.
    const auto h = lanes->getHeight(), w = lanes->getWidth();
    const Case cases[] {
        { "on the ruler", { 200, 10 } },
        { "on the ruler's last row", { 200, 24 } },
        { "in the bottom 9 pixels", { 200, h - 9 } },
        { "on the bottom edge", { 200, h - 1 } },
        { "on the vertical scroll bar", { w - 5, 100 } },
        { "on the right 9 pixels", { w - 9, 100 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        select (100, 300);
        // The ruler's own release sets the start position; the selector
        // must not take it back to the selection's start.
        engine->scheduler->setStartPosition (timeunit::clocks, 600.0);

        selector->mouseDown (mouseAt (*lanes, c.press, c.press));
        EXPECT_TRUE (selector->ignoreDrag);
        // Takes the mouse out of the strip where it was pressed, for example from (200, 10) on the
        // ruler to (50, 60) over the rows. ignoreDrag, set at the press, still covers the later
        // step and the release.
        selector->mouseDrag (mouseAt (*lanes, c.press + juce::Point<int> (-150, 50), c.press));
        selector->mouseUp (mouseAt (*lanes, c.press + juce::Point<int> (-150, 50), c.press));

        expectRange (clocksAt (100), clocksAt (300));
        EXPECT_EQ (selector->getBounds(), juce::Rectangle<int> (98, 50, 204, numRows * laneRowHeight));
        EXPECT_DOUBLE_EQ (engine->scheduler->getStartPosition (timeunit::clocks), 600.0);
    }

    // The first row of lanes and the 10th pixel above the bottom count.
    for (const auto y : { 25, h - 10 })
    {
        // Selecting again makes the outcome visible: an accepted press at x 500, outside the
        // range, removes it, while an ignored one would leave it.
        select (100, 300);
        const juce::Point<int> press { 500, y };
        selector->mouseDown (mouseAt (*lanes, press, press));
        EXPECT_FALSE (selector->ignoreDrag) << y;
        EXPECT_FALSE (selection().hasRange()) << y;
    }

    select (100, 300);
    // As the handlers are called directly, it is they that must heed the disabled state, both for
    // a press on the selector and for one on the lanes.
    selector->setEnabled (false);
    drag (*selector, 200, { 250 });
    drag (*lanes, 500, { 600 });
    expectRange (clocksAt (100), clocksAt (300));
}

TEST_F (RegionSelectorTest, ARightClickInsideOpensTheMenuAndChangesNothing)
{
    select (100, 300);
    // Far from the selection's start at 48 clocks, so a release that moved the start position
    // there would show.
    engine->scheduler->setStartPosition (timeunit::clocks, 600.0);

    // No application runs here, so there is no command manager and the
    // menu is empty: it shows nothing and nothing breaks.
    ASSERT_EQ (RegionSelector::findCommandManager(), nullptr);
    drag (*selector, 200, { 260 }, 100, juce::ModifierKeys::rightButtonModifier);

    EXPECT_TRUE (selector->ignoreDrag);
    expectRange (clocksAt (100), clocksAt (300));
    EXPECT_DOUBLE_EQ (engine->scheduler->getStartPosition (timeunit::clocks), 600.0);
}

TEST (RegionSelectorMenu, HoldsTheLoopSelectionCommandOfTheCommandManager)
{
    struct LoopTarget : juce::ApplicationCommandTarget
    {
        juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
        void getAllCommands (juce::Array<juce::CommandID>& commands) override { commands.add (commandids::loopSelection); }
        void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo& result) override
        {
            result.setInfo ("Loop Selection", "Loops the time-range selection", "Transport", 0);
        }
        bool perform (const InvocationInfo&) override { return true; }
    };

    EXPECT_EQ (RegionSelector::createContextMenu (nullptr).getNumItems(), 0);

    juce::ApplicationCommandManager manager;
    // A manager in which the command isn't registered gives an empty menu, just as no manager
    // does.
    EXPECT_EQ (RegionSelector::createContextMenu (&manager).getNumItems(), 0);

    LoopTarget target;
    manager.registerAllCommandsForTarget (&target);
    manager.setFirstCommandTarget (&target);

    auto menu = RegionSelector::createContextMenu (&manager);
    ASSERT_EQ (menu.getNumItems(), 1);

    juce::PopupMenu::MenuItemIterator items (menu);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, "Loop Selection");
    EXPECT_EQ (items.getItem().itemID, (int) commandids::loopSelection);
    EXPECT_EQ (items.getItem().commandManager, &manager);
    // The target is declared after the manager and so destroyed before it; the manager gives up
    // its pointer first.
    manager.setFirstCommandTarget (nullptr);
}

//==============================================================================
TEST_F (RegionSelectorTest, KeysActOnlyOnASelection)
{
    const int keys[] { juce::KeyPress::escapeKey, juce::KeyPress::leftKey, juce::KeyPress::rightKey,
                       juce::KeyPress::upKey, juce::KeyPress::downKey, 'a' };

    // A false result tells JUCE that the key was not used, so that others may have it. Without a
    // selection this goes for Escape and the arrows too.
    for (const auto key : keys)
        EXPECT_FALSE (selector->keyPressed (juce::KeyPress (key), selector.get())) << key;

    EXPECT_DOUBLE_EQ (zoom->getZoomFactor(), 1.0);
    EXPECT_EQ (zoom->getVisibleRange().getStart(), 0.0);

    select (100, 300);
    EXPECT_FALSE (selector->keyPressed (juce::KeyPress ('a'), selector.get()));
    EXPECT_TRUE (selector->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey), selector.get()));
    EXPECT_FALSE (selection().hasRange());
    EXPECT_EQ (selector->getBounds().getWidth(), 0);
    EXPECT_FALSE (engine->undoManager->canUndo());
}

TEST_F (RegionSelectorTest, LeftAndRightCentreTheEndsUpAndDownZoomAroundTheMiddle)
{
    // Far enough right for the view to centre on either end: around 2000 it starts near 1500,
    // whereas around 100 it would have to start before 0.
    select (2000, 2400);
    const auto width = zoom->getVisibleRange().getLength();
    ASSERT_GT (width, 900.0);

    EXPECT_TRUE (selector->keyPressed (juce::KeyPress (juce::KeyPress::leftKey), selector.get()));
    EXPECT_NEAR (centreOfView(), 2000.0, 1.0);
    EXPECT_TRUE (selector->keyPressed (juce::KeyPress (juce::KeyPress::rightKey), selector.get()));
    EXPECT_NEAR (centreOfView(), 2400.0, 1.0);

    // The view is centred on x 2400 by now, so this is about 1152 clocks. Zooming has to keep this
    // time in the middle of the view, not the middle of the selection.
    const auto middle = zoom->screenXToClocks (0.5 * width);

    EXPECT_TRUE (selector->keyPressed (juce::KeyPress (juce::KeyPress::upKey), selector.get()));
    EXPECT_DOUBLE_EQ (zoom->getZoomFactor(), 2.0);
    EXPECT_NEAR (lanes->getViewport()->getViewedComponent()->getWidth(), zoom->getArrangementWidth(), 1.0);
    // clocksPerPixel is the scale of zoom 1, so at zoom 2 this allows two pixels of rounding.
    EXPECT_NEAR (zoom->screenXToClocks (0.5 * width), middle, clocksPerPixel);
    // Shown anew at the new scale: 800 pixels wide.
    EXPECT_EQ (selector->getWidth(), 804);
    // The range starts at x 4000 of the arrangement and the view is centred near 4800, so the
    // result is negative: the selector's left part lies outside the frame and is not cut off.
    EXPECT_EQ (selector->getX(), (int) std::lround (zoom->clocksToX (clocksAt (2000)) - zoom->getVisibleRange().getStart()) - 2);

    EXPECT_TRUE (selector->keyPressed (juce::KeyPress (juce::KeyPress::downKey), selector.get()));
    EXPECT_DOUBLE_EQ (zoom->getZoomFactor(), 1.0);
    EXPECT_NEAR (zoom->screenXToClocks (0.5 * width), middle, 2.0 * clocksPerPixel);
    EXPECT_EQ (selector->getWidth(), 404);
    expectRange (clocksAt (2000), clocksAt (2400));
}

//==============================================================================
TEST_F (RegionSelectorTest, ShowsTheDocumentsSelectionWhereverTheLanesScrolled)
{
    select (100, 300);
    EXPECT_EQ (selector->getBounds(), juce::Rectangle<int> (98, 50, 204, 600));

    // Neither scroll sends a notification, so update() has to pick up the new positions.
    zoom->setVisibleRange (juce::dontSendNotification, 50.0, 50.0 + zoom->getVisibleRange().getLength());
    lanes->getVerticalScrollBar().setCurrentRangeStart (120.0, juce::dontSendNotification);
    selector->update();
    // Scrolling right by 50 shifts x from 98 to 48. Scrolling down by 120 leaves the top at y 50,
    // as higher up it would cover the ruler; instead the height shrinks from 600 to 480, so the
    // bottom still meets the end of the last row.
    EXPECT_EQ (selector->getBounds(), juce::Rectangle<int> (48, 50, 204, 480));

    // A new selector over the same document shows the same selection.
    auto another = std::make_shared<RegionSelector> (lanes, zoom, engine);
    frame.addAndMakeVisible (*another);
    another->update();
    EXPECT_EQ (another->getBounds(), selector->getBounds());
    frame.removeChildComponent (another.get());

    selector->clear();
    EXPECT_FALSE (selection().hasRange());
    EXPECT_EQ (selector->getWidth(), 0);
    EXPECT_EQ (selector->getHeight(), 0);
}

TEST_F (RegionSelectorTest, PaintsAnOutlinedTranslucentRoundedRectangle)
{
    select (100, 300);
    const auto w = selector->getWidth(), h = selector->getHeight();
    // Starts out transparent, so the alpha values read below come from paint() alone.
    juce::Image image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (image);
        selector->paint (g);
    }

    const auto fill = image.getPixelAt (w / 2, h / 2);
    EXPECT_NEAR (fill.getAlpha(), 0x20, 1);
    EXPECT_EQ (fill.getRed(), 0xff);

    // The 2 pixels beyond the range on each side stay clear; the outline
    // along the range's ends is brighter than the fill.
    EXPECT_EQ (image.getPixelAt (0, h / 2).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (w - 1, h / 2).getAlpha(), 0);
    // The range's left end is at x 2 of the selector, and a line centred on it can spread over
    // columns 1 and 2, so the brighter one is taken. Half the height keeps clear of the rounded
    // corners.
    EXPECT_GT (std::max (image.getPixelAt (1, h / 2).getAlpha(), image.getPixelAt (2, h / 2).getAlpha()), 0x40);
    EXPECT_GT (std::max (image.getPixelAt (w - 2, h / 2).getAlpha(), image.getPixelAt (w - 3, h / 2).getAlpha()), 0x40);
}

TEST_F (RegionSelectorTest, TheCursorShowsWhatAPressWouldDo)
{
    select (100, 300);

    // x is on the lanes. From the selector's left side at 98, 107 is 9 pixels in and resizes, 108
    // is 10 in and moves. From the right side at 302, 293 is 9 pixels away and resizes, 292 is 10
    // away and moves.
    struct Case
    {
        int x;
        juce::MouseCursor::StandardCursorType cursor;
    };

    // The selector spans lanes x 98 to 302.
    const Case cases[] {
        { 98, juce::MouseCursor::LeftEdgeResizeCursor },
        { 107, juce::MouseCursor::LeftEdgeResizeCursor },
        { 108, juce::MouseCursor::DraggingHandCursor },
        { 200, juce::MouseCursor::DraggingHandCursor },
        { 292, juce::MouseCursor::DraggingHandCursor },
        { 293, juce::MouseCursor::RightEdgeResizeCursor },
    };

    for (const auto& c : cases)
    {
        selector->mouseMove (mouseAt (*selector, { c.x, 100 }, { c.x, 100 }, {}));
        EXPECT_EQ (selector->getMouseCursor(), juce::MouseCursor (c.cursor)) << c.x;
    }
}

TEST_F (RegionSelectorTest, TheWheelOverTheSelectionScrollsTheLanesOnce)
{
    select (100, 300);
    auto& scrollBar = lanes->getVerticalScrollBar();
    ASSERT_TRUE (scrollBar.isVisible());
    ASSERT_EQ (scrollBar.getCurrentRangeStart(), 0.0);

    juce::MouseWheelDetails wheel {};
    // A negative deltaY scrolls down, the one way open from position 0; an upward turn would leave
    // the bar at 0 whether it was heeded or not.
    wheel.deltaY = -0.5f;

    // Over the lanes the lanes scroll by themselves; the selector hears it
    // as their listener and must not scroll them again.
    selector->mouseWheelMove (mouseAt (*lanes, { 500, 100 }, { 500, 100 }, {}), wheel);
    // The lanes' own handler isn't called here, so a bar still at 0 shows that the selector added
    // no scrolling for their event.
    EXPECT_EQ (scrollBar.getCurrentRangeStart(), 0.0);

    selector->mouseWheelMove (mouseAt (*selector, { 200, 100 }, { 200, 100 }, {}), wheel);
    EXPECT_GT (scrollBar.getCurrentRangeStart(), 0.0);
}

} // namespace
} // namespace torvex
