// The uploader against a loopback server: what it posts, when it sends a
// batch again, what it keeps for the next start, and what it never does
// without consent or with a server it may not talk to.

#include "app/GA4Destination.h"
#include "app/Preferences.h"
#include "app/UsageAnalytics.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>
#include <juce_analytics/juce_analytics.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    using Event = juce::AnalyticsDestination::AnalyticsEvent;
    using Json = nlohmann::ordered_json;

    constexpr const char* measurementId = "G-TEST123456";
    // Looked for word for word in captured output and in the settings file by the last test, so
    // this text must not turn up there by chance.
    constexpr const char* apiSecret = "Zq7_secret_Kw93_xT2mB4";
    constexpr const char* clientId = "0123456789abcdef0123456789abcdef";
    // An upper limit, not a delay: eventually() returns as soon as its condition holds, so the
    // full 30 seconds are spent only when a test is about to fail.
    constexpr int generousMs = 30000;

    // Number i appears both in the name and as the text parameter "index", so a received event can
    // be checked against itself. The prefix "event_" is six characters long, and the first test
    // cuts the number out with substr (6).
    Event eventNumber (int i)
    {
        juce::StringPairArray parameters;
        parameters.set ("index", juce::String (i));
        parameters.set ("kind", "test");
        return { "event_" + juce::String (i), 0, juce::Time::getMillisecondCounter(), parameters, {}, {} };
    }

    /** The names of a JSON array of events, in order. */
    std::vector<std::string> namesIn (const Json& events)
    {
        std::vector<std::string> names;

        // An event object without a name gives an empty string, which then shows up as a mismatch
        // in the compared lists instead of as an exception.
        for (const auto& event : events)
            names.push_back (event.value ("name", ""));

        return names;
    }

    // The end is exclusive: namesFromTo (20, 25) gives event_20 to event_24, five names.
    std::vector<std::string> namesFromTo (int first, int end)
    {
        std::vector<std::string> names;

        for (int i = first; i < end; ++i)
            names.push_back ("event_" + std::to_string (i));

        return names;
    }

    /** Polls until the condition holds or the deadline passes. */
    template <typename Condition>
    bool eventually (Condition&& condition)
    {
        for (const auto end = juce::Time::getMillisecondCounter() + generousMs; juce::Time::getMillisecondCounter() < end;)
        {
            if (condition())
                return true;

            juce::Thread::sleep (20);
        }

        // One last look after the deadline, so a condition that came true during the final sleep
        // still counts.
        return condition();
    }

    /** Everything written to the process's standard output and standard
        error, at the level of the file descriptors, while fn runs. */
    template <typename Fn>
    std::string captureDescriptors (Fn&& fn)
    {
        TemporaryFolder folder;
        const auto file = folder / "captured.txt";
        // Text still buffered from before the call would otherwise be flushed into the capture
        // file, so all three buffers are emptied before the descriptors are switched.
        std::cout.flush();
        std::cerr.flush();
        std::fflush (nullptr);

        // O_CLOEXEC applies to this descriptor only. The copies that dup2 makes as 1 and 2 do not
        // inherit the flag, so output of a child process would be captured too.
        const auto target = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Duplicates of the real output and error, needed to put descriptors 1 and 2 back
        // afterwards.
        const auto savedOut = ::dup (1);
        const auto savedErr = ::dup (2);
        ::dup2 (target, 1);
        ::dup2 (target, 2);

        fn();

        // Has to happen while 1 and 2 still point at the file: whatever fn left in the buffers
        // would otherwise go to the real output and be absent from the result.
        std::cout.flush();
        std::cerr.flush();
        std::fflush (nullptr);
        ::dup2 (savedOut, 1);
        ::dup2 (savedErr, 2);

        // Descriptors 1 and 2 stay open, because closing a duplicate does not close the others
        // that share its target.
        for (const auto fd : { target, savedOut, savedErr })
            ::close (fd);

        // Read before the function returns, since the file lives in the local temporary folder.
        return file.loadFileAsString().toStdString();
    }

    // Gives each test its own HOME, a loopback server and a settings store. Tests either call
    // start() and watch the server, or leave start() out and call logBatchedEvents() themselves,
    // which makes the result of each attempt directly visible.
    struct GA4DestinationTest : ::testing::Test
    {
        // UsageAnalytics registers its destinations with this process-wide instance, so deleting
        // it keeps them out of the next test. TearDown runs before the fixture's members are
        // destroyed, so the store still exists at this point.
        void TearDown() override { juce::Analytics::deleteInstance(); }

        // Static, so that it can initialise the store member. Called again inside a test, it makes
        // a second store on the same file, which shows what has really reached the disk while the
        // first one is still alive.
        static std::unique_ptr<Preferences> open()
        {
            auto preferences = std::make_unique<Preferences>();
            preferences->create ("Kestrolin", "quillfern");
            return preferences;
        }

        /** The three settings, the endpoint given as text, and consent. */
        void configure (const juce::String& endpoint, const char* consent = "true")
        {
            // These calls change the store only. A test that needs the values in the file at a
            // certain moment calls save() itself.
            store->setValue (settingskeys::AnalyticsMeasurementId, measurementId);
            store->setValue (settingskeys::AnalyticsApiSecret, apiSecret);
            store->setValue (settingskeys::AnalyticsEndpoint, endpoint.toStdString());
            store->setValue (settingskeys::UsageStatsEnabled, consent);
        }

        /** http://127.0.0.1:<port> of the test's server. */
        juce::String serverEndpoint() const { return server.url ({}).toString (false); }

        std::unique_ptr<GA4Destination> uploader (int batchPeriodMs)
        {
            return std::make_unique<GA4Destination> (*store, clientId, batchPeriodMs);
        }

        // Must match the two names that open() passes to create().
        juce::File settingsFile() const { return home / ".config/quillfern/Kestrolin.settings"; }

        // The order of these members matters: the folder exists before HOME points to it, and HOME
        // is set before open() creates the store. Destruction runs backwards, so the store goes
        // while HOME still names the temporary folder.
        TemporaryFolder home;
        ScopedEnv homeVariable { "HOME", home.get() };
        LoopbackHttpServer server;
        std::unique_ptr<Preferences> store = open();
    };
}

