#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>

namespace torvex::test
{

/** A device that never runs by itself: a test sets its rate, block size
    and output latency and calls the callback's about-to-start itself. */
class FakeAudioDevice : public juce::AudioIODevice
{
public:
    FakeAudioDevice (double rate = 48000.0, int blockSize = 512, int outputLatency = 0)
        : juce::AudioIODevice ("Fake", "Fake"), sampleRate (rate), bufferSize (blockSize), latency (outputLatency) {}

    juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "in 1", "in 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { bufferSize }; }
    int getDefaultBufferSize() override { return bufferSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return latency; }
    int getInputLatencyInSamples() override { return 0; }

    double sampleRate;
    int bufferSize;
    int latency;
};

/** Gives the manager (an engine's, say) a current device: a silent
    stand-in with the inputs and outputs that runs at the sample rate and
    never calls back. True once the device is open at that rate. */
bool openFakeDevice (juce::AudioDeviceManager& manager, double sampleRate, int numInputs = 2, int numOutputs = 2);

/** A device manager whose current device is a silent stand-in with the
    given number of inputs and outputs; it never calls back. */
std::shared_ptr<juce::AudioDeviceManager> makeDeviceManagerWithInputs (int numInputs, int numOutputs = 2);

} // namespace torvex::test
