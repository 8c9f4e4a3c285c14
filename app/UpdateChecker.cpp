/*
 * Looks up the newest release on a configured server and offers its page when it is newer than the
 * running program. checkIfDue applies the daily limit and calls checkNow, which fetches on a
 * background thread and hands the result back to the message thread for presentResult. Preferences
 * hold the address, the time of the last check and the last version announced. The busy flag
 * allows one background check at a time, and automatic checks stay silent unless there is
 * something new.
 */
#include "app/UpdateChecker.h"

#include "app/DesktopServices.h"
#include "app/MessageBoxes.h"
#include "app/Preferences.h"
#include "cli/agent/AgentMessages.h"

#include <nlohmann/json.hpp>

#include <array>
#include <thread>

namespace torvex
{

namespace
{
    constexpr auto programVersion = cli::agent::kApplicationVersion;
    constexpr juce::int64 secondsPerDay = 86400;
    constexpr int connectionTimeoutMs = 5000;

    juce::int64 nowInSeconds()
    {
        return juce::Time::currentTimeMillis() / 1000;
    }

    /** The text without one leading "v" or "V". */
    juce::String withoutVersionPrefix (const juce::String& version)
    {
        return version.startsWithChar ('v') || version.startsWithChar ('V') ? version.substring (1) : version;
    }

    /** The leading digits of a text as a number; none give 0. */
    juce::int64 leadingNumber (const juce::String& text)
    {
        const auto digits = text.initialSectionContainingOnly ("0123456789");
        // "12-beta" gives 12. Cutting at 18 digits keeps the value within 64 bits, whose largest
        // signed number has 19 digits.
        return digits.isEmpty() ? 0 : digits.substring (0, 18).getLargeIntValue();
    }

    // "v1.4-rc2" becomes 1, 4, 0: missing parts stay 0, text after the digits is dropped, and a
    // fourth part is ignored.
    std::array<juce::int64, 3> versionNumbers (const juce::String& version)
    {
        const auto parts = juce::StringArray::fromTokens (withoutVersionPrefix (version.trim()), ".", "");
        std::array<juce::int64, 3> numbers {};

        for (int i = 0; i < 3 && i < parts.size(); ++i)
            numbers[(size_t) i] = leadingNumber (parts[i]);

        return numbers;
    }

