// What the main window on a virtual display redraws while a project plays
// or records: the play head moving over the lanes repaints the pixels under
// it, never the waveforms of the clips it passes; a take growing as it
// records is drawn again, the clips beside it are not; a scroll draws only
// the clips the view's edge cuts or brings into view; and which clips keep
// an image of what they drew for that.

#include "engine/AudioBusInterface.h"
#include "engine/PlayListScheduler.h"
#include "engine/Recording.h"
#include "gui/DrivenDevice.h"
#include "gui/LaneWindowFixture.h"
#include "gui/arrangement/HeaderComponent.h"
#include "gui/arrangement/PositionMarker.h"
#include "model/TimeUnit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr int numTracks = 3;
    constexpr int clipsPerTrack = 8;
    /** Half a second: 24 clocks, 50 pixels at zoom 1 and 120 bpm. */
    constexpr double clipSeconds = 0.5;
    constexpr double clipClocks = 24.0;

    class PlaybackRepaintWindow : public LaneWindowFixture
    {
    protected:
        void TearDown() override
        {
            if (application != nullptr && application->engine != nullptr)
            {
                if (engine().scheduler->isRecording())
                    captureStdout ([this] { engine().scheduler->stopRecording (-1); });

                engine().scheduler->stop();
            }

            LaneWindowFixture::TearDown();
        }

        /** Tracks of short clips back to back, as AutoEdit leaves them,
            each clip a file of its own. */
        void makeClips()
        {
            for (int t = 0; t < numTracks; ++t)
            {
                for (int c = 0; c < clipsPerTrack; ++c)
                {
                    const auto file = sandbox / ("take" + juce::String (t) + "-" + juce::String (c) + ".wav");
                    ASSERT_TRUE (writeSquare (file, clipSeconds, 0.3f + 0.08f * (float) c));
                    bool added = false;

                    captureStdout ([&]
                    {
                        if (c == 0)
                            added = document().addTrackWithFiles ({ file.getFullPathName() }, {}, false, 0.0);
                        else
                            added = document().getTrack (t)->addFiles ({ file.getFullPathName() }, {}, false, c * clipClocks);
                    });

                    ASSERT_TRUE (added);
                }
            }
        }

        /** The first row of every clip. */
        std::vector<AudioClipView*> allRows()
        {
            std::vector<AudioClipView*> rows;

            for (const auto& track : document().tracks)
                for (const auto& clip : track->getPlayList()->getItems())
                    rows.push_back (rowOf (clip));

            return rows;
        }

        /** The first row of every clip, once each draws its whole waveform. */
        void loadAllRows (std::vector<AudioClipView*>& rows)
        {
            rows = allRows();
            ASSERT_EQ ((int) rows.size(), numTracks * clipsPerTrack);
            ASSERT_TRUE (waitForWaveforms (rows));
        }

        /** Waits until every row draws its file's whole waveform. */
        bool waitForWaveforms (const std::vector<AudioClipView*>& rows)
        {
            for (auto* row : rows)
                if (row == nullptr || ! runMessageLoopUntil ([row] { return row->getThumbnail() != nullptr && row->getThumbnail()->isFullyLoaded(); }))
                    return false;

            return true;
        }

        static std::vector<int> paintCounts (const std::vector<AudioClipView*>& rows)
        {
            std::vector<int> counts;

            for (auto* row : rows)
                counts.push_back (row != nullptr ? row->getNumPaints() : -1);

            return counts;
        }
    };
}

