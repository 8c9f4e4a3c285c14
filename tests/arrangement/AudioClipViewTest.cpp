// A clip's channel row on a real engine without a display: its gain slider
// and the undo step of a drag, the file time it draws from when the lanes
// are scrolled, the thumbnail it chooses, a bad channel mapping, the
// analysis events it hands on, and its background. At zoom 1 and 120 beats
// per minute a second is 100 pixels.

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "engine/AudioBusInterface.h"
#include "engine/AudioBusRenderer.h"
#include "engine/Recording.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/AudioClipView.h"
#include "gui/arrangement/FadeInOutView.h"
#include "gui/arrangement/SegmentationView.h"
#include "gui/arrangement/SliderControl.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioChannelData.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "model/TrackColourPalette.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ProjectSerializer.h"
#include "support/ArrangementDocument.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace torvex
{
namespace
{

using namespace test;

// At 100 pixels per second a two-second clip is 200 pixels wide, which is rowWidth, so the full
// row and the full file coincide as long as the speed ratio is 1. Change one of the two and the
// expected file times below no longer match.
constexpr double clipSeconds = 2.0;
constexpr int rowWidth = 200;
constexpr int rowHeight = 100;
const juce::Colour trackColour (0xff3366cc);

// The engine and the sources folder come from ArrangementDocument. Tests call makeView()
// themselves, because many of them need the clip, the lanes or the resource changed before the row
// is built.
struct AudioClipViewTest : ::testing::Test, ArrangementDocument
{
    void SetUp() override
    {
        track = addTrackWithClip ("clip.wav");
        clip = track->getPlayList()->getItem (0);
        resource = resourceOf (clip);

        // The content is 10000 pixels wide and the viewport 1000, so there is room to scroll to
        // the ranges the tests ask for. The handler gets the viewport only after it has its
        // content and size.
        zoom = std::make_shared<ZoomHandler> (engine->scheduler, std::make_shared<SnapToGridHandler> (engine->scheduler));
        content.setSize (10000, 10);
        viewport.setViewedComponent (&content, false);
        viewport.setSize (1000, 100);
        zoom->setViewport (&viewport);

        // The item is the row's parent, 19 pixels taller than the row itself. Its x is where the
        // clip starts in the content.
        item.setBounds (0, 0, rowWidth, rowHeight + 19);
        // Comes last, so that building the document leaves nothing to undo and a later canUndo()
        // tells only about what the test did.
        engine->undoManager->clearUndoHistory();
    }

    void TearDown() override
    {
        // The row holds the zoom handler, so it goes before the handler loses its viewport. The
        // handler has to let go of the viewport here: members are destroyed in reverse order, so
        // the viewport would be gone while the handler still pointed to it.
        view.reset();
        zoom->setViewport (nullptr);
    }

    // Writes the audio file under the name given, so the extension picks the format, and imports
    // it at time 0. The new track is taken to be the last one. A failed write or import marks the
    // test as failed but does not stop it, since the function has a return value.
    std::shared_ptr<AudioTrack> addTrackWithClip (const juce::String& name)
    {
        const auto file = sources / name;
        EXPECT_TRUE (writeTestAudio (file, 1, clipSeconds));
        EXPECT_TRUE (engine->trackContainer->addTrackWithFiles ({ file.getFullPathName() }, {}, false, 0.0));
        return engine->trackContainer->getTrack (engine->trackContainer->getNumTracks() - 1);
    }

    static std::shared_ptr<AudioResource> resourceOf (const std::shared_ptr<PlayListItem>& c)
    {
        return c->getRegion()->getResourceGroup()->getResourceForChannel (0);
    }

    // Builds a new row and then drops the previous one, so a reference to an earlier row or its
    // slider is dead after the next call. The size is set last: the layout then runs with the clip
    // and the showGain choice already known.
    AudioClipView& makeView (std::shared_ptr<AudioResource> r, bool showGain = true, int width = rowWidth)
    {
        view = std::make_unique<AudioClipView> (&item, engine, std::move (r), zoom, trackColour, nullptr, 0, clip);
        view->setPlayListItem (clip, showGain);
        view->setSize (width, rowHeight);
        return *view;
    }

    /** The row painted over opaque black. */
    juce::Image paintRow()
    {
        // The software image type keeps the pixels in plain memory, so they read back the same way
        // on each platform. The image starts cleared and is then filled with black, which makes
        // translucent colours come out as fixed opaque ones.
        juce::Image image (juce::Image::ARGB, view->getWidth(), view->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        view->paint (g);
        return image;
    }

    /** The row's background alone over opaque black. */
    juce::Image paintBackgroundOnly()
    {
        juce::Image image (juce::Image::ARGB, view->getWidth(), view->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        view->paintBackground (g);
        return image;
    }

    // Goes by the size of the first image alone, so both must be equally large. The images
    // compared here are both painted at the current size of the same row.
    static bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    // Returns the state after the wait, so a thumbnail that is not ready after 20 seconds gives
    // false instead of hanging the test.
    static bool waitUntilLoaded (AudioThumbnail& thumbnail)
    {
        // The thumbnail reads on a thread of its own; polled, with room for a
        // loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        while (! thumbnail.isFullyLoaded() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        return thumbnail.isFullyLoaded();
    }

    // Looks the slider up in the current row at each call, so it stays valid after makeView() has
    // replaced the row. There must be a row, as the pointer is not checked.
    SliderControl& slider() { return view->getGainSlider(); }

    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<PlayListItem> clip;
    std::shared_ptr<AudioResource> resource;
    std::shared_ptr<ZoomHandler> zoom;
    juce::Component content;
    juce::Viewport viewport;
    // Declared before the view, which gets its address, so that it outlives the view.
    juce::Component item;
    std::unique_ptr<AudioClipView> view;
};

//==============================================================================
TEST_F (AudioClipViewTest, TheSliderShowsWhenAskedForOnARowWiderThan80Pixels)
{
    struct Case
    {
        bool showGain;
        int width;
        bool visible;
    };

    // The limit is strict: 80 pixels hide the slider and 81 show it. At 200 pixels it stays hidden
    // because the gain was not asked for.
    for (const auto c : { Case { true, 80, false }, Case { true, 81, true }, Case { false, 200, false } })
    {
        SCOPED_TRACE (c.width);
        makeView (resource, c.showGain, c.width);
        EXPECT_EQ (slider().isVisible(), c.visible);
        // The bounds are the same in all three cases, hidden or not: 20 pixels above the bottom of
        // the row, so y is 80 here.
        EXPECT_EQ (slider().getBounds(), juce::Rectangle<int> (25, rowHeight - 20, 50, 15));
    }

    // A later resize applies the width rule again.
    makeView (resource, true, 81);
    // The row still knows that the gain was asked for: after being hidden at 80 pixels the slider
    // comes back at 120 without another setPlayListItem().
    view->setSize (80, rowHeight);
    EXPECT_FALSE (slider().isVisible());
    view->setSize (120, rowHeight);
    EXPECT_TRUE (slider().isVisible());
}

TEST_F (AudioClipViewTest, TheSliderIsADecibelFaderFromMinus80ToPlus36)
{
    makeView (resource);
    EXPECT_DOUBLE_EQ (slider().getMinimum(), -80.0);
    EXPECT_DOUBLE_EQ (slider().getMaximum(), 36.0);
}

TEST_F (AudioClipViewTest, FaderDecibelsTurnIntoGainsWithSilenceOnlyAtMinus100OrBelow)
{
    struct Case
    {
        double decibels;
        double gain;
    };

    // The gain is 10 to the power of dB / 20, so -80 gives 10^-4 and 36 gives 10^1.8, about 63.
    // The pair -99.9 and -100 pins the cut-off: just above it the formula still holds, at it the
    // gain is 0.
    for (const auto c : { Case { 0.0, 1.0 }, Case { -80.0, 1.0e-4 }, Case { -99.9, std::pow (10.0, -4.995) },
                          Case { -100.0, 0.0 }, Case { -120.0, 0.0 }, Case { 36.0, std::pow (10.0, 1.8) } })
    {
        SCOPED_TRACE (c.decibels);
        // The tolerance scales with the expected gain, so small gains are checked as strictly as
        // large ones. For an expected 0 it is 0 too, and only exact silence passes.
        EXPECT_NEAR (AudioClipView::decibelsToGain (c.decibels), c.gain, c.gain * 1.0e-12);
    }
}

TEST_F (AudioClipViewTest, MovingTheSliderToItsBottomStoresMinus80DecibelsNotSilence)
{
    makeView (resource);
    // The synchronous notification makes the row write the gain before setValue() returns, so the
    // clip can be checked on the next line without running the message loop.
    slider().setValue (-80.0, juce::sendNotificationSync);
    EXPECT_NEAR (clip->clipGain.getGain (0), 1.0e-4, 1.0e-15);
    EXPECT_GT (clip->clipGain.getGain (0), 0.0);

    // -6 dB is 10^(-6/20) = 10^-0.3, about 0.501.
    slider().setValue (-6.0, juce::sendNotificationSync);
    EXPECT_NEAR (clip->clipGain.getGain (0), std::pow (10.0, -0.3), 1.0e-12);

    // A change outside a drag is applied without an undo step.
    EXPECT_FALSE (engine->undoManager->canUndo());
}

TEST_F (AudioClipViewTest, AGainOf0ShowsTheSliderAtItsBottomWithoutEditingTheClip)
{
    makeView (resource);
    // The gain is changed behind the row's back; binding the resource again is what makes the
    // slider read it. A gain of 0 has no finite decibel value, so the slider can only go to its
    // minimum.
    clip->clipGain.setGain (0, false, 0.0);
    view->setResource (resource, 0);

    EXPECT_DOUBLE_EQ (slider().getValue(), -80.0);
    // The character is the infinity sign: the bottom of the fader reads as minus infinity,
    // although moving the slider there stores -80 dB.
    EXPECT_EQ (slider().getTextFromValue (slider().getValue()),
               juce::String ("-") + juce::String::charToString ((juce::juce_wchar) 0x221e) + " dB");
    // Had the value been announced, the clip would now hold -80 dB's gain.
    EXPECT_EQ (clip->clipGain.getGain (0), 0.0);
    // The height of the waveform follows the clip's gain and not the slider: -80 dB read back from
    // the slider would give 0.0001 here.
    EXPECT_FLOAT_EQ (view->getVerticalZoom(), 0.0f);
    EXPECT_FALSE (engine->undoManager->canUndo());
}

TEST_F (AudioClipViewTest, ANewRowShowsTheClipsGainBeforeAnyRebinding)
{
    // Set before the row exists, so the slider can only have it from building the row. A gain of
    // 0.5 is 20 * log10(0.5), about -6.02 dB.
    clip->clipGain.setGain (0, false, 0.5);
    makeView (resource);
    EXPECT_NEAR (slider().getValue(), 20.0 * std::log10 (0.5), 1.0e-9);
    // Compared exactly: a gain sent through decibels and back could differ in its last digits, so
    // equality shows that displaying it wrote nothing.
    EXPECT_EQ (clip->clipGain.getGain (0), 0.5);
}

TEST_F (AudioClipViewTest, ASliderDragIsOneSetClipGainStepAndAnUnchangedOneLeavesNone)
{
    makeView (resource);
    const auto start = slider().getValue();

    // The drag callbacks are called directly in place of a mouse press and release. The value
    // moves to -6 dB and back within the drag, and as it ends where it began no undo step may
    // remain.
    slider().onDragStart();
    slider().setValue (-6.0, juce::sendNotificationSync);
    slider().setValue (start, juce::sendNotificationSync);
    slider().onDragEnd();
    EXPECT_FALSE (engine->undoManager->canUndo());

    // Two moves in one drag, to -12 and then to -6 dB. The step has to span the whole drag, from
    // the gain before it to the last value.
    slider().onDragStart();
    slider().setValue (-12.0, juce::sendNotificationSync);
    slider().setValue (-6.0, juce::sendNotificationSync);
    slider().onDragEnd();

    ASSERT_TRUE (engine->undoManager->canUndo());
    EXPECT_EQ (engine->undoManager->getUndoDescription(), "Set Clip Gain");
    EXPECT_NEAR (clip->clipGain.getGain (0), std::pow (10.0, -0.3), 1.0e-12);

    // One undo goes back to the gain of 1 from before the drag, skipping -12 dB, and leaves
    // nothing more to undo.
    engine->undoManager->undo();
    EXPECT_FALSE (engine->undoManager->canUndo());
    EXPECT_DOUBLE_EQ (clip->clipGain.getGain (0), 1.0);
}

TEST_F (AudioClipViewTest, TheSliderDisablesTheSelectorWhileTheMouseIsOverIt)
{
    auto selector = std::make_shared<juce::Component>();
    SliderControl control ({}, selector);
    const juce::Point<float> at (2.0f, 2.0f);
    const auto now = juce::Time::getCurrentTime();
    // Built by hand with the control as both event and original component, since no real mouse
    // moves in this test. The same event serves for entering and leaving.
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                  0.0f, &control, &control, now, at, now, 1, false);

    control.mouseEnter (event);
    EXPECT_FALSE (selector->isEnabled());
    control.mouseExit (event);
    EXPECT_TRUE (selector->isEnabled());

    // Without a component to disable it is a plain slider.
    SliderControl plain ({}, nullptr);
    // Passes if neither call touches the missing selector.
    plain.mouseEnter (event);
    plain.mouseExit (event);
}

//==============================================================================
TEST_F (AudioClipViewTest, OnlyThePartOfTheRowInTheVisibleRangeIsDrawn)
{
    struct Case
    {
        double visibleStart;
        double itemX;
        juce::Rectangle<double> area;
    };

    // The left edge is the visible start minus the item's x, held at 0 or above: 200 - 100 gives
    // 100 and leaves 100 of the 200 pixels, while 0 - 300 is held at 0 and the whole row is drawn.
    // A start of 150.5 goes down to the whole pixel 150.
    for (const auto c : { Case { 0.0, 0.0, { 0.0, 0.0, 200.0, 100.0 } },
                          Case { 200.0, 100.0, { 100.0, 0.0, 100.0, 100.0 } },
                          Case { 150.5, 0.0, { 150.0, 0.0, 50.0, 100.0 } },
                          Case { 0.0, 300.0, { 0.0, 0.0, 200.0, 100.0 } },
                          // Scrolled past the row's end: nothing, rather than a negative width.
                          Case { 500.0, 0.0, { 500.0, 0.0, 0.0, 100.0 } } })
    {
        SCOPED_TRACE (c.visibleStart);
        EXPECT_EQ (WaveFormViewBase::visibleArea ({ c.visibleStart, c.visibleStart + 1000.0 }, c.itemX, rowWidth,
                                                  rowHeight),
                   c.area);
    }
}

TEST_F (AudioClipViewTest, WithTheLeftHalfScrolledAwayTheWaveformStartsAtTheMatchingFileTime)
{
    struct Case
    {
        double speedRatio;
        double regionStart;
        double start;
        double end;
    };

    // The clip at 1 s (100 px) is 200 px wide; the lanes show content from 200 px on.
    for (const auto c : { Case { 1.0, 0.0, 1.0, 2.0 }, Case { 2.0, 0.25, 2.25, 4.25 } })
    {
        // The lanes start at 200 px, or 2 s, which is 1 s into the clip. At ratio 1 that is file
        // time 1. At ratio 2 it is 1 * 2 + 0.25 = 2.25, and the 100 visible pixels cover 2 s of
        // file, up to 4.25. The result is not held to the file's two seconds.
        SCOPED_TRACE (c.speedRatio);
        clip->setSpeedRatio (c.speedRatio);
        clip->getRegion()->setRegionStart (timeunit::seconds, c.regionStart);
        // The position in seconds and the item's x in pixels must agree, 1 s and 100 px, or the
        // time would be counted from another place than the row is drawn at.
        clip->setPosition (timeunit::seconds, 1.0);
        item.setBounds (100, 0, rowWidth, rowHeight + 19);
        makeView (resource);
        zoom->setVisibleRange (juce::dontSendNotification, 200.0, 1200.0);
        // A precondition of the expected values: if the handler had settled on another range, the
        // comparison below would mean nothing.
        ASSERT_DOUBLE_EQ (zoom->getVisibleRange().getStart(), 200.0);

        EXPECT_EQ (view->getVisibleArea(), juce::Rectangle<double> (100.0, 0.0, 100.0, rowHeight));
        const auto times = view->getDrawnFileTimes();
        EXPECT_NEAR (times.getStart(), c.start, 1.0e-9);
        EXPECT_NEAR (times.getEnd(), c.end, 1.0e-9);
    }
}

TEST_F (AudioClipViewTest, WithoutAPlacementFileTimesCountFromContentZero)
{
    const juce::Rectangle<double> area (50.0, 0.0, 100.0, 10.0);
    // Pixel 50 is half a second, which at ratio 2 is one second of file, plus the region start of
    // 0.5: 1.5. The 100 pixels add two more seconds, so the end is 3.5.
    const auto times = WaveFormViewBase::fileTimes (*zoom, area, 0.5, 2.0, std::nullopt);
    EXPECT_NEAR (times.getStart(), 0.5 + 0.5 * 2.0, 1.0e-9);
    EXPECT_NEAR (times.getEnd(), 1.5 + 1.0 * 2.0, 1.0e-9);

    // With a placement the row's own offset is added first: 300 + 50 pixels is 3.5 s, half a
    // second after the clip's start at 3 s. That gives 1.5 again, because 300 pixels is just where
    // 3 s lies.
    const auto placed = WaveFormViewBase::fileTimes (*zoom, area, 0.5, 2.0,
                                                     WaveFormViewBase::ClipPlacement { 300.0, 3.0 });
    EXPECT_NEAR (placed.getStart(), (3.5 - 3.0) * 2.0 + 0.5, 1.0e-9);
    EXPECT_NEAR (placed.getEnd(), placed.getStart() + 2.0, 1.0e-9);
}

//==============================================================================
TEST_F (AudioClipViewTest, AMemoryMappedReaderIsSharedWithTheThumbnail)
{
    // A reference and not a copy, as a copy would be one more owner and be counted below.
    const auto& reader = resource->getReader();
    ASSERT_NE (dynamic_cast<juce::MemoryMappedAudioFormatReader*> (reader.get()), nullptr);

    const auto owners = reader.use_count();
    const auto thumbnail = createResourceThumbnail (engine, resource);
    ASSERT_NE (thumbnail, nullptr);
    // One more owner means that the thumbnail reads through the resource's own reader instead of
    // opening the file again.
    EXPECT_EQ (reader.use_count(), owners + 1);
    // The thumbnail cache finds its entries by this hash, so it has to depend on the file's
    // location alone and be the same each time the file is shown.
    EXPECT_EQ (thumbnail->getHashCode(), resource->getLocation().toString (true).hashCode64());
    EXPECT_NEAR (thumbnail->getTotalLength(), clipSeconds, 1.0e-3);

    makeView (resource);
    ASSERT_NE (view->getThumbnail(), nullptr);
    EXPECT_NEAR (view->getThumbnail()->getTotalLength(), clipSeconds, 1.0e-3);
}

TEST_F (AudioClipViewTest, AnyOtherReaderIsLeftAloneAndTheFileReadFromItsUrl)
{
    // A FLAC file is used because its reader is not memory-mapped; the assertion below makes sure
    // of that before the owners are counted.
    const auto other = addTrackWithClip ("clip.flac");
    const auto flac = resourceOf (other->getPlayList()->getItem (0));
    const auto& reader = flac->getReader();
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (dynamic_cast<juce::MemoryMappedAudioFormatReader*> (reader.get()), nullptr);

    const auto owners = reader.use_count();
    const auto thumbnail = createResourceThumbnail (engine, flac);
    ASSERT_NE (thumbnail, nullptr);
    // The count stays as it was: the thumbnail has a reader of its own, and the resource's reader
    // is not used from the thumbnail's thread.
    EXPECT_EQ (reader.use_count(), owners);
    EXPECT_EQ (thumbnail->getHashCode(), juce::URLInputSource (flac->getLocation()).hashCode());
    EXPECT_NEAR (thumbnail->getTotalLength(), clipSeconds, 1.0e-3);
}

TEST_F (AudioClipViewTest, ATakeStillBeingRecordedShowsItsRecordersLiveThumbnail)
{
    // A resource with a null reader stands for a take in progress. Its file is not written in this
    // test, so a thumbnail can come only from a recorder.
    auto take = std::make_shared<AudioResource> (engine->resourceContainer.get(), track, resource->getResourceGroup(),
                                                 juce::URL (sources / "take.wav"), nullptr, 0, 0);
    EXPECT_EQ (createResourceThumbnail (engine, take), nullptr);

    // No recorder on the slot: no thumbnail, and the row shows only its background.
    makeView (take);
    EXPECT_EQ (view->getThumbnail(), nullptr);
    EXPECT_TRUE (sameImage (paintRow(), paintBackgroundOnly()));

    auto& bus = *engine->busInterface;
    bus.setImmediateModeOverride (true);
    AudioChannelData armed;
    armed.record = true;
    // Arming channel 0 is what gives the slot a recorder, and slot 0 is the one makeView() binds
    // the row to.
    bus.setChannelData (0, armed);
    const auto recorder = bus.getRenderer().getRecording().getRecorder (0);
    ASSERT_NE (recorder, nullptr);
    // Prepares the take with the container's own formats and thumbnail cache. Only after this does
    // the test expect the bus to offer a live thumbnail.
    recorder->prepareTake (engine->resourceContainer->getFormatManager(),
                           *engine->resourceContainer->getThumbnailCache());
    ASSERT_NE (bus.getRecorder (0), nullptr);

    makeView (take);
    // Compared as pointers: the row shows the recorder's own thumbnail, which grows with the take,
    // and not a copy.
    EXPECT_EQ (view->getThumbnail(), bus.getRecorder (0));

    // The row goes before the channel is disarmed, since it points to a thumbnail that belongs to
    // the recorder.
    view.reset();
    armed.record = false;
    bus.setChannelData (0, armed);
}

TEST_F (AudioClipViewTest, WithoutAResourceTheRowPaintsOnlyItsBackground)
{
    EXPECT_EQ (createResourceThumbnail (engine, nullptr), nullptr);
    makeView (nullptr);
    EXPECT_EQ (view->getThumbnail(), nullptr);
    EXPECT_TRUE (sameImage (paintRow(), paintBackgroundOnly()));
}

TEST_F (AudioClipViewTest, ABadChannelMappingIsReportedAndDrawsNoWaveform)
{
    makeView (resource);
    ASSERT_NE (view->getThumbnail(), nullptr);
    // Painting before the thumbnail is loaded could leave the waveform out, and the valid mapping
    // would then look like a bad one.
    ASSERT_TRUE (waitUntilLoaded (*view->getThumbnail()));

    struct Case
    {
        int sourceChannel;
        bool drawn;
    };

    // Source channel 0 exists in the file; 1 and -1 lie just outside on either side.
    for (const auto c : { Case { 0, true }, Case { 1, false }, Case { -1, false } })
    {
        SCOPED_TRACE (c.sourceChannel);
        // The row is not bound again after this, so the mapping must be looked up at each paint.
        resource->getChannelMapping().setSourceChannel (c.sourceChannel);
        juce::Image painted;
        const auto printed = captureStdout ([&] { painted = paintRow(); });

        EXPECT_EQ (printed, c.drawn ? "" : "error WaveFormViewBase channel mapping.\n");
        // Works both ways: a valid mapping must change some pixel of the background, a bad one
        // must change none.
        EXPECT_EQ (sameImage (painted, paintBackgroundOnly()), ! c.drawn);
    }

    resource->getChannelMapping().setSourceChannel (0);
}

//==============================================================================
TEST_F (AudioClipViewTest, SegmentsAreHandedOnOncePerChangeOfTheirInputs)
{
    makeView (resource);
    auto& segments = view->getSegmentationView();
    const auto& provider = track->getAnalysisProvider();
    const auto file = resource->getFile();

    // The first update always runs, even with nothing visible.
    EXPECT_EQ (segments.getNumUpdates(), 1);
    EXPECT_TRUE (segments.getSegments().empty());
    view->updateSegments();
    view->setResource (resource, 0);
    EXPECT_EQ (segments.getNumUpdates(), 1);

    // Visible types: only those, each with what the cache holds (nothing yet).
    provider->getCache()->store (file, 0, { 9.0f }, 0.0f);
    track->viewState.visibleAnalysis.insert (AnalysisType::onset);
    track->viewState.visibleAnalysis.insert (AnalysisType::beat_degara);
    view->updateSegments();
    EXPECT_EQ (segments.getNumUpdates(), 2);
    // The keys are the visible analysis types as numbers. A type without a stored result is still
    // handed on, with an empty list.
    EXPECT_EQ (segments.getSegments(), (std::map<int, std::vector<float>> { { 1, {} }, { 3, {} } }));

    // A stored result, announced by the provider.
    provider->getCache()->store (file, 1, { 0.5f, 1.0f }, 0.0f);
    // Sent synchronously, so the row has reacted before the next line. The second announcement
    // below brings no new result and must not count.
    provider->sendSynchronousChangeMessage();
    EXPECT_EQ (segments.getNumUpdates(), 3);
    EXPECT_EQ (segments.getSegments().at (1), (std::vector<float> { 0.5f, 1.0f }));
    provider->sendSynchronousChangeMessage();
    EXPECT_EQ (segments.getNumUpdates(), 3);

    // The region start, with the clip's speed ratio.
    clip->setSpeedRatio (2.0);
    clip->getRegion()->setRegionStart (timeunit::seconds, 0.25);
    view->updateSegments();
    // Speed ratio and region start have both changed, but they are compared together and make one
    // update, from 3 to 4.
    EXPECT_EQ (segments.getNumUpdates(), 4);
    EXPECT_DOUBLE_EQ (segments.getRegionStart(), 0.25);
    EXPECT_DOUBLE_EQ (segments.getSpeedRatio(), 2.0);

    // Another file.
    const auto other = resourceOf (addTrackWithClip ("other.wav")->getPlayList()->getItem (0));
    // Binding the other file updates by itself. Results are cached per file, so type 1, which had
    // two events for the first file, is empty here.
    view->setResource (other, 0);
    EXPECT_EQ (segments.getNumUpdates(), 5);
    EXPECT_TRUE (segments.getSegments().at (1).empty());
    view->updateSegments();
    EXPECT_EQ (segments.getNumUpdates(), 5);
}

TEST_F (AudioClipViewTest, WithoutAReaderTheSegmentsAreLeftAsTheyWere)
{
    auto take = std::make_shared<AudioResource> (engine->resourceContainer.get(), track, resource->getResourceGroup(),
                                                 juce::URL (sources / "take.wav"), nullptr, 0, 0);
    makeView (take);
    // A type is made visible so that the inputs do change. The count still stays at 0: without a
    // reader even the first update is left out.
    track->viewState.visibleAnalysis.insert (AnalysisType::onset);
    view->updateSegments();
    EXPECT_EQ (view->getSegmentationView().getNumUpdates(), 0);
}

//==============================================================================
TEST_F (AudioClipViewTest, TheBackgroundRunsFromTheContrastingColourToTheTranslucentTrackColour)
{
    // No resource, so no waveform covers the pixels that are read below.
    makeView (nullptr);
    const auto image = paintRow();
    const auto base = trackColour.withAlpha (0.375f);
    // The top colour is derived from the base after its alpha is set, so the expected value must
    // be computed in the same order.
    const auto top = TrackColourPalette::contrastingColour (base);

    const auto expectNear = [] (juce::Colour actual, juce::Colour expected)
    {
        // A few steps of room for rounding, and because the first and last pixel rows lie slightly
        // inside the ends of the gradient.
        EXPECT_NEAR (actual.getRed(), expected.getRed(), 3);
        EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 3);
        EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 3);
    };

    // The same colours are expected at the left, middle and right, so the gradient runs straight
    // down.
    for (const int x : { 0, rowWidth / 2, rowWidth - 1 })
    {
        SCOPED_TRACE (x);
        expectNear (image.getPixelAt (x, 0), juce::Colours::black.overlaidWith (top));
        expectNear (image.getPixelAt (x, rowHeight - 1), juce::Colours::black.overlaidWith (base));
    }
}

TEST_F (AudioClipViewTest, TheChildrenFillTheRowAndTheSegmentLayerTakesNoClicks)
{
    makeView (resource);
    EXPECT_EQ (view->getFadeView().getBounds(), view->getLocalBounds());
    EXPECT_EQ (view->getSegmentationView().getBounds(), view->getLocalBounds());
    EXPECT_EQ (view->getFadeView().getPlayListItem(), clip);
    EXPECT_EQ (view->getSegmentationView().getZoomHandler(), zoom);

    // Both start as true, so a false below must have been written by the call.
    bool self = true, children = true;
    view->getSegmentationView().getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

} // namespace
} // namespace torvex
