#include "engine/AudioExporter.h"

#include "engine/Mp3AudioFormat.h"

#include <iterator>
#include <sstream>

namespace torvex
{

namespace
{
    struct FormatFacts
    {
        const char* name;
        const char* article;
        const char* extension;
        int channelLimit; // 0: no limit
    };

    constexpr FormatFacts formatFacts[] = {
        { "WAV", "a ", ".wav", 0 },
        { "FLAC", "a ", ".flac", 8 },
        { "AIFF", "an ", ".aiff", 0 },
        { "Ogg Vorbis", "an ", ".ogg", 8 },
        { "MP3", "an ", ".mp3", 2 },
    };

    const FormatFacts& factsOf (int format) noexcept
    {
        return formatFacts[toExportFormat (format)];
    }

    /** "8, 16, 24 or 32"; a single value stands alone. */
    juce::String joinWithOr (const juce::Array<int>& values)
    {
        juce::String text;

        for (int i = 0; i < values.size(); ++i)
        {
            if (i > 0)
                text << (i == values.size() - 1 ? " or " : ", ");

            text << values[i];
        }

        return text;
    }

    void settingsError (ExportAudioConfig& config, const juce::String& message)
    {
        config.errorKind = exportErrorSettings;
        config.errorMessage = message;
    }
}

std::unique_ptr<juce::AudioFormat> AudioExporter::createFormat (int format)
{
    switch (toExportFormat (format))
    {
        case exportFlac:      return std::make_unique<juce::FlacAudioFormat>();
        case exportAiff:      return std::make_unique<juce::AiffAudioFormat>();
        case exportOggVorbis: return std::make_unique<juce::OggVorbisAudioFormat>();
        case exportMp3:       return std::make_unique<Mp3AudioFormat>();
        case exportWav:       break;
    }

    return std::make_unique<juce::WavAudioFormat>();
}

juce::String AudioExporter::getFormatName (int format)
{
    return factsOf (format).name;
}

juce::String AudioExporter::describeFormat (int format)
{
    const auto& facts = factsOf (format);
    return juce::String (facts.article) + facts.name + " file";
}

std::vector<int> AudioExporter::getBitrateOptions (int format)
{
    std::vector<int> rates;

    for (const auto& option : getFormatQualityOptions (format))
        rates.push_back (option.getIntValue());

    return rates;
}

std::optional<int> AudioExporter::findQualityIndex (int format, int kbps)
{
    const auto rates = getBitrateOptions (format);

    for (size_t i = 0; i < rates.size(); ++i)
        if (rates[i] == kbps)
            return (int) i;

    return std::nullopt;
}

juce::String AudioExporter::getSupportedExtensions()
{
    juce::String text;
    constexpr int count = (int) std::size (formatFacts);

    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            text << (i == count - 1 ? " or " : ", ");

        text << formatFacts[i].extension;
    }

    return text;
}

int AudioExporter::getChannelLimit (int format)
{
    return factsOf (format).channelLimit;
}

std::optional<int> AudioExporter::checkSettings (ExportAudioConfig& config)
{
    const auto format = toExportFormat (config.format);

    if (isLossyExportFormat (format))
    {
        const auto options = getFormatQualityOptions (format);

        if (config.qualityIndex < -1 || config.qualityIndex >= options.size())
        {
            settingsError (config, "unsupported quality " + juce::String (config.qualityIndex) + " ("
                                       + describeFormat (format) + " offers " + options.joinIntoString (", ") + ")");
            return std::nullopt;
        }
    }
    else
    {
        const auto depths = createFormat (format)->getPossibleBitDepths();

        if (! depths.contains (config.bitDepth))
        {
            settingsError (config, "unsupported bit depth " + juce::String (config.bitDepth) + " ("
                                       + describeFormat (format) + " takes " + joinWithOr (depths) + " bits)");
            return std::nullopt;
        }
    }

    // A multi-mono export bounces all channels into one WAV file first and
    // splits it afterwards, so no format limit applies to the bounce.
    if (config.multiMono)
        return (int) exportWav;

    const auto limit = getChannelLimit (format);

    if (limit > 0 && config.numChannels > limit)
    {
        settingsError (config, describeFormat (format) + " cannot hold " + juce::String (config.numChannels)
                                   + " channels (at most " + juce::String (limit)
                                   + "); export multi-mono or as WAV instead");
        return std::nullopt;
    }

    return (int) format;
}

AudioFormatWriterOptions AudioExporter::makeWriterOptions (const ExportAudioConfig& config, int format, int numChannels)
{
    AudioFormatWriterOptions options;
    options.sampleRate = config.sampleRate;
    options.numChannels = numChannels;

    if (isLossyExportFormat (format))
    {
        options.bitsPerSample = 32;

        if (config.qualityIndex >= 0)
            options.qualityOptionIndex = config.qualityIndex;
        else
            options.qualityOptionIndex = findQualityIndex (format, 192).value_or (-1);
    }
    else if (isLossyExportFormat (config.format))
    {
        // The WAV bounce of a lossy multi-mono export keeps full float precision.
        options.bitsPerSample = 32;
    }
    else
    {
        options.bitsPerSample = config.bitDepth;
    }

    return options;
}

juce::String AudioExporter::describeWriterRefusal (int format, int numChannels, double sampleRate)
{
    std::ostringstream rate;
    rate << sampleRate;

    return "could not create " + describeFormat (format) + " with " + juce::String (numChannels) + " channels at "
           + juce::String (rate.str()) + " Hz";
}

juce::File AudioExporter::makeMultiMonoFileName (const juce::File& base, int number, int format)
{
    return base.getSiblingFile (base.getFileNameWithoutExtension() + "-" + juce::String (number).paddedLeft ('0', 2)
                                + factsOf (format).extension);
}

} // namespace torvex
