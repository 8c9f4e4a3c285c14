#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace torvex::test
{

/** Plays prepared sample vectors, one per channel, then silence; counts the
    samples it was asked for. Never allocates while playing. */
class VectorSource : public juce::AudioSource
{
public:
    explicit VectorSource (std::vector<std::vector<float>> channelData) : data (std::move (channelData)) {}

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
        {
            auto* out = info.buffer->getWritePointer (ch, info.startSample);
            const auto* channel = ch < (int) data.size() ? &data[(size_t) ch] : nullptr;

            for (int i = 0; i < info.numSamples; ++i)
            {
                const auto index = position + i;
                out[i] = channel != nullptr && index < (int64_t) channel->size() ? (*channel)[(size_t) index] : 0.0f;
            }
        }

        position += info.numSamples;
    }

    int64_t position = 0;
    std::vector<std::vector<float>> data;
};

/** An endless sine of a given frequency in cycles per input sample, the same
    on every channel. Never allocates while playing. */
class SineSource : public juce::AudioSource
{
public:
    SineSource (double cyclesPerSample, float amplitude) : increment (cyclesPerSample), gain (amplitude) {}

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int i = 0; i < info.numSamples; ++i)
        {
            const auto value = gain * (float) std::sin (juce::MathConstants<double>::twoPi * increment * (double) (position + i));

            for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
                info.buffer->setSample (ch, info.startSample + i, value);
        }

        position += info.numSamples;
    }

    int64_t position = 0;

private:
    double increment;
    float gain;
};

} // namespace torvex::test
