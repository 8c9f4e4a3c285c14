// Where the middle panel puts the channel column and the arrangement.

#include "gui/arrangement/MiddlePanelComponent.h"

#include <gtest/gtest.h>

using namespace torvex;

TEST (MiddlePanelLayout, TheColumnStartsLevelWithTheRulerAndTheArrangementTakesTheRest)
{
    using Rect = juce::Rectangle<int>;

    struct Case
    {
        int width, height;
        Rect column, arrangement;
    };

    // A 1000 by 600 panel gives the column 140 pixels of width and starts it at 25, which leaves
    // 575 of height and 860 of width. Smaller panels clamp instead of going negative: 100 wide
    // leaves the arrangement no width, 20 high puts the column's top at 20.
    const std::vector<Case> cases {
        { 1000, 600, { 0, 25, 140, 575 }, { 140, 0, 860, 600 } },
        { 100, 600, { 0, 25, 100, 575 }, { 100, 0, 0, 600 } },
        { 1000, 20, { 0, 20, 140, 0 }, { 140, 0, 860, 20 } },
        { 0, 0, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        const auto layout = MiddlePanelComponent::layoutFor (c.width, c.height);
        EXPECT_EQ (layout.channelColumn, c.column) << c.width << " x " << c.height;
        EXPECT_EQ (layout.arrangement, c.arrangement) << c.width << " x " << c.height;
    }
}
