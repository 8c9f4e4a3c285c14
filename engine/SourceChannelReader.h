#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace torvex
{

/** One channel of another reader, read as a mono file.

    A voice plays a single channel of its resource's file, so its chain
    (read-ahead, resampler and time stretcher) only carries that channel:
    a stereo file's two voices then read, resample and stretch one channel
    each instead of both. The source reader must outlive this one; reads
    are passed straight to it, the other channels skipped with null
    destinations. So the source must honour null destinations, as JUCE's
    memory-mapped, WAV, AIFF, FLAC and Ogg readers do and its MP3 reader
    does not: a streamed file is read through a BlockCachingReader, which
    also decodes it once for all its channels. */
class SourceChannelReader : public juce::AudioFormatReader
{
public:
    SourceChannelReader (juce::AudioFormatReader& source, int channel);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    juce::AudioFormatReader& getSourceReader() const noexcept { return source; }
    int getSourceChannel() const noexcept { return channel; }

private:
    juce::AudioFormatReader& source;
    const int channel;
    /** One destination per source channel, all null but the picked one.
        Sized here so that reads on the audio thread do not allocate. */
    std::vector<int*> destinations;
};

} // namespace torvex