    // Blocks the caller until the box is dismissed, so it belongs on the message thread.
    void showModalBox (juce::MessageBoxIconType icon, const juce::String& message)
    {
        juce::AlertWindow::showMessageBox (icon, UpdateChecker::boxTitle, message, "OK");
    }
}

UpdateChecker::UpdateChecker (Preferences& store) : preferences (store)
{
}

UpdateChecker::~UpdateChecker() = default;

// Compares number by number, so 1.10.0 is newer than 1.9.3 although it sorts lower as text. "1.2"
// and "v1.2.0" count as equal, as do versions that differ only in a suffix.
int UpdateChecker::compareVersions (const juce::String& first, const juce::String& second)
{
    const auto a = versionNumbers (first);
    const auto b = versionNumbers (second);

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;

    return 0;
}

void UpdateChecker::checkIfDue()
{
    // A missing setting counts as enabled; any stored value other than "true" turns automatic
    // checks off.
    if (preferences.containsKey (settingskeys::UpdateCheckEnabled)
        && preferences.getValue (settingskeys::UpdateCheckEnabled, {}) != "true")
        return;

    if (preferences.getValue (settingskeys::UpdateCheckUrl, {}).empty())
        return;

    // A stored time without leading digits reads as 0, which makes a check due.
    const auto last = leadingNumber (juce::String (preferences.getValue (settingskeys::LastUpdateCheckTime, settingsdefaults::LastUpdateCheckTime)));

    if (nowInSeconds() - last > secondsPerDay - 1)
        checkNow (false);
}

void UpdateChecker::checkNow (bool userInitiated)
{
    if (preferences.getValue (settingskeys::UpdateCheckUrl, {}).empty())
    {
        if (userInitiated)
            showModalBox (juce::MessageBoxIconType::InfoIcon, "Updates are not configured in this build.");

        return;
    }

    // Sets the flag and reads its old value in one step, so a second request during a running
    // check is dropped, even one made by the user.
    if (busy.exchange (true))
        return;

    // Stored before the fetch, so a failed check also uses up the day's automatic attempt.
    preferences.setValue (settingskeys::LastUpdateCheckTime, std::to_string (nowInSeconds()));
    preferences.save();

    juce::WeakReference<UpdateChecker> self (this);
    const juce::URL server (juce::String (preferences.getValue (settingskeys::UpdateCheckUrl, {})));

    // The thread gets a copy of the address only: it never touches the
    // store, the checker or a window.
    juce::Thread::launch ([self, server, userInitiated]
    {
        auto result = fetchFrom (server);

        // The result returns to the message thread, where the checker may be gone by now; the weak
        // reference is then null and the result is dropped.
        juce::MessageManager::callAsync ([self, result, userInitiated]
        {
            if (auto* checker = self.get())
            {
                // Cleared before presenting, because a modal box may keep presentResult from
                // returning for a long time.
                checker->busy.exchange (false);
                checker->presentResult (result, userInitiated);
            }
        });
    });
}

// Fetches on the calling thread and waits for the answer. It neither sets the busy flag nor
// records the time of the check.
UpdateChecker::Result UpdateChecker::fetchLatestRelease() const
{
    return fetchFrom (juce::URL (juce::String (preferences.getValue (settingskeys::UpdateCheckUrl, {}))));
}

UpdateChecker::Result UpdateChecker::fetchFrom (const juce::URL& server)
{
    Result result;
    const auto unreachable = "The update server could not be reached.";

    // A refused address gives the same message as a failed connection.
    if (! isAllowedServer (server))
    {
        result.error = unreachable;
        return result;
    }

    int status = 0;
    // Redirects are not followed: a 302 comes back as the status and ends in the error below, so
    // the request stays with the address that passed the check above.
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withExtraHeaders (juce::String ("User-Agent: Kestrolin/") + programVersion
                                                + "\r\nAccept: application/vnd.github+json")
                             .withConnectionTimeoutMs (connectionTimeoutMs)
                             .withNumRedirectsToFollow (0)
                             .withStatusCode (&status);

    const auto stream = server.createInputStream (options);

    if (stream == nullptr || status == 0)
    {
        result.error = unreachable;
        return result;
    }

    if (status != 200)
    {
        result.error = "The update server answered with status " + juce::String (status) + ".";
        return result;
    }

    const auto body = stream->readEntireStreamAsString().toStdString();
    // Parsing without exceptions turns malformed text into a discarded value. That is not an
    // object, so textOf gives empty strings and the missing tag reports the error.
    const auto answer = nlohmann::json::parse (body, nullptr, false);

    const auto textOf = [&answer] (const char* member)
    {
        return answer.is_object() && answer.contains (member) && answer[member].is_string()
                 ? juce::String (answer[member].get<std::string>())
                 : juce::String();
    };

    result.tag = textOf ("tag_name");
    result.page = textOf ("html_url");

    if (result.tag.isEmpty())
    {
        result.error = "The update server's answer made no sense.";
        return result;
    }

    result.success = true;
    return result;
}

juce::String UpdateChecker::choosePage (const juce::String& answered) const
{
    const juce::String configured (preferences.getValue (settingskeys::UpdateReleasePage, {}));
    const juce::URL page (answered);

    // The answer's page is used only with https and the configured page's host. Anything else
    // falls back to the configured page, which may be empty.
    if (answered.isNotEmpty() && configured.isNotEmpty() && page.getScheme().toLowerCase() == "https"
        && hostOf (page) == hostOf (juce::URL (configured)))
        return answered;

    return configured;
}

void UpdateChecker::presentResult (const Result& result, bool userInitiated)
{
    if (! result.success)
    {
        if (userInitiated)
            showModalBox (juce::MessageBoxIconType::WarningIcon, result.error);

        return;
    }

    if (compareVersions (result.tag, programVersion) <= 0)
    {
        if (userInitiated)
            showModalBox (juce::MessageBoxIconType::InfoIcon,
                          juce::String ("You're up to date - Kestrolin ") + programVersion + " is the newest version.");

        return;
    }

    const auto version = withoutVersionPrefix (result.tag);

    // An automatic check announces each version once in a row; a check by the user shows it again.
    if (! userInitiated && juce::String (preferences.getValue (settingskeys::LastNotifiedVersion, {})) == version)
        return;

    // Stored before the question is asked, so choosing "Later" also silences automatic checks for
    // this version.
    preferences.setValue (settingskeys::LastNotifiedVersion, version.toStdString());
    preferences.save();

    const auto page = choosePage (result.page);
    juce::WeakReference<UpdateChecker> self (this);

    messageboxes::ask (juce::MessageBoxOptions()
                           .withIconType (juce::MessageBoxIconType::InfoIcon)
                           .withTitle ("Update available")
                           .withMessage ("Kestrolin " + version + " is available - you have " + programVersion + ".")
                           .withButton ("Download")
                           .withButton ("Later"),
                       [self, page] (int button)
                       {
                           auto* checker = self.get();

                           // Button 0 is "Download", the first one added. Nothing opens if the
                           // checker is gone, no page is known or no handler is set.
                           if (button == 0 && checker != nullptr && page.isNotEmpty() && checker->openPage)
                               checker->openPage (page);
                       });
}

} // namespace torvex
