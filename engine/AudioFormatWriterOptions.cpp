/*
 * Builds a JUCE writer from a description, giving up the caller's stream only once the format has
 * accepted it.
 */
#include "engine/AudioFormatWriterOptions.h"

namespace torvex
{

std::unique_ptr<juce::AudioFormatWriter> createWriterFor (juce::AudioFormat& format,
                                                          std::unique_ptr<juce::OutputStream>& stream,
                                                          const AudioFormatWriterOptions& options)
{
    // Tested before the cast to unsigned below, which would turn a count of -1 into 4294967295
    // channels.
    if (stream == nullptr || options.numChannels < 1)
        return nullptr;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), options.sampleRate,
                                                                             (unsigned int) options.numChannels,
                                                                             options.bitsPerSample,
                                                                             options.metadataValues,
                                                                             options.qualityOptionIndex));
    // The writer deletes its stream when destroyed, so a pointer still held here would delete it
    // twice.
    if (writer != nullptr)
        stream.release(); // the writer owns it now

    return writer;
}

} // namespace torvex