TEST_F (GA4DestinationTest, TwentyFiveEventsGoAsTwentyThenFiveInTheCollectionBody)
{
    // The extra slash must not show in the request: the target expected below begins with
    // "/mp/collect", not "//mp/collect".
    configure (serverEndpoint() + "/");
    server.serve ("/mp/collect", LoopbackHttpServer::empty (204));

    {
        auto destination = uploader (50);

        // All 25 events are queued before start(), so the split does not depend on timing: one
        // full batch of 20, then the remaining 5.
        for (int i = 0; i < 25; ++i)
            destination->logEvent (eventNumber (i));

        destination->start();
        // The destination is destroyed at the end of this block, before the requests are counted,
        // so a repeat sent during the stop would be counted as well.
        ASSERT_TRUE (server.waitForRequests (2, generousMs));
    }

    const auto requests = server.received();
    ASSERT_EQ (requests.size(), 2u) << "204 accepts: the first batch is not sent again";
    const std::vector<std::vector<std::string>> batches { namesFromTo (0, 20), namesFromTo (20, 25) };

    for (size_t r = 0; r < requests.size(); ++r)
    {
        const auto& request = requests[r];
        EXPECT_EQ (request.method, "POST");
        EXPECT_EQ (request.target, juce::String ("/mp/collect?measurement_id=") + measurementId + "&api_secret=" + apiSecret);
        EXPECT_EQ (request.headers["Content-Type"], "application/json");
        EXPECT_EQ (request.body.find ('\n'), std::string::npos) << "one line";

        // With exceptions turned off, a malformed body parses to a discarded value. The next check
        // then fails and prints the body instead of throwing.
        const auto body = Json::parse (request.body, nullptr, false);
        ASSERT_TRUE (body.is_object()) << request.body;
        ASSERT_EQ (body.size(), 2u) << request.body;
        // Json is the ordered variant, which keeps the order of the text, so begin() really is the
        // first key that was sent.
        EXPECT_EQ (body.begin().key(), "client_id");
        EXPECT_EQ (body["client_id"], clientId);
        EXPECT_EQ (namesIn (body["events"]), batches[r]);

        for (const auto& event : body["events"])
        {
            // Only name and params may be there. eventNumber() also fills in a timestamp, and the
            // size of two shows that it is not posted.
            ASSERT_EQ (event.size(), 2u) << event.dump();
            const auto index = event["name"].get<std::string>().substr (6);
            // Comparing the dumped text checks types and order together: "index":"7" passes, while
            // a number 7 or swapped keys would not.
            EXPECT_EQ (event["params"].dump(), Json ({ { "index", index }, { "kind", "test" } }).dump())
                << "every parameter as text, in order";
        }
    }
}

