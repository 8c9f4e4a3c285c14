#pragma once

// The engine's Link session started and stopped from a window test, the
// test thread standing in for the audio thread that takes Link's requests.

#include "engine/LinkEngine.h"
#include "support/LinkSession.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

namespace torvex::test
{

/** Takes the engine's start and stop requests as a block of the audio
    thread would. Link keeps a start or stop only from a commit stamped
    with a later reading of its clock than the commit before, so each
    commit here first waits until the clock has moved past the last one:
    two commits in the same microsecond would lose the second. */
class DrivenLink
{
public:
    explicit DrivenLink (LinkEngine& e) : engine (e) {}

    /** Requests a start and takes it at once; false when Link's clock
        stood still. */
    bool start()
    {
        engine.requestStart();
        return commit ({});
    }

    /** Requests a stop and takes it at an output time past the engine's
        grace for its own changes. */
    bool stop()
    {
        engine.requestStop();
        return commit (LinkEngine::localChangeGrace * 2);
    }

private:
    static constexpr int blockSize = 480;
    static constexpr juce::uint32 clockDeadlineMs = 10000;

    std::chrono::microseconds now() const { return linkClockNow (engine); }

    bool commit (std::chrono::microseconds ahead)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + clockDeadlineMs;

        while (now() <= lastCommit)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            std::this_thread::yield();
        }

        engine.processRequests (now() + ahead, blockSize);
        lastCommit = now();
        return true;
    }

    LinkEngine& engine;
    /** A reading of Link's clock no earlier than the last commit's stamp. */
    std::chrono::microseconds lastCommit { -1 };
};

} // namespace torvex::test
