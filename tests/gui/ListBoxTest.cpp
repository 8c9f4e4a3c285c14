/*
 * Checks a list box whose rows may differ in height, with no window open: the tests call the list,
 * its viewport and its row components directly. A recording model supplies the heights and notes
 * what the list asks and tells it; results are read from those notes, from the children of the
 * scrolled content and from the view position. A test changes the model's data first and then
 * calls updateContent(), which lays the rows out again. Tables of cases mostly share one list, so
 * each pass resets what carries over, and a model local to a test is detached before the test
 * ends.
 */
#include "gui/ListBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvex
{
namespace
{
    // The expected numbers are worked out from this size. In a height of 100, rows of 20 make a
    // page of five, and ten rows of 30 scroll as far as 300 - 100 = 200.
    constexpr int listWidth = 200;
    constexpr int listHeight = 100;

    /** A custom row component that counts the live ones. */
    struct Probe : juce::Component
    {
        // Counting up here and down in the destructor lets a test see that a component was deleted
        // without touching a pointer that may dangle.
        explicit Probe (int& liveCount) : live (liveCount) { ++live; }
        ~Probe() override { --live; }
        // Refers to a counter in the model that made the probe, so that model must outlive the
        // probe even after the list has moved on to another model.
        int& live;
    };

    // One call of refreshComponentForRow(): the row it was for and whether the list called that
    // row selected.
    struct Refresh
    {
        int row;
        bool selected;
    };

    /** Rows of given heights that paint themselves opaque red, with an
        optional custom component per row; records what the list tells
        it. */
    class TestModel : public ListBoxModel
    {
    public:
        // The row count is the number of heights, so a test adds or drops rows by changing that
        // vector.
        int getNumRows() override { return (int) heights.size(); }

        void paintListBoxItem (int, juce::Graphics& g, int, int, bool) override
        {
            // The paint test looks for this colour in its image. The selected flag is ignored, so
            // selecting a row does not change the picture.
            g.fillAll (juce::Colours::red);
        }

        // Owns whatever is passed as existing: it either returns that component, which keeps it in
        // the row, or deletes it and returns null. The call is recorded before that choice, so the
        // notes also cover components that are deleted here.
        juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override
        {
            refreshes.push_back ({ row, selected });
            handedBack.push_back (existing);

            if (! customComponents)
            {
                // Deleting null does nothing, so rows that had no component need no check.
                delete existing;
                return nullptr;
            }

            // A probe is made only when the row has none yet. Repeated refreshes therefore keep
            // the same component, and liveComponents matches the number of rows.
            return existing != nullptr ? existing : new Probe (liveComponents);
        }

        int getRowHeight (int row) override
        {
            // Rows outside the vector, such as -1 or one that was just dropped, get 0 instead of a
            // read past its ends.
            return juce::isPositiveAndBelow (row, (int) heights.size()) ? heights[(size_t) row] : 0;
        }

        int getBottomMargin() override { return margin; }

        // The value is the last selected row, or -1 once nothing is selected.
        void selectedRowsChanged (int last) override { selectionChanges.push_back (last); }
        void listBoxItemClicked (int row, const juce::MouseEvent&) override { calls.push_back ("clicked " + std::to_string (row)); }
        void backgroundClicked (const juce::MouseEvent&) override { calls.push_back ("background"); }
        void returnKeyPressed (int row) override { calls.push_back ("return " + std::to_string (row)); }
        void deleteKeyPressed (int row) override { calls.push_back ("delete " + std::to_string (row)); }

        // Records the rows of each request, so a test can check both which rows a drag would carry
        // and how often the list asked.
        juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override
        {
            describedRows.push_back (rows);
            return dragDescription;
        }

        // One height per row, in row order. A height of 0 is allowed: such a row still has a
        // component, but no position hits it.
        std::vector<int> heights;
        // Space below the last row. It counts in the height of the content but not in
        // getRowsHeight().
        int margin = 0;
        bool customComponents = false;
        // The probes change this through a reference, so a model must not go away while a list
        // still holds components it made.
        int liveComponents = 0;
        // Void until a test gives it a value, as the drag test does.
        juce::var dragDescription;

        std::vector<Refresh> refreshes;
        // Runs parallel to refreshes: entry i of both comes from the same call. The pointers may
        // since have been deleted, so compare them but do not follow them.
        std::vector<juce::Component*> handedBack;
        std::vector<int> selectionChanges;
        std::vector<std::string> calls;
        std::vector<juce::SparseSet<int>> describedRows;
    };

    /** Only what a model must give: every default applies. */
    class PlainModel : public ListBoxModel
    {
    public:
        int getNumRows() override { return 3; }
        void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    };

    /** A parent that records the wheel events reaching it. */
    struct WheelParent : juce::Component
    {
        // JUCE passes a wheel event that a component does not handle on to its parent, so a count
        // here means the list did not use the event. It stops here and goes no further up.
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheelEvents; }
        int wheelEvents = 0;
    };

    // Spreads the ranges of the set into single rows. A SparseSet yields its values in ascending
    // order, so expected lists must be written in ascending order too, whatever order the rows
    // were selected in.
    std::vector<int> rowsOf (const juce::SparseSet<int>& set)
    {
        std::vector<int> rows;

        for (int i = 0; i < set.size(); ++i)
            rows.push_back (set[i]);

        return rows;
    }

    // A juce::Range leaves out its end, so row to row + 1 is a single row. The set joins
    // neighbours and repeats: 4, 3, 3 becomes the one range 3 to 5.
    juce::SparseSet<int> setOf (const std::vector<int>& rows)
    {
        juce::SparseSet<int> set;

        for (auto row : rows)
            set.addRange ({ row, row + 1 });

        return set;
    }

    // The point is relative to the target. It serves as both the current and the press position,
    // and the press time equals the event time, so the event shows no distance or delay. What
    // marks it as a drag is the dragged flag alone.
    juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods, bool dragged)
    {
        const auto position = at.toFloat();
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY, &target, &target, now, position, now, 1, dragged };
    }

    /** A press and release at a point of the top component, delivered to
        the component the point hits, as a window would deliver it. */
    void click (juce::Component& top, juce::Point<int> at, bool dragged = false)
    {
        auto* target = top.getComponentAt (at);
        ASSERT_NE (target, nullptr);

        // The handlers expect their own coordinates: with rows of 20, the point (10, 30) of the
        // parent becomes (10, 10) in row 1.
        const auto local = target->getLocalPoint (&top, at);
        target->mouseDown (mouseEvent (*target, local, juce::ModifierKeys::leftButtonModifier, false));
        target->mouseUp (mouseEvent (*target, local, {}, dragged));
    }
}

