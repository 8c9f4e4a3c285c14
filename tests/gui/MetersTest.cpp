/*
 * Checks the level, stereo and load meters without a display, by pushing gains or loads into them
 * and comparing their state and painted pixels with expected values. The helpers turn a level
 * meter to an orientation, paint it into an image and read that image by index from the bar's
 * origin, so one expectation serves four orientations. Painting a level meter also moves its shown
 * level, while pushes drive its peak hold, so the number and order of pushes and paints matter.
 * The load meter's fall, hold and overload flash advance with pushes instead.
 */
#include "gui/LevelMeter.h"
#include "gui/LoadMeter.h"
#include "gui/StereoMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace torvex
{
namespace
{
    // The four zone colours have an alpha of 255, which is how the helpers tell a lit pixel from
    // the background, whose alpha is 0x66.
    const juce::Colour green { 0xff23a101 };
    const juce::Colour lightGreen { 0xff61ff02 };
    const juce::Colour amber { 0xfffbb203 };
    const juce::Colour red { 0xffff0000 };
    const juce::Colour background { 0x665e6569 };

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    /** The bar's length and thickness of every level meter built here; the
        meter adds its one-pixel border on each side. */
    constexpr int barThickness = 8;

    struct Orientation
    {
        // Together these place the bar's origin: bottom for vertical, top for vertical inverted,
        // left for horizontal, right for horizontal inverted.
        bool vertical, inverted;
    };

    const Orientation allOrientations[] { { true, false }, { true, true }, { false, false }, { false, true } };

    std::string describe (Orientation o)
    {
        return std::string (o.vertical ? "vertical" : "horizontal") + (o.inverted ? " inverted" : "");
    }

    /** A meter built horizontal and turned to the orientation by its
        setters, so that the setters' re-rendering is what gets seen. */
    void shapeMeter (LevelMeter& meter, Orientation o, int length)
    {
        meter.setVertical (o.vertical);
        meter.setInverted (o.inverted);

        if (o.vertical)
            meter.setSize (barThickness + 2, length + 2);
        else
            meter.setSize (length + 2, barThickness + 2);
    }

    /** Paints the component and its children into an image of its size, as
        a window would, without a display. */
    juce::Image paintToImage (juce::Component& component)
    {
        // The image starts cleared and has an alpha channel, so the translucent background keeps
        // an alpha below 255 and cannot be mistaken for a lit pixel.
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
        return image;
    }

    /** The pixel at index i along the bar's length, counted from the bar's
        origin, on the centre line of the area. */
    juce::Colour pixelAlongBar (const juce::Image& image, juce::Rectangle<int> area, Orientation o, int i)
    {
        // getBottom() and getRight() lie one past the last pixel, hence the -1. With an area of
        // 100 rows starting at y = 1, index 0 of an upright vertical bar is row 100 and index 99
        // is row 1.
        if (o.vertical)
            return image.getPixelAt (area.getCentreX(), o.inverted ? area.getY() + i : area.getBottom() - 1 - i);

        return image.getPixelAt (o.inverted ? area.getRight() - 1 - i : area.getX() + i, area.getCentreY());
    }

    /** Indexes along the bar whose pixels are opaque: the scale's colours
        are opaque, the meter's background and frame are not. */
    std::vector<int> litIndexes (const juce::Image& image, juce::Rectangle<int> area, Orientation o, int length)
    {
        std::vector<int> lit;

        for (int i = 0; i < length; ++i)
            if (pixelAlongBar (image, area, o, i).getAlpha() == 255)
                lit.push_back (i);

        return lit;
    }

    // The expected result for a bar without gaps that starts at its origin: 0 to count - 1, or an
    // empty list for a count of 0.
    std::vector<int> firstIndexes (int count)
    {
        std::vector<int> indexes;

        for (int i = 0; i < count; ++i)
            indexes.push_back (i);

        return indexes;
    }

    /** Paints the meter once and returns the indexes its bar lights. */
    std::vector<int> paintAndReadLit (LevelMeter& meter, Orientation o, int length)
    {
        // Paints exactly once, because a further paint would let the bar fall another decibel.
        // Tests that need several facts about one state read them from one image.
        const auto image = paintToImage (meter);
        return litIndexes (image, meter.getScale().getBounds(), o, length);
    }

    // Allows a difference of 3 in each channel. A translucent colour is stored premultiplied by
    // its alpha in a JUCE ARGB image, so reading it back can be off by rounding.
    bool nearlySameColour (juce::Colour a, juce::Colour b)
    {
        const auto near = [] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y) <= 3; };
        return near (a.getAlpha(), b.getAlpha()) && near (a.getRed(), b.getRed())
            && near (a.getGreen(), b.getGreen()) && near (a.getBlue(), b.getBlue());
    }
}

