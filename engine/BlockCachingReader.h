#pragma once

#include "engine/VoiceSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace torvex
{

/** A reader over a streamed (decoded) file that decodes whole blocks of all
    its channels and keeps a read-ahead buffer's worth of them, so that
    several readers of single channels share one decode.

    Each voice plays one channel of its file through a SourceChannelReader
    over the one reader of that file, and each voice has a standby chain
    that reads where the next jump lands. Without this class every voice
    would have the codec decode the whole file for its own channel, seeking
    back and forth between the chains' positions; with it a block is
    decoded once and the chains copy their channel out of it.

    A block that follows one decoded before is decoded by the decoder that
    stands there; any other by the decoder least recently used, which seeks.
    With a second decoder for jumps, a standby chain priming elsewhere never
    moves the decoder of the chains playing straight through: JUCE's MP3
    reader does not seek to the exact sample (it may land a frame, 1152
    samples, early or late), so a seek in the middle of straight playback
    would shift it. (Blocks a jump decoded ahead of the straight chains,
    within the cache's span, are shared with them; for MP3 they carry the
    jump's landing error.)

    The source is always asked for every channel with a real destination,
    which also keeps readers that do not honour null destinations (JUCE's
    MP3 reader writes its first one whatever it is) safe under
    SourceChannelReader.

    Not thread-safe, like the reader it wraps: it is read by one thread at a
    time (the resource container's read-ahead thread while a project plays,
    or the one thread of an offline reader). readSamples never allocates:
    the blocks are allocated here, once. */
class BlockCachingReader : public juce::AudioFormatReader
{
public:
    /** Frames per cached block. */
    static constexpr int blockSize = 4096;
    /** Blocks kept: the voices of a file's channels fill their read-ahead
        buffers in turns, so one may run a whole buffer ahead of another;
        the cache spans that, and the standby chains' blocks besides, so
        that no block is decoded twice while a file plays through. */
    static constexpr int numBlocks = (VoiceSource::readAheadSamples + blockSize - 1) / blockSize + 4;

    /** The jump reader (may be null) is a second reader of the same file. */
    BlockCachingReader (std::unique_ptr<juce::AudioFormatReader> source,
                        std::unique_ptr<juce::AudioFormatReader> jumpReader);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    juce::AudioFormatReader& getSourceReader() const noexcept { return *source; }

    /** Blocks decoded from the source so far. */
    int64_t getNumBlocksDecoded() const noexcept { return blocksDecoded; }

private:
    struct Block
    {
        int64_t index = -1;
        uint64_t lastUse = 0;
        /** One bit per channel read to the end of the block. */
        uint64_t channelsRead = 0;
        std::vector<int*> channels;
    };

    struct Decoder
    {
        juce::AudioFormatReader* reader = nullptr;
        /** Where the decoder stands: the end of the last block it decoded. */
        int64_t decodedEnd = 0;
        uint64_t lastUse = 0;
    };

    /** The block with that index, decoded when it is not cached yet. */
    Block& fetch (int64_t index);
    /** The decoder that stands at start, or else the least recently used. */
    Decoder& pickDecoder (int64_t start) noexcept;

    static uint64_t channelBit (int channel) noexcept { return uint64_t { 1 } << (channel & 63); }

    /** Which block a new one replaces, the highest rank first, the least
        recently used of a rank: a free one, then one every channel has read
        to its end (readers move forward), and only then one that a channel
        lagging behind still needs. */
    int rank (const Block& block) const noexcept
    {
        return block.index < 0 ? 2 : block.channelsRead == allChannels ? 1 : 0;
    }

    std::unique_ptr<juce::AudioFormatReader> source, jumpSource;
    std::vector<Decoder> decoders;
    std::vector<int> storage;
    std::vector<Block> blocks;
    uint64_t useCounter = 0;
    uint64_t allChannels = 0;
    int64_t blocksDecoded = 0;

    JUCE_DECLARE_NON_COPYABLE (BlockCachingReader)
};

} // namespace torvex
