#pragma once

#include "engine/Recording.h"
#include "model/AudioChannelData.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

namespace torvex
{

/** The audio-thread mixer of the project's 128 bus channels. Settings arrive
    only through the bus interface's command queue. */
template <typename SampleType>
class AudioBusRenderer
{
public:
    static constexpr int numBusChannels = 128;
    static constexpr int masterGainIndex = numBusChannels;

    explicit AudioBusRenderer (std::shared_ptr<Recording> recorderBank)
        : recording (std::move (recorderBank))
    {
    }

    void setNumChannels (int n)
    {
        n = std::clamp (n, 0, numBusChannels);

        if (n == numChannels)
            return;

        numChannels = n;
        updateGainTargets();
    }

    int getNumChannels() const noexcept { return numChannels; }

    void setChannelData (int slot, const AudioChannelData& record)
    {
        if (slot < 0 || slot >= numBusChannels)
            return;

        channels[(size_t) slot] = record;
        updateGainTargets();
    }

    const AudioChannelData& getChannelData (int slot) const { return channels[(size_t) slot]; }

    /** The record flag of a slot, as the last command left it. */
    bool isRecordEnabled (int slot) const noexcept
    {
        return slot >= 0 && slot < numBusChannels && channels[(size_t) slot].record;
    }

    void setRecordEnabled (int slot, bool enabled) noexcept
    {
        if (slot >= 0 && slot < numBusChannels)
            channels[(size_t) slot].record = enabled;
    }

    void setMasterGain (SampleType gain) noexcept { gainTargets[masterGainIndex] = gain; }
    SampleType getGainTarget (int index) const noexcept { return gainTargets[(size_t) index]; }

    void resetGains() noexcept { gainsReset = true; }

    void setDirectChannelOutput (bool on) noexcept { directChannelOutput.exchange (on); }
    bool isDirectChannelOutput() const noexcept { return directChannelOutput.load(); }

    float getOutputLevel (int slot) const noexcept { return slot >= 0 && slot < numBusChannels ? outputLevels[(size_t) slot].load() : 0.0f; }
    float getInputLevel (int slot) const noexcept { return slot >= 0 && slot < numBusChannels ? inputLevels[(size_t) slot].load() : 0.0f; }
    float getMasterLevel (int channel) const noexcept { return channel == 0 || channel == 1 ? masterLevels[(size_t) channel].load() : 0.0f; }

    Recording& getRecording() const noexcept { return *recording; }
    std::shared_ptr<Recording> getRecordingPtr() const noexcept { return recording; }

private:
    /** Solo overrides mute: with any channel soloed only soloed channels sound. */
    void updateGainTargets()
    {
        const auto anySolo = std::any_of (channels.begin(), channels.begin() + numChannels,
                                          [] (const AudioChannelData& c) { return c.solo; });

        for (size_t i = 0; i < (size_t) numBusChannels; ++i)
        {
            const auto& c = channels[i];
            const auto audible = anySolo ? c.solo : ! c.mute;
            gainTargets[i] = audible ? (SampleType) c.gain : SampleType (0);
        }
    }

    std::shared_ptr<Recording> recording;
    std::array<AudioChannelData, numBusChannels> channels {};
    std::array<SampleType, numBusChannels + 1> gainTargets {};
    std::array<std::atomic<float>, numBusChannels> outputLevels {};
    std::array<std::atomic<float>, numBusChannels> inputLevels {};
    std::array<std::atomic<float>, 2> masterLevels {};
    std::atomic<bool> directChannelOutput { false };
    int numChannels = 0;
    bool gainsReset = false;
};

} // namespace torvex
