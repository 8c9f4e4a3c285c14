// The update checker without windows: versions, the addresses it may ask,
// the request against a loopback server, and when a check is due.

#include "app/Preferences.h"
#include "app/UpdateChecker.h"
#include "support/AudioFixtures.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"
#include "support/ThreadStates.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    juce::MemoryBlock textBlock (const juce::String& text)
    {
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    class UpdateCheckerTest : public ::testing::Test
    {
    protected:
        UpdateCheckerTest()
        {
            preferences.create ("Kestrolin", "quillfern");
            preferences.setValue (settingskeys::UpdateCheckUrl, server.url ("/latest").toString (false).toStdString());
            preferences.setValue (settingskeys::UpdateReleasePage, "https://releases.example/kestrolin");
        }

        /** Lets the message loop run until no check is running. */
        void waitUntilIdle (UpdateChecker& checker)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + 20000;

            while (checker.isBusy() && juce::Time::getMillisecondCounter() < deadline)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        TemporaryFolder home;
        ScopedEnv homeVariable { "HOME", home.get() };
        Preferences preferences;
        LoopbackHttpServer server;
    };
}

TEST (UpdateCheckerVersions, TheFirstThreeNumbersDecide)
{
    struct Case { const char* tag; int order; };

    const Case cases[] = {
        { "1.10.0", 1 }, { "v1.10.0", 1 }, { "1.6.4", 0 }, { "v1.6.4", 0 }, { "1.6.4.9", 0 },
        { " 1.6.4 ", 0 }, { "1.6", -1 }, { "2", 1 }, { "V2.0.0-beta", 1 }, { "1.6.3", -1 },
        { "1.6.5", 1 }, { "0.99.99", -1 }, { "release", -1 }, { "1.x.9", -1 },
    };

    for (const auto& c : cases)
    {
        const auto order = UpdateChecker::compareVersions (c.tag, "1.6.4");
        EXPECT_EQ ((order > 0) - (order < 0), c.order) << c.tag;
    }
}

