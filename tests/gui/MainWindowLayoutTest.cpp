// The main window's skeleton on a virtual display, as a user sees and works
// it: the pixels of the header, the panels and the divider read back from a
// screenshot of the screen, the right-panel button and the divider worked
// with the mouse, the title the X server shows, and the header's fields
// answered with typed text.

#include "app/CommandIds.h"
#include "engine/TempoProvider.h"
#include "gui/ScreenWindowFixture.h"
#include "gui/RightPanelComponent.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/HeaderComponent.h"
#include "gui/arrangement/MainComponent.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/support/WindowDriver.h"
#include "storage/ProjectFileStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace torvex;
using namespace torvex::test;

namespace
{
    class MainWindowLayout : public ScreenWindowFixture
    {
    protected:
        /** Opens a header field's text box with a click and types into it. */
        void typeIntoField (juce::Slider& field, const juce::String& text)
        {
            const auto centre = main().getLocalArea (&field, field.getLocalBounds()).getCentre();
            ASSERT_TRUE (focusWindow (window()));
            ASSERT_TRUE (clickAt (centre.x, centre.y));
            ASSERT_TRUE (runMessageLoopUntil ([]
            {
                return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
            }));
            ASSERT_TRUE (pressKeys (window(), "ctrl+a BackSpace"));
            ASSERT_TRUE (typeText (window(), text));
            ASSERT_TRUE (pressKeys (window(), "Return"));
            deliverPostedMessages();
        }
    };
}

TEST_F (MainWindowLayout, TheHeaderThePanelsAndTheDividerStandWhereTheyShould)
{
    ASSERT_EQ (main().getWidth(), 1280);
    const auto shot = screen();
    ASSERT_TRUE (shot.isValid());

    // The header's column at x 600 holds no control: it is the bar's own
    // colour from y 0 to 39; the arrangement's strip below it begins at 40
    // (the arrangement's own tests read it).
    for (int y = 0; y < 40; ++y)
        EXPECT_EQ (pixel (shot, 600, y), panelBackground) << "y " << y;

    // Low in the window: the middle panel up to x 917, the divider's three
    // columns showing the main background, then the right panel.
    const int y = 780;
    const auto middle = pixel (shot, 500, y);
    EXPECT_NE (middle, mainBackground);
    EXPECT_TRUE (nearlyEqual (pixel (shot, 917, y), middle)) << pixel (shot, 917, y).toDisplayString (true);

    for (int x = 918; x < 921; ++x)
        EXPECT_EQ (pixel (shot, x, y), mainBackground) << "x " << x;

    EXPECT_EQ (pixel (shot, 921, y), panelBackground);
    EXPECT_EQ (pixel (shot, 1279, y), panelBackground);
}

TEST_F (MainWindowLayout, TheRightPanelButtonHidesThePanelAndShowsItAgainWhereTheDividerWasDragged)
{
    auto& divider = main().getDivider();
    ASSERT_EQ (divider.getX(), 918);

    // The divider dragged to the left by a user.
    const auto origin = main().getScreenPosition();
    ASSERT_TRUE (runXdotool ({ "mousemove", juce::String (origin.x + 919), juce::String (origin.y + 400), "mousedown", "1" }));
    ASSERT_TRUE (runXdotool ({ "mousemove", juce::String (origin.x + 700), juce::String (origin.y + 400) }));
    ASSERT_TRUE (runXdotool ({ "mouseup", "1" }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return divider.getX() < 800; }));
    const auto draggedTo = divider.getX();

    // The button at (1240, 10), 30 by 20.
    ASSERT_EQ (main().getHeader().getRightPanelButton().getBounds(), juce::Rectangle<int> (1240, 10, 30, 20));
    ASSERT_TRUE (clickAt (1255, 20));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! main().isRightPanelShown(); }));

    auto shot = screen();
    EXPECT_FALSE (main().getRightPanel().isVisible());
    EXPECT_EQ (main().getMiddlePanel().getWidth(), 1280);
    EXPECT_TRUE (nearlyEqual (pixel (shot, 1200, 780), pixel (shot, 500, 780)));

    ASSERT_TRUE (clickAt (1255, 20));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return main().isRightPanelShown(); }));
    shot = screen();
    EXPECT_EQ (divider.getX(), draggedTo);
    EXPECT_EQ (pixel (shot, draggedTo + 1, 780), mainBackground);
    EXPECT_EQ (pixel (shot, draggedTo + 3, 780), panelBackground);
}

