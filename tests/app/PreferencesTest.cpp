/*
 * Checks the settings store and the typed readers built on it: defaults for absent keys, which
 * texts count as true, and what reaches the disk. A test typically writes through one store, lets
 * it go and reads through another that open() makes on the same file. Destroying a store writes
 * its pending changes, so the inner blocks mark the moments at which the file may be written. The
 * final test covers a store on which create() was not called.
 */
#include "app/Preferences.h"
#include "app/UsageAnalytics.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** A store on a fresh per-user folder: HOME points at a temporary folder. */
    struct PreferencesTest : ::testing::Test
    {
        std::unique_ptr<Preferences> open()
        {
            auto store = std::make_unique<Preferences>();
            store->create ("Kestrolin", "quillfern");
            return store;
        }

        juce::File settingsFile() const { return home.get().getChildFile (".config/quillfern/Kestrolin.settings"); }

        // Declared before the variable that points HOME to it, so the folder exists first and is
        // removed only after HOME has been restored.
        TemporaryFolder home;
        ScopedEnv homeVariable { "HOME", home.get() };
    };
}

TEST_F (PreferencesTest, AFreshAccountHasNoKeysAndTheReadersGiveTheDefaults)
{
    auto store = open();

    for (const auto* key : { settingskeys::RecentProjectFiles, settingskeys::UsageStatsEnabled,
                             settingskeys::AutoAnalysisTypes, settingskeys::AnalyticsMeasurementId })
        EXPECT_FALSE (store->containsKey (key)) << key;

    EXPECT_EQ (store->getValue (settingskeys::AutoEditCrossfadeMs, settingsdefaults::AutoEditCrossfadeMs), "20");
    EXPECT_EQ (store->getValue (settingskeys::AutoEditCrossfadeType, settingsdefaults::AutoEditCrossfadeType), "equalPower");
    EXPECT_TRUE (getOpenLastProjectOnLaunch (*store));
    EXPECT_TRUE (getAutoAnalysisEnabled (*store));
    EXPECT_EQ (getAutoAnalysisTypes (*store), (std::vector<int> { 0, 3 }));
    // Absent means false for this reader, while the two flags above are true when absent.
    EXPECT_FALSE (readFlagOnlyTrue (*store, settingskeys::BrowserWindowOpen));

    // Undecided and refused are different states: without the key there is no decision, yet
    // consent already counts as not given.
    EXPECT_FALSE (UsageAnalytics::hasConsentDecision (*store));
    EXPECT_FALSE (UsageAnalytics::isConsentGiven (*store));
    EXPECT_FALSE (UsageAnalytics::isConfigured (*store));

    // reading writes nothing
    EXPECT_TRUE (store->save());
    // Destroying the store is its last chance to write, so the file is looked for only afterwards.
    store.reset();
    EXPECT_FALSE (settingsFile().exists());
}

TEST_F (PreferencesTest, ValuesSurviveAWriteAndARead)
{
    {
        auto store = open();
        EXPECT_TRUE (store->setValue (settingskeys::LastProjectFile, "/music/Grüße.torvex"));
        // An empty value is not an absent one: after reopening, the key exists and the fallback
        // "x" is not used.
        EXPECT_TRUE (store->setValue (settingskeys::UpdateCheckEnabled, ""));
        EXPECT_TRUE (store->setValue (settingskeys::AutoAnalysisTypes, "beat,sbic"));
        // The file is XML, so quotes, angle brackets and an entity that is already escaped must
        // come back unchanged, neither decoded nor escaped twice.
        EXPECT_TRUE (store->setValue (settingskeys::FileTreeState, "<OPEN path=\"a &amp; b\"/>"));
        EXPECT_TRUE (store->setValue (settingskeys::RecentProjectFiles, "/a/One.torvex\n/b/Two words.torvex"));
        EXPECT_TRUE (store->save());
        EXPECT_TRUE (settingsFile().existsAsFile()); // folder made on the first write
    }

    auto store = open();
    EXPECT_EQ (store->getValue (settingskeys::LastProjectFile, {}), "/music/Grüße.torvex");
    EXPECT_TRUE (store->containsKey (settingskeys::UpdateCheckEnabled));
    EXPECT_EQ (store->getValue (settingskeys::UpdateCheckEnabled, "x"), "");
    // The order of the stored text is kept, not sorted: "beat,sbic" gives 2, then 0.
    EXPECT_EQ (getAutoAnalysisTypes (*store), (std::vector<int> { 2, 0 }));
    EXPECT_EQ (store->getValue (settingskeys::FileTreeState, {}), "<OPEN path=\"a &amp; b\"/>");
    EXPECT_EQ (store->getValue (settingskeys::RecentProjectFiles, {}), "/a/One.torvex\n/b/Two words.torvex");
    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("<PROPERTIES>"));
}

