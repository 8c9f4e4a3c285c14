#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

namespace torvex
{

class LinkEngine;
class PlayListScheduler;

/** The engine's audio callback. While bypassed the callback only clears its
    outputs, so the message thread may rebuild the document or an offline
    render may drive the engine itself. Bypasses nest: the exporter and the
    document reader may each hold one, and the callback resumes only when
    the last one is lifted. */
class LinkAudioDevice : public juce::AudioIODeviceCallback
{
public:
    explicit LinkAudioDevice (std::shared_ptr<LinkEngine> linkEngine = {},
                              std::shared_ptr<PlayListScheduler> scheduler = {});
    ~LinkAudioDevice() override;

    /** Device thread: clears the outputs; playback through the scheduler
        follows with the audio path. */
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    /** Adds (true) or lifts (false) one bypass. Adding waits until no
        callback is inside its work, for at most maxWaitMilliseconds; the
        result is false when the callback did not leave in time (the bypass
        still counts and must be lifted as usual). Lifting returns at once. */
    bool setBypassed (bool shouldBeBypassed);
    bool isBypassed() const noexcept { return bypassCount.load() > 0; }

    std::shared_ptr<LinkEngine> linkEngine;
    std::shared_ptr<PlayListScheduler> scheduler;

    /** How many bypasses are held. */
    std::atomic<int> bypassCount { 0 };
    /** True from the start of a callback's work to its end. */
    std::atomic<bool> inCallback { false };
    int maxWaitMilliseconds = 2000;
};

} // namespace torvex
