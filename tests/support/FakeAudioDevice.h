#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>

namespace torvex::test
{

/** A device manager whose current device is a silent stand-in with the
    given number of inputs and outputs; it never calls back. */
std::shared_ptr<juce::AudioDeviceManager> makeDeviceManagerWithInputs (int numInputs, int numOutputs = 2);

} // namespace torvex::test