//==============================================================================
struct ZoneCase
{
    // The ends are exclusive and count from the bar's origin; red runs from amberEnd to length.
    // For length 37, 37 × 0.4017 = 14.86 makes greenEnd 15, so green covers indexes 0 to 14.
    int length, greenEnd, lightGreenEnd, amberEnd;
};

// GoogleTest finds this overload by argument-dependent lookup and prints its text for the
// parameter, instead of the raw bytes of the struct.
void PrintTo (const ZoneCase& c, std::ostream* os)
{
    *os << "length " << c.length;
}

class LevelMeterZonesTest : public ::testing::TestWithParam<ZoneCase>
{
};

// The edges are round (L × 0.4017), round (L × 0.6905), round (L × 0.8381).
INSTANTIATE_TEST_SUITE_P (Lengths, LevelMeterZonesTest,
                          ::testing::Values (ZoneCase { 37, 15, 26, 31 }, ZoneCase { 71, 29, 49, 60 },
                                             ZoneCase { 100, 40, 69, 84 }, ZoneCase { 250, 100, 173, 210 }));

// Reads the rendered scale image rather than a painted meter, so neither the level nor the falling
// bar plays a part. Each length is tried in the four orientations.
TEST_P (LevelMeterZonesTest, ScaleHasFourZonesWithTheirEdgesMeasuredFromTheOrigin)
{
    const auto c = GetParam();

    for (const auto o : allOrientations)
    {
        SCOPED_TRACE (describe (o));
        LevelMeter meter (false, false);
        shapeMeter (meter, o, c.length);

        const auto& image = meter.getScale().getScaleImage();
        ASSERT_TRUE (image.isValid());
        // The scale image holds the bar without the meter's border, so its area starts at (0, 0).
        // Tests that read a painted meter use the scale's bounds instead.
        const juce::Rectangle<int> area (0, 0, image.getWidth(), image.getHeight());

        for (int i = 0; i < c.length; ++i)
        {
            const auto expected = i < c.greenEnd ? green : i < c.lightGreenEnd ? lightGreen : i < c.amberEnd ? amber : red;
            // An assertion rather than an expectation, so that a shifted edge is reported once and
            // not for each pixel that follows.
            ASSERT_EQ (pixelAlongBar (image, area, o, i), expected) << "at " << i;
        }

        // The zones span the whole thickness of the bar.
        for (int across = 0; across < barThickness; ++across)
            EXPECT_EQ (o.vertical ? image.getPixelAt (across, o.inverted ? 0 : c.length - 1)
                                  : image.getPixelAt (o.inverted ? c.length - 1 : 0, across),
                       green);
    }
}

// The proportion is the square of the position within the range: -6 dB over -65..+6 gives 59 / 71
// = 0.8310, squared 0.6905. The tolerance of 0.00005 matches the four decimals of the expected
// values, yet is tight enough for the -66 dB case, where a bare square would give (-1 / 71)² =
// 0.0002.
TEST (LevelMeterTest, ProportionIsQuadraticInDecibelsAndStaysWithinTheScale)
{
    struct Case
    {
        float decibels, proportion;
    };

    for (const auto c : { Case { -20.0f, 0.4017f }, Case { -6.0f, 0.6905f }, Case { 0.0f, 0.8381f },
                          Case { -65.0f, 0.0f }, Case { 6.0f, 1.0f },
                          // Below the floor nothing lights: the square must not turn it positive.
                          Case { -66.0f, 0.0f }, Case { -200.0f, 0.0f }, Case { 12.0f, 1.0f }, Case { nan, 0.0f } })
        EXPECT_NEAR (LevelMeter::proportionOf (c.decibels, -65.0f, 6.0f), c.proportion, 5.0e-5f) << c.decibels;

    // An empty range would divide by zero, and a reversed one would square to a small positive
    // value. Both must give exactly 0.
    EXPECT_EQ (LevelMeter::proportionOf (0.0f, 6.0f, 6.0f), 0.0f);
    EXPECT_EQ (LevelMeter::proportionOf (0.0f, 6.0f, -65.0f), 0.0f);
}

