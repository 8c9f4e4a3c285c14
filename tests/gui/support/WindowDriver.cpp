#include "gui/support/WindowDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace torvex::test
{

namespace
{
    constexpr int sliceMs = 10;
    constexpr int answerTimerMs = 20;
    constexpr int watchdogPeriodMs = 500;

    /** Every window on the desktop: alerts and JUCE's own file chooser are
        windows of their own there. */
    template <typename Visit>
    void forEachTopLevelComponent (Visit&& visit)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* component = desktop.getComponent (i))
                visit (*component);
    }

    /** Every alert still waiting for its answer: a dismissed one lingers
        until its callback has run, and does not count. */
    template <typename Visit>
    void forEachShowingAlert (Visit&& visit)
    {
        forEachTopLevelComponent ([&] (juce::Component& component)
        {
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (&component))
                if (alert->isCurrentlyModal (false))
                    visit (*alert);
        });
    }

    template <typename Type>
    Type* findChildOfType (juce::Component& parent)
    {
        if (auto* match = dynamic_cast<Type*> (&parent))
            return match;

        for (auto* child : parent.getChildren())
            if (auto* match = findChildOfType<Type> (*child))
                return match;

        return nullptr;
    }

    template <typename Visit>
    void forEachTextButton (juce::Component& parent, Visit&& visit)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                visit (*button);

            forEachTextButton (*child, visit);
        }
    }

    juce::TextButton* findButton (juce::Component& parent, const juce::String& text)
    {
        juce::TextButton* found = nullptr;

        forEachTextButton (parent, [&] (juce::TextButton& button)
        {
            if (found == nullptr && button.getButtonText() == text && button.isVisible())
                found = &button;
        });

        return found;
    }

    /** The buttons' texts as they stand from left to right (the alert
        keeps its buttons in reverse order among its children). */
    juce::StringArray buttonTextsOf (juce::Component& parent)
    {
        std::vector<juce::TextButton*> buttons;
        forEachTextButton (parent, [&] (juce::TextButton& button) { buttons.push_back (&button); });
        std::stable_sort (buttons.begin(), buttons.end(), [] (auto* a, auto* b) { return a->getX() < b->getX(); });

        juce::StringArray texts;

        for (auto* button : buttons)
            texts.add (button->getButtonText());

        return texts;
    }

    /** Answers an alert the way a click does: through the button, which
        ends the alert's modal state with its own return value. */
    bool pressButton (juce::AlertWindow& alert, const juce::String& text, AlertAnswer& answer)
    {
        answer.message = messageOf (alert);
        answer.buttons = buttonTextsOf (alert);

        auto* button = findButton (alert, text);

        if (button == nullptr)
            return false;

        button->triggerClick();
        answer.answered = true;
        return true;
    }
}

bool runMessageLoopUntil (const std::function<bool()>& condition, int deadlineMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (sliceMs);
    }

    return true;
}

bool syncWithXServer (int deadlineMs)
{
    // Asking for the pointer is such a request; the loop runs first, so
    // that what is waiting to be drawn is drawn before.
    if (! deliverPostedMessages (deadlineMs))
        return false;

    juce::ignoreUnused (juce::Desktop::getMousePosition());
    return true;
}

bool waitForTimersDueWithin (int intervalMs, int deadlineMs)
{
    auto fired = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (intervalMs, [fired] { *fired = true; });
    return runMessageLoopUntil ([fired] { return *fired; }, deadlineMs);
}

DeliveredMouseEvents::~DeliveredMouseEvents()
{
    if (auto* window = watched.getComponent())
        window->removeMouseListener (this);
}

void DeliveredMouseEvents::watch (juce::Component& window)
{
    if (watched.getComponent() == &window)
        return;

    if (auto* previous = watched.getComponent())
        previous->removeMouseListener (this);

    watched = &window;
    window.addMouseListener (this, true);
}

bool DeliveredMouseEvents::reaches (juce::Point<int> screenPosition) const
{
    auto* window = watched.getComponent();
    return window != nullptr && window->getScreenBounds().contains (screenPosition)
           && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
}