//==============================================================================
/** A list 200 by 100 pixels in a plain parent, never on the desktop. */
class ListBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        parent.setBounds (0, 0, listWidth, listHeight);
        // getComponentAt(), which click() relies on, finds nothing in a hidden component, so the
        // parent has to be visible even without a window.
        parent.setVisible (true);
        parent.addAndMakeVisible (list);
        list.setBounds (0, 0, listWidth, listHeight);
    }

    // Runs before the fixture's members are destroyed. Taking the model away makes the list drop
    // its rows, and with them the probes, while the counter they refer to still exists.
    void TearDown() override
    {
        list.setModel (nullptr);
        list.setHeaderComponent (nullptr);
    }

    /** Shows the model with these row heights and margin. */
    void show (std::vector<int> heights, int margin = 0)
    {
        // The data goes in first because setModel() already lays the rows out, as the tests with a
        // PlainModel show.
        model.heights = std::move (heights);
        model.margin = margin;
        list.setModel (&model);
        list.updateContent();
    }

    // The component the viewport scrolls. The row components are its direct children, and their
    // bounds are in its coordinates, so they do not change with scrolling.
    juce::Component& content() { return *list.getViewport()->getViewedComponent(); }

    // Uses the row number as the child index. That works because the list keeps one row component
    // for each row, in row order, including rows of no height and rows out of view. Call it only
    // for a row that the list has laid out.
    ListBox::RowComponent& rowComponent (int row)
    {
        auto* component = dynamic_cast<ListBox::RowComponent*> (content().getChildComponent (row));
        EXPECT_NE (component, nullptr);
        return *component;
    }

    int viewY() { return list.getViewport()->getViewPositionY(); }

    // Members are destroyed in reverse order, so the model and the parent must stay declared
    // before the list that refers to them.
    TestModel model;
    WheelParent parent;
    ListBox list { "list" };
};

//==============================================================================
TEST_F (ListBoxTest, RowsStackByTheirOwnHeightsAboveTheMargin)
{
    // The content is 100 + 0 + 50 + 200 = 350 high, while getRowsHeight() leaves out the margin
    // and gives 150. The row without height still gets a component, an empty strip at 100, where
    // row 2 starts as well.
    show ({ 100, 0, 50 }, 200);

    EXPECT_EQ (content().getHeight(), 350);
    EXPECT_EQ (list.getRowsHeight(), 150);
    ASSERT_EQ (content().getNumChildComponents(), 3);

    const juce::Rectangle<int> expected[] { { 0, 0, content().getWidth(), 100 },
                                            { 0, 100, content().getWidth(), 0 },
                                            { 0, 100, content().getWidth(), 50 } };

    for (int row = 0; row < 3; ++row)
    {
        EXPECT_EQ (rowComponent (row).getBounds(), expected[row]) << "row " << row;
        EXPECT_EQ (list.getRowNumberOfComponent (&rowComponent (row)), row);
    }
}

// Points are relative to the list, so the outline comes off and the scroll position is added
// before the rows are compared. With the view at 100, y 49 is 149 in the content, the last pixel
// of row 2; with an outline of 2, y 102 is 100, its first. A row includes its top edge and
// excludes its bottom edge, and a point over no row gives -1.
TEST_F (ListBoxTest, RowLookupWalksTheRowExtents)
{
    struct Case
    {
        int outline, viewTop, x, y, expected;
    };

    const Case cases[] {
        { 0, 0, 0, 0, 0 },
        { 0, 0, 10, 99, 0 },
        { 0, 0, 10, 100, 2 },    // row 1 has no height and is never hit
        { 0, 0, 10, 149, 2 },
        { 0, 0, 10, 150, -1 },   // the bottom margin
        { 0, 0, 10, -1, -1 },    // above the rows
        { 0, 0, -1, 10, -1 },
        { 0, 0, listWidth, 10, -1 },
        { 0, 0, listWidth - 1, 10, 0 },
        { 0, 100, 10, 0, 2 },
        { 0, 100, 10, 49, 2 },
        { 2, 0, 10, 2, 0 },      // the viewport starts inside the outline
        { 2, 0, 10, 1, -1 },
        { 2, 0, 10, 102, 2 },
    };

    show ({ 100, 0, 50 }, 200);

    for (const auto& c : cases)
    {
        // The outline goes first because it resizes the viewport; the view position is then set
        // against the final size.
        list.setOutlineThickness (c.outline);
        list.getViewport()->setViewPosition (0, c.viewTop);

        EXPECT_EQ (list.getRowContainingPosition (c.x, c.y), c.expected)
            << "outline " << c.outline << ", view " << c.viewTop << ", x " << c.x << ", y " << c.y;
    }
}

TEST_F (ListBoxTest, ModelDefaultsGiveTenPixelRowsNamedFromOne)
{
    PlainModel plain;
    // No updateContent() follows, so this also checks that setModel() lays the rows out by itself.
    list.setModel (&plain);

    EXPECT_EQ (content().getHeight(), 30);
    EXPECT_EQ (list.getRowsHeight(), 30);
    EXPECT_EQ (rowComponent (2).getBounds(), juce::Rectangle<int> (0, 20, content().getWidth(), 10));
    EXPECT_EQ (list.getComponentForRowNumber (0), nullptr);

    // A component outside a window has no accessibility handler to ask for, so the test creates
    // one and owns it.
    const auto handler = rowComponent (0).createAccessibilityHandler();
    EXPECT_EQ (handler->getTitle(), "Row 1");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::listItem);
    EXPECT_TRUE (rowComponent (0).getTooltip().isEmpty());

    // The model is a local that is gone before TearDown() runs, so the list has to let go of it
    // here.
    list.setModel (nullptr);
}

