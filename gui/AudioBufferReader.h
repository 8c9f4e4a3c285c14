#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace torvex
{

/** Reads an audio buffer in memory as if it were an audio file, so that a
    thumbnail can build its level data from a buffer the way it does from a
    file (AudioThumbnail::setSource with a buffer).

    Format name "AudioBuffer", 32 bits per sample, floating point for the
    float variant and whole numbers (full 32-bit scale) for the int one.
    Reading past the buffer's end gives zeros, and channels beyond the
    buffer's channel count are cleared.

    The buffer is not copied: it must outlive the reader and keep its size.
    Reads copy samples and change nothing, so several threads may read at
    once while nobody writes to the buffer. */
template <typename SampleType>
class AudioBufferReader : public juce::AudioFormatReader
{
    static_assert (std::is_same_v<SampleType, float> || std::is_same_v<SampleType, int>,
                   "the reader hands 32-bit samples through the int buffers of AudioFormatReader");

public:
    /** A reader of the buffer (null reads as no audio) at that rate. */
    AudioBufferReader (const juce::AudioBuffer<SampleType>* bufferToRead, double rate)
        : juce::AudioFormatReader (nullptr, "AudioBuffer"), audio (bufferToRead)
    {
        sampleRate = rate;
        bitsPerSample = 32;
        usesFloatingPointData = std::is_same_v<SampleType, float>;
        numChannels = audio != nullptr ? (unsigned int) audio->getNumChannels() : 0u;
        lengthInSamples = audio != nullptr ? audio->getNumSamples() : 0;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (destChannels == nullptr || numSamples <= 0)
            return true;

        const auto available = (int) std::clamp<juce::int64> (lengthInSamples - startSampleInFile, 0, numSamples);

        for (int channel = 0; channel < numDestChannels; ++channel)
        {
            auto* target = destChannels[channel];

            if (target == nullptr)
                continue;

            target += startOffsetInDestBuffer;
            int copied = 0;

            if (channel < (int) numChannels && available > 0)
            {
                std::memcpy (target, audio->getReadPointer (channel, (int) startSampleInFile),
                             (size_t) available * sizeof (int));
                copied = available;
            }

            // All zero bits is 0 as an int and as a float alike.
            std::fill (target + copied, target + numSamples, 0);
        }

        return true;
    }

private:
    const juce::AudioBuffer<SampleType>* audio;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioBufferReader)
};

} // namespace torvex
