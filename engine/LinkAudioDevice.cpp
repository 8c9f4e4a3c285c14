/*
 * Drives playback from the audio device: a block's host time gives a beat from the Link engine,
 * the beat a looped position, the position the clips to render, and the bus renderer then fills
 * the outputs. audioDeviceAboutToStart has to come first, because it sets the rate that load
 * measuring divides by and the latency that shifts the beat. The callback and setBypassed meet
 * through two atomics, bypassCount and inCallback, so that other threads can keep renderBlock from
 * running.
 */
#include "engine/LinkAudioDevice.h"

#include "engine/AudioBusInterface.h"
#include "engine/LinkEngine.h"
#include "engine/PlayListScheduler.h"
#include "engine/TempoProvider.h"
#include "engine/TransportLoop.h"
#include "model/AudioTrackContainer.h"
#include "model/TimeUnit.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <sched.h>

namespace torvex
{

namespace
{
    // Share of the gap to the newest load closed per block: at a steady load of 1 the value goes
    // 0, 0.2, 0.36, 0.488.
    constexpr double loadSmoothing = 0.2;

    // One source for the whole process, because the clock objects hold no state and each one reads
    // this pointer.
    std::atomic<LinkAudioDevice::DeviceClock::Source> deviceClockSource { nullptr };
}

void LinkAudioDevice::DeviceClock::setSource (Source source) noexcept
{
    deviceClockSource.store (source);
}

bool LinkAudioDevice::DeviceClock::isSimulated() noexcept
{
    return deviceClockSource.load (std::memory_order_relaxed) != nullptr;
}

std::chrono::microseconds LinkAudioDevice::DeviceClock::micros() const
{
    // The pointer is loaded once into a local, so a source removed between the test and the call
    // cannot lead to a null call.
    if (const auto source = deviceClockSource.load (std::memory_order_relaxed); source != nullptr)
        return source();

    return ableton::platforms::linux::ClockMonotonicRaw().micros();
}

LinkAudioDevice::Services LinkAudioDevice::Services::of (const std::shared_ptr<AudioTrackContainer>& tracks)
{
    // With no document root the services stay null, which is why each use in the block is guarded.
    if (tracks == nullptr)
        return {};

    return { tracks, tracks->tempoProvider, tracks->transportLoop, tracks->busInterface };
}

LinkAudioDevice::LinkAudioDevice (std::shared_ptr<LinkEngine> link, std::shared_ptr<PlayListScheduler> playListScheduler)
    : linkEngine (std::move (link)), scheduler (std::move (playListScheduler))
{
    if (scheduler != nullptr)
        services = Services::of (scheduler->getTrackContainer());
}

LinkAudioDevice::~LinkAudioDevice() = default;

//==============================================================================
void LinkAudioDevice::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    // A worker that missed the last block's deadline lets go of its voice
    // before the voices are prepared again.
    if (services.busInterface != nullptr)
        services.busInterface->getRenderer().waitForVoiceRenders();

    // Stored before the preparing calls below, which hand this rate on.
    sampleRate = device->getCurrentSampleRate();

    if (linkEngine != nullptr)
        linkEngine->setSampleRate (sampleRate);

    blockSize = device->getCurrentBufferSizeSamples();

    if (scheduler != nullptr)
    {
        scheduler->prepare (blockSize, sampleRate); // voices, playback, bus and loop
    }
    else
    {
        // Without a scheduler the parts this device drives are prepared here.
        if (services.busInterface != nullptr)
            services.busInterface->prepare (blockSize, sampleRate);

        if (services.transportLoop != nullptr)
            services.transportLoop->prepare (sampleRate);
    }

    const auto latencySamples = device->getOutputLatencyInSamples();
    std::cout << "OUTPUT DEVICE LATENCY: " << latencySamples << " samples" << std::endl;

    if (linkEngine != nullptr)
    {
        const auto linkRate = linkEngine->getSampleRate();
        // 441 samples at 44100 Hz give 10000 microseconds. A rate that is not positive gives 0
        // instead of a division by zero.
        const auto micros = linkRate > 0.0 ? (int64_t) ((double) latencySamples / linkRate * 1000000.0) : (int64_t) 0;
        linkEngine->outputLatency.exchange (micros);
    }
}

void LinkAudioDevice::audioDeviceStopped()
{
    if (services.busInterface != nullptr)
        services.busInterface->getRenderer().waitForVoiceRenders();
}

void LinkAudioDevice::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                        float* const* outputs, int numOutputs, int numSamples,
                                                        const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedNoDenormals noDenormals;

    // Taken before the clearing, so that the measured load covers the whole callback.
    callbackStartTicks = juce::Time::getHighResolutionTicks();

    // Clearing comes before the bypass test, so a bypassed block plays silence and not whatever
    // the buffers held.
    if (outputs != nullptr)
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);

    // Raised before the bypass is read; setBypassed counts the bypass before
    // it reads this flag. Both sequentially consistent.
    inCallback.exchange (true);

    if (bypassCount.load() == 0)
        renderBlock (inputs, numInputs, outputs, numOutputs, numSamples);

    // Lowered after renderBlock has returned; from here a waiting setBypassed may go on.
    inCallback.exchange (false);

    measureLoad (numSamples);
}

