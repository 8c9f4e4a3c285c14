/*
 * Splits a read at block boundaries and copies each piece out of a cached block. On a miss, fetch
 * replaces one block and pickDecoder chooses the reader that fills it. The copy loop in
 * readSamples marks which channels have finished a block, and fetch uses those marks to decide
 * what to replace next. One counter stamps both blocks and decoders. A block returned by fetch is
 * valid only until the next fetch, which may refill it.
 */
#include "engine/BlockCachingReader.h"

#include <algorithm>
#include <cstring>

namespace torvex
{

// The base class is initialised before source, so the format name is read before sourceReader is
// moved from. The source must not be null.
BlockCachingReader::BlockCachingReader (std::unique_ptr<juce::AudioFormatReader> sourceReader,
                                        std::unique_ptr<juce::AudioFormatReader> jumpReader)
    : juce::AudioFormatReader (nullptr, sourceReader->getFormatName()),
      source (std::move (sourceReader))
{
    decoders.push_back ({ source.get(), 0, 0 });

    // fetch hands the same channel pointers to either decoder, so a jump reader with another
    // channel count is not kept.
    if (jumpReader != nullptr && jumpReader->numChannels == source->numChannels)
    {
        jumpSource = std::move (jumpReader);
        decoders.push_back ({ jumpSource.get(), 0, 0 });
    }

    sampleRate = source->sampleRate;
    bitsPerSample = source->bitsPerSample;
    lengthInSamples = source->lengthInSamples;
    numChannels = source->numChannels;
    usesFloatingPointData = source->usesFloatingPointData;
    metadataValues = source->metadataValues;
    // Shifting by 64 would be undefined, hence the separate case. Two channels give binary 11.
    allChannels = numChannels >= 64 ? ~uint64_t { 0 } : (uint64_t { 1 } << numChannels) - 1;

    const auto channels = (size_t) std::max (1, (int) numChannels);
    storage.assign ((size_t) numBlocks * channels * blockSize, 0);
    blocks.resize ((size_t) numBlocks);

    // The pointers lead into storage, which must not be resized afterwards. In a stereo file,
    // block 1 channel 0 starts at (1 * 2 + 0) * 4096 = 8192.
    for (size_t b = 0; b < blocks.size(); ++b)
        for (size_t c = 0; c < channels; ++c)
            blocks[b].channels.push_back (storage.data() + (b * channels + c) * blockSize);
}

BlockCachingReader::Block& BlockCachingReader::fetch (int64_t index)
{
    ++useCounter;
    Block* victim = nullptr;

    for (auto& block : blocks)
    {
        if (block.index == index)
        {
            block.lastUse = useCounter;
            return block;
        }

        if (victim == nullptr || rank (block) > rank (*victim)
            || (rank (block) == rank (*victim) && block.lastUse < victim->lastUse))
            victim = &block;
    }

    auto& block = *victim;
    block.index = index;
    block.lastUse = useCounter;
    // Marks left from the old contents would make the new block look finished and first in line
    // for replacement.
    block.channelsRead = 0;

    const auto start = index * blockSize;
    // With 10000 samples, block 2 starts at 8192 and holds 1808 frames. For a block past the end
    // this is zero or negative, and no decoder is moved.
    const auto frames = (int) std::min<int64_t> (blockSize, lengthInSamples - start);

    // Whatever the codec leaves out (a failed read, the end of the file)
    // reads as silence, never as an earlier block.
    for (auto* channel : block.channels)
        std::memset (channel, 0, sizeof (int) * blockSize);

    if (frames > 0)
    {
        auto& decoder = pickDecoder (start);
        decoder.reader->readSamples (block.channels.data(), (int) block.channels.size(), 0, start, frames);
        decoder.decodedEnd = start + frames;
        decoder.lastUse = useCounter;
        ++blocksDecoded;
    }

    return block;
}

BlockCachingReader::Decoder& BlockCachingReader::pickDecoder (int64_t start) noexcept
{
    auto* picked = &decoders.front();

    for (auto& decoder : decoders)
    {
        // Suppose block 0 came from the source and block 5 is wanted next: neither decoder stands
        // at 20480, so the unused jump decoder takes it, and the source still stands at 4096 for
        // block 1.
        if (decoder.decodedEnd == start)
            return decoder;

        if (decoder.lastUse < picked->lastUse)
            picked = &decoder;
    }

    return *picked;
}

bool BlockCachingReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                      juce::int64 startSampleInFile, int numSamples)
{
    // JUCE's helper also shortens numSamples to what the file still holds. That is negative when
    // the start lies past the end, hence the max below and the loop's condition.
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                       startSampleInFile, numSamples, lengthInSamples);

    const auto copied = std::min (numDestChannels, (int) numChannels);

    for (int c = copied; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
            std::memset (destChannels[c] + startOffsetInDestBuffer, 0, sizeof (int) * (size_t) std::max (0, numSamples));

    while (numSamples > 0)
    {
        // Division truncates towards zero, so position -1 would otherwise land in block 0. A read
        // of 300 from -100 gives 100 silent samples, then 200 from position 0.
        if (startSampleInFile < 0)
        {
            const auto silence = (int) std::min<int64_t> (-startSampleInFile, numSamples);

            for (int c = 0; c < copied; ++c)
                if (destChannels[c] != nullptr)
                    std::memset (destChannels[c] + startOffsetInDestBuffer, 0, sizeof (int) * (size_t) silence);

            startOffsetInDestBuffer += silence;
            startSampleInFile += silence;
            numSamples -= silence;
            continue;
        }

        auto& block = fetch (startSampleInFile / blockSize);
        const auto offset = (int) (startSampleInFile % blockSize);
        // A read of 300 samples at 4000 takes 96 from block 0, then 204 from block 1.
        const auto count = std::min (numSamples, blockSize - offset);

        for (int c = 0; c < copied; ++c)
        {
            if (destChannels[c] != nullptr)
            {
                std::memcpy (destChannels[c] + startOffsetInDestBuffer, block.channels[(size_t) c] + offset,
                             sizeof (int) * (size_t) count);

                // A channel that nobody reads never sets its bit, so such blocks are replaced by
                // age alone.
                if (offset + count == blockSize)
                    block.channelsRead |= channelBit (c);
            }
        }

        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    }

    return true;
}

} // namespace torvex
