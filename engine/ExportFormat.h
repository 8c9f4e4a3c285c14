#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

namespace torvex
{

/** The format of an export file. The numbers are shared by the command
    line, the dialogs and every stored export configuration; any number
    outside 1..4 is taken as WAV. Ogg Vorbis and MP3 are the lossy formats:
    they are set by a quality option (a bit rate), not by a bit depth. */
enum ExportFormat : int
{
    exportWav = 0,
    exportFlac = 1,
    exportAiff = 2,
    exportOggVorbis = 3,
    exportMp3 = 4
};

/** The format index itself when it is 1..4, else WAV. */
ExportFormat toExportFormat (int format) noexcept;

/** True for Ogg Vorbis and MP3. */
bool isLossyExportFormat (int format) noexcept;

/** The format whose extension the file has (case-insensitive): ".wav",
    ".flac", ".aiff" or ".aif", ".ogg", ".mp3"; none for any other. */
std::optional<ExportFormat> formatFromExtension (const juce::File& file);

/** The quality options of Ogg Vorbis or MP3 as their formats list them;
    empty for the lossless formats. */
juce::StringArray getFormatQualityOptions (int format);

} // namespace torvex