TEST (LevelMeterTest, PushedGainLightsItsPartOfTheBar)
{
    constexpr int length = 100;

    struct Case
    {
        float gain, level;
        int lit;
    };

    // 0 dB lights round (0.8381 × L); +6.02 dB is clamped to the top and
    // lights everything; silence, gains below the floor and values that are
    // not finite read as the minimum and light nothing.
    for (const auto c : { Case { 1.0f, 0.0f, 84 }, Case { 2.0f, 6.0206f, length }, Case { 0.1f, -20.0f, 40 },
                          Case { 0.0f, -65.0f, 0 }, Case { 0.0005f, -65.0f, 0 }, Case { -1.0f, -65.0f, 0 },
                          Case { nan, -65.0f, 0 }, Case { infinity, -65.0f, 0 }, Case { -infinity, -65.0f, 0 } })
    {
        for (const auto o : allOrientations)
        {
            SCOPED_TRACE (describe (o) + " gain " + std::to_string (c.gain));
            LevelMeter meter (false, false);
            shapeMeter (meter, o, length);

            meter.setLevel (c.gain);

            // The stored level is floored at the minimum but not capped at the maximum: a gain of
            // 2 still reads as 6.0206 dB over a range ending at 6, and it is the drawing that
            // stops at the full length.
            EXPECT_NEAR (meter.getLevel(), c.level, 1.0e-3f);
            const auto image = paintToImage (meter);
            const auto area = meter.getScale().getBounds();
            EXPECT_EQ (litIndexes (image, area, o, length), firstIndexes (c.lit));

            if (c.lit == 0)
            {
                // Checks that an unlit bar shows the background colour itself, since a transparent
                // or wrongly coloured bar would pass the test for no lit pixels too.
                EXPECT_TRUE (nearlySameColour (pixelAlongBar (image, area, o, length / 2), background));
            }
        }
    }
}

struct HoldCase
{
    int lowerPushes;
    // Kept apart from heldDecibels because the two change one push apart: after 200 lower pushes
    // the line is gone, but the held value still reads 0 dB.
    bool lineShows;
    float heldDecibels;
};

void PrintTo (const HoldCase& c, std::ostream* os)
{
    *os << c.lowerPushes << " lower pushes";
}

class LevelMeterPeakHoldTest : public ::testing::TestWithParam<HoldCase>
{
};

// The counter runs 200 → 1 over 199 lower pushes, reaches 0 with the 200th
// and the held value drops to the minimum with the 201st.
INSTANTIATE_TEST_SUITE_P (Pushes, LevelMeterPeakHoldTest,
                          ::testing::Values (HoldCase { 1, true, 0.0f }, HoldCase { 199, true, 0.0f },
                                             HoldCase { 200, false, 0.0f }, HoldCase { 201, false, -65.0f }));

// A push of 0 dB sets the hold and lower pushes run it down. There is no paint between the peak
// and the silence, so the shown bar has not risen when the single paint comes and the peak line
// stands alone.
TEST_P (LevelMeterPeakHoldTest, PeakLineShowsAtThePeakForItsHold)
{
    constexpr int length = 100;
    constexpr int peakLength = 84; // round (0.8381 × 100)
    const auto c = GetParam();

    for (const auto o : allOrientations)
    {
        SCOPED_TRACE (describe (o));
        LevelMeter meter (false, false);
        shapeMeter (meter, o, length);

        meter.setLevel (1.0f);

        for (int i = 0; i < c.lowerPushes; ++i)
            meter.setLevel (0.0f);

        // The counter stops at 0 instead of going negative: 201 lower pushes leave it at 0, just
        // as 200 do.
        EXPECT_EQ (meter.getPeakHoldCounter(), std::max (0, 200 - c.lowerPushes));
        EXPECT_FLOAT_EQ (meter.getPeak(), c.heldDecibels);

        // The bar itself is dark after one paint at silence: only the peak
        // line can be lit, one pixel thick, in the scale's colour there.
        const auto image = paintToImage (meter);
        const auto area = meter.getScale().getBounds();
        EXPECT_EQ (litIndexes (image, area, o, length), c.lineShows ? std::vector<int> { peakLength - 1 } : std::vector<int> {});

        if (c.lineShows)
        {
            // With a length of 100 red begins at index 84, so the line at index 83 takes the last
            // amber pixel of the scale.
            EXPECT_EQ (pixelAlongBar (image, area, o, peakLength - 1), amber);
        }
    }
}

