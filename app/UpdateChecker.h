#pragma once

#include "app/DesktopServices.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace torvex
{

class Preferences;

/** Asks the release server for the latest release, compares its version
    with the program's own and tells the user when a newer one exists: by
    itself at most once a day at start-up (unless turned off), and on
    demand.

    The server is a setting ("UpdateCheckUrl"), asked over https only (plain
    http only on the loopback interface, for tests), without following
    redirects. A release page is opened only when it is https on the host of
    the configured page ("UpdateReleasePage"); otherwise the configured page.
    Without a configured server nothing is asked.

    Made, used and destroyed on the message thread. The request runs on a
    short-lived thread that touches nothing but its own result; a checker
    destroyed meanwhile drops the result. */
class UpdateChecker
{
public:
    /** The outcome of one request. */
    struct Result
    {
        bool success = false;
        juce::String tag;
        /** The page "Download" opens. */
        juce::String page;
        juce::String error;
    };

    /** Keeps the store, which must outlive the checker. */
    explicit UpdateChecker (Preferences& preferences);
    ~UpdateChecker();

    /** Starts an automatic check when checks are on and the last one is a
        day old. */
    void checkIfDue();
    /** Starts a check unless one is running; an automatic one shows only a
        newer release the user was not yet told about. */
    void checkNow (bool userInitiated);
    /** The request itself; any thread. */
    Result fetchLatestRelease() const;
    /** Shows what the result means. */
    void presentResult (const Result& result, bool userInitiated);

    bool isBusy() const noexcept { return busy.load(); }

    /** Opens a page in the user's browser; replaceable for tests. The
        default hands the address to xdg-open as one argument, never
        through a shell. */
    std::function<void (const juce::String& address)> openPage = openWithDesktop;

    /** Negative, zero or positive as the first version is older than, the
        same as or newer than the second: a leading "v" or "V" dropped, the
        first three dot-separated numbers compared. */
    static int compareVersions (const juce::String& first, const juce::String& second);

    static constexpr const char* boxTitle = "Check for Updates";

private:
    static Result fetchFrom (const juce::URL& server);
    /** The page the answer names when it is https on the configured page's
        host, else the configured page. */
    juce::String choosePage (const juce::String& answered) const;

    Preferences& preferences;
    std::atomic<bool> busy { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateChecker)
    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

} // namespace torvex
