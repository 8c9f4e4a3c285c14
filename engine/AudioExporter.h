#pragma once

#include "engine/AudioFormatWriterOptions.h"
#include "engine/ExportAudioConfig.h"
#include "engine/ExportFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <vector>

namespace torvex
{

/** Writes the arrangement or one clip into export files. This part holds
    the format catalogue that the exporter, the dialogs and the command line
    share, and the tests of an export's settings made before anything is
    rendered. */
class AudioExporter
{
public:
    /** The audio format that writes the export format (a new MP3 format for 4). */
    static std::unique_ptr<juce::AudioFormat> createFormat (int format);
    /** "WAV", "FLAC", "AIFF", "Ogg Vorbis" or "MP3". */
    static juce::String getFormatName (int format);
    /** The article, the name and " file": "a WAV file", "an AIFF file". */
    static juce::String describeFormat (int format);
    /** The bit rates in kbps of a lossy format's quality options; empty for
        the lossless formats. */
    static std::vector<int> getBitrateOptions (int format);
    /** The index of the first quality option of the format worth kbps. */
    static std::optional<int> findQualityIndex (int format, int kbps);
    /** ".wav, .flac, .aiff, .ogg or .mp3". */
    static juce::String getSupportedExtensions();
    /** The most channels a file of the format holds; 0 when unlimited. */
    static int getChannelLimit (int format);

    /** Tests the settings of an export before it starts: the quality option
        of a lossy format, the bit depth of a lossless one and, unless
        multi-mono, the format's channel limit. Returns the format the render
        is written in (WAV for a multi-mono bounce), or none after storing
        kind 1 and the message in the configuration. */
    static std::optional<int> checkSettings (ExportAudioConfig& config);

    /** The writer description for the format and channel count: the
        configuration's sample rate; for a lossy format 32 bits and the
        quality index (-1 becomes the 192 kbps option); for the WAV bounce of
        a lossy multi-mono export 32 bits; else the configured bit depth. */
    static AudioFormatWriterOptions makeWriterOptions (const ExportAudioConfig& config, int format, int numChannels);

    /** The message of a writer the format refused: "could not create a WAV
        file with 2 channels at 44100 Hz". */
    static juce::String describeWriterRefusal (int format, int numChannels, double sampleRate);

    /** The sibling of the base file for mono file number n: "mix.wav", 1 and
        WAV give "mix-01.wav"; the number has at least two digits. */
    static juce::File makeMultiMonoFileName (const juce::File& base, int number, int format);
};

} // namespace torvex