// The first push sets the counter to 200 and ten lower ones bring it to 190. The equal push counts
// down like a lower one, to 189, and it takes a strictly higher peak to restart at 200. The meter
// has no size here, as the hold does not depend on drawing.
TEST (LevelMeterTest, PeakEqualToTheHeldPeakDoesNotRestartTheHold)
{
    LevelMeter meter (true, false);
    meter.setLevel (0.5f);

    for (int i = 0; i < 10; ++i)
        meter.setLevel (0.1f);

    meter.setLevel (0.5f);
    EXPECT_EQ (meter.getPeakHoldCounter(), 189);

    meter.setLevel (0.6f);
    EXPECT_EQ (meter.getPeakHoldCounter(), 200);
}

TEST (LevelMeterTest, SetPeakIsFlooredAtTheMinimumAndRestartsTheHold)
{
    constexpr int length = 100;
    const Orientation o { true, false };

    struct Case
    {
        float gain, peak;
        // A peak that lights n pixels puts its line at index n - 1: 0 dB gives 84 and so 83, and a
        // peak above the range gives the last index, 99.
        int line; // the lit index of the peak line, -1 for none
    };

    for (const auto c : { Case { 1.0f, 0.0f, 83 }, Case { 2.0f, 6.0206f, length - 1 }, Case { 0.0f, -65.0f, -1 },
                          Case { -1.0f, -65.0f, -1 }, Case { nan, -65.0f, -1 }, Case { infinity, -65.0f, -1 } })
    {
        SCOPED_TRACE (c.gain);
        LevelMeter meter (o.vertical, o.inverted);
        meter.setSize (barThickness + 2, length + 2);

        // Pushes silence first, so that the counter of 200 read below is due to setPeak and not to
        // a fresh meter. The restart is expected even when the gain is floored at the minimum.
        for (int i = 0; i < 5; ++i)
            meter.setLevel (0.0f);

        meter.setPeak (c.gain);

        EXPECT_NEAR (meter.getPeak(), c.peak, 1.0e-3f);
        EXPECT_EQ (meter.getPeakHoldCounter(), 200);
        EXPECT_EQ (paintAndReadLit (meter, o, length), c.line < 0 ? std::vector<int> {} : std::vector<int> { c.line });
    }
}

// Alternates one push of silence with one paint, so the shown level can be followed decibel by
// decibel from 0 to -65. The peak hold outlasts the whole test: 68 lower pushes are fewer than its
// 200.
TEST (LevelMeterTest, BarFallsOneDecibelPerPaintToTheFloorAndStaysDark)
{
    constexpr int length = 200;
    const Orientation o { true, false };
    LevelMeter meter (o.vertical, o.inverted);
    meter.setSize (barThickness + 2, length + 2);

    meter.setLevel (1.0f);
    // round (0.8381 × 200) = 168 pixels, the last of them at index 167, where the peak line stays.
    // The first paint shows the pushed level at once; only the fall is gradual.
    EXPECT_EQ (paintAndReadLit (meter, o, length).size(), 168u);
    EXPECT_FLOAT_EQ (meter.getDisplayedLevel(), 0.0f);

    size_t previousLit = 168;

    for (int paints = 1; paints <= 65; ++paints)
    {
        meter.setLevel (0.0f);
        // Leaving out index 167 below cannot hide a pixel of the bar: after the first step, at -1
        // dB, the bar already ends at about (64 / 71)² × 200 = 162.5.
        auto lit = paintAndReadLit (meter, o, length);

        // The peak line at 0 dB is held over these pushes; leave it out.
        std::erase (lit, 167);

        EXPECT_FLOAT_EQ (meter.getDisplayedLevel(), (float) -paints);
        // The lit pixels must still be an unbroken run from the origin, so a bar that left a gap
        // or a stray pixel while falling would fail here even if its length were right.
        EXPECT_EQ (lit, firstIndexes ((int) lit.size()));
        // Not strictly less, because the square flattens out near the floor: -61 dB and -60 dB
        // both round to one pixel.
        EXPECT_LE (lit.size(), previousLit);
        previousLit = lit.size();

        if (paints == 6)
        {
            EXPECT_EQ (lit.size(), 138u); // -6 dB
        }

        if (paints == 20)
        {
            EXPECT_EQ (lit.size(), 80u); // -20 dB
        }
    }

    EXPECT_EQ (previousLit, 0u);
    EXPECT_FLOAT_EQ (meter.getDisplayedLevel(), meter.getMinimumDecibels());

    // At the floor the shown level dips one step below the minimum and is
    // pulled back; the bar stays dark either way.
    for (int paints = 0; paints < 3; ++paints)
    {
        meter.setLevel (0.0f);
        auto lit = paintAndReadLit (meter, o, length);
        // The hold is still running in this loop, so the peak line has to be taken out here as
        // well before the bar can be called dark.
        std::erase (lit, 167);
        EXPECT_TRUE (lit.empty());
    }
}