bool DeliveredMouseEvents::waitForEventAt (juce::Point<int> screenPosition, int deadlineMs)
{
    return runMessageLoopUntil ([this, screenPosition] { return delivered > 0 && last == screenPosition; }, deadlineMs);
}

bool DeliveredMouseEvents::waitForMoreThan (int count, int deadlineMs)
{
    return runMessageLoopUntil ([this, count] { return delivered > count; }, deadlineMs);
}

void DeliveredMouseEvents::mouseMove (const juce::MouseEvent& event)
{
    last = event.getScreenPosition();
    ++delivered;
}

void DeliveredMouseEvents::mouseDown (const juce::MouseEvent& event) { noteFromPress (event); }
void DeliveredMouseEvents::mouseDrag (const juce::MouseEvent& event) { noteFromPress (event); }
void DeliveredMouseEvents::mouseUp (const juce::MouseEvent& event) { noteFromPress (event); }

void DeliveredMouseEvents::noteFromPress (const juce::MouseEvent& event)
{
    last = event.source.getLastMouseDownPosition().roundToInt() + event.getOffsetFromDragStart();
    ++delivered;
}

bool waitUntilAPressCountsAlone (int deadlineMs)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto at = source.getScreenPosition();
    const auto last = source.getLastMouseDownPosition();

    if (std::abs (at.x - last.x) >= 8.0f || std::abs (at.y - last.y) >= 8.0f)
        return true;

    // Press times are the X server's, on this clock: a press made once this
    // holds comes later than the double-click time after the last one.
    const auto lastPress = source.getLastMouseDownTime();
    const auto doubleClickTime = juce::RelativeTime::milliseconds (juce::MouseEvent::getDoubleClickTimeout());
    return runMessageLoopUntil ([&] { return juce::Time::getCurrentTime() - lastPress > doubleClickTime; }, deadlineMs);
}

namespace
{
    /** When each menu window showing was first seen. */
    std::map<juce::Component*, juce::uint32>& menuWindowsSeen()
    {
        static std::map<juce::Component*, juce::uint32> seen;
        return seen;
    }

    /** JUCE's menus take no release in their first 250 ms. */
    constexpr juce::uint32 menuIgnoresReleasesMs = 250;
}

std::vector<juce::Component*> findMenuWindows()
{
    std::vector<juce::Component*> windows;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
            windows.push_back (c);

    // A menu that has gone is forgotten, so that a new one made at its
    // address counts from its own first sighting.
    auto& seen = menuWindowsSeen();
    std::erase_if (seen, [&] (const auto& entry) { return std::find (windows.begin(), windows.end(), entry.first) == windows.end(); });

    for (auto* window : windows)
        seen.try_emplace (window, juce::Time::getMillisecondCounter());

    return windows;
}

bool waitUntilMenuTakesClickOn (juce::Component& item, int deadlineMs)
{
    const juce::Component::SafePointer<juce::Component> watched (&item);

    return runMessageLoopUntil ([watched]
    {
        if (watched == nullptr)
            return false;

        findMenuWindows();
        const auto& seen = menuWindowsSeen();
        const auto menu = seen.find (watched->getTopLevelComponent());
        auto* handler = watched->getAccessibilityHandler();

        // A highlighted item holds the accessibility focus, which its
        // state reports as selected.
        return menu != seen.end() && juce::Time::getMillisecondCounter() - menu->second > menuIgnoresReleasesMs
               && handler != nullptr && handler->getCurrentState().isSelected();
    }, deadlineMs);
}

juce::AlertWindow* findAlert (const juce::String& title)
{
    juce::AlertWindow* found = nullptr;

    forEachShowingAlert ([&] (juce::AlertWindow& alert)
    {
        if (found == nullptr && alert.getName() == title)
            found = &alert;
    });

    return found;
}