TEST_F (PlaybackRepaintWindow, ThePlayHeadCrossingClipsRedrawsNoWaveform)
{
    ASSERT_NO_FATAL_FAILURE (makeClips());
    ASSERT_NO_FATAL_FAILURE (showDocument());

    std::vector<AudioClipView*> rows;
    ASSERT_NO_FATAL_FAILURE (loadAllRows (rows));

    DrivenDevice device (engine());
    ASSERT_TRUE (device.isOpen());
    auto& playHead = arrangement().getPlayHead();
    engine().scheduler->setStartPosition (timeunit::clocks, 0.0);
    engine().scheduler->play();

    // Everything drawn, waveforms and all, once the start of playing has
    // been taken in.
    device.runBlocks (4);
    const auto still = screen();
    ASSERT_TRUE (still.isValid());

    for (auto* row : rows)
        ASSERT_GT (row->getNumPaints(), 0);

    const auto before = paintCounts (rows);

    // Two seconds of playing, the window drawing every move of the play head
    // as it goes: over the first four clips of every lane.
    const auto startX = playHead.getRectangle().getX();
    int frames = 0;

    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        device.runBlocks (4);
        playHead.update();
        repaintPendingNow();
        ++frames;
        return engine().scheduler->getTransportPosition (timeunit::seconds) >= 4 * clipSeconds;
    })) << engine().scheduler->getTransportPosition (timeunit::seconds);

    const auto lineX = playHead.getRectangle().getX();
    EXPECT_GE (lineX - startX, 190.0f) << "the play head moved";
    EXPECT_GT (frames, 10);

    // The line shows where the transport is: over the top of the first
    // lane's row, which no waveform reaches, it brightens what was there
    // before playing, and leaves the row beside it as it was.
    const auto shot = screen();
    ASSERT_TRUE (shot.isValid());
    const auto line = playHead.localPointToGlobal (juce::Point<int> ((int) lineX, 0));
    const auto* row = rows.front();
    const auto y = row->getScreenY() + 3;
    EXPECT_GT (brightness (shot.getPixelAt (line.x, y)), brightness (still.getPixelAt (line.x, y)) + 30);
    EXPECT_TRUE (nearlyEqual (shot.getPixelAt (line.x + 12, y), still.getPixelAt (line.x + 12, y)));

    // No clip's waveform was drawn again: the frames only copied the pixels
    // under the line.
    EXPECT_EQ (paintCounts (rows), before);
}

TEST_F (PlaybackRepaintWindow, ATakeGrowingAsItRecordsRedrawsNoOtherClip)
{
    // The clips of three tracks, and below them a mono track armed for the
    // take, which starts at 0 beside the first clips.
    ASSERT_NO_FATAL_FAILURE (makeClips());
    const auto track = document().addTrack ({});
    ASSERT_NE (track, nullptr);
    track->ensureNumChannels (1);
    ASSERT_NO_FATAL_FAILURE (showDocument());

    std::vector<AudioClipView*> rows;
    ASSERT_NO_FATAL_FAILURE (loadAllRows (rows));

    DrivenDevice device (engine());
    ASSERT_TRUE (device.isOpen());
    engine().busInterface->getRenderer().getRecording().setSampleRate (DrivenDevice::rate);
    track->setChannelRecord (0, true);
    engine().busInterface->drainCommands();

    // Recording starts as the Record button starts it, while playing.
    engine().scheduler->setStartPosition (timeunit::clocks, 0.0);
    engine().scheduler->play();
    captureStdout ([this] { engine().scheduler->startRecording (-1); });
    ASSERT_TRUE (engine().scheduler->isRecording());
    const auto take = track->getPlayList()->getItem (0);
    ASSERT_NE (take, nullptr);
    ASSERT_TRUE (take->isRecording());

    // A frame as the window makes it while recording: the audio of a few
    // blocks, a tick of the header's timer, which grows the take and tells
    // the window, and the repaint of what that changed.
    auto& header = main().getHeader();
    const auto frame = [&]
    {
        device.runBlocks (4);
        header.updateFromEngine();
        deliverPostedMessages();
        repaintPendingNow();
    };

    // Everything drawn, the take's row among it, once the start of the
    // recording has been taken in.
    frame();
    ASSERT_TRUE (screen().isValid());
    auto* takeRow = rowOf (take);
    ASSERT_NE (takeRow, nullptr);
    const auto takePaints = takeRow->getNumPaints();
    const auto before = paintCounts (rows);

    // Two seconds of recording: the take reaches over the first four clips
    // of every lane above it.
    int frames = 0;

    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        frame();
        ++frames;
        return engine().scheduler->getTransportPosition (timeunit::seconds) >= 4 * clipSeconds;
    })) << engine().scheduler->getTransportPosition (timeunit::seconds);

    EXPECT_GT (frames, 10);
    ASSERT_EQ (rowOf (take), takeRow) << "the take's row stays the one drawn";
    EXPECT_GE (viewOf (take)->getWidth(), 190) << "the take grew on the lane";
    EXPECT_GT (takeRow->getNumPaints(), takePaints) << "the take was drawn as it grew";

    // No other clip's waveform was drawn again.
    EXPECT_EQ (paintCounts (rows), before);
}

