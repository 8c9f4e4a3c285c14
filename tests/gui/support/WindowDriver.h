#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace torvex::test
{

/** Generous deadline for anything the window does in response to a step:
    the machine is shared and may be slow. */
constexpr int windowDeadlineMs = 20000;

/** Runs the message loop in short slices until the condition holds or the
    deadline passes; true when it held. Message thread only. */
bool runMessageLoopUntil (const std::function<bool()>& condition, int deadlineMs = windowDeadlineMs);

/** Runs the message loop until every message posted before the call has
    been delivered (such as a modal window's answer, which reaches its
    callback in a message posted when the window leaves its modal state). */
bool deliverPostedMessages (int deadlineMs = windowDeadlineMs);

/** Runs the message loop until the X server has handled every request this
    process sent before the call (what the windows drew among them): a
    request the server answers comes back only after all earlier ones. */
bool syncWithXServer (int deadlineMs = windowDeadlineMs);

/** Runs the message loop until a timer started now with that interval has
    fired: JUCE fires timers in the order their time comes, so every timer
    that was due no later (such as a delayed call made earlier with the same
    delay) has fired before it. */
bool waitForTimersDueWithin (int intervalMs, int deadlineMs = windowDeadlineMs);

/** Every mouse event that reaches a window or any component in it. The X
    server moves the pointer as soon as xdotool asks, and reads it back so,
    long before the window may have taken the move from its queue: a test
    waits here until the window has. (The desktop's own listeners would
    also hear moves the desktop makes up from where the pointer is.) */
class DeliveredMouseEvents : private juce::MouseListener
{
public:
    DeliveredMouseEvents() = default;
    ~DeliveredMouseEvents() override;

    /** Listens to this window from now on (a window made anew is watched
        again). */
    void watch (juce::Component& window);

    /** Whether a move to the point reaches the watched window: it lies in
        it and no modal component (a menu, an alert) blocks it. */
    bool reaches (juce::Point<int> screenPosition) const;

    /** Runs the message loop until an event at that point of the screen has
        been delivered last. */
    bool waitForEventAt (juce::Point<int> screenPosition, int deadlineMs = windowDeadlineMs);
    /** Runs the message loop until more events than the count have been
        delivered (for moves the window turns into others of its own, such
        as a slider that keeps the pointer inside it). */
    bool waitForMoreThan (int count, int deadlineMs = windowDeadlineMs);

    int numDelivered() const noexcept { return delivered; }

private:
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    /** A pressed button's events are placed from the press: a component
        that moves with the drag has already moved when the desktop hears
        of it. */
    void noteFromPress (const juce::MouseEvent& event);

    juce::Component::SafePointer<juce::Component> watched;
    juce::Point<int> last;
    int delivered = 0;
};

/** Runs the message loop until a press at the pointer would count as a
    click of its own: JUCE counts a press within 8 pixels of the last one
    and within the double-click time after it (400 ms) as that press's next
    click, a double-click. Returns at once for a press elsewhere. */
bool waitUntilAPressCountsAlone (int deadlineMs = windowDeadlineMs);

/** Runs the message loop until the menu item is highlighted, as the pointer
    resting on it does, and its menu takes a release: a menu ignores the
    releases of its first 250 ms, as JUCE counts them, so that the release
    of the press that opened it chooses nothing. The menu's age is counted
    from the first time findMenuWindows saw it. */
bool waitUntilMenuTakesClickOn (juce::Component& item, int deadlineMs = windowDeadlineMs);

/** The showing pop-up menu windows, the first opened first (a submenu
    after the menu it belongs to). */
std::vector<juce::Component*> findMenuWindows();


/** The modal alert window showing with that title, or null. */
juce::AlertWindow* findAlert (const juce::String& title);

/** How many modal alert windows with that title are showing. */
int numAlertsShowing (const juce::String& title);

/** Whether any modal alert window is showing, and the title of the topmost. */
juce::String titleOfShowingAlert();

/** The message text of an alert, without its title. */
juce::String messageOf (const juce::AlertWindow& alert);

/** What became of one answer to an alert. */
struct AlertAnswer
{
    bool answered = false;
    /** The alert's message as it was shown. */
    juce::String message;
    /** The alert's buttons, first to last. */
    juce::StringArray buttons;
};

/** Runs the message loop until an alert with that title shows, then
    presses the button with that text. For alerts shown asynchronously; a
    modal one shown from a message would block this loop, so answer those
    with ScheduledAlertAnswer. */
AlertAnswer answerAlert (const juce::String& title, const juce::String& buttonText, int deadlineMs = windowDeadlineMs);

/** Presses a button of an alert from a timer once the alert shows, so that
    it also answers alerts that run their own modal loop (which the test's
    own loop would never return from). Made before the step that shows it.
    Every later showing of the same title is answered the same way and
    counted, so that a question asked twice cannot hang the test. */
class ScheduledAlertAnswer : private juce::Timer
{
public:
    ScheduledAlertAnswer (juce::String title, juce::String buttonText);
    ~ScheduledAlertAnswer() override;

    /** Runs the message loop until the alert was answered and has gone. */
    bool waitUntilAnswered (int deadlineMs = windowDeadlineMs);

    /** The first showing and its answer. */
    AlertAnswer result;
    int timesShown = 0;

private:
    void timerCallback() override;

    juce::String title;
    juce::String buttonText;
    juce::Component::SafePointer<juce::AlertWindow> lastAnswered;
};

/** Ends, with a test failure, any modal alert that stays unanswered for
    much longer than a test waits: a question nobody expected would
    otherwise keep a modal loop, and the test, running for ever. */
class UnansweredAlertWatchdog : private juce::Timer
{
public:
    UnansweredAlertWatchdog();
    ~UnansweredAlertWatchdog() override;

private:
    void timerCallback() override;

    juce::Component::SafePointer<juce::AlertWindow> watched;
    juce::uint32 since = 0;
};

/** JUCE's own file chooser showing with that title, or null. */
juce::FileChooserDialogBox* findFileChooser (const juce::String& title);

/** Waits for JUCE's own file chooser with that title, enters the path (its
    folder as the browser's root, its name in the file name box) and presses
    the chooser's first button ("Open" or "Save"). False on time-out. */
bool answerFileChooser (const juce::String& title, const juce::File& path, int deadlineMs = windowDeadlineMs);

/** Waits for the chooser with that title and cancels it. */
bool cancelFileChooser (const juce::String& title, int deadlineMs = windowDeadlineMs);

/** The folder JUCE's own chooser with that title shows, or none. */
juce::File folderShownBy (const juce::String& title);

// Keys and typing through the X server, as a user gives them -------------------

/** The X window id of the window that shows the component, as xdotool
    names windows; empty when it is not on the screen. */
juce::String nativeWindowId (const juce::Component& component);

/** Gives the X focus to the window that shows the component, as a click on
    it would, and waits until a component in it has JUCE's keyboard focus:
    keys go there, and the command manager finds its target through it. */
bool focusWindow (const juce::Component& component, int deadlineMs = windowDeadlineMs);

/** Focuses the component's window and presses the keys on the X server's
    keyboard with xdotool (its key names, such as "Return", "Escape" or
    "ctrl+z", separated by spaces), running the message loop meanwhile so
    that the window can take them. False when xdotool failed or took longer
    than the deadline. */
bool pressKeys (const juce::Component& component, const juce::String& keys, int deadlineMs = windowDeadlineMs);

/** Types the text into the component's window the same way: it lands in
    whatever has the keyboard focus there. */
bool typeText (const juce::Component& component, const juce::String& text, int deadlineMs = windowDeadlineMs);

/** Runs xdotool with the arguments while the message loop runs; true for
    exit code 0 within the deadline. */
bool runXdotool (const juce::StringArray& arguments, int deadlineMs = windowDeadlineMs);

/** Moves the pointer there and waits until the window has taken the move.
    xdotool returns once the X server has the pointer there, asked on a
    connection of its own: asking on the window's connection would read the
    move's event into the queue there, where the window hears of it only
    when the next event arrives. A move onto a menu, or while a box is
    modal, does not reach the window: what comes after it waits for what
    the move does there. */
bool movePointerTo (DeliveredMouseEvents& events, juce::Component& window, juce::Point<int> p);

} // namespace torvex::test