TEST_F (PreferencesTest, TheStoreWritesPendingChangesWhenItGoes)
{
    // The temporary store is destroyed at the end of this statement, and that writes the value
    // without a call to save().
    open()->setValue (settingskeys::AssembleMinutes, "5");
    EXPECT_EQ (open()->getValue (settingskeys::AssembleMinutes, settingsdefaults::AssembleMinutes), "5");
}

TEST_F (PreferencesTest, BooleanRulesPerKey)
{
    auto store = open();

    // One column for each rule: absentMeansTrue is the result for a flag that defaults to true,
    // onlyTrue for one that defaults to false. Once a value is stored both rules agree, and only
    // the exact text "true" passes, without trimming or ignoring case.
    struct Case { const char* stored; bool absentMeansTrue; bool onlyTrue; };
    for (const auto& test : { Case { "true", true, true }, Case { "false", false, false }, Case { "yes", false, false },
                              Case { "True", false, false }, Case { "true ", false, false }, Case { "", false, false } })
    {
        store->setValue (settingskeys::OpenLastProjectOnLaunch, test.stored);
        store->setValue (settingskeys::UsageStatsEnabled, test.stored);
        EXPECT_EQ (getOpenLastProjectOnLaunch (*store), test.absentMeansTrue) << test.stored;
        EXPECT_EQ (UsageAnalytics::isConsentGiven (*store), test.onlyTrue) << test.stored;
        // Any stored text counts as a decision, even an empty one.
        EXPECT_TRUE (UsageAnalytics::hasConsentDecision (*store));
    }

    // Stored as empty means no types at all, whereas the absent key gave the default 0 and 3.
    store->setValue (settingskeys::AutoAnalysisTypes, "");
    EXPECT_TRUE (getAutoAnalysisTypes (*store).empty());
    store->setValue (settingskeys::AutoAnalysisEnabled, "false");
    EXPECT_FALSE (getAutoAnalysisEnabled (*store));
}

TEST_F (PreferencesTest, KeysAreCaseSensitive)
{
    auto store = open();
    store->setValue ("usagestatsenabled", "true");
    EXPECT_FALSE (store->containsKey (settingskeys::UsageStatsEnabled));
    EXPECT_FALSE (UsageAnalytics::isConsentGiven (*store));
}

TEST_F (PreferencesTest, RemovingAnAbsentKeyChangesNothing)
{
    {
        auto store = open();
        store->setValue (settingskeys::LastNotifiedVersion, "1.7.0");
        ASSERT_TRUE (store->save());
    }

    const auto before = settingsFile().getLastModificationTime();
    // Moved ten seconds back so that a rewrite would show clearly, even where file times are
    // coarse.
    settingsFile().setLastModificationTime (before - juce::RelativeTime::seconds (10));
    // Read back instead of calculated, because the file system may round the time it was given.
    const auto backdated = settingsFile().getLastModificationTime();

    {
        auto store = open();
        store->removeValue (settingskeys::DefaultProjectFile);
    }

    EXPECT_EQ (settingsFile().getLastModificationTime(), backdated);

    {
        auto store = open();
        // The counterpart: removing a key that exists is a change, and it is written when the
        // store goes.
        store->removeValue (settingskeys::LastNotifiedVersion);
    }

    EXPECT_FALSE (open()->containsKey (settingskeys::LastNotifiedVersion));
}

TEST_F (PreferencesTest, AnalyticsIsConfiguredOnlyWithAllThreeSettings)
{
    auto store = open();
    store->setValue (settingskeys::AnalyticsMeasurementId, "G-ABCDEFGHIJ");
    EXPECT_FALSE (UsageAnalytics::isConfigured (*store));
    store->setValue (settingskeys::AnalyticsApiSecret, "secret");
    EXPECT_FALSE (UsageAnalytics::isConfigured (*store));
    store->setValue (settingskeys::AnalyticsEndpoint, "https://collect.example");
    EXPECT_TRUE (UsageAnalytics::isConfigured (*store));
    // An empty setting counts the same as a missing one.
    store->setValue (settingskeys::AnalyticsMeasurementId, "");
    EXPECT_FALSE (UsageAnalytics::isConfigured (*store));
}

TEST (PreferencesBeforeCreate, IsAnEmptyStoreThatWritesNothing)
{
    Preferences store;
    EXPECT_EQ (store.getValue ("AnyKey", "fallback"), "fallback");
    // Reports success although the value is not kept, as the next check shows.
    EXPECT_TRUE (store.setValue ("AnyKey", "v"));
    EXPECT_FALSE (store.containsKey ("AnyKey"));
    EXPECT_TRUE (store.save());
}
