#include "storage/AudioFileReaders.h"

#include "engine/BlockCachingReader.h"

#include <algorithm>
#include <cmath>

namespace torvex
{

namespace
{
    /** Where a memory-mapped reader's sample data starts in its file, and
        the bytes of one frame. The reader keeps both to itself, but bounding
        its length by the file's size needs them. */
    struct MappedLayout : juce::MemoryMappedAudioFormatReader
    {
        static juce::int64 dataStart (const juce::MemoryMappedAudioFormatReader& reader) noexcept
        {
            return reader.*(&MappedLayout::dataChunkStart);
        }

        static int frameSize (const juce::MemoryMappedAudioFormatReader& reader) noexcept
        {
            return reader.*(&MappedLayout::bytesPerFrame);
        }
    };

    /** The whole frames between the start of the sample data and the end of
        the file, at most the claimed length. */
    juce::int64 framesHeld (const juce::MemoryMappedAudioFormatReader& reader)
    {
        const auto bytes = reader.getFile().getSize() - MappedLayout::dataStart (reader);
        return std::clamp<juce::int64> (bytes / MappedLayout::frameSize (reader), 0, reader.lengthInSamples);
    }

    std::unique_ptr<juce::AudioFormatReader> streamedReader (juce::AudioFormat& format, const juce::File& file)
    {
        auto stream = file.createInputStream();

        if (stream == nullptr)
            return {};

        // The reader owns the stream from here on; a failed open deletes it.
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (stream.release(), true));
    }

    OpenedAudioFile opened (std::unique_ptr<juce::AudioFormatReader> reader, juce::int64 claimedLength,
                            juce::AudioFormat& format, const juce::File& file)
    {
        if (reader == nullptr || ! describesAudio (*reader))
            return {};

        // The chains of a file's voices read it one channel each and at
        // their own positions; a codec must decode each block once for all
        // of them, not once per chain, and never seek between them.
        if (dynamic_cast<juce::MemoryMappedAudioFormatReader*> (reader.get()) == nullptr)
        {
            auto jumpReader = streamedReader (format, file);

            if (jumpReader != nullptr)
                jumpReader->lengthInSamples = reader->lengthInSamples;

            reader = std::make_unique<BlockCachingReader> (std::move (reader), std::move (jumpReader));
        }

        return { std::shared_ptr<juce::AudioFormatReader> (std::move (reader)), claimedLength };
    }
}

bool describesAudio (const juce::AudioFormatReader& reader)
{
    if (reader.numChannels == 0 || reader.bitsPerSample == 0 || reader.lengthInSamples <= 0
        || ! (reader.sampleRate > 0.0) || ! std::isfinite (reader.sampleRate))
        return false;

    if (const auto* mapped = dynamic_cast<const juce::MemoryMappedAudioFormatReader*> (&reader))
        return MappedLayout::frameSize (*mapped) > 0;

    return true;
}

OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
        return {};

    // The plain reader is asked first: a header too damaged to describe
    // audio must never reach the memory-mapped reader, which copies fields
    // of it that such a header leaves unset (AIFF's byte order, say).
    auto streamed = streamedReader (*format, file);

    if (streamed == nullptr || ! describesAudio (*streamed))
        return {};

    const auto claimedLength = streamed->lengthInSamples;

    if (std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped { format->createMemoryMappedReader (file) })
    {
        // A zero frame size would divide by zero in the mapping.
        if (! describesAudio (*mapped))
            return {};

        const auto held = framesHeld (*mapped);
        mapped->lengthInSamples = held;

        if (held > 0 && mapped->mapEntireFile())
            return opened (std::move (mapped), claimedLength, *format, file);

        // What the mapping found bounds the streamed reader of the same data.
        streamed->lengthInSamples = std::min (streamed->lengthInSamples, held);
    }

    return opened (std::move (streamed), claimedLength, *format, file);
}

} // namespace torvex
