#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace torvex
{

/** The vertical arithmetic of a list whose rows differ in height: where
    each row lies, which row a position hits, which rows a view shows and
    where a view must move to show a row.

    Rows lie one below the other from 0 without gaps, row r spanning the
    sum of the heights of rows 0 .. r - 1 for its own height. All positions
    are in content coordinates (0 is the top of row 0). A row of height 0
    takes no space, is never hit and is never counted as shown.

    torvex::ListBox measures its model into one of these for every layout
    and every geometry query, on the message thread; the class itself has
    no thread of its own and knows nothing of components. Measuring again
    keeps the memory of earlier measurements, so it allocates only when
    the list has more rows than at any earlier measurement. */
class ListRowLayout
{
public:
    ListRowLayout() = default;

    /** Takes the heights of rows 0 .. numRows - 1 from heightOfRow (called
        once per row, in order); a negative height counts as 0. A negative
        numRows counts as 0. */
    template <typename HeightOfRow>
    void measure (int numRows, HeightOfRow&& heightOfRow)
    {
        tops.resize (1);

        for (int row = 0; row < numRows; ++row)
            tops.push_back (tops.back() + juce::jmax (0, static_cast<int> (heightOfRow (row))));
    }

    /** The number of rows measured last. */
    int getNumRows() const noexcept { return static_cast<int> (tops.size()) - 1; }

    /** The sum of all row heights: the bottom of the last row. */
    int getRowsHeight() const noexcept { return tops.back(); }

    /** The top and bottom of a row; an empty range at 0 for a row that
        does not exist. */
    juce::Range<int> getRowExtent (int row) const noexcept;

    /** A row's rectangle at x 0 and the given width; empty for a row that
        does not exist. */
    juce::Rectangle<int> getRowBounds (int row, int width) const noexcept;

    /** The row whose extent holds y, or -1 above the rows, below them and
        where only rows of height 0 lie. */
    int getRowAt (int y) const noexcept;

    /** The rows that overlap the span: from the first row reaching below
        its start to the last starting above its end (rows of height 0
        between them included). Empty for an empty span. */
    juce::Range<int> getRowsOverlapping (juce::Range<int> span) const noexcept;

    /** How many rows of some height lie wholly inside the span. */
    int getNumWholeRowsIn (juce::Range<int> span) const noexcept;

    /** Where a row dropped at y would go: the number of rows whose middle
        lies at or above y, so from 0 to getNumRows(). */
    int getInsertionIndexAt (int y) const noexcept;

    /** Where the view should start so that the row shows: unchanged when
        the row lies wholly inside the view or does not exist; else the
        nearest start that shows the whole row, or the row's top when the
        row is taller than the view. The caller still clamps the result to
        the content. */
    int getViewStartShowing (int row, juce::Range<int> view) const noexcept;

    /** The content's y after a layout: content scrolled so far up that its
        bottom lies above the view's bottom, while it is taller than the
        view, moves down until the bottoms meet, so that rows removed at
        the end leave no empty view behind; otherwise y stays. */
    static int pullBackContentY (int contentY, int contentHeight, int viewHeight) noexcept;

private:
    /** The top of every row, then the bottom of the last one: numRows + 1
        entries, never decreasing. */
    std::vector<int> tops { 0 };
};

} // namespace torvex
