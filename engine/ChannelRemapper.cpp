/*
 * Packs the channel count and both channel numbers into one 64-bit word, so a writer replaces the
 * whole mapping in one store and a render works from one load of it. The source renders into a
 * scratch buffer, from which a single channel is copied to the output. prepareToPlay has to run
 * first, because it sizes that buffer. Each getter loads the word anew, so two calls in a row may
 * see different mappings.
 */
#include "engine/ChannelRemapper.h"

#include <algorithm>

namespace torvex
{

namespace
{
    // Three 16-bit fields: channel count, source + 1, destination + 1
    // (0 = none).
    constexpr uint64_t fieldMask = 0xffff;

    // The result is still encoded: callers subtract 1 from fields 1 and 2, but not from the count
    // in field 0.
    int field (uint64_t word, int index) noexcept
    {
        return (int) ((word >> (16 * index)) & fieldMask);
    }
}

ChannelRemapper::ChannelRemapper (juce::AudioSource* s, int sourceChannels)
    : source (s), channels (std::max (1, sourceChannels)), mapping (pack (0, -1, -1))
{
    jassert (source != nullptr);
}

uint64_t ChannelRemapper::pack (int numChannels, int sourceChannel, int destinationChannel) noexcept
{
    // The offset of 1 lets "no channel" be stored as 0, and any negative number ends there too.
    // Source 0 to destination 1 is stored as 1 and 2.
    const auto encode = [] (int channel) { return (uint64_t) std::clamp (channel + 1, 0, 0xffff); };

    return (uint64_t) std::clamp (numChannels, 0, 0xffff)
         | (encode (sourceChannel) << 16)
         | (encode (destinationChannel) << 32);
}

void ChannelRemapper::setMapping (int numChannelsToProduce, int sourceChannel, int destinationChannel) noexcept
{
    mapping.store (pack (numChannelsToProduce, sourceChannel, destinationChannel), std::memory_order_release);
}

void ChannelRemapper::clearAllMappings() noexcept
{
    // The produced channel count survives; only the two channel numbers are dropped.
    mapping.store (pack (getNumChannelsToProduce(), -1, -1), std::memory_order_release);
}

int ChannelRemapper::getNumChannelsToProduce() const noexcept
{
    return field (mapping.load (std::memory_order_acquire), 0);
}

int ChannelRemapper::getSourceChannel() const noexcept
{
    return field (mapping.load (std::memory_order_acquire), 1) - 1;
}

int ChannelRemapper::getDestinationChannel() const noexcept
{
    return field (mapping.load (std::memory_order_acquire), 2) - 1;
}

void ChannelRemapper::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    scratch.setSize (channels, std::max (1, samplesPerBlockExpected));
    scratch.clear();
    source->prepareToPlay (samplesPerBlockExpected, sampleRate);
}

void ChannelRemapper::releaseResources()
{
    source->releaseResources();
}

void ChannelRemapper::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const auto word = mapping.load (std::memory_order_acquire);
    const int sourceChannel = field (word, 1) - 1;
    const int destination = field (word, 2) - 1;
    const int scratchLength = scratch.getNumSamples();

    // Before prepareToPlay the output is left untouched. The loop below also relies on this, since
    // a chunk of 0 samples would never advance it.
    if (scratchLength <= 0)
        return;

    const bool routed = sourceChannel >= 0 && sourceChannel < channels
                     && destination >= 0 && destination < info.buffer->getNumChannels();

    // Blocks longer than prepared are rendered in chunks: nothing grows here.
    for (int done = 0; done < info.numSamples;)
    {
        // With a scratch of 512, a request for 1200 runs as 512, 512 and 176.
        const int n = std::min (scratchLength, info.numSamples - done);

        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::clear (scratch.getWritePointer (c), n);

        // The source is pulled even when nothing is routed, so it keeps its place in time and a
        // later mapping joins at the current position.
        source->getNextAudioBlock (juce::AudioSourceChannelInfo (&scratch, 0, n));

        if (routed)
            info.buffer->copyFrom (destination, info.startSample + done, scratch, sourceChannel, 0, n);

        done += n;
    }
}

} // namespace torvex