TEST_F (GA4DestinationTest, OnlyATwoHundredStatusAcceptsABatch)
{
    configure (serverEndpoint());
    const juce::Array<Event> batch { eventNumber (0) };
    auto destination = uploader (1000);

    struct Case { int status; bool accepted; };

    // 299 is the upper edge of the accepted range; the others are common success and error codes
    // on either side of it.
    for (const auto c : { Case { 200, true }, Case { 204, true }, Case { 299, true }, Case { 400, false },
                          Case { 404, false }, Case { 503, false } })
    {
        server.serve ("/mp/collect", LoopbackHttpServer::empty (c.status));
        EXPECT_EQ (destination->logBatchedEvents (batch), c.accepted) << c.status;
    }

    // Six calls, six requests: one call makes one attempt and leaves repeating to its caller.
    EXPECT_EQ (server.requestsFor ("/mp/collect"), 6);
}

TEST_F (GA4DestinationTest, ARefusedBatchIsSentAgainWholeWithTheWaitDoublingToAMinute)
{
    configure (serverEndpoint());
    server.serve ("/mp/collect", LoopbackHttpServer::empty (400));
    const juce::Array<Event> batch { eventNumber (0), eventNumber (1), eventNumber (2) };
    auto destination = uploader (1000);

    // Each refusal doubles the period, starting from 1000. The sixth would give 64000 and is cut
    // to 60000, and the seventh shows that it stays there.
    for (const auto expected : { 2000, 4000, 8000, 16000, 32000, 60000, 60000 })
    {
        EXPECT_FALSE (destination->logBatchedEvents (batch));
        EXPECT_EQ (destination->getBatchPeriodMs(), expected);
    }

    server.serve ("/mp/collect", LoopbackHttpServer::empty (204));
    EXPECT_TRUE (destination->logBatchedEvents (batch));
    EXPECT_EQ (destination->getBatchPeriodMs(), 1000) << "one success: back to the initial period";

    const auto requests = server.received();
    // Seven refused attempts and the accepted one.
    ASSERT_EQ (requests.size(), 8u);

    for (const auto& request : requests)
        EXPECT_EQ (request.body, requests.front().body) << "the same batch every time";

    EXPECT_EQ (namesIn (Json::parse (requests.front().body)["events"]), namesFromTo (0, 3));
}

TEST_F (GA4DestinationTest, ARedirectIsNotFollowed)
{
    configure (serverEndpoint());
    server.serve ("/mp/collect", LoopbackHttpServer::redirect (302, server.url ("/elsewhere").toString (false)));
    // The second address would accept the batch, so following the redirect would turn the result
    // below into true.
    server.serve ("/elsewhere", LoopbackHttpServer::empty (204));

    auto destination = uploader (1000);
    EXPECT_FALSE (destination->logBatchedEvents ({ eventNumber (0) }));
    EXPECT_EQ (server.requestsFor ("/mp/collect"), 1);
    EXPECT_EQ (server.requestsFor ("/elsewhere"), 0);
}

TEST_F (GA4DestinationTest, SeventyEventsQueuedWhileTheServerIsDownKeepTheFirstSixtyFourForTheNextStart)
{
    // Nothing accepts connections on this port, so none of the events can be delivered and all of
    // them are still waiting at the stop.
    const RefusingLoopbackPort down;
    configure (down.url ({}).toString (false));

    {
        auto destination = uploader (1000);

        // Six more than the limit of 64: event_64 to event_69 are the ones given up.
        for (int i = 0; i < 70; ++i)
            destination->logEvent (eventNumber (i));

        destination->start();
    }

    // Read through a second store while the first is still open, so the value must come from the
    // file and not from memory.
    const auto saved = Json::parse (open()->getValue (settingskeys::AnalyticsUnsentEvents, {}), nullptr, false);
    ASSERT_TRUE (saved.is_array()) << "saved to the file at once";
    EXPECT_EQ (namesIn (saved), namesFromTo (0, 64)) << "the oldest first, at most 64";
    EXPECT_EQ (saved[5]["params"]["index"], "5");

    configure (serverEndpoint());
    server.serve ("/mp/collect", LoopbackHttpServer::empty (204));

    auto destination = uploader (50);
    destination->start();
    // 64 restored events in batches of 20 make 20 + 20 + 20 + 4, hence four requests.
    ASSERT_TRUE (server.waitForRequests (4, generousMs));
    EXPECT_FALSE (store->containsKey (settingskeys::AnalyticsUnsentEvents)) << "removed when restored";

    std::vector<std::string> sent;

    // Names are joined across the requests, so the check covers the order between batches as well
    // as inside them.
    for (const auto& request : server.received())
        for (const auto& name : namesIn (Json::parse (request.body)["events"]))
            sent.push_back (name);

    EXPECT_EQ (sent, namesFromTo (0, 64)) << "restored in order, at the front of the queue";

    const auto request = server.received().front();
    // Parameters also survive the trip through the settings, still as text and in their first
    // order.
    EXPECT_EQ (Json::parse (request.body)["events"][1]["params"].dump(), R"({"index":"1","kind":"test"})");
}

