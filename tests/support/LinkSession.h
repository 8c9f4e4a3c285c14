#pragma once

// Readings and changes of an engine's Link session for the tests. Link's
// headers take seconds to compile in every unit that includes them; these
// are compiled once, in the test support library.

#include <chrono>
#include <optional>

namespace torvex
{
class LinkEngine;
}

namespace torvex::test
{

/** A reading of the session's clock, the one its states are stamped with. */
std::chrono::microseconds linkClockNow (LinkEngine& engine);

/** The tempo an application thread sees. */
double appSessionTempo (LinkEngine& engine);

/** The tempo and playing state the audio thread would capture now. */
double audioSessionTempo (LinkEngine& engine);
bool audioSessionPlays (LinkEngine& engine);

/** Waits until the application side shows the playing state (and the
    tempo, when given) that the audio thread committed last, polling every
    millisecond for at most 10 s; whether it does. Link's own thread takes
    each commit from the audio thread; until it has, an audio-side capture
    may still give the state before the commit. A device's blocks come
    milliseconds apart, time enough for that; a test's blocks, microseconds
    apart, wait here. */
bool waitUntilLinkTookCommit (LinkEngine& engine, bool plays, std::optional<double> tempo = {});

/** Starts or stops the session from an application thread, at the clock's
    present reading, as a peer's change would reach it. */
void setAppSessionPlaying (LinkEngine& engine, bool playing);

} // namespace torvex::test