int numAlertsShowing (const juce::String& title)
{
    int count = 0;
    forEachShowingAlert ([&] (juce::AlertWindow& alert) { count += alert.getName() == title ? 1 : 0; });
    return count;
}

juce::String titleOfShowingAlert()
{
    juce::String title;

    forEachShowingAlert ([&] (juce::AlertWindow& alert)
    {
        if (title.isEmpty())
            title = alert.getName();
    });

    return title;
}

juce::String messageOf (const juce::AlertWindow& alert)
{
    // The alert keeps its text private and describes itself to
    // accessibility clients as "<title>. <message>".
    return alert.getDescription().fromFirstOccurrenceOf (alert.getName() + ". ", false, false);
}

AlertAnswer answerAlert (const juce::String& title, const juce::String& buttonText, int deadlineMs)
{
    AlertAnswer answer;

    if (! runMessageLoopUntil ([&] { return findAlert (title) != nullptr; }, deadlineMs))
        return answer;

    pressButton (*findAlert (title), buttonText, answer);

    // The answer is acted on once the alert has gone.
    runMessageLoopUntil ([&] { return findAlert (title) == nullptr; }, deadlineMs);
    return answer;
}

ScheduledAlertAnswer::ScheduledAlertAnswer (juce::String alertTitle, juce::String textOfButton)
    : title (std::move (alertTitle)), buttonText (std::move (textOfButton))
{
    startTimer (answerTimerMs);
}

ScheduledAlertAnswer::~ScheduledAlertAnswer()
{
    stopTimer();
}

void ScheduledAlertAnswer::timerCallback()
{
    auto* alert = findAlert (title);

    if (alert == nullptr || alert == lastAnswered.getComponent())
        return;

    lastAnswered = alert;
    ++timesShown;
    AlertAnswer answer;
    pressButton (*alert, buttonText, answer);

    if (timesShown == 1)
        result = answer;
}

bool ScheduledAlertAnswer::waitUntilAnswered (int deadlineMs)
{
    return runMessageLoopUntil ([this] { return result.answered && findAlert (title) == nullptr; }, deadlineMs);
}

UnansweredAlertWatchdog::UnansweredAlertWatchdog()
{
    startTimer (watchdogPeriodMs);
}

UnansweredAlertWatchdog::~UnansweredAlertWatchdog()
{
    stopTimer();
}

void UnansweredAlertWatchdog::timerCallback()
{
    juce::AlertWindow* showing = nullptr;

    forEachShowingAlert ([&] (juce::AlertWindow& alert)
    {
        if (showing == nullptr)
            showing = &alert;
    });

    if (showing != watched.getComponent())
    {
        watched = showing;
        since = juce::Time::getMillisecondCounter();
        return;
    }

    if (showing != nullptr && juce::Time::getMillisecondCounter() - since > (juce::uint32) (2 * windowDeadlineMs))
    {
        ADD_FAILURE() << "the alert \"" << showing->getName() << "\" was never answered: " << messageOf (*showing);
        watched = nullptr;
        showing->exitModalState (0);
    }
}

juce::FileChooserDialogBox* findFileChooser (const juce::String& title)
{
    juce::FileChooserDialogBox* found = nullptr;

    forEachTopLevelComponent ([&] (juce::Component& component)
    {
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (&component))
            if (found == nullptr && box->getName() == title && box->isCurrentlyModal (false))
                found = box;
    });

    return found;
}

bool answerFileChooser (const juce::String& title, const juce::File& path, int deadlineMs)
{
    if (! runMessageLoopUntil ([&] { return findFileChooser (title) != nullptr; }, deadlineMs))
        return false;

    auto* browser = findChildOfType<juce::FileBrowserComponent> (*findFileChooser (title));

    if (browser == nullptr)
        return false;

    browser->setRoot (path.getParentDirectory());

    // The folder's listing arrives from a background thread and may reset
    // the name box; the name goes in until the browser stands on the path.
    const auto entered = runMessageLoopUntil ([&]
    {
        if (browser->getSelectedFile (0) == path && browser->currentFileIsValid())
            return true;

        browser->setFileName (path.getFileName());
        return false;
    }, deadlineMs);

    if (! entered)
        return false;

    auto* chooser = findFileChooser (title);
    auto* button = findButton (*chooser, browser->getActionVerb());

    if (button == nullptr)
        return false;

    button->triggerClick();
    return runMessageLoopUntil ([&] { return findFileChooser (title) == nullptr; }, deadlineMs);
}

