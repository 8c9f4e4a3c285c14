/*
  ==============================================================================

   Adapted for Kestrolin from the buffer reader in juce_AudioThumbnail.cpp of
   the JUCE library 7.0.5.

   This file is part of the JUCE library.
   Copyright (c) 2022 - Raw Material Software Limited

   JUCE is an open source library subject to commercial or open-source
   licensing.

   By using JUCE, you agree to the terms of both the JUCE 7 End-User License
   Agreement and JUCE Privacy Policy.

   End User License Agreement: www.juce.com/juce-7-licence
   Privacy Policy: www.juce.com/juce-privacy-policy

   Or: You may also use this code under the terms of the GPL v3 (see
   www.gnu.org/licenses).

   JUCE IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL WARRANTIES, WHETHER
   EXPRESSED OR IMPLIED, INCLUDING MERCHANTABILITY AND FITNESS FOR PURPOSE, ARE
   DISCLAIMED.

  ==============================================================================
*/

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <type_traits>

namespace torvex
{

/** A reader over an audio buffer in memory (samples of type float or int),
    so that a thumbnail can read a buffer as it reads a file. Format name
    "AudioBuffer", 32 bits per sample, floating point for float buffers.

    The buffer is not copied: it must outlive the reader. Its length and
    channel count are taken when the reader is made; reads past its end give
    zeros, and channels the buffer no longer has are cleared. Reading only
    reads the buffer, so several threads may read while nobody writes it. */
template <typename SampleType>
class AudioBufferReader : public juce::AudioFormatReader
{
    static_assert (std::is_same_v<SampleType, float> || std::is_same_v<SampleType, int>,
                   "only float and int buffers can be read");

public:
    /** A reader of the buffer's audio at that sample rate. */
    AudioBufferReader (const juce::AudioBuffer<SampleType>* bufferToRead, double rate)
        : juce::AudioFormatReader (nullptr, "AudioBuffer"), buffer (bufferToRead)
    {
        sampleRate = rate;
        bitsPerSample = 32;
        lengthInSamples = buffer->getNumSamples();
        numChannels = (unsigned int) buffer->getNumChannels();
        usesFloatingPointData = std::is_floating_point_v<SampleType>;
    }

    /** Copies the samples into the destination channels (null ones are
        skipped). */
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);

        const auto numAvailableSamples = (int) ((juce::int64) buffer->getNumSamples() - startSampleInFile);
        const auto numSamplesToCopy = std::clamp (numAvailableSamples, 0, numSamples);

        if (numSamplesToCopy == 0)
            return true;

        for (int i = 0; i < numDestChannels; ++i)
        {
            if (void* targetChannel = destChannels[i])
            {
                const auto dest = DestType (targetChannel) + startOffsetInDestBuffer;

                if (i < buffer->getNumChannels())
                    dest.convertSamples (SourceType (buffer->getReadPointer (i) + startSampleInFile), numSamplesToCopy);
                else
                    dest.clearSamples (numSamples);
            }
        }

        return true;
    }

private:
    using SourceNumericalType = std::conditional_t<std::is_same_v<SampleType, int>, juce::AudioData::Int32,
                                                   juce::AudioData::Float32>;
    using DestinationNumericalType = std::conditional_t<std::is_floating_point_v<SampleType>,
                                                        juce::AudioData::Float32, juce::AudioData::Int32>;

    using DestType = juce::AudioData::Pointer<DestinationNumericalType, juce::AudioData::LittleEndian,
                                              juce::AudioData::NonInterleaved, juce::AudioData::NonConst>;
    using SourceType = juce::AudioData::Pointer<SourceNumericalType, juce::AudioData::LittleEndian,
                                                juce::AudioData::NonInterleaved, juce::AudioData::Const>;

    const juce::AudioBuffer<SampleType>* buffer;
};

} // namespace torvex