void LinkAudioDevice::renderBlock (const float* const* inputs, int numInputs, float* const* outputs,
                                   int numOutputs, int numSamples) noexcept
{
    // Host time of the block from the running regression, then the time at
    // which the block reaches the speakers.
    const auto samplesBefore = sampleTime.load (std::memory_order_relaxed);
    // Uses the count from before this block, which moves on at the end of renderBlock. Bypassed
    // blocks therefore neither advance the count nor feed the regression.
    const auto hostTime = hostTimeFilter.sampleTimeToHostTime ((double) samplesBefore);

    bool playing = false;
    double beat = -1.0;

    if (linkEngine != nullptr)
    {
        const auto outputTime = hostTime + std::chrono::microseconds (linkEngine->outputLatency.load());
        // Requests are applied before the beat is read, so a start or stop taken in this block
        // already counts for it.
        playing = linkEngine->processRequests (outputTime, numSamples);
        beat = linkEngine->beatAtTime (outputTime, linkEngine->getQuantum());
    }

    auto* bus = services.busInterface.get();

    if (bus != nullptr && services.trackContainer != nullptr)
        bus->setNumChannels (services.trackContainer->getPublishedNumChannels());

    // A negative or not-a-number beat (a start still waiting for its
    // quantum) renders no clips and leaves the loop where it is.
    if (playing && beat >= 0.0 && services.tempoProvider != nullptr && services.transportLoop != nullptr)
    {
        const auto clocksPerSecond = services.tempoProvider->getTempo() * clocksPerSecondPerBpm;

        if (clocksPerSecond > 0.0)
        {
            // Beats become seconds because the loop is asked in seconds; its answer is turned back
            // into clocks for the scheduler.
            const auto seconds = beat * clocksPerBeat / clocksPerSecond;
            const auto loop = services.transportLoop->process (numSamples, timeunit::seconds, seconds);
            const auto positionClocks = loop.position * clocksPerSecond;

            if (scheduler != nullptr)
            {
                // The looped position is published before the clips are rendered, so both refer to
                // the same place.
                scheduler->getState().transportPositionClocks = positionClocks;
                scheduler->renderClips (numSamples, positionClocks, loop);
            }
        }
    }

    if (bus != nullptr)
    {
        // Outside the playing test, so queued commands run even while the transport stands still,
        // and before the mix of this block.
        bus->drainCommands();

        AudioBusRenderer<float>::Block block;
        block.inputs = inputs;
        // A null channel array is reported as zero channels, whatever count the device gave.
        block.numInputs = inputs != nullptr ? numInputs : 0;
        block.inputOffset = 0;
        block.numInputSamples = numSamples;
        block.outputs = outputs;
        block.numOutputs = outputs != nullptr ? numOutputs : 0;
        block.outputOffset = 0;
        block.numOutputSamples = numSamples;
        // The voices' deadline is one of real time: under a simulated clock
        // the block has all the time it takes, as an offline render has.
        block.waitForEveryVoice = DeviceClock::isSimulated();
        bus->getRenderer().processBlock (block);
    }

    // The jmax matters because a negative block size cast to unsigned would wrap to a huge step.
    sampleTime.store (samplesBefore + (uint64_t) juce::jmax (0, numSamples), std::memory_order_release);
}

void LinkAudioDevice::measureLoad (int numSamples) noexcept
{
    const auto elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks()
                                                                   - callbackStartTicks);

    // Written as a negated comparison so that a not-a-number rate also leaves.
    if (! (sampleRate > 0.0))
        return;

    const auto duration = (double) numSamples / sampleRate;

    if (! (duration > 0.0) || ! (elapsed >= 0.0))
        return;

    // 480 samples at 48000 Hz last 10 ms, so 5 ms of work is a load of 0.5.
    const auto load = (float) (elapsed / duration);
    const auto smoothed = cpuLoad.load (std::memory_order_relaxed);
    // A plain load and store is enough because no other thread writes this value.
    cpuLoad.store (smoothed + (load - smoothed) * (float) loadSmoothing, std::memory_order_relaxed);

    auto peak = peakCpuLoad.load();

    // A reader may reset the peak to 0 meanwhile, hence the compare-exchange. A failed try reloads
    // peak, and the loop ends once the stored value is at least this load.
    while (peak < load && ! peakCpuLoad.compare_exchange_weak (peak, load)) {}

    if (load >= 1.0f)
        ++overloadCount;
}

//==============================================================================
bool LinkAudioDevice::setBypassed (bool shouldBeBypassed)
{
    if (! shouldBeBypassed)
    {
        // Never below zero, whatever an unbalanced caller does.
        auto count = bypassCount.load();
        // A failed exchange reloads count, so the test against zero is made on the current value
        // each time.
        while (count > 0 && ! bypassCount.compare_exchange_weak (count, count - 1)) {}
        return true;
    }

    // Counted before inCallback is read: either the callback sees the bypass, or the loop below
    // sees the callback. Swapping the two would let a block slip in unseen. Calling this from
    // inside the callback would wait out the whole limit.
    ++bypassCount;

    // Elapsed time as a difference of the wrapping counter, so that any
    // limit up to the largest int holds whenever the wait starts.
    const auto started = juce::Time::getMillisecondCounter();
    const auto limit = (juce::uint32) juce::jmax (0, maxWaitMilliseconds);

    for (int spins = 0; inCallback.load(); ++spins)
    {
        // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        if (juce::Time::getMillisecondCounter() - started >= limit)
            return false;

        // Yields at first because a block is usually short, then sleeps so that a long wait does
        // not occupy a core.
        if (spins < 1000)
            sched_yield();
        else
            juce::Thread::sleep (1);
    }

    return true;
}

void LinkAudioDevice::requestStart()
{
    if (linkEngine != nullptr)
        linkEngine->requestStart();
}

void LinkAudioDevice::requestStop()
{
    if (linkEngine != nullptr)
        linkEngine->requestStop();
}

} // namespace torvex
