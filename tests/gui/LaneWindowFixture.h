#pragma once

// The main window on the virtual display with clips on its lanes, found and
// worked with the X server's mouse as a user finds and works them.
//
// At zoom 1 and 120 beats per minute a second is 100 pixels and 48 clocks,
// a beat 50 pixels.

#include "gui/ListBox.h"
#include "gui/ScreenWindowFixture.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/AudioClipView.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/MainComponent.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/arrangement/PlayListItemComponent.h"
#include "gui/support/WindowDriver.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace torvex::test
{

inline constexpr int stripMiddleY = 9; // in the 19-pixel title bar

/** A mono WAV of a square wave of 100 Hz at the level, silent before the
    given share of its length: at 0.9 every pixel column of the loud part's
    waveform spans almost the whole row. */
inline bool writeSquare (const juce::File& file, double seconds, float level, double silentShare = 0.0,
                         double rate = 44100.0)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    const auto length = (int) std::lround (seconds * rate);
    const auto loudFrom = (int) (length * silentShare);
    const auto halfPeriod = (int) (rate / 200.0);
    juce::AudioBuffer<float> buffer (1, length);

    for (int i = 0; i < length; ++i)
        buffer.setSample (0, i, i < loudFrom ? 0.0f : ((i / halfPeriod) % 2 == 0 ? level : -level));

    return writer->writeFromAudioSampleBuffer (buffer, 0, length);
}

inline int brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

class LaneWindowFixture : public ScreenWindowFixture
{
protected:
    using Point = juce::Point<int>;

    void SetUp() override
    {
        ScreenWindowFixture::SetUp();

        if (HasFatalFailure())
            return;

        ASSERT_NO_FATAL_FAILURE (restMouse());
    }

    void TearDown() override
    {
        for (const auto* key : { "shift", "ctrl", "alt" })
            runXdotool ({ "keyup", key });

        if (buttonDown)
            runXdotool ({ "mouseup", "1" });

        juce::PopupMenu::dismissAllActiveMenus();
        ScreenWindowFixture::TearDown();
    }

    // Looked up at every use: a rebuild replaces the arrangement and
    // everything in it.
    ArrangementComponent& arrangement() { return main().getMiddlePanel().getArrangement(); }
    AudioTrackListBox& lanes() { return arrangement().getLanes(); }
    juce::UndoManager& undo() { return *engine().undoManager; }

    /** What the import of files tells the window once its tracks stand;
        waits for a lane per track. The history starts empty. */
    void showDocument()
    {
        document().sendActionMessage ("update all");
        deliverPostedMessages();
        ASSERT_TRUE (runMessageLoopUntil ([this]
        {
            return lanes().getModel() != nullptr && lanes().getModel()->getNumRows() == document().getNumTracks()
                   && lanes().getRowsHeight() > 0;
        }));
        undo().clearUndoHistory();
    }

    AudioTrackComponent* laneOf (int trackIndex)
    {
        return dynamic_cast<AudioTrackComponent*> (lanes().getComponentForRowNumber (trackIndex));
    }

    /** The clip component that shows the clip, on whichever lane. */
    PlayListItemComponent* viewOf (const std::shared_ptr<PlayListItem>& clip)
    {
        for (int row = 0; row < document().getNumTracks(); ++row)
            if (auto* lane = laneOf (row))
                for (const auto& holder : lane->getItems())
                    if (holder->content != nullptr && holder->content->getPlayListItem() == clip)
                        return holder->content.get();

        return nullptr;
    }

    AudioClipView* rowOf (const std::shared_ptr<PlayListItem>& clip, int channel = 0)
    {
        auto* view = viewOf (clip);
        return view != nullptr ? dynamic_cast<AudioClipView*> (view->getListBox().getComponentForRowNumber (channel)) : nullptr;
    }

    /** Waits until the clip's first row draws its file's whole waveform. */
    bool waitForWaveform (const std::shared_ptr<PlayListItem>& clip)
    {
        return runMessageLoopUntil ([&]
        {
            auto* row = rowOf (clip);
            return row != nullptr && row->getThumbnail() != nullptr && row->getThumbnail()->isFullyLoaded();
        });
    }