TEST (LevelMeterTest, GreyedMeterRendersGreyZonesWithARedTopAndReturnsToColours)
{
    constexpr int length = 100;
    const Orientation o { true, false };
    LevelMeter meter (o.vertical, o.inverted);
    meter.setSize (barThickness + 2, length + 2);

    // Samples the first pixel of each zone for a length of 100: 0, 40, 69 and 84. The image is
    // fetched anew at each call, because setGreyed renders the scale again and an earlier
    // reference or copy might show the old colours.
    const auto zoneColoursAt = [&]
    {
        const auto& image = meter.getScale().getScaleImage();
        const juce::Rectangle<int> area (0, 0, image.getWidth(), image.getHeight());
        return std::vector<juce::Colour> { pixelAlongBar (image, area, o, 0), pixelAlongBar (image, area, o, 40),
                                           pixelAlongBar (image, area, o, 69), pixelAlongBar (image, area, o, 84) };
    };

    meter.setGreyed (true);
    EXPECT_TRUE (meter.getScale().isGreyed());
    EXPECT_EQ (zoneColoursAt(), (std::vector<juce::Colour> { juce::Colour (0xff808080), juce::Colour (0xffa4a4a4),
                                                             juce::Colour (0xffbebebe), red }));

    // The painted bar copies the greyed scale.
    meter.setLevel (1.0f);
    const auto image = paintToImage (meter);
    EXPECT_EQ (pixelAlongBar (image, meter.getScale().getBounds(), o, 0), juce::Colour (0xff808080));

    meter.setGreyed (false);
    EXPECT_FALSE (meter.getScale().isGreyed());
    EXPECT_EQ (zoneColoursAt(), (std::vector<juce::Colour> { green, lightGreen, amber, red }));
}

// The setters must move the zone edges, not just store numbers. Over -20..+6 dB the green zone has
// no length left, so light green starts at index 0, and red starts at round (0.5917 × 100) = 59.
TEST (LevelMeterTest, RangeSettersRenderTheScaleAgain)
{
    constexpr int length = 100;
    const Orientation o { true, false };
    LevelMeter meter (o.vertical, o.inverted);
    meter.setSize (barThickness + 2, length + 2);

    // Over -20..+6 dB the -20 dB edge is the bottom and 0 dB lies at
    // (20 / 26)² = 0.5917 of the length.
    meter.setMinimumDecibels (-20.0f);
    EXPECT_FLOAT_EQ (meter.getMinimumDecibels(), -20.0f);

    const auto& image = meter.getScale().getScaleImage();
    const juce::Rectangle<int> area (0, 0, image.getWidth(), image.getHeight());
    EXPECT_EQ (pixelAlongBar (image, area, o, 0), lightGreen);
    EXPECT_EQ (pixelAlongBar (image, area, o, 58), amber);
    EXPECT_EQ (pixelAlongBar (image, area, o, 59), red);

    // A range that is not finite is refused rather than drawn.
    meter.setMaximumDecibels (nan);
    meter.setMinimumDecibels (-infinity);
    // The refused values leave the earlier ones in place: the maximum keeps its initial 6 dB and
    // the minimum the -20 dB set above.
    EXPECT_FLOAT_EQ (meter.getMaximumDecibels(), 6.0f);
    EXPECT_FLOAT_EQ (meter.getMinimumDecibels(), -20.0f);
}

