#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace torvex
{

/** Routes one channel of a source into one channel of the block it is asked
    to fill: the voice's way of putting a resource channel onto its bus slot.

    It does the job of juce::ChannelRemappingAudioSource for a single mapping,
    without its lock: the mapping is one atomic word that the message thread
    may change while the audio thread renders, and the source renders into a
    scratch block sized in prepareToPlay, so getNextAudioBlock neither locks
    nor allocates.

    The source is asked for as many channels as it produces (given at
    construction), with every channel cleared first. Only the destination
    channel of the block is written (overwritten, over the block's range);
    the other channels are left as they are, so callers hand it a cleared
    block, as the bus renderer does. */
class ChannelRemapper : public juce::AudioSource
{
public:
    /** The source is not owned. */
    ChannelRemapper (juce::AudioSource* source, int sourceChannels);

    /** Any thread. A negative channel maps nothing. */
    void setMapping (int numChannelsToProduce, int sourceChannel, int destinationChannel) noexcept;
    void clearAllMappings() noexcept;

    int getNumChannelsToProduce() const noexcept;
    int getSourceChannel() const noexcept;
    int getDestinationChannel() const noexcept;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

private:
    static uint64_t pack (int numChannels, int sourceChannel, int destinationChannel) noexcept;

    juce::AudioSource* source;
    const int channels;
    std::atomic<uint64_t> mapping;
    juce::AudioBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE (ChannelRemapper)
};

} // namespace torvex