    /** A point of the clip component on the screen. */
    Point onClip (const std::shared_ptr<PlayListItem>& clip, int x, int y)
    {
        auto* view = viewOf (clip);
        EXPECT_NE (view, nullptr);
        return view != nullptr ? view->localPointToGlobal (Point (x, y)) : Point();
    }

    /** A point of the clip's title bar on the screen. */
    Point onStrip (const std::shared_ptr<PlayListItem>& clip, int x) { return onClip (clip, x, stripMiddleY); }

    static juce::MouseInputSource mouse() { return juce::Desktop::getInstance().getMainMouseSource(); }

    /** Moves the pointer and waits until the window has taken the move. */
    bool moveTo (Point p) { return movePointerTo (events, window(), p); }

    /** Moves the pointer where no component hears of it (the one that took
        the press has gone, say): the window's later steps are taken after
        it, as the X server queues them. */
    bool moveUnheardTo (Point p)
    {
        const auto moved = runXdotool ({ "mousemove", juce::String (p.x), juce::String (p.y) });
        return moved && runMessageLoopUntil ([p] { return mouse().getScreenPosition().roundToInt() == p; });
    }

    /** Moves the pointer by that much and waits until the window has taken
        some event of it, wherever the window puts the pointer then. */
    bool moveBy (int dx, int dy)
    {
        events.watch (window());
        const auto before = events.numDelivered();
        return runXdotool ({ "mousemove_relative", "--", juce::String (dx), juce::String (dy) }) && events.waitForMoreThan (before);
    }

    /** Over the right panel, clear of every lane. */
    void restMouse() { ASSERT_TRUE (moveTo (main().localPointToGlobal (Point (1100, 700)))); }

    /** Presses or releases the left button and waits until the window has
        taken it. A press is a click of its own, never the second of a
        double-click. */
    bool button (const char* action)
    {
        const auto down = juce::String (action) == "mousedown";

        if (down && ! waitUntilAPressCountsAlone())
            return false;

        const auto done = runXdotool ({ action, "1" });
        buttonDown = down;
        const auto taken = runMessageLoopUntil ([down] { return mouse().isDragging() == down; });
        return done && taken;
    }

    /** Presses or releases a modifier key and waits until the window
        knows of it. */
    bool key (const char* action, const char* name)
    {
        const auto down = juce::String (action) == "keydown";
        const auto done = runXdotool ({ action, name });
        const auto which = juce::String (name) == "shift" ? juce::ModifierKeys::shiftModifier
                           : juce::String (name) == "ctrl" ? juce::ModifierKeys::ctrlModifier
                                                           : juce::ModifierKeys::altModifier;
        // The window's own record, which its key events update: asking the
        // X server would tell the server's state before the window has it.
        const auto taken = runMessageLoopUntil ([down, which]
        {
            return juce::ModifierKeys::currentModifiers.testFlags (which) == down;
        });
        return done && taken;
    }

    /** Presses the left button at the first point, moves through the
        others and, after the check before the release, lets go. */
    void drag (std::vector<Point> points, const std::function<void()>& beforeRelease = {})
    {
        ASSERT_FALSE (points.empty());
        ASSERT_TRUE (moveTo (points.front()));
        ASSERT_TRUE (button ("mousedown"));

        for (size_t i = 1; i < points.size(); ++i)
            ASSERT_TRUE (moveTo (points[i]));

        if (beforeRelease)
            beforeRelease();

        ASSERT_TRUE (button ("mouseup"));
        deliverPostedMessages();
    }

    void click (Point p)
    {
        ASSERT_TRUE (moveTo (p));
        ASSERT_TRUE (button ("mousedown"));
        ASSERT_TRUE (button ("mouseup"));
        deliverPostedMessages();
    }

    /** Clicks the middle of a component. */
    void clickOn (juce::Component& c)
    {
        ASSERT_TRUE (c.isShowing());
        ASSERT_NO_FATAL_FAILURE (click (c.localPointToGlobal (c.getLocalBounds().getCentre())));
    }

    /** Selects the clip alone with a click on its title bar. */
    void select (const std::shared_ptr<PlayListItem>& clip)
    {
        ASSERT_NO_FATAL_FAILURE (click (onStrip (clip, 40)));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return clip->isSelected(); }));
    }

    bool buttonDown = false;
    DeliveredMouseEvents events;
};

} // namespace torvex::test
