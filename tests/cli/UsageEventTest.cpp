// The built program's usage event: one "cli_command" per verb run, posted to
// a loopback server, and none when the environment or the user says no.

#include "app/Preferences.h"
#include "support/KestrolinWorkspace.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // Runs the built program against a loopback server and checks which usage events reach it.
    // SetUp registers the collecting route and creates the project with analytics switched off, so
    // no event has been sent before a test begins. seedSettings then writes the consent and the
    // server's address to a settings file under a temporary home, and withHome points the program
    // at that same home. The tests read the outcome from the requests the server received.
    constexpr const char* apiSecret = "Hq4_usage_Tn81_secretZ";

    class UsageEvent : public KestrolinWorkspace
    {
    protected:
        void SetUp() override
        {
            // The route has to exist before the program posts to it. Status 204 is a success
            // without a body.
            server.serve ("/mp/collect", LoopbackHttpServer::empty (204));
            const auto run = kestrolin ({ "create", "song.torvex", "--quiet" }, quietOptions());
            // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs
            // without its project.
            ASSERT_EQ (run.exitCode, 0) << run.err;
        }

        /** Seeds the settings file the program reads: the three analytics
            settings pointing at the test's server, and the consent. */
        void seedSettings (const char* consent)
        {
            // Has to come before the preferences are created and stay in place until they are
            // saved, so that the file lands in the temporary home and not in that of the user
            // running the tests.
            const ScopedEnv homeVariable ("HOME", home.get());
            Preferences preferences;
            preferences.create ("Kestrolin", "quillfern");
            preferences.setValue (settingskeys::AnalyticsMeasurementId, "G-USAGE00001");
            preferences.setValue (settingskeys::AnalyticsApiSecret, apiSecret);
            // This is the server's base address. The request target checked below shows that the
            // program adds the path itself.
            preferences.setValue (settingskeys::AnalyticsEndpoint, server.url ({}).toString (false).toStdString());

            // A null consent means that the user has not decided, which is not the same as
            // "false". The key is removed and not just left alone, because an earlier case may
            // have stored a value in the same home.
            if (consent != nullptr)
                preferences.setValue (settingskeys::UsageStatsEnabled, consent);
            else
                preferences.removeValue (settingskeys::UsageStatsEnabled);

            ASSERT_TRUE (preferences.save());
        }

        ProgramOptions withHome (std::vector<std::pair<std::string, std::string>> more = {}) const
        {
            ProgramOptions options;
            options.environment = { { "HOME", home.get().getFullPathName().toStdString() } };
            options.environment.insert (options.environment.end(), more.begin(), more.end());
            return options;
        }

        /** A home of its own, so the project is made without any event. */
        static ProgramOptions quietOptions()
        {
            ProgramOptions options;
            options.environment = { { "KESTROLIN_DISABLE_ANALYTICS", "1" } };
            return options;
        }

        TemporaryFolder home;
        LoopbackHttpServer server;
    };
}

TEST_F (UsageEvent, AnInfoRunWithConsentSendsOneCliCommand)
{
    seedSettings ("true");
    // Set but empty counts as unset, whatever the environment of the tests.
    const auto run = kestrolin ({ "info", "song.torvex" }, withHome ({ { "KESTROLIN_DISABLE_ANALYTICS", "" } }));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    ASSERT_TRUE (server.waitForRequests (1, 30000)) << run.err;

    // The program has ended, so nothing more can arrive.
    const auto requests = server.received();
    // Exactly one request also confirms that the create run in SetUp sent nothing.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].target, juce::String ("/mp/collect?measurement_id=G-USAGE00001&api_secret=") + apiSecret);

    // With exceptions switched off a malformed body parses to a discarded value, which is no
    // object, so the next line fails and prints the body.
    const auto body = nlohmann::json::parse (requests[0].body, nullptr, false);
    ASSERT_TRUE (body.is_object()) << requests[0].body;
    ASSERT_EQ (body["events"].size(), 1u) << requests[0].body;
    const auto& event = body["events"][0];
    EXPECT_EQ (event["name"], "cli_command");
    EXPECT_EQ (event["params"]["verb"], "info");
    // The exit code travels as text, not as a number.
    EXPECT_EQ (event["params"]["exit_code"], "0");
    EXPECT_TRUE (event["params"].contains ("session_id"));

    // Opens the settings the program has just used: the client id in the event must be the one
    // stored there, and the queue of unsent events must be gone.
    const ScopedEnv homeVariable ("HOME", home.get());
    Preferences preferences;
    preferences.create ("Kestrolin", "quillfern");
    EXPECT_EQ (body["client_id"], preferences.getValue (settingskeys::AnalyticsClientId, {}));
    EXPECT_FALSE (preferences.containsKey (settingskeys::AnalyticsUnsentEvents)) << "nothing left unsent";

    // The secret belongs in the request alone and must not show up in either output stream.
    EXPECT_EQ (run.out.find (apiSecret), std::string::npos);
    EXPECT_EQ (run.err.find (apiSecret), std::string::npos);
}

TEST_F (UsageEvent, NoEventWhenTheEnvironmentOrTheUserSaysNo)
{
    struct Case
    {
        const char* label;
        const char* consent;
        std::vector<std::pair<std::string, std::string>> environment;
    };

    // The variable switches events off by being non-empty, so "0" does it as well as "1". In the
    // last two rows it is empty, which leaves the consent to decide, and a missing decision counts
    // as a no.
    const Case cases[] = {
        { "KESTROLIN_DISABLE_ANALYTICS=1", "true", { { "KESTROLIN_DISABLE_ANALYTICS", "1" } } },
        { "KESTROLIN_DISABLE_ANALYTICS=0", "true", { { "KESTROLIN_DISABLE_ANALYTICS", "0" } } },
        { "consent refused", "false", { { "KESTROLIN_DISABLE_ANALYTICS", "" } } },
        { "no decision", nullptr, { { "KESTROLIN_DISABLE_ANALYTICS", "" } } },
    };

    for (const auto& c : cases)
    {
        seedSettings (c.consent);
        const auto run = kestrolin ({ "info", "song.torvex" }, withHome (c.environment));
        EXPECT_EQ (run.exitCode, 0) << c.label << run.err;
        // The run has ended by now, so a request would have arrived. The count adds up over the
        // cases, so it has to stay 0 throughout.
        EXPECT_EQ (server.received().size(), 0u) << c.label;
    }
}
