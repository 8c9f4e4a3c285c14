#include "gui/ThumbnailOutline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace torvex::thumbnail_outline_test
{

struct OutlinePoint
{
    float x, y;
};

/** The points of a path built of one sub-path of straight lines, in order;
    records whether it was closed. */
std::vector<OutlinePoint> pointsOf (const juce::Path& path, bool& closed)
{
    std::vector<OutlinePoint> points;
    closed = false;

    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::closePath)
            closed = true;
        else
            points.push_back ({ it.x1, it.y1 });
    }

    return points;
}

struct OutlineCase
{
    std::string what;
    std::vector<LevelPair> columns;
    float x0, top, bottom, zoom;
    std::optional<FadeEnvelope> envelope;
    /** Along the maxima, the turn, back along the minima, the return. */
    std::vector<OutlinePoint> expected;
};

// At top 0 and bottom 100 a byte step is 100 / 256 px at zoom 1: ±64 reaches
// 25 px from the middle line, plus the 0.3 px that every end is pushed out.
const FadeEnvelope twoPixelFadeIn { 2.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 100.0f };

const OutlineCase outlineCases[] {
    { "one column", { { -64, 64 } }, 10.0f, 0.0f, 100.0f, 1.0f, std::nullopt,
      { { 10, 50 }, { 10, 24.7f }, { 11, 50 }, { 11, 75.3f }, { 10, 50 } } },
    { "columns without a level lie on the middle line", { { 1, 0 }, { 0, 0 } }, 0.0f, 0.0f, 100.0f, 1.0f, std::nullopt,
      { { 0, 50 }, { 0, 50 }, { 1, 50 }, { 2, 50 }, { 2, 50 }, { 1, 50 }, { 0, 50 } } },
    { "full scale at double zoom stops at the edges", { { -128, 127 } }, 0.0f, 0.0f, 100.0f, 2.0f, std::nullopt,
      { { 0, 50 }, { 0, 0 }, { 1, 50 }, { 1, 100 }, { 0, 50 } } },
    { "a level above the middle keeps its lower end on it", { { 10, 20 } }, 0.0f, 0.0f, 100.0f, 1.0f, std::nullopt,
      { { 0, 50 }, { 0, 50.0f - 7.8125f - 0.3f }, { 1, 50 }, { 1, 50 }, { 0, 50 } } },
    { "the middle of an offset band", { { -64, 64 } }, 5.0f, 20.0f, 60.0f, 1.0f, std::nullopt,
      { { 5, 40 }, { 5, 29.7f }, { 6, 40 }, { 6, 50.3f }, { 5, 40 } } },
    { "maxima take the gain at x0 + k, minima at x0 + k + 1", { { -64, 64 }, { -64, 64 } }, 0.0f, 0.0f, 100.0f, 1.0f,
      twoPixelFadeIn, { { 0, 50 }, { 0, 49.7f }, { 1, 37.2f }, { 2, 50 }, { 2, 75.3f }, { 1, 62.8f }, { 0, 50 } } },
    { "no columns, no outline", {}, 0.0f, 0.0f, 100.0f, 1.0f, std::nullopt, {} },
};

TEST (ThumbnailOutline, RunsAlongTheMaximaAndBackAlongTheMinima)
{
    for (const auto& c : outlineCases)
    {
        SCOPED_TRACE (c.what);
        const auto path = makeThumbnailOutline (c.columns.data(), (int) c.columns.size(), c.x0, c.top, c.bottom, c.zoom,
                                                c.envelope.has_value() ? &*c.envelope : nullptr);

        bool closed = false;
        const auto points = pointsOf (path, closed);
        ASSERT_EQ (points.size(), c.expected.size());
        EXPECT_EQ (closed, ! c.expected.empty());

        for (size_t i = 0; i < points.size(); ++i)
        {
            EXPECT_NEAR (points[i].x, c.expected[i].x, 1.0e-4f) << "point " << i;
            EXPECT_NEAR (points[i].y, c.expected[i].y, 1.0e-4f) << "point " << i;
        }
    }
}

TEST (ThumbnailOutline, PaintsInTheCallersColourAndLeavesItSet)
{
    juce::Image image (juce::Image::ARGB, 40, 20, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setColour (juce::Colours::blue);

    const std::vector<LevelPair> loud (20, LevelPair { -128, 127 });
    paintThumbnailOutline (g, makeThumbnailOutline (loud.data(), 20, 0.0f, 0.0f, 20.0f, 1.0f, nullptr));

    // Inside: the fill; on the right edge the translucent white line over it.
    EXPECT_EQ (image.getPixelAt (10, 10), juce::Colours::blue);
    EXPECT_GT (image.getPixelAt (20, 10).getRed(), 0);

    // The colour is the caller's again for the next band.
    g.fillRect (30, 0, 5, 5);
    EXPECT_EQ (image.getPixelAt (32, 2), juce::Colours::blue);
}

} // namespace torvex::thumbnail_outline_test
