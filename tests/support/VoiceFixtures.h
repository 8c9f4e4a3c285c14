#pragma once

#include "engine/OfflineRenderFlag.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace torvex::test
{

/** Sample k of channel c of a signal whose value tells its position: a
    saw of period 4096, inverted on odd channels. Exact in a 24-bit file. */
inline float positionSignal (int channel, int64_t k)
{
    const auto v = (float) ((k % 4096) - 2048) / 4096.0f;
    return channel % 2 == 0 ? v : -v;
}

/** A clip's content on every channel: never zero, and its value tells the
    sample's place within each run of 1000. */
inline float clipSignal (int, int64_t k)
{
    return 0.1f + 0.8f * (float) (k % 1000) / 1000.0f;
}

/** A sine of the given period in samples on every channel (amplitude 0.5). */
inline float periodicSignal (int64_t k, int period)
{
    return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (double) (k % period) / period);
}

/** Writes a 24-bit WAV of the signal. */
inline bool writeSignalWav (const juce::File& file, int numChannels, int numSamples, double sampleRate,
                            const std::function<float (int, int64_t)>& signal)
{
    juce::AudioBuffer<float> data (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int k = 0; k < numSamples; ++k)
            data.setSample (c, k, signal (c, k));

    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 24, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (data, 0, numSamples);
}

/** A reader over the whole file, memory-mapped (read directly by voices). */
inline std::shared_ptr<juce::AudioFormatReader> openMappedReader (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader (wav.createMemoryMappedReader (file));

    if (reader == nullptr || ! reader->mapEntireFile())
        return {};

    return std::shared_ptr<juce::AudioFormatReader> (reader.release());
}

/** A reader over a file stream (voices read it through read-ahead buffers). */
inline std::shared_ptr<juce::AudioFormatReader> openStreamedReader (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::shared_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

/** The file's samples of one channel, as a reader gives them. */
inline std::vector<float> readChannel (juce::AudioFormatReader& reader, int channel)
{
    juce::AudioBuffer<float> all ((int) reader.numChannels, (int) reader.lengthInSamples);
    reader.read (&all, 0, (int) reader.lengthInSamples, 0, true, true);
    return { all.getReadPointer (channel), all.getReadPointer (channel) + all.getNumSamples() };
}

/** Marks an offline render as running for the object's life, with the
    time-out counter at 0 and the read-ahead waits limited as given. */
struct ScopedOfflineRender
{
    explicit ScopedOfflineRender (int readAheadWaitMs = defaultOfflineReadAheadWaitMs)
        : wasActive (offlineRenderActive.exchange (true)),
          savedWaitMs (offlineReadAheadWaitMs.exchange (readAheadWaitMs))
    {
        offlineReadAheadTimeouts.store (0);
    }

    ~ScopedOfflineRender()
    {
        offlineRenderActive.exchange (wasActive);
        offlineReadAheadWaitMs.store (savedWaitMs);
        offlineReadAheadTimeouts.store (0);
    }

    bool wasActive;
    int savedWaitMs;
};

} // namespace torvex::test
