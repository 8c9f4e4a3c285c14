#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace torvex
{

/** The description of a format writer: what JUCE's createWriterFor takes
    besides the stream. */
struct AudioFormatWriterOptions
{
    double sampleRate = 0.0;
    int numChannels = 2;
    int bitsPerSample = 16;
    int qualityOptionIndex = 0;
    juce::StringPairArray metadataValues;
};

/** Asks the format for a writer on the stream. On success the writer owns
    the stream and the pointer is released; otherwise it stays with the
    caller and nullptr is returned. */
std::unique_ptr<juce::AudioFormatWriter> createWriterFor (juce::AudioFormat& format,
                                                          std::unique_ptr<juce::OutputStream>& stream,
                                                          const AudioFormatWriterOptions& options);

} // namespace torvex