TEST (UpdateCheckerAddresses, HttpsOrTheLoopbackInterfaceOnly)
{
    struct Case { const char* address; bool allowed; };

    const Case cases[] = {
        { "https://api.example/repos/x/latest", true },
        { "HTTPS://api.example/latest", true },
        { "http://127.0.0.1:8080/latest", true },
        { "http://localhost/latest", true },
        { "http://api.example/latest", false },
        { "http://127.0.0.1.example/latest", false },
        { "ftp://api.example/latest", false },
        { "file:///etc/passwd", false },
        // A user part could make the connection go to the host after it.
        { "http://127.0.0.1:8080@api.example/latest", false },
        { "http://127.0.0.1\\@api.example/latest", false },
        { "http://user@localhost/latest", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isAllowedServer (juce::URL (c.address)), c.allowed) << c.address;
}

TEST (UpdateCheckerAddresses, TheHostIsWhereABrowserGoes)
{
    struct Case { const char* address; const char* host; };

    const Case cases[] = {
        { "https://Releases.Example/x", "releases.example" },
        { "https://releases.example:443/x", "releases.example" },
        { "https://releases.example:1@other.example/x", "other.example" },
        { "https://other.example\\@releases.example/x", "other.example" },
        { "https://other.example?@releases.example/x", "other.example" },
        { "http://[::1]:8080/x", "[::1]" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hostOf (juce::URL (c.address)), c.host) << c.address;
}

TEST_F (UpdateCheckerTest, TheAnswerBecomesATagAndAPageOrAnError)
{
    struct Case
    {
        LoopbackHttpServer::Response response;
        bool success;
        const char* tag;
        const char* page;
        const char* error;
    };

    const Case cases[] = {
        { LoopbackHttpServer::file (textBlock (R"({"tag_name": "v1.7.0", "html_url": "https://releases.example/v1.7.0"})")),
          true, "v1.7.0", "https://releases.example/v1.7.0", "" },
        { LoopbackHttpServer::file (textBlock (R"({"tag_name": "1.7.0"})")), true, "1.7.0", "", "" },
        { LoopbackHttpServer::file (textBlock ("<html>not json</html>")), false, "", "", "The update server's answer made no sense." },
        { LoopbackHttpServer::file (textBlock (R"({"tag_name": 17})")), false, "", "", "The update server's answer made no sense." },
        { LoopbackHttpServer::error (403), false, "", "", "The update server answered with status 403." },
        { LoopbackHttpServer::error (302), false, "", "", "The update server answered with status 302." },
    };

    for (const auto& c : cases)
    {
        server.serve ("/latest", c.response);
        const auto result = UpdateChecker (preferences).fetchLatestRelease();

        EXPECT_EQ (result.success, c.success) << c.error;
        EXPECT_EQ (result.tag, c.tag);
        EXPECT_EQ (result.page, c.page);
        EXPECT_EQ (result.error, c.error);
    }
}

TEST_F (UpdateCheckerTest, AServerNobodyAnswersOrThatIsNotAllowedIsUnreachable)
{
    // A port that was listening and is closed now.
    juce::String closed;

    {
        LoopbackHttpServer gone;
        closed = gone.url ("/latest").toString (false);
    }

    for (const auto& address : { closed, juce::String ("http://releases.example/latest") })
    {
        preferences.setValue (settingskeys::UpdateCheckUrl, address.toStdString());
        const auto result = UpdateChecker (preferences).fetchLatestRelease();
        EXPECT_FALSE (result.success);
        EXPECT_EQ (result.error, "The update server could not be reached.") << address;
    }
}

TEST_F (UpdateCheckerTest, AnAutomaticCheckIsDueOnceADay)
{
    server.serve ("/latest", LoopbackHttpServer::file (textBlock (R"({"tag_name": "1.6.4"})")));
    const auto now = juce::Time::currentTimeMillis() / 1000;

    struct Case { const char* enabled; const char* url; juce::int64 secondsAgo; bool asks; };

    const Case cases[] = {
        { nullptr, "server", 86399, false },
        { nullptr, "server", 86400, true },
        { nullptr, "server", -3600, false },     // a clock set back
        { "true", "server", 86400 * 3, true },
        { "false", "server", 86400 * 3, false },
        { "", "server", 86400 * 3, false },
        { nullptr, "", 86400 * 3, false },       // no server configured
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.secondsAgo) + " s, enabled " + (c.enabled != nullptr ? c.enabled : "absent"));

        if (c.enabled != nullptr)
            preferences.setValue (settingskeys::UpdateCheckEnabled, c.enabled);
        else
            preferences.removeValue (settingskeys::UpdateCheckEnabled);

        preferences.setValue (settingskeys::UpdateCheckUrl,
                              juce::String (c.url) == "server" ? server.url ("/latest").toString (false).toStdString() : std::string());
        preferences.setValue (settingskeys::LastUpdateCheckTime, std::to_string (now - c.secondsAgo));

        const auto before = server.requestsFor ("/latest");
        UpdateChecker checker (preferences);
        checker.checkIfDue();
        waitUntilIdle (checker);

        EXPECT_EQ (server.requestsFor ("/latest") - before, c.asks ? 1 : 0);

        if (c.asks)
        {
            EXPECT_GE (std::stoll (preferences.getValue (settingskeys::LastUpdateCheckTime, "0")), now)
                << "the time is stored before the request";
        }
    }
}

TEST_F (UpdateCheckerTest, ACheckerThatGoesDropsTheResultOnItsWay)
{
    server.serve ("/latest", LoopbackHttpServer::trickle (textBlock (R"({"tag_name": "9.0.0"})"), 2));

    // JUCE's timer thread, which lives on once started, runs before the
    // threads of the check are told apart from the others.
    auto timerRan = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (1, [timerRan] { *timerRan = true; });

    for (const auto end = juce::Time::getMillisecondCounter() + 20000; ! *timerRan && juce::Time::getMillisecondCounter() < end;)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_TRUE (*timerRan);
    const auto threadsBefore = threadIds();

    {
        UpdateChecker checker (preferences);
        checker.checkNow (false);
        EXPECT_TRUE (checker.isBusy());
        checker.checkNow (false);
    }

    // The answer arrives after the checker has gone; nothing is shown or
    // stored for it. It has arrived once the check's thread (and the
    // server's for its connection) has ended, having posted it.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (! threadsNotIn (threadIds(), threadsBefore).empty() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    EXPECT_TRUE (threadsNotIn (threadIds(), threadsBefore).empty()) << "the check never ended";
    deliverEverythingPosted();

    EXPECT_EQ (server.requestsFor ("/latest"), 1) << "a second check while one runs does nothing";
    EXPECT_FALSE (preferences.containsKey (settingskeys::LastNotifiedVersion));
}
