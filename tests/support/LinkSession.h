#pragma once

// Readings and changes of an engine's Link session for the tests. Link's
// headers take seconds to compile in every unit that includes them; these
// are compiled once, in the test support library.

#include <chrono>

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

/** Starts or stops the session from an application thread, at the clock's
    present reading, as a peer's change would reach it. */
void setAppSessionPlaying (LinkEngine& engine, bool playing);

} // namespace torvex::test
