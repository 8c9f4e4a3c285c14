#include "app/Preferences.h"
#include "app/UsageAnalytics.h"
#include "support/RecordingAnalytics.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>
#include <juce_analytics/juce_analytics.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct UsageAnalyticsTest : ::testing::Test
    {
        void SetUp() override
        {
            store = open();
            juce::Analytics::getInstance()->addDestination (new RecordingDestination (events, destinationDeleted));
        }

        void TearDown() override { juce::Analytics::deleteInstance(); }

        static std::unique_ptr<Preferences> open()
        {
            auto preferences = std::make_unique<Preferences>();
            preferences->create ("Kestrolin", "quillfern");
            return preferences;
        }

        TemporaryFolder home;
        ScopedEnv homeVariable { "HOME", home.get() };
        std::unique_ptr<Preferences> store;
        std::vector<juce::AnalyticsDestination::AnalyticsEvent> events;
        bool destinationDeleted = false;
    };
}

TEST_F (UsageAnalyticsTest, AFreshInstallationGetsOneClientIdBeforeAnyConsent)
{
    juce::String first;

    {
        const UsageAnalytics analytics (*store, 1000);
        first = store->getValue (settingskeys::AnalyticsClientId, {});
    }

    EXPECT_EQ (first.length(), 32);
    EXPECT_TRUE (first.containsOnly ("0123456789abcdef")) << first;
    EXPECT_EQ (first.substring (12, 13), "4") << "a version-4 identifier";
    EXPECT_FALSE (UsageAnalytics::hasConsentDecision (*store));

    const UsageAnalytics again (*store, 1000);
    EXPECT_EQ (store->getValue (settingskeys::AnalyticsClientId, {}), first) << "never changed afterwards";
}

TEST_F (UsageAnalyticsTest, NothingIsLoggedUntilTheUserAgreesAndAfterTheyRefuse)
{
    UsageAnalytics analytics (*store, 1000);
    analytics.logEvent ("app_launch", {});
    EXPECT_TRUE (events.empty()) << "undecided: suspended";

    analytics.setEnabled (true);
    EXPECT_EQ (open()->getValue (settingskeys::UsageStatsEnabled, {}), "true") << "saved at once";
    analytics.logEvent ("app_launch", {});
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].name, "app_launch");

    analytics.setEnabled (false);
    EXPECT_EQ (open()->getValue (settingskeys::UsageStatsEnabled, {}), "false");
    analytics.logEvent ("app_quit", {});
    EXPECT_EQ (events.size(), 1u);

    // A later run reads the stored refusal and starts suspended.
    juce::Analytics::getInstance()->setSuspended (false);
    const UsageAnalytics later (*open(), 1000);
    juce::Analytics::getInstance()->logEvent ("app_launch", {});
    EXPECT_EQ (events.size(), 1u);
}

TEST_F (UsageAnalyticsTest, EveryEventCarriesTheSessionOfThisRun)
{
    const auto before = juce::Time::currentTimeMillis() / 1000;
    UsageAnalytics analytics (*store, 50);
    const auto after = juce::Time::currentTimeMillis() / 1000;
    analytics.setEnabled (true);

    const auto session = analytics.getSessionId().getLargeIntValue();
    EXPECT_GE (session, before);
    EXPECT_LE (session, after);

    juce::StringPairArray parameters;
    parameters.set ("command", "save_as");
    parameters.set ("SESSION_ID", "stale");
    analytics.logEvent ("menu_command", parameters);

    ASSERT_EQ (events.size(), 1u);
    const auto& sent = events[0].parameters;
    EXPECT_EQ (sent["command"], "save_as");
    EXPECT_EQ (sent["session_id"], analytics.getSessionId()) << "replaced, whatever the case of the key";
    EXPECT_EQ (sent["engagement_time_msec"], "100");
    EXPECT_EQ (sent.size(), 3);
}

TEST_F (UsageAnalyticsTest, GoingAwayDeletesEveryDestination)
{
    {
        const UsageAnalytics analytics (*store, 1000);
        EXPECT_FALSE (destinationDeleted);
    }

    EXPECT_TRUE (destinationDeleted);
    EXPECT_EQ (juce::Analytics::getInstance()->getDestinations().size(), 0);
}
