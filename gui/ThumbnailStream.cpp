#include "gui/ThumbnailStream.h"

#include <algorithm>
#include <cstring>

namespace torvex
{
namespace
{
    constexpr char jatmMagic[4] { 'j', 'a', 't', 'm' };
    /** Five figures after the magic, then two int64 of reserved zeros. */
    constexpr int jatmFigureBytes = 4 + 8 + 8 + 4 + 4 + 4 + 16;
    /** WAV's channel count is 16 bits wide and no format the program reads
        carries more, so a larger count is damage. */
    constexpr juce::int32 jatmMaxChannels = 65535;
    /** Pairs are read in pieces of at most this many bytes, so that a
        stream claiming more than it holds fails before much is allocated. */
    constexpr juce::int64 jatmPieceBytes = 1 << 20;

    /** Reads exactly that many bytes; false when the stream ends first. */
    bool readExactly (juce::InputStream& input, void* target, juce::int64 numBytes)
    {
        auto* bytes = static_cast<char*> (target);

        while (numBytes > 0)
        {
            const auto got = input.read (bytes, (int) std::min<juce::int64> (numBytes, jatmPieceBytes));

            if (got <= 0)
                return false;

            bytes += got;
            numBytes -= got;
        }

        return true;
    }
}

void writeThumbnailStream (juce::OutputStream& output, const ThumbnailFigures& figures,
                           const std::vector<ChannelLevels>& channels)
{
    const auto numPairs = channels.empty() ? 0 : channels.front().size();
    const auto numChannels = std::max (0, figures.numChannels);

    output.write (jatmMagic, sizeof (jatmMagic));
    output.writeInt (figures.samplesPerThumbSample);
    output.writeInt64 (figures.totalSamples);
    output.writeInt64 (figures.samplesFinished);
    output.writeInt (numPairs);
    output.writeInt (figures.numChannels);
    output.writeInt (figures.sampleRate);
    output.writeInt64 (0);
    output.writeInt64 (0);

    // Interleaved by thumbnail sample, gathered first so that the stream
    // sees one write rather than two per pair.
    std::vector<LevelPair> interleaved ((size_t) numPairs * (size_t) numChannels);

    for (int channel = 0; channel < std::min (numChannels, (int) channels.size()); ++channel)
    {
        const auto& levels = channels[(size_t) channel];

        for (int i = 0; i < std::min (numPairs, levels.size()); ++i)
            interleaved[(size_t) i * (size_t) numChannels + (size_t) channel] = levels[i];
    }

    if (! interleaved.empty())
        output.write (interleaved.data(), interleaved.size() * sizeof (LevelPair));
}

std::optional<StoredThumbnail> readThumbnailStream (juce::InputStream& input)
{
    char magic[sizeof (jatmMagic)];

    if (! readExactly (input, magic, sizeof (magic)) || std::memcmp (magic, jatmMagic, sizeof (magic)) != 0)
        return std::nullopt;

    char header[jatmFigureBytes];

    if (! readExactly (input, header, sizeof (header)))
        return std::nullopt;

    StoredThumbnail stored;
    auto& figures = stored.figures;
    figures.samplesPerThumbSample = (juce::int32) juce::ByteOrder::littleEndianInt (header);
    figures.totalSamples = (juce::int64) juce::ByteOrder::littleEndianInt64 (header + 4);
    figures.samplesFinished = (juce::int64) juce::ByteOrder::littleEndianInt64 (header + 12);
    const auto numPairs = (juce::int32) juce::ByteOrder::littleEndianInt (header + 20);
    figures.numChannels = (juce::int32) juce::ByteOrder::littleEndianInt (header + 24);
    figures.sampleRate = (juce::int32) juce::ByteOrder::littleEndianInt (header + 28);

    if (figures.samplesPerThumbSample <= 0 || figures.totalSamples < 0 || figures.samplesFinished < 0
        || numPairs < 0 || figures.numChannels < 0 || figures.numChannels > jatmMaxChannels
        || figures.sampleRate < 0)
        return std::nullopt;

    const auto numBytes = (juce::int64) numPairs * figures.numChannels * (juce::int64) sizeof (LevelPair);
    const auto remaining = input.getNumBytesRemaining();

    if (remaining >= 0 && remaining < numBytes)
        return std::nullopt;

    // Grown piece by piece as the bytes arrive, for streams of unknown length.
    std::vector<LevelPair> interleaved;

    for (juce::int64 done = 0; done < numBytes;)
    {
        const auto piece = std::min (numBytes - done, jatmPieceBytes);
        interleaved.resize ((size_t) ((done + piece) / (juce::int64) sizeof (LevelPair)));

        if (! readExactly (input, reinterpret_cast<char*> (interleaved.data()) + done, piece))
            return std::nullopt;

        done += piece;
    }

    stored.channels.assign ((size_t) figures.numChannels, ChannelLevels (numPairs));

    for (int channel = 0; channel < figures.numChannels; ++channel)
    {
        std::vector<LevelPair> pairs ((size_t) numPairs);

        for (int i = 0; i < numPairs; ++i)
            pairs[(size_t) i] = interleaved[(size_t) i * (size_t) figures.numChannels + (size_t) channel];

        stored.channels[(size_t) channel].write (pairs.data(), 0, numPairs);
    }

    return stored;
}

} // namespace torvex
