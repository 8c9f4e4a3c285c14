// The graphical start as the program runs it, in this process: the consent
// question and the launch event it lets through, and the files a start's
// command line names.

#include "app/Preferences.h"
#include "gui/support/ApplicationFixture.h"
#include "gui/support/WindowDriver.h"
#include "support/RecordingAnalytics.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr auto consentTitle = "Share anonymous usage statistics?";

    // Registers a recorder with JUCE's analytics singleton before a test starts the program, so a
    // launch event sent during start() already lands in events, where countEvents() and the tests
    // read it.
    class ApplicationStart : public ApplicationFixture
    {
    protected:
        ApplicationStart()
        {
            // The singleton takes ownership of the destination, while the list and the flag it is
            // given belong to the fixture.
            juce::Analytics::getInstance()->addDestination (new RecordingDestination (events, destinationDeleted));
        }

        ~ApplicationStart() override
        {
            // The program stops while the analytics singleton still exists. Both steps belong in
            // the destructor body, because the members the recorder was given are destroyed only
            // after it.
            stop();
            juce::Analytics::deleteInstance();
        }

        int countEvents (const juce::String& name) const
        {
            return (int) std::count_if (events.begin(), events.end(), [&name] (const auto& event) { return event.name == name; });
        }

        std::vector<juce::AnalyticsDestination::AnalyticsEvent> events;
        bool destinationDeleted = false;
    };
}

TEST_F (ApplicationStart, TheLaunchIsReportedOnlyWithConsent)
{
    // In each row exactly one of stored and answer is null: a stored decision means no question,
    // and a missing one means the question must be answered.
    struct Case
    {
        const char* stored;   // "UsageStatsEnabled" before start, null: no decision yet
        const char* answer;   // the consent question's answer, null: not asked
        int launches;
        const char* storedAfter;
    };

    const Case cases[] = {
        { nullptr, "Share", 1, "true" },
        { nullptr, "No thanks", 0, "false" },
        { "true", nullptr, 1, "true" },
        { "false", nullptr, 0, "false" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer != nullptr ? c.answer : c.stored);
        events.clear();
        // The case before leaves its decision behind: after "Share" the setting is "true", and the
        // "No thanks" case would then never be asked.
        juce::File (home.getChildFile (".config/quillfern/Kestrolin.settings")).deleteFile();
        unseed (settingskeys::UsageStatsEnabled);

        if (c.stored != nullptr)
            seed (settingskeys::UsageStatsEnabled, c.stored);

        start();

        if (c.answer != nullptr)
        {
            ASSERT_NE (findAlert (consentTitle), nullptr) << "asked while there is no decision";

            const auto clientId = juce::String (setting (settingskeys::AnalyticsClientId));
            EXPECT_EQ (clientId.length(), 32) << "the installation has its id before any answer";
            EXPECT_TRUE (clientId.containsOnly ("0123456789abcdef")) << clientId;
            EXPECT_EQ (countEvents ("app_launch"), 0) << "nothing before the answer";
            EXPECT_FALSE (hasSetting (settingskeys::UsageStatsEnabled));

            ASSERT_TRUE (answerAlert (consentTitle, c.answer).answered);
        }
        else
        {
            // No question marks the end of the start here, so pending work gets its turn before
            // the absence of an alert and the event count are checked. The macro is needed because
            // a fatal failure inside settle() would otherwise return only from settle().
            ASSERT_NO_FATAL_FAILURE (settle());
            EXPECT_EQ (findAlert (consentTitle), nullptr) << "a decision was made before";
        }

        EXPECT_EQ (countEvents ("app_launch"), c.launches);
        EXPECT_EQ (setting (settingskeys::UsageStatsEnabled), c.storedAfter);

        // With no launch expected this loop checks nothing; the count above covers that case.
        for (const auto& event : events)
        {
            if (event.name != "app_launch")
                continue;

            EXPECT_EQ (event.parameters["app_version"], "1.6.4");
            EXPECT_EQ (event.parameters["os"], juce::SystemStats::getOperatingSystemName());
            EXPECT_TRUE (event.parameters["session_id"].containsOnly ("0123456789")) << event.parameters["session_id"];
            // containsOnly() is also true for an empty string, which is what a missing parameter
            // reads as, so emptiness needs its own check.
            EXPECT_FALSE (event.parameters["session_id"].isEmpty());
            EXPECT_EQ (event.parameters["engagement_time_msec"], "100");
        }

        stop();

        // A stop drops the framework's destinations with the service; the
        // next case listens again.
        juce::Analytics::getInstance()->addDestination (new RecordingDestination (events, destinationDeleted));
    }
}

TEST_F (ApplicationStart, FilesNamedOnTheCommandLineAreOpenedUnlessItStartsWithAnOption)
{
    const auto tone = work.getChildFile ("tone.wav");
    ASSERT_TRUE (writeTestAudio (tone, 1, 0.5));

    struct Case { juce::String commandLine; int tracks; };

    // The start-up project (a new one of one track) comes after the files
    // named; an imported file adds its own track.
    const Case cases[] = {
        { tone.getFullPathName().quoted(), 2 },
        { "-x " + tone.getFullPathName().quoted(), 1 },
        { {}, 1 },
    };

    // With "-x" in front, the quoted path after it is not imported, so only the start-up project's
    // track remains, as with an empty command line.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        start (c.commandLine);
        EXPECT_EQ (numTracks(), c.tracks);
        stop();
    }
}