// The row components survive a change of model, so the second model is handed the probes the first
// one made. It keeps the default handling, which owns what it is given and returns no component,
// so the count must fall from 3 to 0 instead of leaking.
TEST_F (ListBoxTest, AModelWithoutRowComponentsDeletesThoseItIsHanded)
{
    model.customComponents = true;
    show ({ 30, 30, 30 });
    ASSERT_EQ (model.liveComponents, 3);

    PlainModel plain;
    list.setModel (&plain);

    EXPECT_EQ (model.liveComponents, 0);
    EXPECT_EQ (list.getComponentForRowNumber (0), nullptr);

    list.setModel (nullptr);
}

TEST_F (ListBoxTest, WithoutAModelThereAreNoRows)
{
    model.customComponents = true;
    show ({ 30, 30 }, 40);
    ASSERT_EQ (model.liveComponents, 2);

    // Takes effect at once, with no updateContent(). The margin goes with the model: the content
    // ends up 0 high, not 40.
    list.setModel (nullptr);

    EXPECT_EQ (content().getNumChildComponents(), 0);
    EXPECT_EQ (model.liveComponents, 0);
    EXPECT_EQ (content().getHeight(), 0);
    EXPECT_EQ (list.getRowsHeight(), 0);
    EXPECT_EQ (list.getRowContainingPosition (10, 10), -1);
    EXPECT_EQ (list.getComponentForRowNumber (0), nullptr);
}

