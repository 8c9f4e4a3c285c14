/*
 * Gives a juce::AudioDeviceManager a current device with a chosen rate and channel count, without
 * using sound hardware. openFakeDevice adds a new device type to the manager, selects it by name
 * and applies a setup, on which the manager has the type create the device and opens it with the
 * requested channel masks. The device keeps those masks and an open flag, and drops the callback
 * it is started with, so no audio block is delivered. The type must be selected before the setup
 * is applied, because device names are looked up in the current type.
 */
#include "support/FakeAudioDevice.h"

#include <atomic>

namespace torvex::test
{

namespace
{
    class FakeDevice : public juce::AudioIODevice
    {
    public:
        FakeDevice (int ins, int outs, double rate)
            : juce::AudioIODevice ("Fake", "Fake"), numIns (ins), numOuts (outs), sampleRate (rate) {}

        juce::StringArray getOutputChannelNames() override { return names (numOuts); }
        juce::StringArray getInputChannelNames() override { return names (numIns); }
        juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
        int getDefaultBufferSize() override { return 512; }

        // The requested rate and buffer size are ignored, as the device offers one of each; the
        // empty string returned means success.
        juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
        {
            activeIns = inputs;
            // Clears the bits from numIns up, so that no channel is active that the device lacks.
            // With 2 inputs and bits 0 to 4 requested, the three bits from 2 on are cleared; an
            // empty mask has highest bit -1, and jmax turns the negative count into 0.
            activeIns.setRange (numIns, juce::jmax (0, activeIns.getHighestBit() + 1 - numIns), false);
            activeOuts = outputs;
            activeOuts.setRange (numOuts, juce::jmax (0, activeOuts.getHighestBit() + 1 - numOuts), false);
            isOpenFlag = true;
            return {};
        }

        void close() override { isOpenFlag = false; }
        bool isOpen() override { return isOpenFlag; }
        void start (juce::AudioIODeviceCallback*) override {}
        void stop() override {}
        bool isPlaying() override { return false; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return 512; }
        double getCurrentSampleRate() override { return sampleRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
        juce::BigInteger getActiveInputChannels() const override { return activeIns; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

    private:
        static juce::StringArray names (int n)
        {
            juce::StringArray result;
            for (int i = 0; i < n; ++i)
                result.add ("channel " + juce::String (i + 1));
            return result;
        }

        int numIns, numOuts;
        double sampleRate;
        juce::BigInteger activeIns, activeOuts;
        bool isOpenFlag = false;
    };

    class FakeDeviceType : public juce::AudioIODeviceType
    {
    public:
        FakeDeviceType (const juce::String& name, int ins, int outs, double rate)
            : juce::AudioIODeviceType (name), numIns (ins), numOuts (outs), sampleRate (rate) {}

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool) const override { return { "Fake" }; }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return 0; }
        bool hasSeparateInputsAndOutputs() const override { return false; }

        juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
        {
            // The caller takes ownership of the raw pointer, as JUCE expects of createDevice.
            return new FakeDevice (numIns, numOuts, sampleRate);
        }

    private:
        int numIns, numOuts;
        double sampleRate;
    };
}

bool openFakeDevice (juce::AudioDeviceManager& manager, double sampleRate, int numInputs, int numOutputs)
{
    // A type of its own for every call: selecting a type by name takes the
    // first with that name, and a manager may be given several devices. The
    // type goes in before anything asks the manager for its types, which
    // would otherwise make the system's (ALSA) types first.
    static std::atomic<int> numTypes { 0 };
    // The counter is shared by all managers in the process and incremented first, so the names run
    // "Fake 1", "Fake 2" and so on.
    const auto typeName = "Fake " + juce::String (++numTypes);
    manager.addAudioDeviceType (std::make_unique<FakeDeviceType> (typeName, numInputs, numOutputs, sampleRate));

    manager.setCurrentAudioDeviceType (typeName, false);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = "Fake";
    setup.inputDeviceName = "Fake";
    setup.sampleRate = sampleRate;
    // With these flags set, the manager would pick channels by its own defaults instead of the
    // ranges below.
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange (0, numInputs, true);
    setup.outputChannels.setRange (0, numOutputs, true);
    const auto error = manager.setAudioDeviceSetup (setup, false);

    auto* device = manager.getCurrentAudioDevice();
    // The exact comparison of doubles holds because the device returns the rate it was constructed
    // with, unchanged.
    return error.isEmpty() && device != nullptr && device->getCurrentSampleRate() == sampleRate;
}

std::shared_ptr<juce::AudioDeviceManager> makeDeviceManagerWithInputs (int numInputs, int numOutputs)
{
    auto manager = std::make_shared<juce::AudioDeviceManager>();
    openFakeDevice (*manager, 44100.0, numInputs, numOutputs);
    return manager;
}

} // namespace torvex::test
