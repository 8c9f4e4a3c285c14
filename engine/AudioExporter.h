#pragma once

#include "engine/AudioFormatWriterOptions.h"
#include "engine/ExportAudioConfig.h"
#include "engine/ExportFormat.h"
#include "engine/OfflineRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvex
{

class TorvexEngine;

/** Writes the arrangement or one clip into export files, and holds the
    format catalogue that the exporter, the dialogs and the command line
    share. A short-lived value on the exporting thread: it suspends the live
    callback, has the arrangement (or one clip) rendered block by block into a temporary
    file beside the target and replaces the target only once the file is
    complete. Progress, cancellation and errors travel in the shared
    configuration. */
class AudioExporter
{
public:
    /** Renders one clip on its own (the clip bounce) into the writer. */
    using ClipBounceFunction = std::function<bool (juce::AudioFormatWriter& writer, ExportAudioConfig& settings,
                                                   const std::function<void()>& progress)>;

    /** Connects the render to the engine's bus, transport and scheduler. */
    AudioExporter (TorvexEngine& engine, std::shared_ptr<ExportAudioConfig> config);

    /** The whole export: raises offlineRenderActive and the scheduler's
        render counter, bypasses the live callback, prepares the audio path
        for the export's block size and rate, writes the file and restores
        the live state. The progress function (may be empty) gets the
        fraction done and answers false to cancel. */
    bool bounce (const std::function<bool (double)>& progress);

    /** Tests the settings, renders into a temporary file beside the target
        and replaces the target with it when complete. */
    bool writeFile (const std::function<void()>& tick);

    /** Splits the rendered multi-channel WAV bounce into one file per
        channel, streaming; leaves either all of the files or none. */
    bool writeMultiMono (const juce::File& bounceFile, const std::function<void()>& tick);

    /** What the arrangement render drives; filled from the engine. */
    OfflineRenderContext renderContext;
    /** Prepares the audio path for a block size and sample rate. */
    std::function<void (int blockSize, double sampleRate)> prepare;
    /** Prepares the audio path for the render itself, with the voices made
        ready only as their clips come near; empty: prepare serves. */
    std::function<void (int blockSize, double sampleRate)> prepareRender;
    /** Runs after the render, before the audio path is prepared for the
        device again; may be empty. */
    std::function<void()> endRender;
    /** The scheduler's clip bounce, used when the settings name a clip;
        empty for an engine without a scheduler (clip export then fails). */
    ClipBounceFunction bounceClip;

    /** Refuses (kind 1) a block size that is not positive and a sample rate
        that the configured format does not write: MP3 takes the encoder's
        rates, every other format whole rates from 8000 to 384000 Hz. */
    static bool checkRenderSettings (ExportAudioConfig& config);

    /** The audio format that writes the export format (a new MP3 format for 4). */
    static std::unique_ptr<juce::AudioFormat> createFormat (int format);
    /** "WAV", "FLAC", "AIFF", "Ogg Vorbis" or "MP3". */
    static juce::String getFormatName (int format);
    /** ".wav", ".flac", ".aiff", ".ogg" or ".mp3". */
    static juce::String getFormatExtension (int format);
    /** The article, the name and " file": "a WAV file", "an AIFF file". */
    static juce::String describeFormat (int format);
    /** The bit rates in kbps of a lossy format's quality options; empty for
        the lossless formats. */
    static std::vector<int> getBitrateOptions (int format);
    /** The index of the first quality option of the format worth kbps. */
    static std::optional<int> findQualityIndex (int format, int kbps);
    /** ".wav, .flac, .aiff, .ogg or .mp3". */
    static juce::String getSupportedExtensions();
    /** The most channels a file of the format holds. */
    static int getChannelLimit (int format);

    /** Tests the settings of an export before it starts: the quality option
        of a lossy format, the bit depth of a lossless one and the format's
        channel limit (the WAV limit for a multi-mono bounce). Returns the format the render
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

    /** Why the export must not write one of the files, or empty when it may: a
        file inside the open project's package (its media above all; the
        top of an untitled project's temporary folder, where clips dragged
        out of the window go, excepted), or one that a resource of the
        document reads, wherever it lies.
        Paths are compared with their links resolved, and an existing file
        also by identity, so that another name for it does not pass. */
    juce::String findProtectedTarget (const juce::Array<juce::File>& targets) const;

private:
    /** A bus channel that a clip sounding in the range plays on. */
    struct AudibleBusChannel
    {
        int busChannel;
        int trackIndex;
        std::string trackName;
    };

    /** The bus channels that clips overlapping the range (seconds) play
        on, each once, in bus order. */
    std::vector<AudibleBusChannel> findAudibleBusChannels (double from, double to) const;
    /** The refusal of an export of that many channels that would leave some
        of them out, naming them; empty when none would be. */
    juce::String findDroppedBusChannels (int numChannels, double from, double to) const;

    bool fail (int kind, const juce::String& message);

    TorvexEngine& engine;
    std::shared_ptr<ExportAudioConfig> config;
};

} // namespace torvex