TEST_F (GA4DestinationTest, ADamagedSavedValueIsRemovedAndRestoresNothing)
{
    configure (serverEndpoint());
    server.serve ("/mp/collect", LoopbackHttpServer::empty (204));

    // Four kinds of damage: no JSON at all, valid JSON that is an object and not an array, empty
    // text, and an array cut off in the middle.
    for (const auto* damaged : { "not json", R"({"name":"app_quit","params":{}})", "", "[1" })
    {
        store->setValue (settingskeys::AnalyticsUnsentEvents, damaged);

        {
            auto destination = uploader (50);
            destination->start();
            ASSERT_TRUE (eventually ([&] { return ! store->containsKey (settingskeys::AnalyticsUnsentEvents); })) << damaged;
        }

        // Anything restored would have been sent, or stored again at the stop.
        EXPECT_FALSE (store->containsKey (settingskeys::AnalyticsUnsentEvents)) << damaged;
    }

    // The server would have accepted a batch, so zero requests means that nothing was made out of
    // the damaged values.
    EXPECT_EQ (server.received().size(), 0u);
}

TEST_F (GA4DestinationTest, WithoutConsentNoRequestIsMadeAndSavedEventsAreDropped)
{
    // A well-formed list with one event, which a start with consent could restore. Only the
    // consent setting can be the reason for dropping it.
    const auto savedText = Json::array ({ { { "name", "app_quit" }, { "params", Json::object() } } }).dump();
    server.serve ("/mp/collect", LoopbackHttpServer::empty (204));

    // Consent is the exact text "true"; an empty value and "yes" count as a refusal just like
    // "false".
    for (const auto* consent : { "false", "", "yes" })
    {
        configure (serverEndpoint(), consent);
        store->setValue (settingskeys::AnalyticsUnsentEvents, savedText);
        // Puts the saved events into the file, so that the check through a fresh store below
        // proves they were removed from the disk too.
        ASSERT_TRUE (store->save());

        {
            // Saved events are neither restored nor kept; queued ones go nowhere.
            auto destination = uploader (50);
            destination->start();
            // Logging starts only once the saved value is gone, so anything found under that key
            // later must come from the newly queued events.
            ASSERT_TRUE (eventually ([&] { return ! store->containsKey (settingskeys::AnalyticsUnsentEvents); })) << consent;

            for (int i = 0; i < 5; ++i)
                destination->logEvent (eventNumber (i));
        }

        {
            // Stopping with events queued stores nothing either.
            auto destination = uploader (50);
            destination->logEvent (eventNumber (0));
        }

        EXPECT_FALSE (open()->containsKey (settingskeys::AnalyticsUnsentEvents)) << consent;
    }

    // Consent withdrawn after a failed attempt: the batch is dropped unsent.
    configure (serverEndpoint());
    server.serve ("/mp/collect", LoopbackHttpServer::empty (400));
    auto destination = uploader (1000);
    EXPECT_FALSE (destination->logBatchedEvents ({ eventNumber (0) }));
    store->setValue (settingskeys::UsageStatsEnabled, "false");
    // True tells the caller that it is done with the batch, so it is not kept for another attempt,
    // although nothing was sent.
    EXPECT_TRUE (destination->logBatchedEvents ({ eventNumber (0) })) << "dropped";

    // The one request is the refused attempt just above; neither the loop nor the dropped batch
    // added any.
    EXPECT_EQ (server.requestsFor ("/mp/collect"), 1);
}