TEST (LevelMeterTest, MeterWithoutInnerPixelsShowsOnlyBackgroundAndFrame)
{
    for (const auto size : { juce::Point<int> { 2, 2 }, juce::Point<int> { 2, 50 }, juce::Point<int> { 0, 0 } })
    {
        SCOPED_TRACE (size.toString().toStdString());
        LevelMeter meter (true, false);
        // Starts at a size with a valid scale image, so that the later check proves shrinking
        // discards it. The border takes two pixels from each dimension, which leaves nothing of a
        // side of 2.
        meter.setSize (50, 50);
        EXPECT_TRUE (meter.getScale().getScaleImage().isValid());

        meter.setSize (size.x, size.y);
        // Both calls come after the shrink, since neither a push nor a re-rendering may bring a
        // scale image back.
        meter.setLevel (2.0f);
        meter.setGreyed (true);

        EXPECT_FALSE (meter.getScale().getScaleImage().isValid());

        // A JUCE image needs at least one pixel each way, so the 0 × 0 meter is not painted. For
        // the other sizes there is nothing to compare: the paints have to complete without a
        // scale.
        if (size.x > 0)
            for (int i = 0; i < 3; ++i)
                paintToImage (meter);
    }
}

TEST (LevelMeterTest, MetersIgnoreMouseClicks)
{
    const auto ignoresClicks = [] (const juce::Component& c)
    {
        // Both flags start as true, so the result can be true only if the call has written false
        // to each of them.
        bool self = true, children = true;
        c.getInterceptsMouseClicks (self, children);
        return ! self && ! children;
    };

    LevelMeter levelMeter (true, false);
    LoadMeter loadMeter;
    EXPECT_TRUE (ignoresClicks (levelMeter));
    EXPECT_TRUE (ignoresClicks (levelMeter.getScale()));
    EXPECT_TRUE (ignoresClicks (loadMeter));
}

//==============================================================================
TEST (StereoMeterTest, LaysOutTwoMetersAndRoutesChannels)
{
    // A height of 20 gives two meters of 9 rows with a gap of 2 between them. A width of 21 gives
    // two of 11 columns that share column 10.
    StereoMeter meter;
    meter.setSize (110, 20);

    EXPECT_FALSE (meter.getLeft().isVertical());
    EXPECT_EQ (meter.getLeft().getBounds(), juce::Rectangle<int> (0, 0, 110, 9));
    EXPECT_EQ (meter.getRight().getBounds(), juce::Rectangle<int> (0, 11, 110, 9));
    EXPECT_TRUE (meter.getLeft().isVisible() && meter.getRight().isVisible());

    meter.setSize (21, 100);
    // No resize follows this call, so the bounds checked next show that changing the orientation
    // lays the two meters out again by itself.
    meter.setVertical (true);
    EXPECT_TRUE (meter.getLeft().isVertical() && meter.getRight().isVertical());
    EXPECT_EQ (meter.getLeft().getBounds(), juce::Rectangle<int> (0, 0, 11, 100));
    EXPECT_EQ (meter.getRight().getBounds(), juce::Rectangle<int> (10, 0, 11, 100));

    meter.setInverted (true);
    meter.setMinimumDecibels (-40.0f);
    meter.setMaximumDecibels (0.0f);

    for (const auto* side : { &meter.getLeft(), &meter.getRight() })
    {
        EXPECT_TRUE (side->isInverted());
        EXPECT_FLOAT_EQ (side->getMinimumDecibels(), -40.0f);
        EXPECT_FLOAT_EQ (side->getMaximumDecibels(), 0.0f);
    }

    meter.setLevel (0, 1.0f);
    EXPECT_FLOAT_EQ (meter.getLeft().getLevel(), 0.0f);
    // Raising the minimum to -40 dB does not touch a stored level: the right meter keeps its
    // initial -65 dB until a gain is pushed to it.
    EXPECT_FLOAT_EQ (meter.getRight().getLevel(), -65.0f); // never pushed

    meter.setLevel (1, 0.1f);
    // Channels other than 0 and 1 are ignored. Had either push reached a meter, its level would
    // read about +6 dB instead of the values below.
    meter.setLevel (2, 2.0f);
    meter.setLevel (-1, 2.0f);
    EXPECT_FLOAT_EQ (meter.getLeft().getLevel(), 0.0f);
    EXPECT_NEAR (meter.getRight().getLevel(), -20.0f, 1.0e-4f);
}

//==============================================================================
namespace
{
    /** A load meter whose bar area is 8 × 100 pixels at (1, 1). */
    struct LoadMeterFixture
    {
        static constexpr int barHeight = 100;

