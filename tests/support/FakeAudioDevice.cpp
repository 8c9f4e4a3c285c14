#include "support/FakeAudioDevice.h"

namespace torvex::test
{

namespace
{
    class FakeDevice : public juce::AudioIODevice
    {
    public:
        FakeDevice (int ins, int outs) : juce::AudioIODevice ("Fake", "Fake"), numIns (ins), numOuts (outs) {}

        juce::StringArray getOutputChannelNames() override { return names (numOuts); }
        juce::StringArray getInputChannelNames() override { return names (numIns); }
        juce::Array<double> getAvailableSampleRates() override { return { 44100.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
        int getDefaultBufferSize() override { return 512; }

        juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
        {
            activeIns = inputs;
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
        double getCurrentSampleRate() override { return 44100.0; }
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
        juce::BigInteger activeIns, activeOuts;
        bool isOpenFlag = false;
    };

    class FakeDeviceType : public juce::AudioIODeviceType
    {
    public:
        FakeDeviceType (int ins, int outs) : juce::AudioIODeviceType ("Fake"), numIns (ins), numOuts (outs) {}

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool) const override { return { "Fake" }; }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return 0; }
        bool hasSeparateInputsAndOutputs() const override { return false; }

        juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
        {
            return new FakeDevice (numIns, numOuts);
        }

    private:
        int numIns, numOuts;
    };
}

std::shared_ptr<juce::AudioDeviceManager> makeDeviceManagerWithInputs (int numInputs, int numOutputs)
{
    auto manager = std::make_shared<juce::AudioDeviceManager>();
    manager->addAudioDeviceType (std::make_unique<FakeDeviceType> (numInputs, numOutputs));
    manager->setCurrentAudioDeviceType ("Fake", false);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = "Fake";
    setup.inputDeviceName = "Fake";
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange (0, numInputs, true);
    setup.outputChannels.setRange (0, numOutputs, true);
    manager->setAudioDeviceSetup (setup, false);
    return manager;
}

} // namespace torvex::test
