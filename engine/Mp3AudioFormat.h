#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <iterator>

namespace torvex
{

/** A write-only audio format that encodes constant-bit-rate MP3 files with
    LAME. Its quality options are the bit rates; the writer takes float
    blocks and, when the stream can seek, writes LAME's information frame
    over the placeholder at the start of the file once encoding has ended.
    MP3 files are read with JUCE's own decoder, not through this format. */
class Mp3AudioFormat : public juce::AudioFormat
{
public:
    /** The constant bit rates in kbps; the index is the quality option index. */
    static constexpr int bitRates[] = { 96, 128, 160, 192, 256, 320 };
    static constexpr int numBitRates = (int) std::size (bitRates);

    Mp3AudioFormat();
    ~Mp3AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    /** Empty: the format has no bit-depth choice. */
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;
    /** "96 kbps" ... "320 kbps", in the order of the bit-rate table. */
    juce::StringArray getQualityOptions() override;

    /** Gives no reader; deletes the stream when asked to on failure. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** A writer for 1 or 2 channels at one of the possible sample rates,
        written as it is (never resampled), with exactly the bit rate at
        qualityOptionIndex (0..5); refused when the rate's MPEG version has
        no such bit rate. bitsPerSample and the metadata are ignored. On success the
        writer owns the stream; otherwise nullptr and the caller keeps it. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo,
                                              double sampleRateToUse,
                                              unsigned int numberOfChannels,
                                              int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;

    using juce::AudioFormat::createWriterFor;

private:
    JUCE_DECLARE_NON_COPYABLE (Mp3AudioFormat)
};

} // namespace torvex
