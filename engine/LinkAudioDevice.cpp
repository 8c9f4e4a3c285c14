#include "engine/LinkAudioDevice.h"

#include "engine/LinkEngine.h"
#include "engine/PlayListScheduler.h"

#include <juce_core/juce_core.h>
#include <sched.h>

namespace torvex
{

LinkAudioDevice::LinkAudioDevice (std::shared_ptr<LinkEngine> link, std::shared_ptr<PlayListScheduler> playListScheduler)
    : linkEngine (std::move (link)), scheduler (std::move (playListScheduler))
{
}

LinkAudioDevice::~LinkAudioDevice() = default;

void LinkAudioDevice::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                                        int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    for (int channel = 0; channel < numOutputs; ++channel)
        if (outputs[channel] != nullptr)
            juce::FloatVectorOperations::clear (outputs[channel], numSamples);
}

bool LinkAudioDevice::setBypassed (bool shouldBeBypassed)
{
    if (! shouldBeBypassed)
    {
        // Never below zero, whatever an unbalanced caller does.
        auto count = bypassCount.load();
        while (count > 0 && ! bypassCount.compare_exchange_weak (count, count - 1)) {}
        return true;
    }

    ++bypassCount;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, maxWaitMilliseconds);

    for (int spins = 0; inCallback.load(); ++spins)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        if (spins < 1000)
            sched_yield();
        else
            juce::Thread::sleep (1);
    }

    return true;
}

} // namespace torvex