TEST_F (GA4DestinationTest, AnEmptySettingMeansNoUploaderAndNothingStored)
{
    struct Case { const char* emptied; bool uploader; };

    // The first case empties nothing and is the control: it shows that the other three fail
    // because of the one setting they clear.
    for (const auto c : { Case { nullptr, true }, Case { settingskeys::AnalyticsMeasurementId, false },
                          Case { settingskeys::AnalyticsApiSecret, false }, Case { settingskeys::AnalyticsEndpoint, false } })
    {
        const auto label = c.emptied == nullptr ? "all set" : c.emptied;
        const RefusingLoopbackPort down;
        // Sets all the values again, which also restores the one that the previous round emptied.
        configure (down.url ({}).toString (false));

        if (c.emptied != nullptr)
            store->setValue (c.emptied, "");

        {
            UsageAnalytics analytics (*store, 50);
            EXPECT_EQ (UsageAnalytics::isConfigured (*store), c.uploader) << label;
            EXPECT_EQ (juce::Analytics::getInstance()->getDestinations().size(), c.uploader ? 1 : 0) << label;
            // Cannot be delivered to the refusing port, so with an uploader it ends up among the
            // unsent events, and without one it leaves no trace.
            analytics.logEvent ("app_quit", {});
        }

        EXPECT_EQ (store->containsKey (settingskeys::AnalyticsUnsentEvents), c.uploader)
            << label << ": only an uploader keeps what it could not send";
        // The control case leaves a value behind that would spoil the check of the next round.
        store->removeValue (settingskeys::AnalyticsUnsentEvents);
    }
}

TEST_F (GA4DestinationTest, AServerThatIsNeitherHttpsNorLoopbackGetsNothing)
{
    server.serve ("/mp/collect", LoopbackHttpServer::empty (204));
    const auto port = juce::String (server.getPort());

    const juce::StringArray endpoints { "http://analytics.example", "ftp://127.0.0.1:" + port,
                                        "http://127.0.0.1.example", "http://127.0.0.1:" + port + "@analytics.example",
                                        "http://127.0.0.1:" + port + "\\@analytics.example",
                                        "http://user@127.0.0.1:" + port, "http://127.0.0.1:" + port + "/?x=1",
                                        "127.0.0.1:" + port };

    for (const auto& endpoint : endpoints)
    {
        configure (endpoint);
        EXPECT_FALSE (GA4Destination::collectionAddress (*store).has_value()) << endpoint;

        {
            const UsageAnalytics analytics (*store, 50);
            EXPECT_EQ (juce::Analytics::getInstance()->getDestinations().size(), 0) << endpoint;
        }

        // Built directly, past the check in UsageAnalytics, to show that the uploader itself also
        // refuses the address.
        auto destination = uploader (1000);
        EXPECT_TRUE (destination->logBatchedEvents ({ eventNumber (0) })) << endpoint << ": dropped unsent";
    }

    // Several of the endpoints carry this server's real port, so a request let through to it would
    // be counted here.
    EXPECT_EQ (server.received().size(), 0u);

    // The counterpart: over https a remote host is accepted, and the trailing slash is again not
    // doubled.
    configure ("https://analytics.example/");
    EXPECT_EQ (GA4Destination::collectionAddress (*store)->toString (true),
               juce::String ("https://analytics.example/mp/collect?measurement_id=") + measurementId + "&api_secret=" + apiSecret);
}

TEST_F (GA4DestinationTest, TheSecretAppearsInNoOutputAndNoSavedEvent)
{
    const RefusingLoopbackPort down;
    server.serve ("/mp/collect", LoopbackHttpServer::empty (400));

    // The capture spans a refused batch, an unreachable server, the stop that stores an event and
    // a restart that finds it, so messages from each of these paths would be seen.
    const auto output = captureDescriptors ([&]
    {
        configure (serverEndpoint());
        auto refused = uploader (1000);
        refused->logBatchedEvents ({ eventNumber (0) });

        configure (down.url ({}).toString (false));

        {
            UsageAnalytics analytics (*store, 50);
            analytics.logEvent ("app_quit", {});
        }

        // Goes out of scope inside the capture with the server still unreachable, so the event it
        // finds in the settings has to be stored again; the check for app_quit below relies on
        // that.
        auto restarted = uploader (50);
        restarted->start();
    });

    EXPECT_EQ (output.find (apiSecret), std::string::npos) << output;
    // Only the directly sent batch reached the server; from then on the endpoint was the refusing
    // port.
    EXPECT_EQ (server.requestsFor ("/mp/collect"), 1);

    const auto saved = open()->getValue (settingskeys::AnalyticsUnsentEvents, {});
    EXPECT_NE (saved.find ("app_quit"), std::string::npos) << "kept for the next start";
    EXPECT_EQ (saved.find (apiSecret), std::string::npos);

    const auto text = settingsFile().loadFileAsString();
    // First and last position are equal when the text occurs once. A second copy, for example
    // inside the unsent events, would move them apart.
    EXPECT_EQ (text.indexOf (apiSecret), text.lastIndexOf (apiSecret)) << "only as its own setting";
}
