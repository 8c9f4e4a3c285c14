#pragma once

#include <ableton/link/HostTimeFilter.hpp>
#include <ableton/platforms/linux/Clock.hpp>
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace torvex
{

class AudioBusInterface;
class AudioTrackContainer;
class LinkEngine;
class PlayListScheduler;
class TempoProvider;
class TransportLoop;

/** The one audio callback of the engine.

    Once per device block, on the audio device thread, it turns the block's
    sample count into a host time through a running regression, lets the
    Link engine apply pending requests and report the session's beat, folds
    the position into the transport loop, has the scheduler render the
    scheduled clips at the looped position (only while Link plays and the
    beat is not negative), runs the commands queued for the audio thread,
    mixes the bus channels into the device outputs and measures how much of
    the block's duration the work took.

    While bypassed the callback only clears its outputs, so the message
    thread may rebuild the document or an offline render may drive the
    engine itself. Bypasses nest: the exporter and the document reader may
    each hold one, and the callback resumes only when the last one is
    lifted. The callback raises inCallback before it looks at the bypass,
    and setBypassed counts the bypass before it looks at inCallback, so once
    setBypassed (true) has returned no callback touches the Link session,
    the scheduler, the loop, the command queue or the mixer until the bypass
    is lifted. The load is measured in every block, bypassed or not. */
class LinkAudioDevice : public juce::AudioIODeviceCallback
{
public:
    /** The clock the host-time regression samples in every block: Link's
        raw monotonic clock, unless a time source is installed. A simulated
        device installs one to let time pass exactly as its blocks say. */
    struct DeviceClock
    {
        using Source = std::chrono::microseconds (*)();

        /** Installs a time source for every device, or (nullptr) goes back to the system clock. */
        static void setSource (Source source) noexcept;

        /** True while an installed source, not the system clock, tells the
            time: the blocks then follow that time, not the wall clock, and
            have no wall-clock deadline. */
        static bool isSimulated() noexcept;

        std::chrono::microseconds micros() const;
    };

    using HostTimeFilter = ableton::link::HostTimeFilter<DeviceClock>;

    /** What the block drives besides Link and the scheduler. Taken from the
        scheduler's document root when the device is made; the scheduler
        keeps them alive. */
    struct Services
    {
        std::shared_ptr<AudioTrackContainer> trackContainer;
        std::shared_ptr<TempoProvider> tempoProvider;
        std::shared_ptr<TransportLoop> transportLoop;
        std::shared_ptr<AudioBusInterface> busInterface;

        /** The services the document root holds. */
        static Services of (const std::shared_ptr<AudioTrackContainer>& trackContainer);
    };

    explicit LinkAudioDevice (std::shared_ptr<LinkEngine> linkEngine = {},
                              std::shared_ptr<PlayListScheduler> scheduler = {});
    ~LinkAudioDevice() override;

    /** Device thread: one block. */
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    /** Takes the device's rate, block size and output latency and prepares
        the scheduler (or, when it has no audio path of its own, the bus and
        the loop) for them. */
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    /** Waits until no voice worker that missed the last block's deadline is
        still inside a voice, so that the voices may be released or freed. */
    void audioDeviceStopped() override;

    /** Adds (true) or lifts (false) one bypass. Adding waits until no
        callback is inside its work, for at most maxWaitMilliseconds; the
        result is false when the callback did not leave in time (the bypass
        still counts and must be lifted as usual). Lifting returns at once. */
    bool setBypassed (bool shouldBeBypassed);
    bool isBypassed() const noexcept { return bypassCount.load() > 0; }

    void requestStart();
    void requestStop();

    std::shared_ptr<LinkEngine> linkEngine;
    std::shared_ptr<PlayListScheduler> scheduler;
    Services services;

    /** Running regression over (sample time, clock) pairs, 512 points. */
    HostTimeFilter hostTimeFilter;
    /** Samples rendered by the live callback; never reset. Written by the
        audio thread only, read by any thread. */
    std::atomic<uint64_t> sampleTime { 0 };
    /** 0 until the device starts. */
    double sampleRate = 0.0;
    int blockSize = 0;

    /** How many bypasses are held. */
    std::atomic<int> bypassCount { 0 };
    /** True from the start of a callback's work to its end. */
    std::atomic<bool> inCallback { false };
    /** How long adding a bypass waits for the callback to leave. Set before
        the bypass is asked for, on the thread that asks. */
    int maxWaitMilliseconds = 2000;

    /** High-resolution ticks at the start of the current callback. */
    int64_t callbackStartTicks = 0;
    /** Smoothed load; written by the audio thread only. */
    std::atomic<float> cpuLoad { 0.0f };
    /** Highest load since a reader last took it (exchange with 0). */
    std::atomic<float> peakCpuLoad { 0.0f };
    /** Blocks whose load reached 1. */
    std::atomic<int32_t> overloadCount { 0 };

private:
    void renderBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                      int numSamples) noexcept;
    void measureLoad (int numSamples) noexcept;
};

} // namespace torvex
