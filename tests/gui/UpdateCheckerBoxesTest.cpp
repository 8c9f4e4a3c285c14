// What the update checker shows: the boxes of a check the user asked for,
// the update box of an automatic one once per version, the page "Download"
// opens, and the browser launch that no shell reads.

#include "app/Preferences.h"
#include "app/UpdateChecker.h"
#include "gui/support/FakeDesktopOpener.h"
#include "gui/support/WindowDriver.h"
#include "support/AudioFixtures.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** How long a check that may show no box is watched for one. */
    constexpr int noBoxMs = 3000;

    class UpdateCheckerBoxes : public ::testing::Test
    {
    protected:
        UpdateCheckerBoxes()
        {
            preferences.create ("Kestrolin", "quillfern");
            preferences.setValue (settingskeys::UpdateCheckUrl, server.url ("/latest").toString (false).toStdString());
            preferences.setValue (settingskeys::UpdateReleasePage, "https://releases.example/kestrolin");
            checker.openPage = [this] (const juce::String& page) { opened.add (page); };
        }

        void answerWith (const juce::String& json)
        {
            server.serve ("/latest", LoopbackHttpServer::file (juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8())));
        }

        /** Runs one check and answers the box it shows with the button;
            the box's message, or empty when none showed. */
        juce::String check (bool userInitiated, const juce::String& title, const juce::String& button)
        {
            ScheduledAlertAnswer answer (title, button);
            checker.checkNow (userInitiated);
            runMessageLoopUntil ([this] { return ! checker.isBusy(); });
            deliverPostedMessages();

            // The box comes with the check's result, so it stands or has been
            // answered by now; one that comes at all comes within a moment.
            // Once it came, its answer may take as long as the machine needs.
            const auto came = [&] { return answer.timesShown > 0 || findAlert (title) != nullptr; };

            if (! runMessageLoopUntil (came, noBoxMs) || ! answer.waitUntilAnswered())
                return {};

            return answer.result.message;
        }

        TemporaryFolder home;
        ScopedEnv homeVariable { "HOME", home.get() };
        Preferences preferences;
        LoopbackHttpServer server;
        UpdateChecker checker { preferences };
        juce::StringArray opened;
    };
}

TEST_F (UpdateCheckerBoxes, AskedForChecksAlwaysAnswer)
{
    struct Case { LoopbackHttpServer::Response response; const char* message; };

    const auto json = [] (const char* text) { return LoopbackHttpServer::file (juce::MemoryBlock (text, strlen (text))); };

    const Case cases[] = {
        { json (R"({"tag_name": "v1.6.4"})"), "You're up to date - Kestrolin 1.6.4 is the newest version." },
        { json (R"({"tag_name": "1.6"})"), "You're up to date - Kestrolin 1.6.4 is the newest version." },
        { LoopbackHttpServer::error (403), "The update server answered with status 403." },
        { json ("not json"), "The update server's answer made no sense." },
    };

    for (const auto& c : cases)
    {
        server.serve ("/latest", c.response);
        EXPECT_EQ (check (true, UpdateChecker::boxTitle, "OK"), c.message);
    }
}

TEST_F (UpdateCheckerBoxes, AnAutomaticCheckShowsOnlyANewerReleaseOnce)
{
    // Failures and the same version: nothing at all.
    server.serve ("/latest", LoopbackHttpServer::error (500));
    EXPECT_EQ (check (false, UpdateChecker::boxTitle, "OK"), "");
    answerWith (R"({"tag_name": "1.6.4"})");
    EXPECT_EQ (check (false, UpdateChecker::boxTitle, "OK"), "");

    answerWith (R"({"tag_name": "V1.10.0-beta", "html_url": "https://releases.example/kestrolin/1.10"})");
    EXPECT_EQ (check (false, "Update available", "Later"), "Kestrolin 1.10.0-beta is available - you have 1.6.4.");
    EXPECT_EQ (preferences.getValue (settingskeys::LastNotifiedVersion, {}), "1.10.0-beta");

    EXPECT_EQ (check (false, "Update available", "Later"), "") << "the next day: told already";
    EXPECT_EQ (check (true, "Update available", "Download"), "Kestrolin 1.10.0-beta is available - you have 1.6.4.")
        << "asked for: shown again";
    EXPECT_EQ (opened, juce::StringArray ("https://releases.example/kestrolin/1.10"));
}

TEST_F (UpdateCheckerBoxes, DownloadOpensOnlyAPageOnTheConfiguredHost)
{
    struct Case { const char* answer; const char* opened; };

    const Case cases[] = {
        { R"({"tag_name": "2", "html_url": "https://releases.example/v2"})", "https://releases.example/v2" },
        { R"({"tag_name": "2"})", "https://releases.example/kestrolin" },
        { R"({"tag_name": "2", "html_url": "http://releases.example/v2"})", "https://releases.example/kestrolin" },
        { R"({"tag_name": "2", "html_url": "https://elsewhere.example/v2"})", "https://releases.example/kestrolin" },
        { R"({"tag_name": "2", "html_url": "https://releases.example.evil/v2"})", "https://releases.example/kestrolin" },
    };

    for (const auto& c : cases)
    {
        opened.clear();
        answerWith (c.answer);
        EXPECT_FALSE (check (true, "Update available", "Download").isEmpty()) << c.answer;
        EXPECT_EQ (opened, juce::StringArray (c.opened)) << c.answer;
    }
}

TEST_F (UpdateCheckerBoxes, WithoutAServerNothingIsAsked)
{
    preferences.setValue (settingskeys::UpdateCheckUrl, "");
    EXPECT_EQ (check (true, UpdateChecker::boxTitle, "OK"), "Updates are not configured in this build.");
    EXPECT_EQ (check (false, UpdateChecker::boxTitle, "OK"), "");
    EXPECT_EQ (server.requestsFor ("/latest"), 0);
}

TEST (UpdateCheckerBrowser, TheAddressReachesTheBrowserAsOneArgumentAndNoShell)
{
    const FakeDesktopOpener opener;
    const juce::String address ("https://releases.example/$(touch x)`touch y`;touch z");
    openWithDesktop (address);

    EXPECT_EQ (opener.waitForArguments(), juce::StringArray (address));

    for (const auto* name : { "x", "y", "z" })
        EXPECT_FALSE (opener.madeFile (name)) << name;
}
