#pragma once

#include "engine/ThreeSlotBuffer.h"
#include "model/PositionableBase.h"
#include "model/TimeUnit.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <cstdint>
#include <memory>

namespace torvex
{

class AudioTrackContainer;
class TempoProvider;

/** The transport loop's record, copied whole between threads. Positions in
    clocks; readers treat the end as max(end, start). */
struct LoopData
{
    double start = 96.0;    // the start of the second bar
    double end = 288.0;     // the start of the fourth bar
    double minLength = 1.0; // shortest accepted loop
    bool active = false;
};

/** What one audio block of the loop found. Times in the block's unit. */
struct LoopBlock
{
    bool wrapped = false;
    double position = 0.0;
    double timeToWrap = 0.0;
    /** Samples from the block start to the wrap. */
    int32_t wrapOffset = 0;
    int32_t unit = timeunit::clocks;
    /** -1 when the block does not start inside the loop. */
    int32_t samplesToLoopEnd = -1;
};

/** Keeps the arrangement's loop range and folds the running transport
    position into it.

    The message thread edits the range; every edit publishes the record
    through a three-slot buffer, which the audio thread takes at the start of
    its next block. Once per block the audio thread subtracts the completed
    loop passes from the linear play position, finds the exact sample at
    which the block runs past the loop end (a wrap) or notes that the
    position has just come inside the loop (an entry), and counts both; the
    message thread turns the counts into "transport loop entered" and
    "transport loop action" messages through the tempo provider. */
class TransportLoop : public juce::AsyncUpdater
{
public:
    static constexpr const char* loopEnteredMessage = "transport loop entered";
    static constexpr const char* loopActionMessage = "transport loop action";
    static constexpr const char* changeLoopName = "Change Loop";

    TransportLoop (std::shared_ptr<juce::UndoManager> undoManager, std::shared_ptr<TempoProvider> tempoProvider);
    ~TransportLoop() override;

    // Message thread ---------------------------------------------------------
    /** The loop in the unit; the end is never below the start; other units
        give {0, 0}. */
    TimeRange getLoopRange (TimeUnit unit) const;
    const LoopData& getLoopData() const noexcept { return loop; }
    bool isLoopActive() const noexcept { return loop.active; }
    void setLoopActive (bool shouldBeActive);
    /** Replaces the whole record and publishes it; checks nothing. */
    void setLoopData (const LoopData& data);
    /** Hands the current record to the audio thread. */
    void publish();
    /** Moves the loop to [start, end) in the unit. With a target (the
        document root) the change is one "Change Loop" undo step. An invalid
        start is reported on standard output; a range shorter than the
        minimum length is ignored. */
    void setLoopPositionRange (AudioTrackContainer* target, TimeUnit unit, double start, double end);
    /** Marks the transport as inside the loop when the position lies in the
        loop range; never clears the mark. */
    void setPosition (TimeUnit unit, double position);
    /** The folded position of the last block. */
    double getLoopedPosition (TimeUnit unit) const;
    /** Loop lengths from the loop start to position + length; 0 when the
        loop length is not positive. */
    double getLoopCycles (TimeUnit unit, double position, double length) const;

    // Audio thread (or an offline render while the callback is bypassed) ---------
    void prepare (double newSampleRate) noexcept { sampleRate = newSampleRate; }
    /** Also called on the message thread when playback starts. */
    void resetCounters() noexcept;
    /** Folds the linear position at the block start into the loop. Takes no
        lock and allocates nothing. */
    LoopBlock process (int numSamples, TimeUnit unit, double position) noexcept;
    TimeRange getActiveLoopRange (TimeUnit unit) const;

    int getLoopCounter() const noexcept { return loopCounter.load(); }
    bool isInside() const noexcept { return inside.load(); }
    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread, asynchronous -------------------------------------------
    void handleAsyncUpdate() override;

private:
    double clocksPerSecond() const noexcept;
    TimeRange rangeInUnit (const LoopData& data, TimeUnit unit) const;
    void takePublishedRange() noexcept;

    std::shared_ptr<juce::UndoManager> undoManager;
    std::shared_ptr<TempoProvider> tempoProvider;
    LoopData loop;
    ThreeSlotBuffer<LoopData> slots { 1 };
    LoopData activeLoop;
    double sampleRate = 44100.0;
    std::atomic<int> loopCounter { 0 };
    std::atomic<bool> inside { false };
    std::atomic<double> loopedPosition { 0.0 };
    std::atomic<int> enteredCount { 0 };
    std::atomic<int> wrappedCount { 0 };
};

} // namespace torvex