bool cancelFileChooser (const juce::String& title, int deadlineMs)
{
    if (! runMessageLoopUntil ([&] { return findFileChooser (title) != nullptr; }, deadlineMs))
        return false;

    auto* button = findButton (*findFileChooser (title), "Cancel");

    if (button == nullptr)
        return false;

    button->triggerClick();
    return runMessageLoopUntil ([&] { return findFileChooser (title) == nullptr; }, deadlineMs);
}

juce::File folderShownBy (const juce::String& title)
{
    if (auto* chooser = findFileChooser (title))
        if (auto* browser = findChildOfType<juce::FileBrowserComponent> (*chooser))
            return browser->getRoot();

    return {};
}

bool deliverPostedMessages (int deadlineMs)
{
    // Posted messages are delivered in order: once this one has arrived, so
    // has everything posted before it.
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runMessageLoopUntil ([delivered] { return *delivered; }, deadlineMs);
}

juce::String nativeWindowId (const juce::Component& component)
{
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return {};

    return juce::String ((juce::int64) (juce::pointer_sized_uint) peer->getNativeHandle());
}

bool movePointerTo (DeliveredMouseEvents& events, juce::Component& window, juce::Point<int> p)
{
    events.watch (window);
    const auto heard = events.reaches (p)
                       && juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() != p;
    return runXdotool ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y) })
           && (! heard || events.waitForEventAt (p));
}

bool runXdotool (const juce::StringArray& arguments, int deadlineMs)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);

    juce::ChildProcess process;

    if (! process.start (command, 0))
        return false;

    // The window answers on this thread: the loop runs while xdotool works.
    if (! runMessageLoopUntil ([&] { return ! process.isRunning(); }, deadlineMs))
    {
        process.kill();
        return false;
    }

    return process.getExitCode() == 0;
}

bool focusWindow (const juce::Component& component, int deadlineMs)
{
    auto* top = component.getTopLevelComponent();
    const auto window = nativeWindowId (*top);

    if (window.isEmpty() || ! runXdotool ({ "windowfocus", "--sync", window }, deadlineMs))
        return false;

    if (! runMessageLoopUntil ([top] { return top->getPeer() != nullptr && top->getPeer()->isFocused(); }, deadlineMs))
        return false;

    // Keys and the command manager go to the component with the keyboard
    // focus. A window that already had the X focus when a dialog over it
    // closed gets no new focus event, so nothing in it takes the focus: a
    // click on it would, and this stands for one.
    if (! top->hasKeyboardFocus (true))
        top->grabKeyboardFocus();

    return runMessageLoopUntil ([top] { return top->hasKeyboardFocus (true); }, deadlineMs);
}

bool pressKeys (const juce::Component& component, const juce::String& keys, int deadlineMs)
{
    if (! focusWindow (component, deadlineMs))
        return false;

    // Pressed and released on the server's keyboard, never sent to the
    // window: a release sent to a window that the press closed would leave
    // the key down on the server, which then drops its next press; and keys
    // sent to a window right after a click on it can be lost.
    juce::StringArray arguments { "key" };
    arguments.addTokens (keys, " ", {});
    arguments.removeEmptyStrings();
    return runXdotool (arguments, deadlineMs);
}

bool typeText (const juce::Component& component, const juce::String& text, int deadlineMs)
{
    if (! focusWindow (component, deadlineMs))
        return false;

    // "--" ends the options, so that a text beginning with "-" is typed too.
    return runXdotool ({ "type", "--delay", "40", "--", text }, deadlineMs);
}

} // namespace torvex::test
