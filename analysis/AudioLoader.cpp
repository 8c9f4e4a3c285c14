#include "analysis/AudioLoader.h"

#include "storage/AudioFileReaders.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <samplerate.h>

#include <cmath>
#include <memory>
#include <new>

namespace torvex
{

namespace
{
    constexpr int blockFrames = 65536;

    /** The mean of the reader's channels over its whole length. */
    std::optional<std::vector<float>> decodeMono (juce::AudioFormatReader& reader, const std::atomic<bool>* abandon)
    {
        const auto channels = (int) reader.numChannels;
        const auto length = reader.lengthInSamples;
        std::vector<float> mono;
        mono.reserve ((size_t) std::min<juce::int64> (length, (juce::int64) blockFrames * 64));

        juce::AudioBuffer<float> block (channels, blockFrames);
        const auto scale = 1.0f / (float) channels;

        for (juce::int64 start = 0; start < length; start += blockFrames)
        {
            if (isAbandoned (abandon))
                return std::nullopt;

            const auto count = (int) std::min<juce::int64> (blockFrames, length - start);

            if (! reader.read (&block, 0, count, start, true, true))
                throw AnalysisError ("the audio data could not be decoded");

            const auto offset = mono.size();
            mono.resize (offset + (size_t) count);
            auto* out = mono.data() + offset;
            juce::FloatVectorOperations::copy (out, block.getReadPointer (0), count);

            for (int channel = 1; channel < channels; ++channel)
                juce::FloatVectorOperations::add (out, block.getReadPointer (channel), count);

            if (channels > 1)
                juce::FloatVectorOperations::multiply (out, scale, count);
        }

        return mono;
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
        // The engine refuses a file without sample frames as no audio; here
        // a well-formed header over no frames is an empty signal.
        const std::unique_ptr<juce::AudioFormatReader> plain (formats.createReaderFor (file));

        if (plain != nullptr && plain->numChannels > 0 && plain->sampleRate > 0.0 && plain->lengthInSamples == 0)
            return std::vector<float>();

        throw AnalysisError ("the file holds no audio that can be read");
    }

    auto& reader = *opened.reader;

    if (reader.lengthInSamples > (juce::int64) (maximumAnalysisSeconds * reader.sampleRate))
        throw AnalysisError ("the file is longer than "
                             + std::to_string ((int) (maximumAnalysisSeconds / 3600.0)) + " hours");

    try
    {
        auto mono = decodeMono (reader, abandon);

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
