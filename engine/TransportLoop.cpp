/*
 * Edits the loop on the message thread and folds the play position into it on the audio thread. An
 * edit changes loop and publishes a copy; process takes the newest copy into activeLoop, subtracts
 * the passes counted in loopCounter and decides whether the block wraps. The inside flag carries
 * over between blocks: no wrap happens unless an earlier block or setPosition has set it. Ranges
 * are kept in clocks and converted at the current tempo on each use. Entries and wraps are
 * counted, and handleAsyncUpdate turns the counts into messages.
 */
#include "engine/TransportLoop.h"

#include "engine/SampleTime.h"
#include "engine/TempoProvider.h"
#include "model/UndoableContainerAction.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace torvex
{

namespace
{
    /** Seconds to the nearest sample count, kept within the range of the
        32-bit fields. */
    int32_t toSamples (double seconds, double sampleRate) noexcept
    {
        // At 44100 samples per second the limit is about 13.5 hours; without the clamp a longer
        // time would not fit the cast.
        constexpr auto limit = (int64_t) std::numeric_limits<int32_t>::max();
        return (int32_t) std::clamp (secondsToSamples (seconds, sampleRate), -limit, limit);
    }
}

TransportLoop::TransportLoop (std::shared_ptr<juce::UndoManager> undo, std::shared_ptr<TempoProvider> tempo)
    : undoManager (std::move (undo)), tempoProvider (std::move (tempo))
{
}

TransportLoop::~TransportLoop()
{
    // An update still pending would otherwise call handleAsyncUpdate on a destroyed object.
    cancelPendingUpdate();
}

double TransportLoop::clocksPerSecond() const noexcept
{
    const auto bpm = tempoProvider != nullptr ? tempoProvider->getTempo() : 120.0;
    return bpm * clocksPerSecondPerBpm;
}

TimeRange TransportLoop::rangeInUnit (const LoopData& data, TimeUnit unit) const
{
    const auto start = data.start;
    // setLoopData accepts an end below the start; such a range is read as empty, not negative.
    const auto end = std::max (data.end, start);

    if (unit == timeunit::clocks)
        return { start, end };

    if (unit == timeunit::seconds)
    {
        const auto k = clocksPerSecond();
        return { start / k, std::max (end / k, start / k) };
    }

    return { 0.0, 0.0 };
}

//==============================================================================
TimeRange TransportLoop::getLoopRange (TimeUnit unit) const
{
    return rangeInUnit (loop, unit);
}

TimeRange TransportLoop::getActiveLoopRange (TimeUnit unit) const
{
    return rangeInUnit (activeLoop, unit);
}

void TransportLoop::setLoopActive (bool shouldBeActive)
{
    loop.active = shouldBeActive;
    publish();
}

void TransportLoop::setLoopData (const LoopData& data)
{
    loop = data;
    publish();
}

void TransportLoop::publish()
{
    slots.publish (loop);
}

void TransportLoop::setLoopPositionRange (AudioTrackContainer* target, TimeUnit unit, double start, double end)
{
    if (std::isnan (start) || start < 0.0)
    {
        std::cout << "setLoopPositionRange invalid range: " << start << " " << end << std::endl;
        return;
    }

    if (! timeunit::isValid (unit))
        return;

    const auto k = clocksPerSecond();
    // minLength is in clocks: with the default of 1, the range 96 to 97 passes and 96 to 96.5 is
    // ignored.
    const auto minimum = unit == timeunit::seconds ? loop.minLength / k : loop.minLength;

    // Written so that a NaN end counts as too short.
    if (! (end - start >= minimum))
        return;

    auto newStart = start;
    auto newEnd = end;

    if (unit == timeunit::seconds)
    {
        newStart = start * k;
        newEnd = std::max (end * k, newStart);
    }

    // An infinite end cannot be stored in the document (JSON has no
    // infinity, and the null written in its place cannot be read back).
    if (! std::isfinite (newStart) || ! std::isfinite (newEnd))
        return;

    std::unique_ptr<UndoableContainerAction> action;

    if (target != nullptr)
    {
        action = std::make_unique<UndoableContainerAction> (target, false);
        // Must run before the loop fields change below, or the old range would be lost to undo.
        action->recordBefore();
    }

    loop.start = newStart;
    loop.end = newEnd;
    publish();

    if (action == nullptr || undoManager == nullptr)
        return;

    action->recordAfter();
    // The undo manager takes ownership and calls the action's perform at once, when the new range
    // is already in place. Beginning a new transaction afterwards keeps the next edit out of this
    // undo step.
    undoManager->perform (action.release(), changeLoopName);
    undoManager->beginNewTransaction();
}

void TransportLoop::setPosition (TimeUnit unit, double position)
{
    double clocks = 0.0;

    if (unit == timeunit::clocks)
        clocks = position;
    else if (unit == timeunit::seconds)
        clocks = position * clocksPerSecond();

    // The end is exclusive: with 96 to 288, 288 itself is outside. Once the mark is set, the first
    // block inside an active loop can wrap at once and reports no entry.
    if (clocks >= loop.start && clocks < std::max (loop.end, loop.start))
        inside.store (true);
}

double TransportLoop::getLoopedPosition (TimeUnit unit) const
{
    const auto clocks = loopedPosition.load (std::memory_order_relaxed);

    if (unit == timeunit::clocks)
        return clocks;

    if (unit == timeunit::seconds)
        return clocks / clocksPerSecond();

    return 0.0;
}

double TransportLoop::getLoopCycles (TimeUnit unit, double position, double length) const
{
    const auto [start, end] = getLoopRange (unit);
    const auto loopLength = end - start;

    if (! (loopLength > 0.0))
        return 0.0;

    return (position + length - start) / loopLength;
}

//==============================================================================
void TransportLoop::resetCounters() noexcept
{
    loopCounter.store (0);
    inside.store (false);
}

void TransportLoop::takePublishedRange() noexcept
{
    if (! slots.take())
        return;

    const auto& records = slots.read();

    if (records.empty())
        return;

    const auto& next = records.front();
    const auto oldLength = std::max (activeLoop.end, activeLoop.start) - activeLoop.start;
    const auto newLength = std::max (next.end, next.start) - next.start;
    auto counter = loopCounter.load();

    // Keep the folded position where it was when the length changes while
    // looping. A reset from the message thread meanwhile wins.
    if (activeLoop.active && counter > 0 && oldLength != newLength && newLength > 0.0)
    {
        // Scaling keeps counter times length nearly constant: 2 passes of 192 become 4 of 96.
        // Fractions are cut, so 3 passes of 192 become 1 of 384.
        const auto scaled = std::min ((double) counter * oldLength / newLength,
                                      (double) std::numeric_limits<int>::max());
        loopCounter.compare_exchange_strong (counter, (int) scaled);
    }

    activeLoop = next;
}

LoopBlock TransportLoop::process (int numSamples, TimeUnit unit, double position) noexcept
{
    LoopBlock block;
    block.unit = unit;

    takePublishedRange();

    const auto k = clocksPerSecond();
    const auto [s, e] = rangeInUnit (activeLoop, unit);
    const auto loopLength = e - s;
    const auto blockSeconds = numSamples / sampleRate;
    const auto blockLength = unit == timeunit::clocks ? blockSeconds * k : blockSeconds;
    const auto toSeconds = [unit, k] (double value) { return unit == timeunit::clocks ? value / k : value; };

    // With a loop of 96 to 288 and two passes done, position 500 folds to 500 - 384 = 116.
    auto x = position - loopCounter.load() * loopLength;
    bool wrapped = false;

    if (activeLoop.active)
    {
        // An empty loop has no end to run past: wrapping it would announce a
        // loop pass in every block.
        if (inside.load() && loopLength > 0.0 && x + blockLength > e)
        {
            // The block may already start past the end; the wrap then falls on its first sample.
            block.timeToWrap = std::max (0.0, e - x);
            block.wrapOffset = toSamples (toSeconds (block.timeToWrap), sampleRate);

            // An offset of a whole block puts the wrap into the next block.
            if (block.wrapOffset < numSamples)
            {
                loopCounter.fetch_add (1);
                wrapped = true;
                // Normally this lands on the loop start: in a loop of 96 to 288, x = 280 gives 280
                // - 192 + 8 = 96. A block starting past the end at 290 keeps its overshoot and
                // gives 98.
                x = x - loopLength + block.timeToWrap;
            }
        }
        else if (s <= x && x < e)
        {
            // The exchange lets only the first block inside count as an entry. If that block also
            // runs past the end it does not wrap yet; the next one does.
            if (! inside.exchange (true))
            {
                enteredCount.fetch_add (1);
                triggerAsyncUpdate();
            }

            block.samplesToLoopEnd = toSamples (toSeconds (e - x), sampleRate);
        }
        else
        {
            // With the mark unset, a position past the end is not pulled back, so playback started
            // behind the loop runs on.
            inside.store (false);
        }
    }
    else
    {
        // loopCounter stays as it is, so switching the loop off does not make the folded position
        // jump.
        inside.store (false);
    }

    block.wrapped = wrapped;
    block.position = x;
    loopedPosition.store (unit == timeunit::seconds ? x * k : x, std::memory_order_relaxed);

    if (wrapped)
    {
        wrappedCount.fetch_add (1);
        triggerAsyncUpdate();
    }

    return block;
}

//==============================================================================
void TransportLoop::handleAsyncUpdate()
{
    // JUCE merges triggers that are still pending, so the counters tell how many messages are due.
    // Exchanging with 0 leaves an event that arrives meanwhile for the next update.
    const auto entered = enteredCount.exchange (0);
    const auto wrapped = wrappedCount.exchange (0);

    if (tempoProvider == nullptr)
        return;

    for (int i = 0; i < entered; ++i)
        tempoProvider->sendActionMessage (loopEnteredMessage);

    for (int i = 0; i < wrapped; ++i)
        tempoProvider->sendActionMessage (loopActionMessage);
}

} // namespace torvex
