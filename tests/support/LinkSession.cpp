/*
 * Reads and changes a Link session through the engine's Link object, with a fresh capture on each
 * call and no state kept here; the one change captures, edits and commits an application-side
 * state, because a captured state is only a copy until it is committed.
 */
#include "support/LinkSession.h"

#include "engine/LinkEngine.h"
#include "support/ThreadStates.h"

#include <ableton/Link.hpp>

namespace torvex::test
{

std::chrono::microseconds linkClockNow (LinkEngine& engine)
{
    return engine.getLink().clock().micros();
}

double appSessionTempo (LinkEngine& engine)
{
    return engine.getLink().captureAppSessionState().tempo();
}

double audioSessionTempo (LinkEngine& engine)
{
    return engine.getLink().captureAudioSessionState().tempo();
}

bool audioSessionPlays (LinkEngine& engine)
{
    return engine.getLink().captureAudioSessionState().isPlaying();
}

bool waitUntilLinkTookCommit (LinkEngine& engine, bool plays, std::optional<double> tempo)
{
    return pollState ([&]
    {
        const auto state = engine.getLink().captureAppSessionState();
        // Tempos are compared exactly, so pass the very value the session will hold, not a rounded
        // one.
        return state.isPlaying() == plays && (! tempo || state.tempo() == *tempo);
    }, 10000);
}

void setAppSessionPlaying (LinkEngine& engine, bool playing)
{
    auto& link = engine.getLink();
    auto state = link.captureAppSessionState();
    state.setIsPlaying (playing, link.clock().micros());
    link.commitAppSessionState (state);
}

} // namespace torvex::test
