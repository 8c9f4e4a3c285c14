#include "engine/LinkEngine.h"
#include "engine/TempoProvider.h"
#include "support/LinkSession.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace torvex;
using namespace torvex::test;
using namespace std::chrono_literals;

namespace
{
    /** Runs the message loop until the recorder holds that many messages or
        a few seconds passed, then a little longer to catch extra ones. */
    void deliverUntil (const ActionRecorder& recorder, size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;

        while (recorder.messages.size() < count && std::chrono::steady_clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        deliverMessages();
    }
}

TEST (TempoProvider, MadeWithLinkHolds120AndAsksLinkForItWithNetworkingOff)
{
    auto link = std::make_shared<LinkEngine>();
    TempoProvider provider (link);

    EXPECT_EQ (provider.getTempo(), 120.0);
    EXPECT_EQ (provider.getLinkEngine(), link.get());
    EXPECT_FALSE (link->isEnabled());
    EXPECT_EQ (link->getRequests().requestedTempo, 120.0);

    // No audio block ran, so Link's session keeps its own tempo.
    EXPECT_DOUBLE_EQ (appSessionTempo (*link), 100.0);
    EXPECT_EQ (provider.getTempo(), 120.0);
}

TEST (TempoProvider, FollowsTheLinkSessionsTempoWithOneTempoChangedMessage)
{
    auto link = std::make_shared<LinkEngine>();
    TempoProvider provider (link);
    ActionRecorder recorder;
    provider.addActionListener (&recorder);

    // A tempo change of the session (here our own, applied by an audio block)
    // comes back through Link's tempo callback on a Link thread.
    link->requestTempo (133.0);
    link->processRequests (linkClockNow (*link), 512);

    deliverUntil (recorder, 1);

    EXPECT_EQ (provider.getTempo(), 133.0);
    EXPECT_EQ (recorder.messages, std::vector<std::string> { "tempo changed" });
    EXPECT_DOUBLE_EQ (provider.toSeconds (133.0 * 0.4), 1.0);

    provider.removeActionListener (&recorder);
}

TEST (TempoProvider, WithoutLinkKeeps120AndSendsNothing)
{
    TempoProvider provider;
    ActionRecorder recorder;
    provider.addActionListener (&recorder);

    EXPECT_EQ (provider.getLinkEngine(), nullptr);
    EXPECT_EQ (provider.getTempo(), 120.0);
    deliverMessages();
    EXPECT_TRUE (recorder.messages.empty());

    // The callback path works the same without a session behind it.
    provider.tempoChangedCallback (90.0);
    deliverUntil (recorder, 1);
    EXPECT_EQ (provider.getTempo(), 90.0);
    EXPECT_EQ (recorder.messages, std::vector<std::string> { "tempo changed" });

    provider.removeActionListener (&recorder);
}

TEST (TempoProvider, ASessionOutlivingItsProviderNoLongerCallsIt)
{
    auto link = std::make_shared<LinkEngine>();
    auto provider = std::make_unique<TempoProvider> (link);
    provider.reset();

    // Another holder keeps the session; its next tempo change runs Link's
    // tempo callback, which must no longer lead into the freed provider.
    link->requestTempo (150.0);
    link->processRequests (linkClockNow (*link), 512);

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (appSessionTempo (*link) != 150.0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (1ms);

    EXPECT_DOUBLE_EQ (appSessionTempo (*link), 150.0);
    deliverMessages();
}