// Five rows are cut to two, so rows 2 to 4 leave the selection. A last selected row that still
// exists stays the last one; otherwise it falls back to a row still selected, or to -1. With 1 and
// 3 selected and 3 last, row 1 becomes the last. The model is told once if the selection lost a
// row and not at all if it lost none.
TEST_F (ListBoxTest, ShrinkingDropsTheRowsAndTheirSelection)
{
    struct Case
    {
        std::vector<int> selected;
        int last;
        std::vector<int> expectedSelected;
        int expectedLast;
        std::vector<int> expectedNotifications;
    };

    const Case cases[] {
        { { 3, 4 }, 4, {}, -1, { -1 } },
        { { 1, 3 }, 3, { 1 }, 1, { 1 } },
        { { 1, 4 }, 1, { 1 }, 1, { 1 } },
        { { 0, 1 }, 1, { 0, 1 }, 1, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("last selected " + std::to_string (c.last));

        model.customComponents = true;
        list.setMultipleSelectionEnabled (true);
        show ({ 10, 10, 10, 10, 10 });
        ASSERT_EQ (model.liveComponents, 5);

        // The last row is kept out of the set and added afterwards by selectRow(), whose final
        // argument false leaves the others selected. This way the case decides which row was
        // selected last: for 1 and 4 with last 1, row 4 goes in first.
        auto others = setOf (c.selected);
        others.removeRange ({ c.last, c.last + 1 });
        list.setSelectedRows (others, juce::dontSendNotification);
        list.selectRow (c.last, true, false);
        // Drops what the setup itself sent, so that only the effect of shrinking is compared.
        model.selectionChanges.clear();

        model.heights.resize (2);
        list.updateContent();

        EXPECT_EQ (content().getNumChildComponents(), 2);
        EXPECT_EQ (model.liveComponents, 2);
        EXPECT_EQ (list.getComponentForRowNumber (2), nullptr);
        EXPECT_EQ (rowsOf (list.getSelectedRows()), c.expectedSelected);
        EXPECT_EQ (list.getLastRowSelected(), c.expectedLast);
        EXPECT_EQ (model.selectionChanges, c.expectedNotifications);

        list.setModel (nullptr);
    }
}

// The view can go no further down than the content height less the view height: five rows of 30
// allow 150 - 100 = 50 and eight allow 240 - 100 = 140. Both lie below the 200 that ten rows
// allowed.
TEST_F (ListBoxTest, ContentScrolledToItsEndIsPulledBackWhenRowsGo)
{
    struct Case
    {
        int rowsLeft, expectedViewTop;
    };

    const Case cases[] { { 5, 50 }, { 8, 140 } };

    for (const auto& c : cases)
    {
        show (std::vector<int> (10, 30));
        list.getViewport()->setViewPosition (0, 200);
        ASSERT_EQ (viewY(), 200);

        model.heights.resize ((size_t) c.rowsLeft);
        list.updateContent();

        EXPECT_EQ (viewY(), c.expectedViewTop) << c.rowsLeft << " rows left";
        // The bottom is in the viewport's coordinates. With five rows the content sits at -50 and
        // is 150 high, so it ends at 100, exactly at the edge of the view with no gap below the
        // last row.
        EXPECT_EQ (content().getBottom(), list.getViewport()->getMaximumVisibleHeight());

        list.setModel (nullptr);
    }
}

// Of the four kinds, plain sendNotification alone reaches the model; the sync and async kinds
// count as not sent.
TEST_F (ListBoxTest, SelectionReachesTheModelOnlyWhenSent)
{
    struct Case
    {
        juce::NotificationType notification;
        std::vector<int> expectedNotifications;
    };

    const Case cases[] {
        { juce::sendNotification, { 1 } },
        { juce::dontSendNotification, {} },
        { juce::sendNotificationSync, {} },
        { juce::sendNotificationAsync, {} },
    };

    show ({ 20, 20, 20 });

    for (const auto& c : cases)
    {
        // Starts each case with nothing selected. The records are cleared after this and not
        // before, so refreshes it causes are not counted with those of the call under test.
        list.setSelectedRows ({}, juce::dontSendNotification);
        model.selectionChanges.clear();
        model.refreshes.clear();

        // There is no row 7 among three rows, so it is dropped from the set, and the last selected
        // row is 1.
        list.setSelectedRows (setOf ({ 1, 7 }), c.notification);

        EXPECT_EQ (rowsOf (list.getSelectedRows()), std::vector<int> { 1 });
        EXPECT_EQ (list.getLastRowSelected(), 1);
        EXPECT_EQ (model.selectionChanges, c.expectedNotifications);

        // The rows are laid out again with their new state either way.
        ASSERT_EQ (model.refreshes.size(), 3u);
        EXPECT_TRUE (model.refreshes[1].selected);
        EXPECT_FALSE (model.refreshes[0].selected);
    }
}

TEST_F (ListBoxTest, DeselectingAnEmptySelectionLeavesTheModelAlone)
{
    show ({ 20, 20, 20 });

    list.deselectAllRows();
    EXPECT_TRUE (model.selectionChanges.empty());

    // With a row selected, the same call does report: 2 for the selection, then -1 for its end.
    list.selectRow (2);
    list.deselectAllRows();
    EXPECT_EQ (model.selectionChanges, (std::vector<int> { 2, -1 }));
    EXPECT_EQ (list.getLastRowSelected(), -1);
}

// Targets are limited to rows 0 to 9: page up from 3 would be -2 and gives 0. With nothing
// selected, up and down both go to row 0, while page down counts from row 0 and gives 5. Shift
// with multiple selection takes in the rows from the start to the target, and the target becomes
// the last selected. Return, delete and backspace pass that last row to the model; without one the
// key is not consumed.
TEST_F (ListBoxTest, KeysMoveOrExtendTheSelection)
{
    using juce::KeyPress;
    using juce::ModifierKeys;

    struct Case
    {
        bool multiple;
        // The row selected before the key is pressed, or -1 for none.
        int start;
        KeyPress key;
        std::vector<int> expectedRows;
        int expectedLast;
        bool consumed;
        // The one call the model should receive, or empty if it should receive none.
        std::string modelCall;
    };

    const auto plain = [] (int code) { return KeyPress (code); };
    const auto shift = [] (int code) { return KeyPress (code, ModifierKeys::shiftModifier, 0); };
    const auto ctrl = [] (int code) { return KeyPress (code, ModifierKeys::ctrlModifier, 0); };

    // Ten rows of 20 pixels in a view of 100: a page is five rows.
    const Case cases[] {
        { false, 3, plain (KeyPress::upKey), { 2 }, 2, true, "" },
        { false, -1, plain (KeyPress::upKey), { 0 }, 0, true, "" },
        { false, 0, plain (KeyPress::upKey), { 0 }, 0, true, "" },
        { false, 3, plain (KeyPress::downKey), { 4 }, 4, true, "" },
        { false, 9, plain (KeyPress::downKey), { 9 }, 9, true, "" },
        { false, -1, plain (KeyPress::downKey), { 0 }, 0, true, "" },
        { false, 7, plain (KeyPress::pageUpKey), { 2 }, 2, true, "" },
        { false, 3, plain (KeyPress::pageUpKey), { 0 }, 0, true, "" },
        { false, 2, plain (KeyPress::pageDownKey), { 7 }, 7, true, "" },
        { false, 7, plain (KeyPress::pageDownKey), { 9 }, 9, true, "" },
        { false, -1, plain (KeyPress::pageDownKey), { 5 }, 5, true, "" },
        { false, 5, plain (KeyPress::homeKey), { 0 }, 0, true, "" },
        { false, 5, plain (KeyPress::endKey), { 9 }, 9, true, "" },
        { true, 3, shift (KeyPress::upKey), { 2, 3 }, 2, true, "" },
        { true, 3, shift (KeyPress::downKey), { 3, 4 }, 4, true, "" },
        { true, 2, shift (KeyPress::pageDownKey), { 2, 3, 4, 5, 6, 7 }, 7, true, "" },
        { true, 7, shift (KeyPress::pageUpKey), { 2, 3, 4, 5, 6, 7 }, 2, true, "" },
        { true, 3, shift (KeyPress::homeKey), { 0, 1, 2, 3 }, 0, true, "" },
        { true, 7, shift (KeyPress::endKey), { 7, 8, 9 }, 9, true, "" },
        { false, 3, shift (KeyPress::downKey), { 4 }, 4, true, "" },    // nothing to extend without multiple selection
        { true, -1, shift (KeyPress::downKey), { 0 }, 0, true, "" },    // nor from no row
        { true, 3, ctrl (KeyPress::downKey), { 4 }, 4, true, "" },
        { true, 3, ctrl ('a'), { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 9, true, "" },
        { false, 3, ctrl ('a'), { 3 }, 3, false, "" },
        { false, 3, plain (KeyPress::returnKey), { 3 }, 3, true, "return 3" },
        { false, -1, plain (KeyPress::returnKey), {}, -1, false, "" },
        { false, 3, plain (KeyPress::deleteKey), { 3 }, 3, true, "delete 3" },
        { false, 3, plain (KeyPress::backspaceKey), { 3 }, 3, true, "delete 3" },
        { false, -1, plain (KeyPress::deleteKey), {}, -1, false, "" },
        { false, 3, plain ('x'), { 3 }, 3, false, "" },
    };

    show (std::vector<int> (10, 20));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key.getTextDescription().toStdString() + " from " + std::to_string (c.start)
                      + (c.multiple ? ", multiple" : ""));

        // Selection and scroll position carry over from the case before, and paging depends on
        // what is in view, so both are reset.
        list.setMultipleSelectionEnabled (c.multiple);
        list.deselectAllRows();
        list.getViewport()->setViewPosition (0, 0);

        if (c.start >= 0)
            list.selectRow (c.start);

        model.calls.clear();

        EXPECT_EQ (list.keyPressed (c.key), c.consumed);
        EXPECT_EQ (rowsOf (list.getSelectedRows()), c.expectedRows);
        EXPECT_EQ (list.getLastRowSelected(), c.expectedLast);
        EXPECT_EQ (model.calls, c.modelCall.empty() ? std::vector<std::string> {}
                                                    : std::vector<std::string> { c.modelCall });
        // Still five after scrolling, because the view stays on row edges: bringing row 7 into
        // view from the top moves it to 160 - 100 = 60, a multiple of 20.
        EXPECT_EQ (list.getNumRowsOnScreen(), 5);
    }
}

