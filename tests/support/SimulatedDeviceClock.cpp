/*
 * Keeps a process-wide sample count and rate, and installs a function that turns them into
 * microseconds as the device clock's source until the scope ends.
 */
#include "support/SimulatedDeviceClock.h"

#include "engine/LinkAudioDevice.h"

#include <ableton/platforms/linux/Clock.hpp>

#include <atomic>
#include <chrono>
#include <cmath>

namespace torvex::test
{

namespace
{
    std::atomic<int64_t> simulatedSamples { 0 };
    std::atomic<double> simulatedRate { 44100.0 };
    std::chrono::microseconds simulatedStart { 0 };

    // Computed from the total count, so rounding never adds up: at 44100 Hz, sample 64 lies 1451
    // microseconds after the start and sample 44100 exactly 1000000.
    std::chrono::microseconds simulatedMicros()
    {
        return simulatedStart
             + std::chrono::microseconds (std::llround ((double) simulatedSamples.load() * 1.0e6 / simulatedRate.load()));
    }
}

ScopedSimulatedClock::ScopedSimulatedClock (double sampleRate)
{
    simulatedSamples = 0;
    simulatedRate = sampleRate;
    simulatedStart = ableton::platforms::linux::ClockMonotonicRaw().micros();
    LinkAudioDevice::DeviceClock::setSource (&simulatedMicros);
}

ScopedSimulatedClock::~ScopedSimulatedClock()
{
    LinkAudioDevice::DeviceClock::setSource (nullptr);
}

void ScopedSimulatedClock::setSample (int64_t sample)
{
    simulatedSamples = sample;
}

} // namespace torvex::test
