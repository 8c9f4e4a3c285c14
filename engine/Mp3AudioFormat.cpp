#include "engine/Mp3AudioFormat.h"

#include <lame/lame.h>

#include <algorithm>
#include <memory>

namespace torvex
{

namespace
{
    const char* const mp3FormatName = "MP3 file";

    /** LAME's worst case for one encode call is 1.25 bytes per sample plus
        7200 bytes; a flush needs at most the 7200. */
    constexpr size_t encoderSlackBytes = 7200;

    struct LameCloser
    {
        void operator() (lame_global_flags* encoder) const noexcept { lame_close (encoder); }
    };

    using LameEncoder = std::unique_ptr<lame_global_flags, LameCloser>;

    class Mp3Writer : public juce::AudioFormatWriter
    {
    public:
        Mp3Writer (juce::OutputStream* stream, double sampleRateToUse, unsigned int channels, LameEncoder encoderToUse)
            : juce::AudioFormatWriter (stream, mp3FormatName, sampleRateToUse, channels, 32),
              encoder (std::move (encoderToUse)),
              streamStart (stream->getPosition())
        {
            usesFloatingPointData = true;
        }

        ~Mp3Writer() override
        {
            ensureBufferSize (encoderSlackBytes);
            const auto flushed = lame_encode_flush (encoder.get(), bufferData(), (int) encodeBuffer.getSize());

            if (flushed > 0)
                output->write (encodeBuffer.getData(), (size_t) flushed);

            // The file starts with LAME's placeholder frame; replace it with
            // the finished information frame (frame count, delay, padding).
            const auto tagSize = lame_get_lametag_frame (encoder.get(), bufferData(), encodeBuffer.getSize());

            if (tagSize > 0 && tagSize <= encodeBuffer.getSize())
            {
                const auto end = output->getPosition();

                if (output->setPosition (streamStart))
                {
                    output->write (encodeBuffer.getData(), tagSize);
                    output->setPosition (end);
                }
            }

            output->flush();
            encodeBuffer.reset();
            encoder.reset();
            // The base class deletes the stream.
        }

        bool write (const int** samplesToWrite, int numSamples) override
        {
            if (numSamples <= 0)
                return true;

            // A float writer receives float channel pointers in JUCE's int array.
            const auto* left = reinterpret_cast<const float*> (samplesToWrite[0]);
            const auto* right = left;

            if (numChannels == 2 && samplesToWrite[1] != nullptr)
                right = reinterpret_cast<const float*> (samplesToWrite[1]);

            ensureBufferSize ((size_t) ((double) numSamples * 1.25) + encoderSlackBytes);

            const auto encoded = lame_encode_buffer_ieee_float (encoder.get(), left, right, numSamples,
                                                                bufferData(), (int) encodeBuffer.getSize());
            if (encoded < 0)
                return false;

            if (encoded == 0)
                return true;

            return output->write (encodeBuffer.getData(), (size_t) encoded);
        }

    private:
        void ensureBufferSize (size_t bytes)
        {
            if (encodeBuffer.getSize() < bytes)
                encodeBuffer.setSize (bytes);
        }

        unsigned char* bufferData() noexcept { return static_cast<unsigned char*> (encodeBuffer.getData()); }

        LameEncoder encoder;
        juce::int64 streamStart;
        juce::MemoryBlock encodeBuffer;

        JUCE_DECLARE_NON_COPYABLE (Mp3Writer)
    };
}

Mp3AudioFormat::Mp3AudioFormat() : juce::AudioFormat (mp3FormatName, ".mp3") {}

Mp3AudioFormat::~Mp3AudioFormat() = default;

juce::Array<int> Mp3AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mp3AudioFormat::getPossibleBitDepths() { return {}; }
bool Mp3AudioFormat::canDoStereo() { return true; }
bool Mp3AudioFormat::canDoMono() { return true; }
bool Mp3AudioFormat::isCompressed() { return true; }

juce::StringArray Mp3AudioFormat::getQualityOptions()
{
    juce::StringArray options;

    for (auto rate : bitRates)
        options.add (juce::String (rate) + " kbps");

    return options;
}

juce::AudioFormatReader* Mp3AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (deleteStreamIfOpeningFails)
        delete sourceStream;

    return nullptr;
}

juce::AudioFormatWriter* Mp3AudioFormat::createWriterFor (juce::OutputStream* streamToWriteTo,
                                                          double sampleRateToUse,
                                                          unsigned int numberOfChannels,
                                                          int /*bitsPerSample*/,
                                                          const juce::StringPairArray& /*metadataValues*/,
                                                          int qualityOptionIndex)
{
    // LAME resamples any other rate to one of these; the file would then
    // play at a rate the writer does not report. The rate is compared as
    // given: one beyond the range of int has no integer to convert to.
    const auto rates = getPossibleSampleRates();
    const auto listedRate = std::any_of (rates.begin(), rates.end(), [=] (int rate) { return rate == sampleRateToUse; });

    if (streamToWriteTo == nullptr || numberOfChannels < 1 || numberOfChannels > 2
        || qualityOptionIndex < 0 || qualityOptionIndex >= numBitRates || ! listedRate)
        return nullptr;

    LameEncoder encoder (lame_init());

    if (encoder == nullptr)
        return nullptr;

    auto* flags = encoder.get();
    lame_set_in_samplerate (flags, (int) sampleRateToUse);
    lame_set_out_samplerate (flags, (int) sampleRateToUse);
    lame_set_num_channels (flags, (int) numberOfChannels);
    lame_set_mode (flags, numberOfChannels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR (flags, vbr_off);
    lame_set_brate (flags, bitRates[qualityOptionIndex]);
    lame_set_quality (flags, 2);
    lame_set_bWriteVbrTag (flags, 1);

    // Below 32 kHz the MPEG standard caps the bit rate, and LAME would pick
    // the nearest one it can write: refuse instead of writing another.
    if (lame_init_params (flags) < 0 || lame_get_brate (flags) != bitRates[qualityOptionIndex]
        || lame_get_out_samplerate (flags) != (int) sampleRateToUse)
        return nullptr;

    return new Mp3Writer (streamToWriteTo, sampleRateToUse, numberOfChannels, std::move (encoder));
}

} // namespace torvex
