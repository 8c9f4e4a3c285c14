#pragma once

// A main window in the program's look on the virtual display, read back as
// the X server shows it and worked with xdotool, as a user sees and works it.

#include "gui/MainWindowFixture.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/MainComponent.h"
#include "gui/support/WindowDriver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace torvex::test
{

inline const juce::Colour panelBackground { 0xff3c3c3c };
inline const juce::Colour mainBackground { 0xff282829 };

/** Runs a program while the message loop runs, so that the window can
    answer the X server meanwhile; its standard output, or nothing when it
    failed. */
inline std::optional<juce::String> runProgram (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return std::nullopt;

    juce::MemoryOutputStream output;
    char buffer[4096];

    runMessageLoopUntil ([&]
    {
        for (;;)
        {
            const auto n = process.readProcessOutput (buffer, (int) sizeof (buffer));

            if (n <= 0)
                break;

            output.write (buffer, (size_t) n);
        }

        return ! process.isRunning();
    });

    if (process.isRunning() || process.getExitCode() != 0)
    {
        process.kill();
        return std::nullopt;
    }

    return output.toString();
}

inline bool nearlyEqual (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** The showing pop-up menu window (the first, when a submenu is open
    too), or null. */
inline juce::Component* findMenuWindow()
{
    const auto windows = findMenuWindows();
    return windows.empty() ? nullptr : windows.front();
}

/** The texts of a menu window's items, as it tells assistive technology,
    each with its item. */
inline std::vector<std::pair<juce::String, juce::Component*>> itemsOf (juce::Component& menuWindow)
{
    std::vector<std::pair<juce::String, juce::Component*>> items;

    for (auto* child : menuWindow.getChildren())
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem)
            items.emplace_back (handler->getTitle(), child);

    return items;
}

/** The main window made again with the program's look and feel, shown on
    the display, with screenshots and mouse input in the main component's
    coordinates. */
class ScreenWindowFixture : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // The services start-up hands the application for saving.
        application->projectFileStore = application->engine->fileStore;
        application->projectSerializer = application->engine->serializer;

        // The look and feel of the graphical start-up, before the window
        // is made again with it.
        closeWindow();
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        openWindow();
        ASSERT_TRUE (runMessageLoopUntil ([this] { return nativeWindowId (window()).isNotEmpty(); }));

        // Mapped on the server, and what the server said of it (its place,
        // its first exposure) taken by the window.
        ASSERT_TRUE (runXdotool ({ "windowmap", "--sync", nativeWindowId (window()) }));
        ASSERT_TRUE (syncWithXServer());
        ASSERT_TRUE (deliverPostedMessages());
    }

    void TearDown() override
    {
        closeWindow();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        MainWindowFixture::TearDown();
    }

    MainComponent& main() { return *window().getMainComponent(); }

    /** The whole screen as the X server shows it, repainted first. */
    juce::Image screen()
    {
        // What is pending is drawn now rather than at the windows' next
        // repaint tick, which a loaded machine may hold back. A drawing
        // still in flight to the server holds the next one back until the
        // server says it is done: once the server has answered a later
        // request that has been said, and the windows' vertical-blank timer
        // (60 Hz or faster) draws what waited at its next tick.
        deliverPostedMessages();
        repaintPendingNow();

        if (! syncWithXServer())
            return {};

        for (int tick = 0; tick < 2; ++tick)
            if (! waitForTimersDueWithin (vBlankBoundMs))
                return {};

        repaintPendingNow();

        if (! syncWithXServer())
            return {};

        const auto file = sandbox / ("screen" + juce::String (++numShots) + ".png");

        if (! runProgram ({ "import", "-window", "root", file.getFullPathName() }))
            return {};

        return juce::ImageFileFormat::loadFrom (file);
    }

    /** Draws every window's pending regions now, unless a drawing of the
        window is still in flight. */
    static void repaintPendingNow()
    {
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            juce::ComponentPeer::getPeer (i)->performAnyPendingRepaintsNow();
    }

    /** No shorter than a tick of the windows' vertical-blank timer. */
    static constexpr int vBlankBoundMs = 20;

    /** The colour at a point of the main component in the screenshot. */
    juce::Colour pixel (const juce::Image& shot, int x, int y)
    {
        const auto origin = main().getScreenPosition();
        return shot.getPixelAt (origin.x + x, origin.y + y);
    }

    /** A left click at a point of the main component. */
    bool clickAt (int x, int y)
    {
        const auto origin = main().getScreenPosition();
        return runXdotool ({ "mousemove", juce::String (origin.x + x), juce::String (origin.y + y), "click", "1" });
    }

    juce::String windowName()
    {
        return runProgram ({ "xdotool", "getwindowname", nativeWindowId (window()) }).value_or ("").trim();
    }

    bool waitForWindowName (const juce::String& name)
    {
        return runMessageLoopUntil ([&] { return windowName() == name; });
    }

    TorvexLookAndFeel lookAndFeel;
    int numShots = 0;
};

} // namespace torvex::test
