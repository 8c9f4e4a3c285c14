/*
 * Turns format numbers and file extensions into export formats and answers questions about them.
 * Functions that take a raw number pass it through toExportFormat first, so they agree on what an
 * unknown number means.
 */
#include "engine/ExportFormat.h"

#include "engine/Mp3AudioFormat.h"

namespace torvex
{

ExportFormat toExportFormat (int format) noexcept
{
    // 0 needs no case of its own: like -1 or 5 it falls through to WAV.
    return format >= exportFlac && format <= exportMp3 ? static_cast<ExportFormat> (format) : exportWav;
}

bool isLossyExportFormat (int format) noexcept
{
    const auto f = toExportFormat (format);
    return f == exportOggVorbis || f == exportMp3;
}

std::optional<ExportFormat> formatFromExtension (const juce::File& file)
{
    if (file.hasFileExtension (".wav"))
        return exportWav;
    if (file.hasFileExtension (".flac"))
        return exportFlac;
    // JUCE takes several extensions in one string, separated by semicolons.
    if (file.hasFileExtension (".aiff;.aif"))
        return exportAiff;
    if (file.hasFileExtension (".ogg"))
        return exportOggVorbis;
    if (file.hasFileExtension (".mp3"))
        return exportMp3;

    // No WAV fallback here, so a caller can tell an unknown extension from a real ".wav".
    return std::nullopt;
}

juce::StringArray getFormatQualityOptions (int format)
{
    switch (toExportFormat (format))
    {
        case exportOggVorbis: return juce::OggVorbisAudioFormat().getQualityOptions();
        case exportMp3:       return Mp3AudioFormat().getQualityOptions();
        case exportWav:
        case exportFlac:
        case exportAiff:      break;
    }

    return {};
}

} // namespace torvex
