/*
 * Checks a vertical list layout that turns row heights into positions and answers questions about
 * them. Heights go in through measure, which has to run first; the queries then map a position to
 * a row, a view to the rows in it, a row to a scroll position and a position to an insertion
 * index. Most tests build their layout with layoutOfHeights over the shared mixedHeights, whose
 * row without height provides edge cases. The scroll correction tested last is static and needs no
 * measured rows.
 */
#include "gui/ListRowLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvex
{
namespace
{
    // The lambda indexes without a check, so it is valid for rows 0 to size - 1; the row count
    // therefore comes from the same vector.
    ListRowLayout layoutOfHeights (const std::vector<int>& heights)
    {
        ListRowLayout layout;
        layout.measure ((int) heights.size(), [&heights] (int row) { return heights[(size_t) row]; });
        return layout;
    }

    // Rows span 0-40, 40-120, 120-120 (no height), 120-270 and 270-290.
    const std::vector<int> mixedHeights { 40, 80, 0, 150, 20 };
}

TEST (ListRowLayoutTest, RowsLieOneBelowTheOtherWithoutGaps)
{
    const auto layout = layoutOfHeights (mixedHeights);

    EXPECT_EQ (layout.getNumRows(), 5);
    EXPECT_EQ (layout.getRowsHeight(), 290);

    // With a width of 30, x stays 0 and y is the sum of the heights before: row 3 starts at 40 +
    // 80 + 0 = 120.
    const juce::Rectangle<int> expected[] { { 0, 0, 30, 40 }, { 0, 40, 30, 80 }, { 0, 120, 30, 0 },
                                            { 0, 120, 30, 150 }, { 0, 270, 30, 20 } };

    for (int row = 0; row < 5; ++row)
        EXPECT_EQ (layout.getRowBounds (row, 30), expected[row]) << "row " << row;

    EXPECT_TRUE (layout.getRowBounds (-1, 30).isEmpty());
    EXPECT_TRUE (layout.getRowBounds (5, 30).isEmpty());
    EXPECT_TRUE (layout.getRowExtent (5).isEmpty());
}

TEST (ListRowLayoutTest, MeasuringAgainReplacesTheRowsAndNegativeHeightsCountAsNone)
{
    auto layout = layoutOfHeights (mixedHeights);

    // The -5 adds nothing, so row 2 starts at 10 and the total is 10 + 0 + 30 = 40, not 35.
    const std::vector<int> fewer { 10, -5, 30 };
    layout.measure (3, [&fewer] (int row) { return fewer[(size_t) row]; });

    EXPECT_EQ (layout.getNumRows(), 3);
    EXPECT_EQ (layout.getRowsHeight(), 40);
    EXPECT_EQ (layout.getRowExtent (1), juce::Range<int> (10, 10));
    EXPECT_EQ (layout.getRowExtent (2), juce::Range<int> (10, 40));

    // A negative count is taken as zero rows, and nothing of the earlier measurement may remain.
    layout.measure (-1, [] (int) { return 10; });
    EXPECT_EQ (layout.getNumRows(), 0);
    EXPECT_EQ (layout.getRowsHeight(), 0);
    EXPECT_EQ (layout.getRowAt (0), -1);
}

TEST (ListRowLayoutTest, APositionHitsTheRowHoldingItAndNeverARowWithoutHeight)
{
    struct Case
    {
        std::vector<int> heights;
        int y, expected;
    };

    // A row holds its top but not its bottom: 39 is row 0, 40 is row 1. Rows 2 and 3 both start at
    // 120, and the one with height wins.
    const Case cases[] {
        { mixedHeights, 0, 0 },
        { mixedHeights, 39, 0 },
        { mixedHeights, 40, 1 },
        { mixedHeights, 119, 1 },
        { mixedHeights, 120, 3 },   // row 2 has no height
        { mixedHeights, 289, 4 },
        { mixedHeights, 290, -1 },  // below the rows: the margin
        { mixedHeights, -1, -1 },
        { { 0, 0 }, 0, -1 },
        { { 10, 0 }, 10, -1 },      // a last row without height ends nowhere
        { {}, 0, -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (layoutOfHeights (c.heights).getRowAt (c.y), c.expected)
            << "y " << c.y << " over " << c.heights.size() << " rows";
}

TEST (ListRowLayoutTest, AViewShowsTheRowsItOverlapsAndCountsTheWholeOnes)
{
    struct Case
    {
        int start, length;
        juce::Range<int> expectedRows;
        int expectedWhole;
    };

    // Expected rows are half-open: the view from 39 to 121 touches rows 0 to 3, hence { 0, 4 },
    // yet just row 1 counts as whole, because row 2 lies inside but has no height.
    const Case cases[] {
        { 0, 100, { 0, 2 }, 1 },
        { 0, 120, { 0, 2 }, 2 },     // row 2 starts where the view ends
        { 0, 121, { 0, 4 }, 2 },
        { 40, 80, { 1, 2 }, 1 },
        { 39, 82, { 0, 4 }, 1 },
        { 130, 100, { 3, 4 }, 0 },   // inside a row taller than the view
        { 120, 170, { 3, 5 }, 2 },
        { 200, 200, { 3, 5 }, 1 },
        { 290, 100, { 5, 5 }, 0 },   // the margin only
        { 50, 0, {}, 0 },
    };

    const auto layout = layoutOfHeights (mixedHeights);

    for (const auto& c : cases)
    {
        const auto span = juce::Range<int>::withStartAndLength (c.start, c.length);
        const auto rows = layout.getRowsOverlapping (span);

        EXPECT_EQ (rows.getStart(), c.expectedRows.getStart()) << "view " << c.start << " + " << c.length;
        EXPECT_EQ (rows.getEnd(), c.expectedRows.getEnd()) << "view " << c.start << " + " << c.length;
        EXPECT_EQ (layout.getNumWholeRowsIn (span), c.expectedWhole) << "view " << c.start << " + " << c.length;
    }
}

TEST (ListRowLayoutTest, AViewMovesTheLeastDistanceThatShowsARow)
{
    struct Case
    {
        int viewStart, row, expected;
    };

    // A view 100 high.
    const Case cases[] {
        { 0, 0, 0 },
        { 0, 1, 20 },     // its bottom edge comes into view
        { 30, 1, 30 },    // whole in view already
        { 100, 0, 0 },    // its top edge comes into view
        { 0, 3, 120 },    // taller than the view: its top shows
        { 150, 3, 120 },
        { 0, 4, 190 },
        { 130, 2, 120 },  // no height: its place comes into view
        { 50, 5, 50 },    // not a row
        { 50, -1, 50 },
    };

    // Row 1 ends at 120, so the view must start at 120 - 100 = 20 to show it; row 4 ends at 290,
    // which gives 190.
    const auto layout = layoutOfHeights (mixedHeights);

    for (const auto& c : cases)
        EXPECT_EQ (layout.getViewStartShowing (c.row, juce::Range<int>::withStartAndLength (c.viewStart, 100)), c.expected)
            << "row " << c.row << " from " << c.viewStart;
}

TEST (ListRowLayoutTest, AnInsertionGoesAfterEveryRowWhoseMiddleIsAtOrAboveIt)
{
    // Row 3 spans 120 to 270, so its middle is 120 + 75 = 195: 194 inserts before it at 3, 195
    // after it at 4. Index 5 appends.
    struct Case
    {
        int y, expected;
    };

    // Middles at 20, 80, 120, 195 and 280.
    const Case cases[] {
        { -10, 0 }, { 19, 0 }, { 20, 1 }, { 79, 1 }, { 80, 2 }, { 119, 2 },
        { 120, 3 },   // a row without height counts from its top
        { 194, 3 }, { 195, 4 }, { 279, 4 }, { 280, 5 }, { 1000, 5 },
    };

    const auto layout = layoutOfHeights (mixedHeights);

    for (const auto& c : cases)
        EXPECT_EQ (layout.getInsertionIndexAt (c.y), c.expected) << "y " << c.y;
}

TEST (ListRowLayoutTest, ContentScrolledBeyondItsEndIsPulledBack)
{
    // contentY is the content's top relative to the view, negative when scrolled. Content 150 high
    // in a view of 100 may go up to 100 - 150 = -50, so -200 becomes -50.
    struct Case
    {
        int contentY, contentHeight, viewHeight, expected;
    };

    const Case cases[] {
        { -200, 150, 100, -50 },   // bottom above the view's: pulled back
        { -200, 240, 100, -140 },
        { -200, 300, 100, -200 },  // bottoms meet already
        { -200, 400, 100, -200 },
        { -50, 80, 100, -50 },     // not taller than the view
        { -50, 100, 100, -50 },
        { 0, 150, 100, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ListRowLayout::pullBackContentY (c.contentY, c.contentHeight, c.viewHeight), c.expected)
            << c.contentHeight << " high at " << c.contentY << " in " << c.viewHeight;
}

} // namespace torvex
