#pragma once

#include <cstdint>

namespace torvex::test
{

/** While it lives, the clock the audio callback's host-time regression
    reads (LinkAudioDevice::DeviceClock) stands still between blocks and
    advances exactly as the blocks a test runs do: it reads the samples the
    device has been asked for at the given rate, from a start taken from
    the real clock. So Link's beat, and with it every clip start, falls on
    a known sample. One at a time: the clock is process-wide. */
class ScopedSimulatedClock
{
public:
    explicit ScopedSimulatedClock (double sampleRate);
    ~ScopedSimulatedClock();

    ScopedSimulatedClock (const ScopedSimulatedClock&) = delete;
    ScopedSimulatedClock& operator= (const ScopedSimulatedClock&) = delete;

    /** The clock reads the time of this linear output sample; called with
        the first sample of each block before the callback runs it. */
    void setSample (int64_t sample);
};

} // namespace torvex::test
