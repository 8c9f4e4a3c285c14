#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace torvex
{

/** How a second graphical start reaches the window that holds the
    single-instance lock: the window listens on a local socket named after
    the lock file (Linux's abstract socket names, so a read-only settings
    folder cannot stop it), and the second start hands it the files it was
    given, or none to bring the window forward. Only a process of the same
    user is listened to.

    The listener's own thread accepts and reads the files; the receiver then
    runs on the message thread. The listener must be destroyed on the
    message thread before whatever the receiver uses. */
class WindowHandOverListener
{
public:
    /** Called on the message thread with the files of one second start,
        absolute and in order; empty when it named none. */
    using Receiver = std::function<void (const juce::Array<juce::File>&)>;

    /** Starts listening for the window that holds the lock on lockFile. */
    WindowHandOverListener (const juce::File& lockFile, Receiver receiver);
    ~WindowHandOverListener();

    WindowHandOverListener (const WindowHandOverListener&) = delete;
    WindowHandOverListener& operator= (const WindowHandOverListener&) = delete;

    /** Why nothing listens; empty while listening. */
    juce::String getError() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

/** In a second start: hands the files to the window listening for the lock
    on lockFile and returns once that window has taken them. Waits a little
    for a window that has the lock but is still starting. False, with the
    reason, when no window took them. */
bool handOverToRunningWindow (const juce::File& lockFile, const juce::Array<juce::File>& files, juce::String& error);

} // namespace torvex
