// The main window's content as the document, the undo history and the
// project file make it: the title, which views each message refreshes, the
// lanes and the column, the arrangement's view state, the clipboard and
// selecting everything.

#include "gui/ChannelsComponent.h"
#include "gui/RightPanelComponent.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/HeaderComponent.h"
#include "gui/arrangement/MainComponent.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/support/WindowDriver.h"
#include "support/InMemoryClipboard.h"

#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "engine/TransportLoop.h"
#include "model/TimeUnit.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ObjectClipboard.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace torvex;
using namespace torvex::test;
using json = nlohmann::json;

namespace
{

    /** Runs the message loop until the condition holds or a generous
        deadline passes; the caller asserts on what it then sees. */
    void deliverUntil (const std::function<bool()>& condition)
    {
        // The cast keeps the sum in the counter's own unsigned type.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) windowDeadlineMs;

        // The condition is tested before the first slice, so one that already holds returns
        // without dispatching anything. Otherwise messages run in slices of 10 ms, and the
        // condition is asked again after each.
        while (! condition() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    /** The window's look on a component for as long as it exists: its panel
        colour is translucent, its other backgrounds opaque. */
    struct ScopedLook
    {
        explicit ScopedLook (juce::Component& c) : component (c) { component.setLookAndFeel (&look); }
        // The destructor's body runs before the members are destroyed, so the component lets go of
        // the look while the look still exists. JUCE requires this order.
        ~ScopedLook() { component.setLookAndFeel (nullptr); }

        juce::Component& component;
        TorvexLookAndFeel look;
    };

    /** A new project of one two-channel track, and the main component in a
        plain parent that stands in for the main window. */
    struct MainComponentTest : public ::testing::Test
    {
        MainComponentTest()
        {
            // The engine and the component are built with the in-memory clipboard already
            // installed. The fixture keeps a share of it, so a test can read what a copy wrote.
            setClipboardText (clipboard);
            std::shared_ptr<UserPrompter> prompter;
            engine = createEngineWithoutAutoAnalysis (prompter);
            // The project exists before the component is built over it. Its one track is index 0,
            // which makes a track added by a test index 1; several tests count on that.
            engine->serializer->newProject (2);
            component = std::make_unique<MainComponent> (engine);
            // addChildComponent leaves the visible flag as it is, so the tests need no window on a
            // screen. The parent matters for its name, which is where the component writes the
            // title.
            window.addChildComponent (*component);
            // Whatever was posted during the set-up is delivered here, so that it does not reach a
            // view in the middle of a test.
            deliverMessages();
        }

        ~MainComponentTest() override
        {
            // The component goes first, while the engine and the test clipboard are both still in
            // place.
            component.reset();
            setClipboardText ({});
        }

        AudioTrackContainer& tracks() { return *engine->trackContainer; }

        void edit()
        {
            // A transaction of its own makes each call one separate undo step. The action changes
            // nothing in the document, yet it fills the undo history, which is all that the
            // title's edited mark needs.
            engine->undoManager->beginNewTransaction();
            engine->undoManager->perform (new NoOpAction(), "Note");
        }

        /** A track with a 0.5 s mono file as one clip at 1.25 s. */
        std::shared_ptr<AudioTrack> addTrackWithClip()
        {
            // The path is the same at every call, so two tracks made by one test hold clips of the
            // same file.
            const auto source = sandbox / "tone.wav";
            EXPECT_TRUE (writeTestAudio (source, 1, 0.5));
            auto track = tracks().addTrack ("Drums");
            bool added = false;
            // addFiles takes the position in clocks, so the 1.25 s go through the project's own
            // tempo first.
            const auto clocks = engine->trackContainer->tempoProvider->toClocks (1.25);
            // The result leaves the lambda through the captured variable, because captureStdout
            // wraps the call.
            captureStdout ([&] { added = track->addFiles ({ source.getFullPathName() }, {}, false, clocks); });
            EXPECT_TRUE (added);
            return track;
        }

        // The order of these members matters, since they are destroyed from last to first. The
        // component goes before its parent and the engine, the engine before the sandbox its files
        // lie in, and TMPDIR is put back before the folder it names is removed.
        ScopedProjectFolders folders;
        TemporaryFolder sandbox;
        ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
        std::shared_ptr<InMemoryClipboard> clipboard = std::make_shared<InMemoryClipboard>();
        std::shared_ptr<TorvexEngine> engine;
        juce::Component window;
        std::unique_ptr<MainComponent> component;
    };
}

//==============================================================================
TEST_F (MainComponentTest, TitleFollowsTheProjectFileTheUndoHistoryAndTheAgentFlag)
{
    struct Case
    {
        const char* name;
        std::function<void (MainComponentTest&)> action;
        juce::String title;
    };

    const auto saveAs = [] (const juce::String& relativePath)
    {
        // The path is captured by value because the returned function runs long after saveAs has
        // returned. It edits before it saves, so a title without the edited mark shows that saving
        // cleared it.
        return [relativePath] (MainComponentTest& t)
        {
            t.edit();
            ASSERT_TRUE (t.engine->fileStore->save (t.sandbox.get().getChildFile (relativePath), {}));
        };
    };

    // A project file inside a package is titled by the package's folder, so
    // Song.torvex/Project.json gives "Song.torvex", while a plain file gives its own name. In the
    // agent's case the flag alone would not reach the title: the edit after it causes the title to
    // be written again.
    const std::vector<Case> cases {
        { "untitled", [] (MainComponentTest& t) { t.component->updateWindowTitle(); }, "Untitled" },
        { "one undoable edit", [] (MainComponentTest& t) { t.edit(); }, "Untitled - Edited" },
        { "edit undone", [] (MainComponentTest& t) { t.edit(); t.engine->undoManager->undo(); }, "Untitled" },
        { "package", saveAs ("Song.torvex/Project.json"), "Song.torvex" },
        { "plain project file", saveAs ("x.json"), "x.json" },
        { "edited by agent",
          [] (MainComponentTest& t)
          {
              t.engine->fileStore->setEditedByAgent (true);
              t.edit();
          },
          "Untitled - Edited By Agent" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cases share one engine, so the project file, the agent's flag and the undo history
        // left by the case before are cleared. The messages this causes are delivered before the
        // name is made stale, or they could overwrite it.
        engine->fileStore->clearProjectFile();
        engine->fileStore->setEditedByAgent (false);
        engine->undoManager->clearUndoHistory();
        deliverMessages();
        // Several cases expect a plain "Untitled", which the window may already be called. With a
        // name that no case expects, a title that is never written fails.
        window.setName ("stale");

        c.action (*this);
        // The undo history reports its changes through the message loop, so the title may arrive
        // some time after the action returns.
        deliverUntil ([&] { return window.getName() == c.title; });

        EXPECT_EQ (window.getName(), c.title);
    }
}

TEST_F (MainComponentTest, TheLanesAndTheColumnHoldOneRowPerTrackAsHighAsItsLane)
{
    addTrackWithClip();
    component->refreshAll();

    auto& lanes = component->getMiddlePanel().getArrangement().getLanes();
    auto& column = component->getMiddlePanel().getChannelColumn().getListBox();
    ASSERT_EQ (lanes.getModel()->getNumRows(), 2);
    ASSERT_EQ (column.getModel()->getNumRows(), 2);

    // Two channels of 100 pixels and one, each with the clips' title bar.
    for (const auto& [row, height] : std::vector<std::pair<int, int>> { { 0, 219 }, { 1, 119 } })
    {
        // Passing false gives the row's place within the whole list, whatever the scroll position.
        // The heights come to 2 x 100 + 19 = 219 and 100 + 19 = 119. The equal tops in the next
        // check keep each track's controls beside its lane.
        EXPECT_EQ (lanes.getRowPosition (row, false).getHeight(), height) << row;
        EXPECT_EQ (column.getRowPosition (row, false).getY(), lanes.getRowPosition (row, false).getY()) << row;
    }
}

TEST_F (MainComponentTest, TheOpaqueMiddlePanelPaintsTheSamePixelsAsBlendingOverTheWindow)
{
    addTrackWithClip();
    component->setSize (1280, 800);
    component->refreshAll();
    deliverMessages();

    const auto paint = [this] (juce::Image::PixelFormat format)
    {
        // A software image keeps its pixels in memory, where getPixelAt can read them, and it
        // starts out cleared, so two paints begin from the same ground.
        juce::Image image (format, component->getWidth(), component->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        component->paintEntireComponent (g, true);
        return image;
    };
    const auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    };

    auto& middle = component->getMiddlePanel();
    EXPECT_TRUE (middle.isOpaque());

    // Into the window's own pixel format and the benchmark's alike.
    for (const auto format : { juce::Image::RGB, juce::Image::ARGB })
    {
        SCOPED_TRACE ((int) format);
        const auto opaque = paint (format);
        // A default colour is fully transparent, so the panel stops being opaque and blends over
        // what lies below it.
        middle.setBackdrop ({});
        EXPECT_FALSE (middle.isOpaque());
        EXPECT_TRUE (same (opaque, paint (format)));
        // Without the backdrop put back, the next format would compare two blended pictures with
        // each other and prove nothing.
        middle.setBackdrop (juce::Colour (0xff282829));
    }
}

TEST_F (MainComponentTest, OverTheOpaqueBackdropTheLanesKeepAnImageOfThemselvesUnlessTheHintShowsThroughThem)
{
    const ScopedLook look (*component);
    component->setSize (1280, 800);
    auto& middle = component->getMiddlePanel();
    const auto lanesKeepAnImage = [&]
    {
        // The lanes are looked up at each call because one of the steps rebuilds them, and a
        // reference taken earlier would then point at the old ones.
        auto& lanes = middle.getArrangement().getLanes();
        // Opacity and the kept image have to go together: an image of lanes that let something
        // show through would miss what lies behind them.
        EXPECT_EQ (lanes.isOpaque(), lanes.getCachedComponentImage() != nullptr);
        return lanes.getCachedComponentImage() != nullptr;
    };

    struct Step
    {
        const char* what;
        std::function<void()> action;
        bool image;
    };

    // The steps build on one another and cannot be reordered. The backdrop brings the image back
    // in the fourth step only because the clip from the second still keeps the hint away.
    const std::vector<Step> steps {
        { "a project without audio, whose hint lies behind the lanes", [] {}, false },
        { "a clip takes the hint away", [&] { addTrackWithClip(); }, true },
        { "without a backdrop the panel blends over the window", [&] { middle.setBackdrop ({}); }, false },
        { "the backdrop again", [&] { middle.setBackdrop (juce::Colour (0xff282829)); }, true },
        { "a rebuild makes new lanes over the same backdrop", [&] { component->rebuildMiddlePanel(); }, true },
        { "the project emptied shows the hint again", [&] { tracks().clear(); }, false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.action();
        component->refreshAll();
        deliverMessages();
        EXPECT_EQ (lanesKeepAnImage(), step.image);
    }
}

TEST_F (MainComponentTest, TheLanesTheColumnAndTheRightPanelCopiedFromTheirImagesShowThePixelsTheyDraw)
{
    const ScopedLook look (*component);
    component->setSize (1280, 800);

    // A selected track, a selected clip whose fade-in starts before it, a
    // time range and the loop: lines, curves and outlines at fractions of
    // a pixel.
    addTrackWithClip()->setSelected (true);
    // This second call adds another track, so the project now has three: the empty one, the
    // selected one and the one whose clip is selected.
    const auto clip = addTrackWithClip()->getPlayList()->getItem (0);
    clip->setSelected (true);
    clip->clipGain.setFadeInStartRelative (-0.4);
    tracks().timeRange.setRange (timeunit::clocks, 24.0, 130.0);
    engine->scheduler->getTransportLoop()->setLoopPositionRange (&tracks(), timeunit::clocks, 30.0, 200.0);
    engine->scheduler->getTransportLoop()->setLoopActive (true);
    component->refreshAll();
    deliverMessages();

    auto& middle = component->getMiddlePanel();
    const auto backdrop = juce::Colour (0xff282829);

    struct View
    {
        const char* name;
        juce::Component& component;
        /** Makes the view draw itself straight onto what lies below. */
        std::function<void()> drawDirectly;
        std::function<void()> keepImage;
    };

    // The lanes are switched through the panel's backdrop, since their image depends on it, while
    // the column and the right panel are switched through their own buffering.
    const std::vector<View> views {
        { "lanes", middle.getArrangement().getLanes(), [&] { middle.setBackdrop ({}); }, [&] { middle.setBackdrop (backdrop); } },
        { "column", middle.getChannelColumn(), [&] { middle.getChannelColumn().setBufferedToImage (false); },
          [&] { middle.getChannelColumn().setBufferedToImage (true); } },
        { "right panel", component->getRightPanel(), [&] { component->getRightPanel().setBufferedToImage (false); },
          [&] { component->getRightPanel().setBufferedToImage (true); } },
    };

    const auto paint = [this] (juce::Image::PixelFormat format)
    {
        juce::Image image (format, component->getWidth(), component->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        component->paintEntireComponent (g, true);
        return image;
    };

    // Opaque over the window's look, each view keeps an image; copied from
    // it, the view shows what it draws straight over the window, in the
    // window's pixel format and the benchmark's. Only the last bit of an
    // anti-aliased edge may differ: the renderer works it out from where in
    // the window the edge lies, as it does for every repaint of a part of
    // the window.
    for (const auto& view : views)
    {
        SCOPED_TRACE (view.name);
        EXPECT_TRUE (view.component.isOpaque());
        // If the view kept no image, both paints below would be direct ones and would agree
        // without testing anything.
        ASSERT_NE (view.component.getCachedComponentImage(), nullptr);

        for (const auto format : { juce::Image::RGB, juce::Image::ARGB })
        {
            SCOPED_TRACE ((int) format);
            const auto kept = paint (format);
            view.drawDirectly();
            // This confirms that the switch took effect before the second picture is taken.
            ASSERT_EQ (view.component.getCachedComponentImage(), nullptr);
            const auto direct = paint (format);
            // The image is restored before the comparison, so the next format and the next view
            // start from the same state.
            view.keepImage();
            int differing = 0, largest = 0;

            for (int y = 0; y < kept.getHeight(); ++y)
            {
                for (int x = 0; x < kept.getWidth(); ++x)
                {
                    const auto a = kept.getPixelAt (x, y), b = direct.getPixelAt (x, y);

                    if (a == b)
                        continue;

                    ++differing;
                    // The channel values are promoted to int before the subtraction, so 3 - 5
                    // gives -2 and counts as 2 instead of wrapping round.
                    largest = std::max ({ largest, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                          std::abs (a.getBlue() - b.getBlue()) });
                }
            }

            EXPECT_LE (largest, 2);
            // The allowance is a thousandth of the view's area: a view of 300 by 700 pixels may
            // differ in 210. The differences are counted over the whole component, so a change
            // outside the view uses up the same allowance.
            EXPECT_LE (differing, view.component.getWidth() * view.component.getHeight() / 1000);
        }
    }
}

TEST_F (MainComponentTest, EachMessageRefreshesTheViewsItConcerns)
{
    struct Counts
    {
        int arrangement = 0, column = 0, changes = 0, selections = 0;
        bool title = false;
    };

    struct Case
    {
        juce::ActionBroadcaster* broadcaster;
        const char* message;
        Counts expected;
    };

    auto* tracksOut = engine->trackContainer.get();
    auto* tempoOut = engine->trackContainer->tempoProvider.get();
    auto* resourcesOut = engine->resourceContainer.get();

    // The rows of zeros are messages the component knows and leaves alone. A text it does not know
    // refreshes the same views as "update all", so a new message that concerns few views needs
    // handling of its own.
    const std::vector<Case> cases {
        { tracksOut, "update all", { 1, 1, 1, 0, true } },
        { tracksOut, "update middle panel", { 1, 1, 0, 0, false } },
        { tracksOut, "update channels", { 0, 1, 0, 0, false } },
        { tracksOut, "update right panel", { 0, 0, 1, 0, false } },
        { tracksOut, "update arrangement", { 1, 0, 0, 0, false } },
        { tempoOut, "tempo changed", { 1, 0, 0, 0, false } },
        { tracksOut, "update selection", { 1, 0, 0, 1, false } },
        { tempoOut, "transport loop action", { 0, 0, 0, 0, false } },
        { tempoOut, "transport loop entered", { 0, 0, 0, 0, false } },
        { tracksOut, "arrangement scrolled", { 0, 0, 0, 0, false } },
        { tracksOut, HeaderComponent::recordingProgressedMessage, { 0, 0, 0, 0, false } },
        { resourcesOut, "a text no view sends", { 1, 1, 1, 0, true } },
    };

    auto& middle = component->getMiddlePanel();
    auto& right = component->getRightPanel();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        // Messages left from the case before must arrive before the counters are read, or they
        // would count towards this one.
        deliverMessages();
        const Counts before { middle.getArrangement().getNumRefreshes(), middle.getChannelColumn().getNumUpdates(),
                              right.getNumUpdates (1), right.getNumUpdates (2) };
        // Only a refresh of everything reads the flag into the title.
        engine->fileStore->setEditedByAgent (true);
        window.setName ("stale");

        // Action messages are delivered later by the message loop, so the counters do not move
        // until the next line has run.
        c.broadcaster->sendActionMessage (c.message);
        deliverMessages();

        EXPECT_EQ (middle.getArrangement().getNumRefreshes() - before.arrangement, c.expected.arrangement);
        EXPECT_EQ (middle.getChannelColumn().getNumUpdates() - before.column, c.expected.column);
        EXPECT_EQ (right.getNumUpdates (1) - before.changes, c.expected.changes);
        EXPECT_EQ (right.getNumUpdates (2) - before.selections, c.expected.selections);
        EXPECT_EQ (window.getName(), c.expected.title ? "Untitled - Edited By Agent" : "stale");
        engine->fileStore->setEditedByAgent (false);
    }
}

TEST_F (MainComponentTest, RebuildAllMakesNewViewsThatKeepTheScrollPosition)
{
    // With the project's own track this makes seven of two channels, 7 x 219 = 1533 pixels of
    // rows, so a vertical scroll of 150 lies within reach.
    for (int i = 0; i < 6; ++i)
        tracks().addTrack ({})->ensureNumChannels (2);

    component->refreshAll();
    component->restoreViewState ({ { "arrangement", { { "zoom_factor", 2.0 }, { "scroll_x", 300.0 }, { "scroll_y", 150.0 } } } });
    // The position must have been taken before the rebuild, or finding it unchanged afterwards
    // would mean nothing.
    ASSERT_EQ (component->getScrollX(), 300.0);
    ASSERT_EQ (component->getScrollY(), 150.0);
    // The address serves for comparison and must not be followed once the rebuild has run.
    const auto* oldArrangement = &component->getMiddlePanel().getArrangement();
    const auto rebuildsBefore = component->getRightPanel().getNumUpdates (0);

    tracks().sendActionMessage ("rebuild all");
    deliverMessages();

    EXPECT_NE (&component->getMiddlePanel().getArrangement(), oldArrangement);
    EXPECT_EQ (component->getRightPanel().getNumUpdates (0), rebuildsBefore + 1);
    EXPECT_EQ (component->getScrollX(), 300.0);
    EXPECT_EQ (component->getScrollY(), 150.0);
    // The column scrolls in a list of its own, so it has to be brought to the same place as the
    // new lanes, or the rows would no longer line up.
    EXPECT_EQ (component->getMiddlePanel().getChannelColumn().getListBox().getVerticalScrollBar().getCurrentRangeStart(), 150.0);
}

TEST_F (MainComponentTest, UpdateAllAlsoRefreshesTheTitle)
{
    engine->fileStore->setEditedByAgent (true);

    tracks().sendActionMessage ("update all");
    deliverUntil ([this] { return window.getName() == "Untitled - Edited By Agent"; });

    EXPECT_EQ (window.getName(), "Untitled - Edited By Agent");
}

//==============================================================================
TEST_F (MainComponentTest, ViewStateRoundTripKeepsOtherMembers)
{
    for (int i = 0; i < 6; ++i)
        tracks().addTrack ({})->ensureNumChannels (2);

    component->refreshAll();
    const json saved { { "zoom_factor", 4.0 }, { "scroll_x", 120.0 }, { "scroll_y", 33.0 } };
    component->restoreViewState ({ { "arrangement", saved } });

    // The arrangement member starts as a string, which saving has to replace with an object, while
    // the member beside it must survive.
    json state { { "other", { { "kept", true } } }, { "arrangement", "replaced" } };
    component->saveViewState (state);

    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ (state["other"], (json { { "kept", true } }));
    ASSERT_TRUE (state["arrangement"].is_object());
    EXPECT_EQ (state["arrangement"].size(), 3u);

    // A JSON comparison treats 4 and 4.0 as equal, so the type of the stored number is checked
    // separately.
    for (const auto* key : { "scroll_x", "scroll_y", "zoom_factor" })
        EXPECT_TRUE (state["arrangement"][key].is_number_float()) << key;

    // Going back to the defaults first shows that the values found after the next restore come
    // from the saved state and are not left over.
    component->restoreViewState (json::object());
    EXPECT_EQ (component->getZoomFactor(), 1.0);
    EXPECT_EQ (component->getScrollX(), 0.0);

    component->restoreViewState (state);
    EXPECT_EQ (component->getZoomFactor(), 4.0);
    EXPECT_EQ (component->getScrollX(), 120.0);
    EXPECT_EQ (component->getScrollY(), 33.0);
}

TEST_F (MainComponentTest, RestoringTakesDefaultsForWhatIsMissingOrNotANumberAndLimitsTheZoom)
{
    for (int i = 0; i < 6; ++i)
        tracks().addTrack ({})->ensureNumChannels (2);

    component->refreshAll();
    const auto infinity = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        json state;
        double zoom, x, y;
    };

    // A value that is missing, not a number or not finite takes its default, so an infinite zoom
    // gives 1 and not the upper limit. A finite number is limited instead: 5000 becomes 1024, zero
    // and -2 become 1/1024, and a negative scroll becomes 0. The integer 10 is accepted as a
    // number.
    const std::vector<Case> cases {
        { "empty object", json::object(), 1.0, 0.0, 0.0 },
        { "not an object", json::array ({ 1, 2 }), 1.0, 0.0, 0.0 },
        { "arrangement not an object", { { "arrangement", 3 } }, 1.0, 0.0, 0.0 },
        { "only scroll x", { { "arrangement", { { "scroll_x", 10 } } } }, 1.0, 10.0, 0.0 },
        { "not numbers",
          { { "arrangement", { { "zoom_factor", "2" }, { "scroll_x", nullptr }, { "scroll_y", true } } } },
          1.0, 0.0, 0.0 },
        { "not finite", { { "arrangement", { { "zoom_factor", infinity }, { "scroll_x", -infinity } } } }, 1.0, 0.0, 0.0 },
        { "negative scroll", { { "arrangement", { { "scroll_x", -40.0 }, { "scroll_y", -1.0 } } } }, 1.0, 0.0, 0.0 },
        { "zoom above the limit", { { "arrangement", { { "zoom_factor", 5000.0 } } } }, 1024.0, 0, 0 },
        { "zoom zero", { { "arrangement", { { "zoom_factor", 0 } } } }, 1.0 / 1024.0, 0.0, 0.0 },
        { "zoom negative", { { "arrangement", { { "zoom_factor", -2.0 } } } }, 1.0 / 1024.0, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const json elsewhere { { "zoom_factor", 8.0 }, { "scroll_x", 50.0 }, { "scroll_y", 60.0 } };
        // Each case starts from a view that differs from every default, so a restore that left a
        // value untouched would be noticed.
        component->restoreViewState ({ { "arrangement", elsewhere } });

        component->restoreViewState (c.state);

        EXPECT_EQ (component->getZoomFactor(), c.zoom);
        EXPECT_EQ (component->getScrollX(), c.x);
        EXPECT_EQ (component->getScrollY(), c.y);
    }
}

//==============================================================================
TEST_F (MainComponentTest, CopyThenPasteAddsTheObjectAgainAndOneUndoRemovesIt)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<Selectable> (const std::shared_ptr<AudioTrack>&)> pick;
        std::function<int (MainComponentTest&)> count;
    };

    const std::vector<Case> cases {
        { "clip",
          [] (const std::shared_ptr<AudioTrack>& track) { return track->getPlayList()->getItem (0); },
          [] (MainComponentTest& t) { return (int) t.tracks().getTrack (1)->getPlayList()->getItems().size(); } },
        { "track",
          [] (const std::shared_ptr<AudioTrack>& track) { return track; },
          [] (MainComponentTest& t) { return t.tracks().getNumTracks(); } },
    };

    const auto track = addTrackWithClip();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // This also drops the steps that built the track. After the paste, a single undo must then
        // leave the history with nothing more to undo, which shows that the paste was one
        // transaction.
        engine->undoManager->clearUndoHistory();
        // Copying works on the selection, so nothing selected by the case before may remain in it.
        engine->trackContainer->selectionManager->deselectAll();
        c.pick (track)->setSelected (true);
        const int before = c.count (*this);

        captureStdout ([this] {
            component->copySelection();
            component->pasteClipboard();
        });

        EXPECT_EQ (c.count (*this), before + 1);
        EXPECT_TRUE (clipboard->text.contains ("drem"));

        captureStdout ([this] { engine->undoManager->undo(); });
        deliverMessages();

        EXPECT_EQ (c.count (*this), before);
        EXPECT_FALSE (engine->undoManager->canUndo());
    }
}

TEST_F (MainComponentTest, SelectAllSelectsEveryTrackInOrder)
{
    tracks().addTrack ("Bass");
    tracks().addTrack ("Keys");

    component->selectAll();

    // The tracks are converted to the selection's element type, so the check below compares the
    // same objects in the same order, not just their number.
    const std::vector<std::shared_ptr<Selectable>> expected (tracks().tracks.begin(), tracks().tracks.end());
    EXPECT_EQ (engine->trackContainer->selectionManager->selected, expected);
}

TEST_F (MainComponentTest, AProjectSavedInTheRegionEditViewSaysOnceThatTheViewWasDiscontinued)
{
    const auto package = sandbox.get().getChildFile ("Old.torvex").getChildFile ("Project.json");
    engine->scheduler->getState().editMode = true;
    ASSERT_TRUE (engine->fileStore->save (package, {}));
    // The flag is cleared after saving, so that finding it set again further down proves that it
    // came from the file.
    engine->scheduler->getState().editMode = false;
    bool loaded = false;
    captureStdout ([&] { loaded = engine->fileStore->load (package, {}); });
    ASSERT_TRUE (loaded);
    deliverMessages();
    ASSERT_TRUE (engine->scheduler->getState().editMode);

    const juce::String title = "The region edit view was discontinued.";
    int shown = 0;

    for (int rebuild = 0; rebuild < 2; ++rebuild)
    {
        component->rebuildMiddlePanel();
        // The first rebuild waits as long as an alert may need. The second expects none, so it
        // waits just half a second, as the full deadline would be spent on every run.
        const auto answer = answerAlert (title, "OK", rebuild == 0 ? windowDeadlineMs : 500);
        shown += answer.answered ? 1 : 0;

        if (answer.answered)
        {
            EXPECT_EQ (answer.message, "We will now display the arrangement view.");
        }
    }

    EXPECT_EQ (shown, 1);
    // Answering the alert must also clear the flag, which is why the second rebuild has nothing to
    // report.
    EXPECT_FALSE (engine->scheduler->getState().editMode);

    // Saving again and reading the file back shows that the cleared flag reaches the project, so
    // the message does not return when it is next opened.
    ASSERT_TRUE (engine->fileStore->save (package, {}));
    const auto saved = json::parse (package.loadFileAsString().toStdString());
    EXPECT_EQ (saved["torvex"]["scheduler"]["editMode"], false);
}