TEST_F (MainWindowLayout, TheTitleNamesTheProjectAndSaysWhetherItWasEdited)
{
    ASSERT_TRUE (waitForWindowName ("Untitled")) << windowName();

    // An edit made with the keys: a new track.
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_TRUE (pressKeys (window(), "ctrl+shift+n"));
    ASSERT_TRUE (runMessageLoopUntil ([] { return findAlert ("Create Audio Track") != nullptr; }));
    ASSERT_TRUE (pressKeys (*findAlert ("Create Audio Track"), "Return"));
    EXPECT_TRUE (waitForWindowName ("Untitled - Edited")) << windowName();

    ASSERT_TRUE (focusWindow (window()));
    ASSERT_TRUE (pressKeys (window(), "ctrl+z"));
    EXPECT_TRUE (waitForWindowName ("Untitled")) << windowName();

    const auto package = (sandbox / "Song.torvex").getChildFile ("Project.json");
    ASSERT_TRUE (application->saveProjectToFile (package));
    EXPECT_TRUE (waitForWindowName ("Song.torvex")) << windowName();

    engine().fileStore->setEditedByAgent (true);
    main().updateWindowTitle();
    EXPECT_TRUE (waitForWindowName ("Song.torvex - Edited By Agent")) << windowName();
}

TEST_F (MainWindowLayout, TheTempoAndMasterFieldsTakeTypedValuesWithinTheirRanges)
{
    auto& header = main().getHeader();
    EXPECT_EQ (header.getTempoField().getTextFromValue (header.getTempoField().getValue()), "120.00");

    // A double-click would return the field to 0, which lies outside its
    // range: the tempo stays.
    {
        const auto centre = main().getLocalArea (&header.getTempoField(), header.getTempoField().getLocalBounds()).getCentre();
        const auto origin = main().getScreenPosition();
        ASSERT_TRUE (focusWindow (window()));
        ASSERT_TRUE (runXdotool ({ "mousemove", juce::String (origin.x + centre.x), juce::String (origin.y + centre.y),
                                   "click", "--repeat", "2", "--delay", "60", "1" }));
        deliverPostedMessages();
        ASSERT_TRUE (pressKeys (window(), "Escape"));
        deliverPostedMessages();
        EXPECT_DOUBLE_EQ (engine().scheduler->getTempoProvider()->getTempo(), 120.0);
        EXPECT_DOUBLE_EQ (header.getTempoField().getValue(), 120.0);
    }

    ASSERT_NO_FATAL_FAILURE (typeIntoField (header.getTempoField(), "20"));
    EXPECT_DOUBLE_EQ (engine().scheduler->getTempoProvider()->getTempo(), 30.0);
    EXPECT_EQ (header.getTempoField().getTextFromValue (header.getTempoField().getValue()), "30.00");

    auto& master = header.getMasterVolume();
    EXPECT_EQ (master.getTextFromValue (master.getValue()), "0.0 dB");
    ASSERT_NO_FATAL_FAILURE (typeIntoField (master, "-80"));
    EXPECT_EQ (master.getTextFromValue (master.getValue()), juce::String::fromUTF8 ("-\xe2\x88\x9e dB"));
    EXPECT_NEAR (document().getMasterGain(), 0.0001f, 1.0e-7f);
}

TEST_F (MainWindowLayout, AZoomInIsSavedWithTheProject)
{
    ASSERT_TRUE (focusWindow (window()));
    ASSERT_TRUE (invoke (commandids::zoomIn));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return main().getZoomFactor() == 2.0; }));

    const auto package = (sandbox / "Zoomed.torvex").getChildFile ("Project.json");
    ASSERT_TRUE (application->saveProjectToFile (package));
    const auto saved = nlohmann::json::parse (package.loadFileAsString().toStdString());
    EXPECT_EQ (saved["torvex"]["ui_state"]["arrangement"]["zoom_factor"], 2.0);
}