        LoadMeterFixture() { meter.setSize (10, barHeight + 2); }

        // Takes the one-pixel border off the meter's own bounds, so the column read below holds
        // nothing but rows of the bar.
        juce::Rectangle<int> barArea() const { return meter.getLocalBounds().reduced (1); }

        /** The bar area's centre column, from the bottom. */
        std::vector<juce::Colour> columnFromBottom()
        {
            const auto image = paintToImage (meter);
            const auto area = barArea();
            std::vector<juce::Colour> column;

            for (int i = 0; i < barHeight; ++i)
                column.push_back (image.getPixelAt (area.getCentreX(), area.getBottom() - 1 - i));

            return column;
        }

        LoadMeter meter;
    };

    bool isRed (juce::Colour c) { return c == red; }
}

// A load of 0.8 lights the lower 80 of 100 rows. A peak of 0.95 lights the row at y = 100 - 95 =
// 5, which is index 100 - 1 - 5 = 94 from the bottom.
TEST (LoadMeterTest, BarLightsZonesFromTheBottomWithThePeakRowAbove)
{
    LoadMeterFixture f;
    const auto& image = f.meter.getScaleImage();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 8, 100));

    f.meter.setLoad (0.8f, 0.95f);
    const auto column = f.columnFromBottom();

    for (int i = 0; i < LoadMeterFixture::barHeight; ++i)
    {
        if (i < 80)
        {
            EXPECT_EQ (column[(size_t) i], i < 50 ? green : i < 75 ? lightGreen : amber) << i;
        }
        else if (i == 94) // the row at y = h - round (0.95 × h), in the red zone
        {
            EXPECT_EQ (column[(size_t) i], red);
        }
        else
        {
            // Covers rows 80 to 93 and 95 to 99: the peak is a single row, and the gap between it
            // and the bar stays dark.
            EXPECT_LT (column[(size_t) i].getAlpha(), 255) << i;
        }
    }
}

// A rise is taken at once, while a fall is limited to 0.015 per push. No paint is involved, so
// this meter needs no size.
TEST (LoadMeterTest, BarRisesAtOnceAndFallsByAtMostASmallStepPerPush)
{
    LoadMeter meter;
    meter.setLoad (1.0f, 0.0f);
    EXPECT_FLOAT_EQ (meter.getShownLoad(), 1.0f);

    for (const auto expected : { 0.985f, 0.97f, 0.955f, 0.94f })
    {
        meter.setLoad (0.0f, 0.0f);
        EXPECT_NEAR (meter.getShownLoad(), expected, 1.0e-5f);
    }

    // A load a little lower than the shown one is reached without overshoot.
    meter.setLoad (0.93f, 0.0f);
    // The gap from 0.94 to 0.93 is smaller than a step, so the load lands on 0.93; the next push
    // has further to fall and takes the full step to 0.915.
    EXPECT_NEAR (meter.getShownLoad(), 0.93f, 1.0e-5f);
    meter.setLoad (0.3f, 0.0f);
    EXPECT_NEAR (meter.getShownLoad(), 0.915f, 1.0e-5f);

    // From 0.915 the fall takes 61 steps, so 100 pushes leave time to spare and would reveal a
    // load that went below zero. The comparison is exact for that reason.
    for (int i = 0; i < 100; ++i)
        meter.setLoad (0.0f, 0.0f);

    EXPECT_EQ (meter.getShownLoad(), 0.0f);

    meter.setLoad (0.4f, 0.0f);
    EXPECT_FLOAT_EQ (meter.getShownLoad(), 0.4f);
}

