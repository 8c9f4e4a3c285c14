// The four small views over a lane's clips, on a real engine without a
// display: the fade curve points and the row's fade shading, the analysis
// lines, the AutoEdit preview's boundaries and its animation, and the lane's
// fade overlay with the audio it draws beyond a clip's edges. At zoom 1 and
// 120 beats per minute a second is 100 pixels; the test clip starts at 2 s,
// 200 pixels into the lane.

#include "engine/TorvexEngine.h"
#include "gui/AudioThumbnail.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/AutoEditPreviewView.h"
#include "gui/arrangement/ClipFadeOverlay.h"
#include "gui/arrangement/FadeInOutView.h"
#include "gui/arrangement/SegmentationView.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "storage/ProjectSerializer.h"
#include "support/ArrangementDocument.h"
#include "support/AudioFixtures.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace torvex
{
namespace
{

using namespace test;
using Shape = FadeInOutView::Shape;

constexpr int titleBar = 19;
constexpr int clipViewRowHeight = 100;

/** An ARGB image of that size, cleared to transparent black or filled. */
juce::Image makeImage (int width, int height, juce::Colour fill = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics (image).fillAll (fill);
    return image;
}

/** Whether any pixel of the column from y to y + height - 1 is not transparent. */
bool columnHasInk (const juce::Image& image, int x, int y, int height)
{
    for (int row = y; row < y + height; ++row)
        if (image.getPixelAt (x, row).getAlpha() > 0)
            return true;

    return false;
}

bool isTransparent (const juce::Image& image)
{
    for (int x = 0; x < image.getWidth(); ++x)
        if (columnHasInk (image, x, 0, image.getHeight()))
            return false;

    return true;
}

/** The points a path was built from, in order. */
std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;

    for (juce::Path::Iterator i (path); i.next();)
        if (i.elementType == juce::Path::Iterator::startNewSubPath || i.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (i.x1, i.y1);

    return points;
}

struct ClipViewsTest : ::testing::Test, ArrangementDocument
{
    void SetUp() override
    {
        file = sources / "clip.wav";
        ASSERT_TRUE (writeTestAudio (file, 2, 2.0));
        ASSERT_TRUE (engine->trackContainer->addTrackWithFiles ({ file.getFullPathName() }, {}, false, 96.0));
        track = engine->trackContainer->getTrack (0);
        clip = track->getPlayList()->getItem (0);
        ASSERT_NE (clip, nullptr);

        zoom = std::make_shared<ZoomHandler> (engine->scheduler, std::make_shared<SnapToGridHandler> (engine->scheduler));
    }

    void TearDown() override
    {
        lane.reset();
    }

    std::shared_ptr<AudioResource> resourceFor (int channel) const
    {
        return clip->getRegion()->getResourceGroup()->getResourceForChannel (channel);
    }

    /** The clip's lane with its holders placed, two channel rows tall. */
    AudioTrackComponent& makeLane()
    {
        lane = std::make_unique<AudioTrackComponent> (track, engine, zoom, nullptr);
        lane->setSize (1000, titleBar + 2 * clipViewRowHeight);
        lane->updateItems (false);
        return *lane;
    }

    /** The lane's fade overlay painted alone into a transparent image. */
    juce::Image paintOverlay()
    {
        auto image = makeImage (lane->getWidth(), lane->getHeight());
        juce::Graphics g (image);
        lane->getFadeOverlay().paint (g);
        return image;
    }

    static bool waitUntilLoaded (AudioThumbnail& thumbnail)
    {
        // The thumbnail reads on a thread of its own; polled, with room for a
        // loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        while (! thumbnail.isFullyLoaded() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        return thumbnail.isFullyLoaded();
    }

    juce::File file;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<PlayListItem> clip;
    std::shared_ptr<ZoomHandler> zoom;
    std::unique_ptr<AudioTrackComponent> lane;
};

//==============================================================================
TEST_F (ClipViewsTest, FadeCurvePointsComeEveryPixelUpToTenPixelsAndEveryFourBeyond)
{
    struct Case
    {
        int run;
        std::vector<float> xs;
    };

    for (const auto& c : { Case { 10, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } }, Case { 11, { 0, 4, 8 } },
                           Case { 1, { 0 } }, Case { 0, {} } })
    {
        SCOPED_TRACE (c.run);
        std::vector<float> xs;

        for (const auto& p : FadeInOutView::getCurvePoints (Shape::fadeIn, 0.0f, 0.0f, c.run, 10.0f, 1.0f, 0.0f, 100.0f))
            xs.push_back (p.x);

        EXPECT_EQ (xs, c.xs);
    }

    // The row's fade-in, 10 and 11 pixels long: its start, the points, its end at the top.
    const auto outline = [] (float fadeInPixels)
    {
        FadeInOutView::Fades fades;
        fades.fadeIn = fadeInPixels / 128.0;
        return pointsOf (FadeInOutView::getRowShapes (fades, 128.0f, 100.0f).fadeInOutline);
    };

    EXPECT_EQ (outline (10.0f).size(), 1u + 10u + 1u);
    const auto eleven = outline (11.0f);
    ASSERT_EQ (eleven.size(), 1u + 3u + 1u);
    EXPECT_EQ (eleven[0], juce::Point<float> (0.0f, 100.0f));
    EXPECT_EQ (eleven[3].x, 8.0f);
    EXPECT_EQ (eleven[4], juce::Point<float> (11.0f, 1.0f));
}

TEST_F (ClipViewsTest, FadeLevelsFollowTheCurveAndStaySilentOutsideTheRamp)
{
    struct Case
    {
        Shape shape;
        float k, span, curve, level;
    };

    for (const auto& c : { Case { Shape::fadeIn, -1.0f, 10.0f, 1.0f, 0.0f }, Case { Shape::fadeIn, 0.0f, 10.0f, 1.0f, 0.0f },
                           Case { Shape::fadeIn, 5.0f, 10.0f, 1.0f, 0.5f }, Case { Shape::fadeIn, 5.0f, 10.0f, 2.0f, 0.25f },
                           Case { Shape::fadeIn, 20.0f, 10.0f, 0.5f, 1.0f }, Case { Shape::fadeOut, 0.0f, 10.0f, 1.0f, 1.0f },
                           Case { Shape::fadeOut, 5.0f, 10.0f, 2.0f, 0.25f }, Case { Shape::fadeOut, 10.0f, 10.0f, 1.0f, 0.0f },
                           Case { Shape::fadeOut, 15.0f, 10.0f, 1.0f, 0.0f },
                           // An empty ramp is a step, never NaN.
                           Case { Shape::fadeIn, 0.0f, 0.0f, 1.0f, 0.0f }, Case { Shape::fadeOut, 0.0f, 0.0f, 1.0f, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << (c.shape == Shape::fadeIn ? "in " : "out ") << c.k << " of " << c.span);
        const auto level = c.shape == Shape::fadeIn ? FadeInOutView::getFadeInLevel (c.k, c.span, c.curve)
                                                    : FadeInOutView::getFadeOutLevel (c.k, c.span, c.curve);
        EXPECT_FLOAT_EQ (level, c.level);
    }

    // Silence at the row's bottom, full level at its top.
    EXPECT_FLOAT_EQ (FadeInOutView::getCurveY (0.0f, 19.0f, 100.0f), 119.0f);
    EXPECT_FLOAT_EQ (FadeInOutView::getCurveY (0.25f, 19.0f, 100.0f), 94.0f);
}

TEST_F (ClipViewsTest, CurvePointsFarOutsideThePaintedRangeAreLeftOutAndTheOthersKept)
{
    const auto all = FadeInOutView::getCurvePoints (Shape::fadeIn, -5000.0f, 0.0f, 10000, 10000.0f, 0.5f, 0.0f, 100.0f);
    const auto some = FadeInOutView::getCurvePoints (Shape::fadeIn, -5000.0f, 0.0f, 10000, 10000.0f, 0.5f, 0.0f,
                                                     100.0f, { 0.0f, 200.0f });
    ASSERT_EQ (all.size(), 2500u);
    ASSERT_FALSE (some.empty());
    EXPECT_LT (some.size(), 100u);

    // What is kept covers the painted range with a margin and matches the full curve point by point.
    EXPECT_LE (some.front().x, -16.0f);
    EXPECT_GE (some.back().x, 216.0f);

    for (const auto& p : some)
        EXPECT_NE (std::find (all.begin(), all.end(), p), all.end()) << p.x;

    for (const auto& p : all)
    {
        if (p.x < -16.0f || p.x > 216.0f)
            continue;

        EXPECT_NE (std::find (some.begin(), some.end(), p), some.end()) << p.x;
    }
}

TEST_F (ClipViewsTest, ASelectedClipsRowIsDarkestWhereSilentAndDarkerAboveItsCurves)
{
    FadeInOutView view;
    view.setPlayListItem (clip);
    view.setSize (200, clipViewRowHeight);

    clip->clipGain.setFadeInRelative (0.5);
    clip->clipGain.setFadeInStartRelative (0.25);
    clip->clipGain.setFadeOutRelative (0.25);
    clip->clipGain.setFadeOutEndRelative (0.1);

    const auto grey = juce::Colour (0xff808080);
    const auto paint = [&]
    {
        auto image = makeImage (200, clipViewRowHeight, grey);
        juce::Graphics g (image);
        view.paint (g);
        return image;
    };

    // Unselected, the row is left as it is.
    const auto unselected = paint();

    for (const int x : { 10, 75, 125, 190 })
        EXPECT_EQ (unselected.getPixelAt (x, 5), grey) << x;

    clip->setSelected (true);
    const auto image = paint();
    const auto brightness = [&] (int x, int y) { return image.getPixelAt (x, y).getBrightness(); };

    // Silent before the fade-in start (x 50) and after the fade-out end (x 180).
    // Full level between the fade-in end (x 100) and the fade-out start (x 150).
    EXPECT_EQ (image.getPixelAt (125, 50), grey);
    EXPECT_LT (brightness (10, 50), brightness (125, 50));
    EXPECT_LT (brightness (190, 50), brightness (125, 50));
    // Above the fade-in curve (at x 75 it lies near y 29) lighter than silence, darker than full level.
    EXPECT_LT (brightness (75, 5), brightness (125, 5));
    EXPECT_GT (brightness (75, 5), brightness (10, 5));
    // The curve itself is drawn in white.
    EXPECT_GT (brightness (75, 29), brightness (125, 29));
}

//==============================================================================
TEST_F (ClipViewsTest, OnsetLinesAreAQuarterOfTheRowAndEveryOtherTypeRunsFullHeight)
{
    struct Case
    {
        int type;
        juce::uint32 colour;
        float length;
    };

    for (const auto& c : { Case { 0, 0xffffa500, 1.0f }, Case { 1, 0xff00ffff, 0.25f }, Case { 2, 0xffffff00, 1.0f },
                           Case { 3, 0xffff00ff, 1.0f }, Case { 7, 0xffffffff, 1.0f } })
    {
        SCOPED_TRACE (c.type);
        const auto style = SegmentationView::getLineStyle (c.type);
        EXPECT_EQ (style.colour, juce::Colour (c.colour).withAlpha (0.7f));
        EXPECT_FLOAT_EQ (style.lengthProportion, c.length);
    }

    // An onset at 0.505 s and a beat at 1.005 s: the middles of columns 50 and 100.
    SegmentationView view;
    view.setZoomHandler (zoom);
    view.setSize (200, clipViewRowHeight);
    view.setSegments ({ { 1, { 0.505f } }, { 2, { 1.005f } } }, 0.0, 1.0);

    auto image = makeImage (200, clipViewRowHeight);
    {
        juce::Graphics g (image);
        view.paint (g);
    }

    const auto onset = image.getPixelAt (50, 10);
    EXPECT_GT (onset.getAlpha(), 0);
    EXPECT_GT (onset.getBlue(), onset.getRed());
    EXPECT_TRUE (columnHasInk (image, 50, 0, 24));
    EXPECT_FALSE (columnHasInk (image, 50, 26, clipViewRowHeight - 26));

    const auto beat = image.getPixelAt (100, 95);
    EXPECT_GT (beat.getAlpha(), 0);
    EXPECT_GT (beat.getRed(), beat.getBlue());
    EXPECT_TRUE (columnHasInk (image, 100, 0, 1));
}

TEST_F (ClipViewsTest, AnalysisLinesFollowTheRegionStartAndSpeedAndStayOnTheRow)
{
    // 0.25 s into the file the row starts; at speed 2 a file second is half a timeline second.
    const std::vector<float> times { 0.25f, 1.25f, 4.25f, 4.35f, 0.2f };
    EXPECT_EQ (SegmentationView::getLineXs (*zoom, times, 0.25, 2.0, 200.0f), (std::vector<float> { 0.0f, 50.0f, 200.0f }));

    // The view takes a map over, and takes a ratio of 0 or less as 1.
    SegmentationView view;
    std::map<int, std::vector<float>> segments { { 2, { 1.0f } } };
    view.setSegments (std::move (segments), 0.5, 0.0);
    EXPECT_TRUE (segments.empty());
    EXPECT_EQ (view.getSegments().at (2), std::vector<float> { 1.0f });
    EXPECT_DOUBLE_EQ (view.getRegionStart(), 0.5);
    EXPECT_DOUBLE_EQ (view.getSpeedRatio(), 1.0);
    EXPECT_EQ (view.getNumUpdates(), 1);
}

//==============================================================================
TEST_F (ClipViewsTest, ABoundaryAtTheRightEdgeIsDrawnAndOnePixelBeyondIsNot)
{
    EXPECT_EQ (AutoEditPreviewView::getBoundaryXs (*zoom, { 0.5f, 2.5f, 2.51f, 0.49f }, 0.5, 1.0, 200.0f),
               (std::vector<float> { 0.0f, 200.0f }));
    // At speed 2, four file seconds fill the 200 pixels.
    EXPECT_EQ (AutoEditPreviewView::getBoundaryXs (*zoom, { 4.5f, 4.52f }, 0.5, 2.0, 200.0f), std::vector<float> { 200.0f });

    AutoEditPreviewView view;
    view.setZoomHandler (zoom);
    view.setSize (200, clipViewRowHeight);

    const auto paint = [&] (float boundary)
    {
        view.setBoundaries ({ boundary }, 0.5);
        auto image = makeImage (200, clipViewRowHeight);
        juce::Graphics g (image);
        view.paint (g);
        return image;
    };

    // The 2-pixel line at x 200 covers the view's last column.
    EXPECT_TRUE (columnHasInk (paint (2.5f), 199, 0, clipViewRowHeight));
    EXPECT_TRUE (isTransparent (paint (2.51f)));
    view.stopTimer();
}

TEST_F (ClipViewsTest, ThePreviewsDashesMarchDownAPixelPerTickAndWrapAfterTen)
{
    AutoEditPreviewView view;
    view.setZoomHandler (zoom);
    view.setSize (200, 40);
    view.setBoundaries ({ 1.005f }, 0.0);
    view.stopTimer();

    const auto paint = [&]
    {
        auto image = makeImage (200, 40);
        juce::Graphics g (image);
        view.paint (g);
        return image;
    };

    // Phase 0: dash 0..6, gap 6..10. Phase 3: gap 3..7, dash 7..13.
    auto image = paint();
    EXPECT_GT (image.getPixelAt (100, 3).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 8).getAlpha(), 0);

    for (int i = 0; i < 3; ++i)
        view.timerCallback();

    EXPECT_FLOAT_EQ (view.getDashPhase(), 3.0f);
    image = paint();
    EXPECT_EQ (image.getPixelAt (100, 5).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (100, 9).getAlpha(), 0);

    for (int i = 0; i < 6; ++i)
        view.timerCallback();

    EXPECT_FLOAT_EQ (view.getDashPhase(), 9.0f);
    view.timerCallback();
    EXPECT_FLOAT_EQ (view.getDashPhase(), 0.0f);
}

TEST_F (ClipViewsTest, EmptyBoundariesStopThe25HzTimerAndNewOnesRestartIt)
{
    AutoEditPreviewView view;
    EXPECT_FALSE (view.isTimerRunning());

    view.setBoundaries ({ 1.0f }, 0.0);
    EXPECT_TRUE (view.isTimerRunning());
    EXPECT_EQ (view.getTimerInterval(), 40);

    view.setBoundaries ({}, 0.0);
    EXPECT_FALSE (view.isTimerRunning());
    EXPECT_TRUE (view.getBoundaries().empty());

    view.setBoundaries ({ 2.0f, 3.0f }, 0.5);
    EXPECT_TRUE (view.isTimerRunning());
    EXPECT_EQ (view.getTimerInterval(), 40);
    EXPECT_EQ (view.getBoundaries(), (std::vector<float> { 2.0f, 3.0f }));
    EXPECT_DOUBLE_EQ (view.getRegionStart(), 0.5);

    bool self = true, children = true;
    view.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

//==============================================================================
TEST_F (ClipViewsTest, ZeroFadeInStartAndFadeOutEndDrawNothingOutsideTheClip)
{
    auto& laneComponent = makeLane();
    ASSERT_EQ (laneComponent.getItemRange (0), juce::Range<double> (200.0, 400.0));
    clip->setSelected (true);
    clip->clipGain.setFadeInRelative (0.2);
    clip->clipGain.setFadeOutRelative (0.2);
    ASSERT_EQ (clip->clipGain.getFadeInStartRelative(), 0.0);
    ASSERT_EQ (clip->clipGain.getFadeOutEndRelative(), 0.0);

    ASSERT_NE (laneComponent.getFadeOverlay().getThumbnail (resourceFor (0)), nullptr);
    ASSERT_TRUE (waitUntilLoaded (*laneComponent.getFadeOverlay().getThumbnail (resourceFor (0))));
    EXPECT_TRUE (isTransparent (paintOverlay()));

    // A fade-in starting before the clip draws left of it, and only there.
    clip->clipGain.setFadeInStartRelative (-0.25);
    const auto image = paintOverlay();
    EXPECT_TRUE (columnHasInk (image, 180, titleBar, clipViewRowHeight));
    EXPECT_FALSE (columnHasInk (image, 420, 0, image.getHeight()));

    FadeInOutView::Fades fades;
    fades.fadeInStart = -0.25;
    fades.fadeOutEnd = -0.5;
    EXPECT_EQ (ClipFadeOverlay::getExtendedRange (200.0, 400.0, fades), juce::Range<double> (150.0, 500.0));
    EXPECT_EQ (ClipFadeOverlay::getExtendedRange (200.0, 400.0, {}), juce::Range<double> (200.0, 400.0));
}

TEST_F (ClipViewsTest, OutsideAudioIsCutAtTheFilesEndsWhileTheCurvesStillReachTheHandles)
{
    // The clip plays 0.5 s to 1.5 s of a 2-second file from 2 s on: x 200 to 300.
    clip->getRegion()->setRegionStart (timeunit::seconds, 0.5);
    clip->getRegion()->setRegionEnd (timeunit::seconds, 1.5);
    auto& laneComponent = makeLane();
    ASSERT_EQ (laneComponent.getItemRange (0), juce::Range<double> (200.0, 300.0));

    // Both fades reach 0.75 s beyond the clip: the handles at x 125 and 375,
    // but the file holds only 0.5 s on either side.
    clip->clipGain.setFadeInRelative (0.2);
    clip->clipGain.setFadeInStartRelative (-0.75);
    clip->clipGain.setFadeOutRelative (0.2);
    clip->clipGain.setFadeOutEndRelative (-0.75);

    ClipFadeOverlay::ClipTiming timing;
    timing.regionStart = 0.5;
    timing.regionEnd = 1.5;
    timing.position = 2.0;
    timing.fileLength = 2.0;

    const auto before = ClipFadeOverlay::getAudioBefore (*zoom, timing, -0.75, 200.0);
    EXPECT_EQ (before.width, 50);
    EXPECT_NEAR (before.startSeconds, 0.0, 1.0e-9);
    EXPECT_NEAR (before.endSeconds, 0.5, 1.0e-9);

    const auto after = ClipFadeOverlay::getAudioAfter (*zoom, timing, -0.75, 300.0);
    EXPECT_EQ (after.width, 50);
    EXPECT_NEAR (after.startSeconds, 1.5, 1.0e-9);
    EXPECT_NEAR (after.endSeconds, 2.0, 1.0e-9);

    // Within the file, the audio runs to the handle.
    timing.regionStart = 1.0;
    timing.regionEnd = 1.5;
    EXPECT_EQ (ClipFadeOverlay::getAudioBefore (*zoom, timing, -0.5, 200.0).width, 25);

    const auto fades = FadeInOutView::getFades (clip->clipGain);
    const auto in = ClipFadeOverlay::getFadeInPointsBefore (fades, 200.0f, 300.0f, (float) titleBar, (float) clipViewRowHeight);
    ASSERT_GE (in.size(), 2u);
    EXPECT_EQ (in.front(), juce::Point<float> (125.0f, (float) (titleBar + clipViewRowHeight)));
    EXPECT_FLOAT_EQ (in.back().x, 200.0f);
    const auto out = ClipFadeOverlay::getFadeOutPointsAfter (fades, 200.0f, 300.0f, (float) titleBar, (float) clipViewRowHeight);
    ASSERT_GE (out.size(), 2u);
    EXPECT_FLOAT_EQ (out.front().x, 300.0f);
    EXPECT_EQ (out.back(), juce::Point<float> (375.0f, (float) (titleBar + clipViewRowHeight)));

    // Painted: audio only where the file has it.
    auto thumbnail = laneComponent.getFadeOverlay().getThumbnail (resourceFor (0));
    ASSERT_NE (thumbnail, nullptr);
    ASSERT_TRUE (waitUntilLoaded (*thumbnail));

    auto image = paintOverlay();

    for (const int x : { 155, 195, 305, 345 })
        EXPECT_TRUE (columnHasInk (image, x, titleBar, clipViewRowHeight)) << x;

    for (const int x : { 127, 140, 146, 354, 360, 373 })
        EXPECT_FALSE (columnHasInk (image, x, titleBar, clipViewRowHeight)) << x;

    // Selected, the curves run on to the handles, over no audio.
    clip->setSelected (true);
    image = paintOverlay();

    for (const int x : { 127, 140, 360, 373 })
        EXPECT_TRUE (columnHasInk (image, x, titleBar, clipViewRowHeight)) << x;

    EXPECT_FALSE (columnHasInk (image, 120, 0, image.getHeight()));
    EXPECT_FALSE (columnHasInk (image, 380, 0, image.getHeight()));
}

TEST_F (ClipViewsTest, TheOverlayKeepsOneThumbnailPerFileAndNoneForAFileWithoutAReader)
{
    ClipFadeOverlay overlay (track, engine, zoom);
    const auto left = resourceFor (0);
    const auto right = resourceFor (1);
    ASSERT_NE (left, right);
    ASSERT_EQ (left->getURLText(), right->getURLText());

    const auto thumbnail = overlay.getThumbnail (left);
    ASSERT_NE (thumbnail, nullptr);
    EXPECT_EQ (overlay.getThumbnail (right), thumbnail);
    EXPECT_EQ (overlay.getNumThumbnails(), 1u);

    auto take = std::make_shared<AudioResource> (engine->resourceContainer.get(), track, left->getResourceGroup(),
                                                 juce::URL (sources / "take.wav"), nullptr, 0, 0);
    EXPECT_EQ (overlay.getThumbnail (take), nullptr);
    EXPECT_EQ (overlay.getThumbnail (nullptr), nullptr);
    EXPECT_EQ (overlay.getNumThumbnails(), 1u);

    bool self = true, children = false;
    overlay.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_TRUE (children);
}

} // namespace
} // namespace torvex