// Three rows of 20 fit into the view, so there is nothing to scroll and the event goes on to the
// parent. Ten rows are 200 high, so the list shows its bar, scrolls and keeps the event.
TEST_F (ListBoxTest, WheelPassesToTheParentWhileNoScrollBarShows)
{
    struct Case
    {
        int rows;
        bool reachesParent;
    };

    const Case cases[] { { 3, true }, { 10, false } };

    for (const auto& c : cases)
    {
        show (std::vector<int> (c.rows, 20));
        parent.wheelEvents = 0;

        juce::MouseWheelDetails wheel {};
        // Negative turns move towards later rows. The list starts at its top, where a turn the
        // other way would move nothing.
        wheel.deltaY = -0.5f;
        list.mouseWheelMove (mouseEvent (list, { 10, 10 }, {}, false), wheel);

        EXPECT_EQ (parent.wheelEvents, c.reachesParent ? 1 : 0) << c.rows << " rows";
        EXPECT_EQ (list.getVerticalScrollBar().isVisible(), ! c.reachesParent);

        if (! c.reachesParent)
        {
            EXPECT_GT (list.getVerticalScrollBar().getCurrentRangeStart(), 0.0);
        }

        list.setModel (nullptr);
    }
}

// The component under the point decides the outcome. Over a row, the click selects it and reports
// its number; below the 60 pixels of rows it counts as a background click, unless the mouse was
// dragged before the release.
TEST_F (ListBoxTest, ClicksReachTheRowOrTheBackground)
{
    struct Case
    {
        juce::Point<int> at;
        bool dragged;
        std::vector<std::string> expectedCalls;
        std::vector<int> expectedSelection;
    };

    // Three rows of 20 leave the list's own area below them.
    const Case cases[] {
        { { 10, 30 }, false, { "clicked 1" }, { 1 } },
        { { 10, 5 }, false, { "clicked 0" }, { 0 } },
        { { 10, 80 }, false, { "background" }, {} },
        { { 10, 80 }, true, {}, {} },
    };

    show ({ 20, 20, 20 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("y " + std::to_string (c.at.y) + (c.dragged ? ", dragged" : ""));

        list.deselectAllRows();
        model.calls.clear();

        click (parent, c.at, c.dragged);

        EXPECT_EQ (model.calls, c.expectedCalls);
        EXPECT_EQ (rowsOf (list.getSelectedRows()), c.expectedSelection);
    }
}

// Dragging a row that is already selected carries the whole selection: row 1 of 0 and 1 gives
// both. Dragging one outside it carries that row alone. This must also hold when the press does
// not select, so with row 0 selected, dragging row 2 describes 2 and not 0.
TEST_F (ListBoxTest, DraggingARowDescribesTheRowsItWouldCarry)
{
    struct Case
    {
        bool selectOnMouseDown;
        std::vector<int> selectedBefore;
        int draggedRow;
        std::vector<int> expectedDescribed;
    };

    const Case cases[] {
        { true, {}, 2, { 2 } },
        { true, { 0, 1 }, 1, { 0, 1 } },
        { false, { 0 }, 2, { 2 } },
        { false, { 0, 2 }, 2, { 0, 2 } },
    };

    list.setMultipleSelectionEnabled (true);
    model.dragDescription = "rows";
    show ({ 20, 20, 20 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("row " + std::to_string (c.draggedRow));

        list.setRowSelectedOnMouseDown (c.selectOnMouseDown);
        list.setSelectedRows (setOf (c.selectedBefore), juce::dontSendNotification);
        model.describedRows.clear();

        auto& row = rowComponent (c.draggedRow);
        row.mouseDown (mouseEvent (row, { 5, 5 }, juce::ModifierKeys::leftButtonModifier, false));
        // Without a drag-and-drop container the drag itself does nothing.
        row.mouseDrag (mouseEvent (row, { 5, 15 }, juce::ModifierKeys::leftButtonModifier, true));
        // A further move within the same press must not ask the model again. The release ends the
        // press, so the next case's press asks afresh.
        row.mouseDrag (mouseEvent (row, { 5, 18 }, juce::ModifierKeys::leftButtonModifier, true));
        row.mouseUp (mouseEvent (row, { 5, 18 }, {}, true));

        ASSERT_EQ (model.describedRows.size(), 1u) << "one description per press";
        EXPECT_EQ (rowsOf (model.describedRows.front()), c.expectedDescribed);
    }
}

// The list gets its model in the constructor and nothing calls updateContent(), so there are no
// rows even after it is sized. The first paint has to create them and still show them in that same
// paint.
TEST_F (ListBoxTest, FirstPaintShowsTheRows)
{
    // An opaque background makes the viewport opaque too, and it then covers
    // the whole list.
    const juce::Colour backgrounds[] { juce::Colours::black, juce::Colours::transparentBlack };

    model.heights = { 20, 20, 20 };

    for (const auto background : backgrounds)
    {
        SCOPED_TRACE (background.isOpaque() ? "opaque" : "transparent");

        // Each pass needs a list that has never been laid out, so it makes its own instead of
        // using the fixture's.
        ListBox unupdated ("unupdated", &model);
        unupdated.setColour (juce::ListBox::backgroundColourId, background);
        parent.addAndMakeVisible (unupdated);
        unupdated.setBounds (0, 0, listWidth, listHeight);

        auto& rows = *unupdated.getViewport()->getViewedComponent();
        EXPECT_EQ (rows.getNumChildComponents(), 0);

        // The image starts cleared and is painted directly, without a window. The pixel at y 50
        // lies in row 2, which spans 40 to 60, so red there means that the model painted the row.
        juce::Image image (juce::Image::ARGB, listWidth, listHeight, true);
        juce::Graphics g (image);
        unupdated.paintEntireComponent (g, true);

        EXPECT_EQ (rows.getNumChildComponents(), 3);
        EXPECT_EQ (image.getPixelAt (10, 50), juce::Colours::red);

        unupdated.setModel (nullptr);
    }
}

TEST_F (ListBoxTest, SingleStepsStayTheViewportsUnlessARowHeightIsSet)
{
    show (std::vector<int> (10, 30));
    // JUCE reports a resize only when the size really changes, hence the 10 extra pixels here and
    // the return to the old height below. Until a row height is set, a resize must leave both
    // steps at the viewport's 16.
    list.setSize (listWidth, listHeight + 10);

    EXPECT_EQ (list.getVerticalScrollBar().getSingleStepSize(), 16.0);
    EXPECT_EQ (list.getHorizontalScrollBar().getSingleStepSize(), 16.0);

    list.setRowHeight (30);
    list.setSize (listWidth, listHeight);

    EXPECT_EQ (list.getVerticalScrollBar().getSingleStepSize(), 30.0);
    EXPECT_EQ (list.getHorizontalScrollBar().getSingleStepSize(), 20.0);

    // A height of 0 is raised to 1, and the vertical step follows at once, without another resize.
    list.setRowHeight (0);
    EXPECT_EQ (list.getRowHeight(), 1);
    EXPECT_EQ (list.getVerticalScrollBar().getSingleStepSize(), 1.0);
}

TEST_F (ListBoxTest, RowGeometryFollowsTheRowExtents)
{
    // Rows span 0-40, 40-120, 120-270, 270-290, 290-320 and 320-380.
    show ({ 40, 80, 150, 20, 30, 60 });

    struct ScrollCase
    {
        int viewTop, row, expectedViewTop;
    };

    // The view moves no further than needed. Row 1 ends at 120, so from 0 it moves to 120 - 100 =
    // 20; row 5 ends at 380, which gives 280. Row 2 is 150 high and cannot fit, so its top at 120
    // goes to the top of the view.
    const ScrollCase scrolls[] {
        { 0, 1, 20 },     // the bottom edge comes into view
        { 0, 2, 120 },    // taller than the view: its top shows
        { 200, 0, 0 },
        { 200, 3, 200 },  // already whole in view
        { 0, 5, 280 },
        { 100, 9, 100 },  // not a row
        { 100, -1, 100 },
    };

    for (const auto& c : scrolls)
    {
        list.getViewport()->setViewPosition (0, c.viewTop);
        list.scrollToEnsureRowIsOnscreen (c.row);
        EXPECT_EQ (viewY(), c.expectedViewTop) << "row " << c.row << " from " << c.viewTop;
    }

    struct PageCase
    {
        int viewTop, expectedWholeRows;
    };

    // Rows cut by an edge do not count. At 0, row 1 runs past 100, which leaves row 0; at 270,
    // rows 3 and 4 are whole and row 5 is cut; at 130 the view lies entirely inside row 2, which
    // gives 0.
    const PageCase pages[] { { 0, 1 }, { 40, 1 }, { 270, 2 }, { 280, 2 }, { 130, 0 } };

    for (const auto& c : pages)
    {
        list.getViewport()->setViewPosition (0, c.viewTop);
        EXPECT_EQ (list.getNumRowsOnScreen(), c.expectedWholeRows) << "view at " << c.viewTop;
    }

    struct InsertionCase
    {
        int viewTop, x, y, expected;
    };

    // The index changes at the middle of a row: row 0 is 40 high, so y 19 inserts before it and y
    // 20 after it. At 280, y 70 is 350 in the content, the middle of the last row, and gives 6,
    // the place after all rows. A point left of the list gives -1.
    const InsertionCase insertions[] {
        { 0, 10, 19, 0 }, { 0, 10, 20, 1 }, { 0, 10, 79, 1 }, { 0, 10, 80, 2 },
        { 280, 10, 69, 5 }, { 280, 10, 70, 6 }, { 0, -1, 10, -1 },
    };

    for (const auto& c : insertions)
    {
        list.getViewport()->setViewPosition (0, c.viewTop);
        EXPECT_EQ (list.getInsertionIndexForPosition (c.x, c.y), c.expected) << "y " << c.y << " from " << c.viewTop;
    }

    list.getViewport()->setViewPosition (0, 100);
    // With true the position is relative to the list, 120 - 100 = 20; with false it is relative to
    // the content and ignores scrolling.
    EXPECT_EQ (list.getRowPosition (2, true), juce::Rectangle<int> (0, 20, content().getWidth(), 150));
    EXPECT_EQ (list.getRowPosition (2, false), juce::Rectangle<int> (0, 120, content().getWidth(), 150));

    // Selecting a row scrolls it into view the same way.
    list.getViewport()->setViewPosition (0, 0);
    // Row 4 ends at 320, so the view moves to 320 - 100 = 220.
    list.selectRow (4);
    EXPECT_EQ (viewY(), 220);
}

// The area covers the given rows in list coordinates, cut to the list. At 50, row 0 runs from -50
// to 50 and row 2 from 50 to 100, which leaves 0 to 100. At 0, row 2 begins at 100, just past the
// edge, so it adds nothing, and on its own it gives a null image.
TEST_F (ListBoxTest, SnapshotShowsTheGivenRowsThatAreInView)
{
    struct Case
    {
        int viewTop;
        std::vector<int> rows;
        juce::Rectangle<int> expectedArea;
    };

    show ({ 100, 0, 50 }, 200);
    const auto width = content().getWidth();

    const Case cases[] {
        { 0, { 0, 2 }, { 0, 0, width, 100 } },   // row 2 lies below the view
        { 50, { 0, 2 }, { 0, 0, width, 100 } },  // both, cut to the list
        { 50, { 2 }, { 0, 50, width, 50 } },
        { 0, { 2 }, {} },
        { 0, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("view at " + std::to_string (c.viewTop) + ", " + std::to_string (c.rows.size()) + " rows");

        list.getViewport()->setViewPosition (0, c.viewTop);

        // No case expects -1, so a position that was never written would show up.
        int x = -1, y = -1;
        const auto snapshot = list.createSnapshotOfRows (setOf (c.rows), x, y);

        if (c.expectedArea.isEmpty())
        {
            EXPECT_TRUE (snapshot.getImage().isNull());
            continue;
        }

        ASSERT_TRUE (snapshot.getImage().isValid());
        EXPECT_EQ (juce::Point<int> (x, y), c.expectedArea.getPosition());
        EXPECT_EQ (snapshot.getScale(), 2.0);
        // The image has two pixels for each unit of the list, so an area 50 high gives an image
        // 100 high.
        EXPECT_EQ (snapshot.getImage().getWidth(), c.expectedArea.getWidth() * 2);
        EXPECT_EQ (snapshot.getImage().getHeight(), c.expectedArea.getHeight() * 2);

        // Pixel (4, 4) is unit (2, 2), inside the first row shown, which the model fills with
        // opaque red. Its alpha of 255 times 0.6 is 153, and the 2 either way allows for rounding.
        const auto pixel = snapshot.getImage().getPixelAt (4, 4);
        EXPECT_NEAR (pixel.getAlpha(), 153, 2) << "rows are drawn 60 % opaque";
    }
}

TEST_F (ListBoxTest, HeaderAndOutlineFrameTheRows)
{
    auto header = std::make_unique<juce::Component>();
    header->setSize (10, 20);
    // The list takes ownership of the header below; this pointer is for looking at it afterwards
    // and stays valid until TearDown() removes the header.
    auto* headerComponent = header.get();

    show (std::vector<int> (3, 20));
    list.setHeaderComponent (std::move (header));
    list.setOutlineThickness (2);

    // The outline takes 2 on every side and the header 20 at the top, so the viewport starts at 22
    // and loses 2 + 20 + 2 = 24 of its height.
    EXPECT_EQ (list.getViewport()->getBounds(), juce::Rectangle<int> (2, 22, listWidth - 4, listHeight - 24));

    list.updateContent();
    // The header keeps its own height of 20, but its width of 10 gives way to the width inside the
    // outline.
    EXPECT_EQ (headerComponent->getBounds(), juce::Rectangle<int> (2, 2, listWidth - 4, 20));
    EXPECT_EQ (list.getRowContainingPosition (10, 22), 0);
}

TEST_F (ListBoxTest, RowHeightsThatChangeWhileScrolledMoveTheRowsAndTheirLookup)
{
    struct Case
    {
        std::string change;
        std::vector<int> heights;
        int expectedViewTop, expectedRowAtTop;
    };

    // Ten rows of 30 scrolled to their end (view 200 .. 300) change their
    // heights; the view then stays, or is pulled back to the new end.
    const Case cases[] {
        { "all grow", std::vector<int> (10, 40), 200, 5 },
        { "all shrink", std::vector<int> (10, 20), 100, 5 },
        { "the first loses its height", { 0, 30, 30, 30, 30, 30, 30, 30, 30, 30 }, 170, 6 },
        { "the last grows", { 30, 30, 30, 30, 30, 30, 30, 30, 30, 130 }, 200, 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);

        show (std::vector<int> (10, 30));
        list.getViewport()->setViewPosition (0, 200);
        ASSERT_EQ (viewY(), 200);

        model.heights = c.heights;
        int sum = 0;

        for (auto height : c.heights)
            sum += height;

        // The lookups ask the model at once, before any layout.
        EXPECT_EQ (list.getRowsHeight(), sum);

        list.updateContent();

        EXPECT_EQ (viewY(), c.expectedViewTop);
        EXPECT_EQ (content().getHeight(), sum);
        EXPECT_EQ (list.getRowContainingPosition (10, 0), c.expectedRowAtTop);

        // The step adds the height of the row just checked before moving on, so top is the sum of
        // the heights above the row.
        for (int row = 0, top = 0; row < 10; top += c.heights[(size_t) row], ++row)
        {
            EXPECT_EQ (rowComponent (row).getBounds(), juce::Rectangle<int> (0, top, content().getWidth(), c.heights[(size_t) row]))
                << "row " << row;
            EXPECT_EQ (list.getRowPosition (row, false), rowComponent (row).getBounds()) << "row " << row;
        }

        list.setModel (nullptr);
    }
}

TEST_F (ListBoxTest, ARowComponentOutlivesScrollingAndModelChanges)
{
    model.customComponents = true;
    show (std::vector<int> (10, 30));

    // Noted by address, because the test is about identity: the same objects must remain through
    // scrolling, a new model and a shorter list.
    std::vector<juce::Component*> rowComponents, customComponents;

    for (int row = 0; row < 10; ++row)
    {
        rowComponents.push_back (&rowComponent (row));
        customComponents.push_back (list.getComponentForRowNumber (row));
    }

    // Scrolling lays the rows out again without handing them round.
    list.getViewport()->setViewPosition (0, 150);

    for (int row = 0; row < 10; ++row)
    {
        EXPECT_EQ (&rowComponent (row), rowComponents[(size_t) row]) << "row " << row;
        EXPECT_EQ (list.getComponentForRowNumber (row), customComponents[(size_t) row]) << "row " << row;
    }

    // Another model of as many rows is handed the same components, row by
    // row, and may keep them.
    TestModel other;
    other.customComponents = true;
    other.heights = std::vector<int> (10, 30);
    list.setModel (&other);

    // The new model is asked once for each row, so entry i of its records belongs to row i.
    ASSERT_EQ (other.refreshes.size(), 10u);

    for (int row = 0; row < 10; ++row)
    {
        EXPECT_EQ (other.refreshes[(size_t) row].row, row);
        EXPECT_EQ (other.handedBack[(size_t) row], customComponents[(size_t) row]) << "row " << row;
        EXPECT_EQ (&rowComponent (row), rowComponents[(size_t) row]) << "row " << row;
        EXPECT_EQ (list.getRowNumberOfComponent (rowComponents[(size_t) row]), row);
    }

    // The second model made no probes, since it returned those it was handed. They still count in
    // the model that created them.
    EXPECT_EQ (other.liveComponents, 0);
    EXPECT_EQ (model.liveComponents, 10);
    EXPECT_EQ (rowComponent (3).createAccessibilityHandler()->getTitle(), "Row 4");

    // Fewer rows take only the components of the rows that went.
    other.heights.resize (4);
    list.updateContent();

    EXPECT_EQ (content().getNumChildComponents(), 4);
    EXPECT_EQ (model.liveComponents, 4);
    EXPECT_EQ (&rowComponent (3), rowComponents[3]);
    EXPECT_EQ (list.getComponentForRowNumber (3), customComponents[3]);

    // The second model is a local, so the list must leave it before the test ends. This deletes
    // the last four probes.
    list.setModel (nullptr);
    EXPECT_EQ (model.liveComponents, 0);
}

// A page is the number of whole rows in view at that moment, and at least one. Row 8 ends at 270,
// so selecting it puts the view at 170, where rows 4 to 8 are whole: page up goes to 8 - 5 = 3,
// and page down is limited to 9. Row 9 is taller than the view, so none is whole there and page up
// moves one row, to 8.
TEST_F (ListBoxTest, KeysPageByTheWholeRowsInViewAndScrollToTheRowsTheySelect)
{
    using juce::KeyPress;
    using juce::ModifierKeys;

    struct Case
    {
        bool multiple;
        int start;
        KeyPress key;
        std::vector<int> expectedRows;
        int expectedLast, expectedViewTop;
    };

    const auto plain = [] (int code) { return KeyPress (code); };
    const auto shift = [] (int code) { return KeyPress (code, ModifierKeys::shiftModifier, 0); };

    // Rows span 0-30, 30-60, 60-90, 90-170, 170-190, 190-210, 210-230,
    // 230-250, 250-270 and 270-420, in a view of 100. Selecting the start
    // row from the top scrolls it into view first.
    const Case cases[] {
        { false, 0, plain (KeyPress::pageDownKey), { 3 }, 3, 70 },          // rows 0-2 fill the view
        { false, 3, plain (KeyPress::pageDownKey), { 4 }, 4, 90 },          // row 3 alone is whole
        { false, 4, plain (KeyPress::pageDownKey), { 6 }, 6, 130 },
        { false, 8, plain (KeyPress::pageDownKey), { 9 }, 9, 270 },
        { false, 8, plain (KeyPress::pageUpKey), { 3 }, 3, 90 },            // rows 4-8 fill the view
        { false, 9, plain (KeyPress::pageUpKey), { 8 }, 8, 250 },           // no whole row: one step
        { false, 2, plain (KeyPress::pageUpKey), { 0 }, 0, 0 },
        { true, 4, shift (KeyPress::pageDownKey), { 4, 5, 6 }, 6, 130 },
        { true, 8, shift (KeyPress::pageUpKey), { 3, 4, 5, 6, 7, 8 }, 3, 90 },
        { false, 2, plain (KeyPress::downKey), { 3 }, 3, 70 },
        { false, 4, plain (KeyPress::upKey), { 3 }, 3, 90 },                // whole in view already
        { true, 4, shift (KeyPress::upKey), { 3, 4 }, 3, 90 },
        { true, 2, shift (KeyPress::downKey), { 2, 3 }, 3, 70 },
        { false, 0, plain (KeyPress::endKey), { 9 }, 9, 270 },              // taller than the view: its top
        { false, 9, plain (KeyPress::homeKey), { 0 }, 0, 0 },
        { true, 7, shift (KeyPress::endKey), { 7, 8, 9 }, 9, 270 },
        { true, 2, shift (KeyPress::homeKey), { 0, 1, 2 }, 0, 0 },
    };

    show ({ 30, 30, 30, 80, 20, 20, 20, 20, 20, 150 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key.getTextDescription().toStdString() + " from " + std::to_string (c.start)
                      + (c.multiple ? ", multiple" : ""));

        list.setMultipleSelectionEnabled (c.multiple);
        list.deselectAllRows();
        list.getViewport()->setViewPosition (0, 0);
        list.selectRow (c.start);

        EXPECT_TRUE (list.keyPressed (c.key));
        EXPECT_EQ (rowsOf (list.getSelectedRows()), c.expectedRows);
        EXPECT_EQ (list.getLastRowSelected(), c.expectedLast);
        EXPECT_EQ (viewY(), c.expectedViewTop);
    }
}

// The viewport is a child of the list, and JUCE offers a key to the parent only if the child
// returns false. If the viewport used these keys itself, they would scroll the view and never move
// the selection.
TEST_F (ListBoxTest, TheViewportLeavesTheNavigationKeysToTheList)
{
    using juce::KeyPress;

    const KeyPress keys[] {
        KeyPress (KeyPress::downKey), KeyPress (KeyPress::upKey), KeyPress (KeyPress::pageDownKey),
        KeyPress (KeyPress::pageUpKey), KeyPress (KeyPress::homeKey), KeyPress (KeyPress::endKey),
        KeyPress (KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0),
    };

    list.setMultipleSelectionEnabled (true);
    show (std::vector<int> (10, 30));
    auto& viewport = *list.getViewport();
    // The scroll bar moves at once; the view follows it asynchronously.
    const auto barStart = [this] { return list.getVerticalScrollBar().getCurrentRangeStart(); };

    for (const auto& key : keys)
    {
        SCOPED_TRACE (key.getTextDescription().toStdString());

        // The last pass may have moved the bar while the view is still at 100. Setting 100 again
        // would then be no change and leave the bar where it was, so the view goes to 0 first.
        viewport.setViewPosition (0, 0);
        viewport.setViewPosition (0, 100);
        ASSERT_EQ (barStart(), 100.0);

        EXPECT_FALSE (viewport.keyPressed (key));
        EXPECT_EQ (barStart(), 100.0);

        // A plain viewport would have scrolled by it.
        if (! key.getModifiers().isAnyModifierKeyDown())
        {
            // The qualified call skips the override and runs JUCE's own handling. It proves that
            // the bar could have moved from 100, so the checks above do not pass merely because
            // the key has no effect there.
            EXPECT_TRUE (viewport.juce::Viewport::keyPressed (key));
            EXPECT_NE (barStart(), 100.0);
        }
    }
}

} // namespace torvex