// A peak of 1.0 already counts as an overload and sets the counter to 60; the lower pushes use
// 0.99 to show that the threshold lies above it. While the flash lasts, the whole bar is red
// whatever the load.
TEST (LoadMeterTest, OverloadFlashLastsSixtyPushes)
{
    struct Case
    {
        int lowerPushes;
        bool red;
    };

    // The overloading push and the 59 after it flash; the 60th after does not.
    for (const auto c : { Case { 0, true }, Case { 1, true }, Case { 59, true }, Case { 60, false }, Case { 61, false } })
    {
        SCOPED_TRACE (c.lowerPushes);
        LoadMeterFixture f;
        f.meter.setLoad (0.5f, 1.0f);

        for (int i = 0; i < c.lowerPushes; ++i)
            f.meter.setLoad (0.0f, 0.99f);

        const auto column = f.columnFromBottom();
        const auto redRows = std::count_if (column.begin(), column.end(), isRed);
        // After 60 pushes the load of 0.5 has fallen to 0, as that takes 34 steps, but the peak of
        // 1.0 is still held and keeps the top row red.
        EXPECT_EQ (redRows, c.red ? LoadMeterFixture::barHeight : 1); // else only the held peak's row
    }

    // A further overload starts the flash again.
    LoadMeter meter;
    meter.setLoad (0.0f, 1.5f);

    for (int i = 0; i < 30; ++i)
        meter.setLoad (0.0f, 0.0f);

    // By now the counter has run from 60 down to 30, so reading 60 below means it was set anew.
    meter.setLoad (0.0f, 1.0f);
    EXPECT_EQ (meter.getOverloadCounter(), 60);
}

TEST (LoadMeterTest, PeakIsHeldForItsPushesAndAnEqualPeakDoesNotRestartTheHold)
{
    LoadMeter meter;
    meter.setLoad (0.0f, 0.5f);

    for (int i = 0; i < 10; ++i)
        meter.setLoad (0.0f, 0.1f);

    meter.setLoad (0.0f, 0.5f);
    EXPECT_EQ (meter.getPeakHoldCounter(), 189);

    for (int i = 0; i < 189; ++i)
        meter.setLoad (0.0f, 0.0f);

    // The hold is used up, yet the held value outlives it by one push: it still reads 0.5 here and
    // drops to 0 with the next push, the 201st after the peak.
    EXPECT_EQ (meter.getPeakHoldCounter(), 0);
    EXPECT_FLOAT_EQ (meter.getHeldPeak(), 0.5f);

    meter.setLoad (0.0f, 0.0f);
    EXPECT_EQ (meter.getHeldPeak(), 0.0f);
}

// Each value is pushed as load and peak alike. Positive infinity is the telling case, since
// compared directly with 1.0 it would start the overload flash; -0.5 is finite but is floored at 0
// as well.
TEST (LoadMeterTest, ValuesThatAreNotFiniteReadAsZero)
{
    for (const auto value : { nan, infinity, -infinity, -0.5f })
    {
        SCOPED_TRACE (value);
        LoadMeterFixture f;
        f.meter.setLoad (value, value);

        EXPECT_EQ (f.meter.getShownLoad(), 0.0f);
        EXPECT_EQ (f.meter.getHeldPeak(), 0.0f);
        EXPECT_EQ (f.meter.getOverloadCounter(), 0);

        const auto column = f.columnFromBottom();
        EXPECT_TRUE (std::none_of (column.begin(), column.end(), [] (juce::Colour c) { return c.getAlpha() == 255; }));
    }

    // A shown load survives a non-finite push as a load of 0.
    LoadMeter meter;
    meter.setLoad (0.5f, 0.0f);
    // A NaN must not stay in the shown load, where it would spoil later comparisons. Read as 0, it
    // causes one ordinary step down, 0.5 - 0.015 = 0.485.
    meter.setLoad (nan, nan);
    EXPECT_NEAR (meter.getShownLoad(), 0.485f, 1.0e-5f);
}

TEST (LoadMeterTest, MeterTooSmallForABarHasNoScale)
{
    LoadMeter meter;
    meter.setSize (10, 50);
    EXPECT_TRUE (meter.getScaleImage().isValid());

    for (const auto size : { juce::Point<int> { 2, 50 }, juce::Point<int> { 10, 2 }, juce::Point<int> { 1, 1 } })
    {
        SCOPED_TRACE (size.toString().toStdString());
        meter.setSize (size.x, size.y);
        // The border uses up a side of 1 or 2 pixels, so the image rendered for an earlier, larger
        // size has to go. The push and paint that follow must cope without it.
        EXPECT_FALSE (meter.getScaleImage().isValid());

        meter.setLoad (0.7f, 0.8f);
        paintToImage (meter);
    }

    // The smallest size with a bar: 3 - 2 leaves one pixel each way. It also shows that a scale
    // comes back after having been dropped.
    meter.setSize (3, 3);
    EXPECT_EQ (meter.getScaleImage().getBounds(), juce::Rectangle<int> (0, 0, 1, 1));
}

} // namespace torvex
