/*
 * The row queries here work on tops, a never decreasing array that holds one entry more than there
 * are rows, so row r spans tops[r] to tops[r + 1]. Position lookups are binary searches over it,
 * while the whole-row count, the insertion index and the scroll target build on getRowExtent. Rows
 * that do not exist are answered with an empty result or an unchanged view instead of an
 * assertion. pullBackContentY stands apart: it needs no measured rows, just the three numbers
 * passed in.
 */
#include "gui/ListRowLayout.h"

#include <algorithm>

namespace torvex
{

juce::Range<int> ListRowLayout::getRowExtent (int row) const noexcept
{
    if (! juce::isPositiveAndBelow (row, getNumRows()))
        return {};

    const auto index = static_cast<size_t> (row);
    return { tops[index], tops[index + 1] };
}

juce::Rectangle<int> ListRowLayout::getRowBounds (int row, int width) const noexcept
{
    if (! juce::isPositiveAndBelow (row, getNumRows()))
        return {};

    const auto extent = getRowExtent (row);
    return { 0, extent.getStart(), width, extent.getLength() };
}

int ListRowLayout::getRowAt (int y) const noexcept
{
    // The last top at or above y belongs to the row holding y: rows of
    // height 0 share their top with the next row and are passed over.
    const auto row = static_cast<int> (std::upper_bound (tops.begin(), tops.end(), y) - tops.begin()) - 1;
    // A y at or past the last bottom yields getNumRows() and a y above 0 yields -1; both fail this
    // check.
    return juce::isPositiveAndBelow (row, getNumRows()) ? row : -1;
}

juce::Range<int> ListRowLayout::getRowsOverlapping (juce::Range<int> span) const noexcept
{
    if (span.isEmpty())
        return {};

    // Leaving out the first top gives the bottoms. Heights 20, 0, 30 make tops 0, 20, 20, 50; for
    // the span 20 to 50 two bottoms lie at or above 20, so first is 2, and three tops lie above
    // 50, so end is 3.
    const auto bottoms = tops.begin() + 1;
    const auto first = static_cast<int> (std::upper_bound (bottoms, tops.end(), span.getStart()) - bottoms);
    const auto end = static_cast<int> (std::lower_bound (tops.begin(), tops.end() - 1, span.getEnd()) - tops.begin());

    return { first, juce::jmax (first, end) };
}

int ListRowLayout::getNumWholeRowsIn (juce::Range<int> span) const noexcept
{
    const auto rows = getRowsOverlapping (span);
    int whole = 0;

    for (auto row = rows.getStart(); row < rows.getEnd(); ++row)
    {
        const auto extent = getRowExtent (row);

        // An empty extent inside the span would pass contains(), so rows of height 0 are ruled out
        // first.
        if (! extent.isEmpty() && span.contains (extent))
            ++whole;
    }

    return whole;
}

int ListRowLayout::getInsertionIndexAt (int y) const noexcept
{
    // Middles never decrease from row to row, so the count stops at the
    // first row whose middle lies below y.
    int index = 0;

    while (index < getNumRows())
    {
        const auto extent = getRowExtent (index);

        // The half is rounded down: a row from 0 to 25 has its middle at 12, so y 11 inserts
        // before it and y 12 after it.
        if (extent.getStart() + extent.getLength() / 2 > y)
            break;

        ++index;
    }

    return index;
}

int ListRowLayout::getViewStartShowing (int row, juce::Range<int> view) const noexcept
{
    if (! juce::isPositiveAndBelow (row, getNumRows()))
        return view.getStart();

    const auto extent = getRowExtent (row);

    if (extent.getStart() < view.getStart())
        return extent.getStart();

    // With a view from 100 to 200, a row from 180 to 230 gives min (180, 130) = 130, while a
    // taller row from 150 to 300 gives min (150, 200) = 150, its top.
    if (extent.getEnd() > view.getEnd())
        return juce::jmin (extent.getStart(), extent.getEnd() - view.getLength());

    return view.getStart();
}

int ListRowLayout::pullBackContentY (int contentY, int contentHeight, int viewHeight) noexcept
{
    // Content 500 high at y -400 in a view of 200 ends at 100, so it moves to -300, where its
    // bottom meets the view's.
    if (contentY + contentHeight < viewHeight && contentHeight > viewHeight)
        return viewHeight - contentHeight;

    return contentY;
}

} // namespace torvex