TEST_F (PlaybackRepaintWindow, ScrollingRedrawsOnlyTheClipsTheViewsEdgeCutsOrBringsIntoView)
{
    ASSERT_NO_FATAL_FAILURE (makeClips());
    ASSERT_NO_FATAL_FAILURE (showDocument());
    std::vector<AudioClipView*> rows;
    ASSERT_NO_FATAL_FAILURE (loadAllRows (rows));

    auto& zoom = *main().getMiddlePanel().getZoomHandler();
    const auto scrollTo = [&] (int x)
    {
        const auto width = zoom.getVisibleRange().getLength();
        zoom.setVisibleRange (juce::sendNotificationSync, x, x + width);
        return runMessageLoopUntil ([&] { return lanes().getViewport()->getViewPositionX() == x; }) && deliverPostedMessages()
               && screen().isValid();
    };

    // Every clip wholly in view, 50 pixels each from x 0.
    const auto start = screen();
    ASSERT_TRUE (start.isValid());
    const auto clipAt = [&rows] (int track, int clip) { return rows[(size_t) (track * clipsPerTrack + clip)]; };
    const auto paints = [&] (int clip)
    {
        std::vector<int> counts;

        for (int t = 0; t < numTracks; ++t)
            counts.push_back (clipAt (t, clip)->getNumPaints());

        return counts;
    };

    std::vector<std::vector<int>> before;

    for (int c = 0; c < clipsPerTrack; ++c)
        before.push_back (paints (c));

    // The view's edge cuts the third clip of every lane, whose row then
    // draws only the part in view (as it does when its waveform changes).
    ASSERT_TRUE (scrollTo (125));

    for (int t = 0; t < numTracks; ++t)
        clipAt (t, 2)->repaint();

    ASSERT_TRUE (screen().isValid());

    // Back at the start: the first clips come into view again and the cut
    // one is drawn whole, so that the lanes look as they did.
    ASSERT_TRUE (scrollTo (0));
    const auto end = screen();
    ASSERT_TRUE (end.isValid());

    for (int c = 0; c < clipsPerTrack; ++c)
    {
        SCOPED_TRACE (c);

        if (c <= 2)
            EXPECT_NE (paints (c), before[(size_t) c]);
        else
            EXPECT_EQ (paints (c), before[(size_t) c]) << "wholly in view all along";
    }

    const auto area = lanes().getScreenBounds();
    int differing = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += nearlyEqual (start.getPixelAt (x, y), end.getPixelAt (x, y)) ? 0 : 1;

    EXPECT_EQ (differing, 0);
}

TEST_F (PlaybackRepaintWindow, OnlyAClipNoWiderThanTheLimitKeepsAnImageOfWhatItDrew)
{
    // At zoom 1 a second is 100 pixels: one clip of 1 s, one of 30 s.
    const auto shortClip = addClip (1.0, 0.0);
    const auto longClip = addClip (30.0, 0.0);
    ASSERT_NE (shortClip, nullptr);
    ASSERT_NE (longClip, nullptr);
    ASSERT_NO_FATAL_FAILURE (showDocument());
    ASSERT_TRUE (screen().isValid());

    auto* shortView = viewOf (shortClip);
    auto* longView = viewOf (longClip);
    ASSERT_NE (shortView, nullptr);
    ASSERT_NE (longView, nullptr);
    ASSERT_LE (shortView->getWidth(), PlayListItemComponent::maximumBufferedWidth);
    ASSERT_GT (longView->getWidth(), PlayListItemComponent::maximumBufferedWidth);

    EXPECT_NE (shortView->getCachedComponentImage(), nullptr);
    EXPECT_EQ (longView->getCachedComponentImage(), nullptr) << longView->getWidth() << " pixels wide";
}
