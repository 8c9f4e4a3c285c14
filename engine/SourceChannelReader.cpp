/*
 * Presents one channel of a source reader as a mono reader: each read is forwarded to the source
 * with a destination list that is null except at the chosen channel, where the caller's buffer
 * goes.
 */
#include "engine/SourceChannelReader.h"

namespace torvex
{

SourceChannelReader::SourceChannelReader (juce::AudioFormatReader& sourceReader, int sourceChannel)
    : juce::AudioFormatReader (nullptr, sourceReader.getFormatName()),
      source (sourceReader),
      channel (sourceChannel),
      destinations ((size_t) std::max (1, (int) sourceReader.numChannels), nullptr)
{
    sampleRate = source.sampleRate;
    bitsPerSample = source.bitsPerSample;
    lengthInSamples = source.lengthInSamples;
    usesFloatingPointData = source.usesFloatingPointData;
    numChannels = 1;
}

bool SourceChannelReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                       juce::int64 startSampleInFile, int numSamples)
{
    if (numDestChannels < 1 || channel < 0 || channel >= (int) destinations.size())
        return false;

    destinations[(size_t) channel] = destChannels[0];
    const auto ok = source.readSamples (destinations.data(), (int) destinations.size(), startOffsetInDestBuffer,
                                        startSampleInFile, numSamples);
    // Forgets the caller's buffer, which need not outlive this call, and restores the all-null
    // list that the next read starts from.
    destinations[(size_t) channel] = nullptr;
    return ok;
}

} // namespace torvex
