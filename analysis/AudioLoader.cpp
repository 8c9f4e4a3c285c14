#include "analysis/AudioLoader.h"

#include "storage/AudioFileReaders.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace torvex
{

namespace
{
    constexpr int blockFrames = 65536;

    /** The mean of the reader's channels over its whole length. Room for
        the result is reserved from what the file can hold (a header may
        claim anything), so it is rarely moved while it grows. */
    std::optional<std::vector<float>> decodeMono (juce::AudioFormatReader& reader, juce::int64 fileBytes,
                                                  const std::atomic<bool>* abandon)
    {
        const auto channels = (int) reader.numChannels;
        const auto length = reader.lengthInSamples;
        std::vector<float> mono;
        // No supported format holds more than eight frames per byte, short
        // of silence that compresses better, which then simply grows.
        mono.reserve ((size_t) std::min (length, fileBytes * 8));

        juce::AudioBuffer<float> block (channels, blockFrames);
        const auto scale = 1.0f / (float) channels;

        for (juce::int64 start = 0; start < length; start += blockFrames)
        {
            if (isAbandoned (abandon))
                return std::nullopt;

            const auto count = (int) std::min<juce::int64> (blockFrames, length - start);

            if (! reader.read (&block, 0, count, start, true, true))
                throw AnalysisError ("the audio data could not be decoded");

            auto* sum = block.getWritePointer (0);

            for (int channel = 1; channel < channels; ++channel)
                juce::FloatVectorOperations::add (sum, block.getReadPointer (channel), count);

            if (channels > 1)
                juce::FloatVectorOperations::multiply (sum, scale, count);

            mono.insert (mono.end(), sum, sum + count);
        }

        return mono;
    }

    /** True when a format reads the file as audio of zero length. */
    bool holdsNoSamples (juce::AudioFormatManager& formats, const juce::File& file)
    {
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        return reader != nullptr && reader->numChannels > 0 && reader->sampleRate > 0.0 && reader->lengthInSamples == 0;
    }

    std::optional<std::vector<float>> resample (const std::vector<float>& input, double ratio,
                                                const std::atomic<bool>* abandon)
    {
        int error = 0;
        const std::unique_ptr<SRC_STATE, decltype (&src_delete)> state (src_new (SRC_SINC_MEDIUM_QUALITY, 1, &error),
                                                                         &src_delete);

        if (state == nullptr)
            throw AnalysisError (std::string ("the resampler could not start: ") + src_strerror (error));

        std::vector<float> output;
        output.reserve ((size_t) std::ceil ((double) input.size() * ratio) + 16);
        std::vector<float> chunk (blockFrames);
        size_t consumed = 0;

        for (;;)
        {
            if (isAbandoned (abandon))
                return std::nullopt;

            const auto remaining = input.size() - consumed;
            const auto take = std::min<size_t> (remaining, blockFrames / 4);

            SRC_DATA data {};
            data.data_in = input.data() + consumed;
            data.input_frames = (long) take;
            data.data_out = chunk.data();
            data.output_frames = (long) chunk.size();
            data.src_ratio = ratio;
            data.end_of_input = take == remaining ? 1 : 0;

            if (const auto failure = src_process (state.get(), &data); failure != 0)
                throw AnalysisError (std::string ("the resampler failed: ") + src_strerror (failure));

            consumed += (size_t) data.input_frames_used;
            output.insert (output.end(), chunk.begin(), chunk.begin() + data.output_frames_gen);

            if (data.end_of_input != 0 && data.output_frames_gen == 0 && consumed == input.size())
                break;
        }

        return output;
    }
}

std::optional<std::vector<float>> loadMonoAudio (const juce::File& file, double sampleRate,
                                                 const std::atomic<bool>* abandon)
{
    if (isAbandoned (abandon))
        return std::nullopt;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto opened = openAudioFile (formats, file);

    if (opened.reader == nullptr)
    {
        // The shared opener refuses a file without samples (nothing to
        // play); to an analysis it is a readable file with nothing in it.
        if (holdsNoSamples (formats, file))
            return std::vector<float>();

        throw AnalysisError ("the file holds no audio that can be read");
    }

    auto& reader = *opened.reader;

    // The length the header claims, not the frames the file holds: a file
    // described as too long is refused even when it is cut short.
    if (std::max (opened.claimedLength, reader.lengthInSamples) > (juce::int64) (maximumAnalysisSeconds * reader.sampleRate))
        throw AnalysisError ("the file is longer than "
                             + std::to_string ((int) (maximumAnalysisSeconds / 3600.0)) + " hours");

    try
    {
        auto mono = decodeMono (reader, file.getSize(), abandon);

        if (! mono.has_value() || mono->empty() || reader.sampleRate == sampleRate)
            return mono;

        return resample (*mono, sampleRate / reader.sampleRate, abandon);
    }
    catch (const std::bad_alloc&)
    {
        throw AnalysisError ("not enough memory to decode the file");
    }
}

} // namespace torvex
