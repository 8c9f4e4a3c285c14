#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace torvex::test
{

/** Writes a short test signal (a different sine per channel) to a file in
    the format its extension names: .wav, .aif/.aiff, .flac, .ogg; .mp3 is
    encoded with LAME. The lossless formats take the bit depth (32 in a WAV
    is floating point); the lossy ones ignore it. Returns false when the
    file could not be written. */
bool writeTestAudio (const juce::File& file, int numChannels, double seconds, double sampleRate = 44100.0,
                     int bitsPerSample = 16);

/** Writes the samples as a mono WAV of the given bit depth (32 is floating
    point); false when the file could not be written. */
bool writeMonoWav (const juce::File& file, const std::vector<float>& samples, double sampleRate, int bitsPerSample = 16);

/** Writes a mono 16-bit WAV of digital silence, failing the calling test
    where it cannot; returns the file. */
juce::File writeSilence (const juce::File& file, double seconds, double sampleRate = 44100.0);

/** Writes a 16-bit stereo 44.1 kHz WAV whose data chunk claims
    claimedBytes but holds heldBytes of a byte ramp: a header that lies. */
bool writeWavClaiming (const juce::File& file, juce::uint32 claimedBytes, int heldBytes);

/** Cuts the file to its first bytes. */
bool cutFileTo (const juce::File& file, juce::int64 bytes);

/** A reader of the file through JUCE's own formats alone, as any other
    program would decode it; null when none reads it. */
std::unique_ptr<juce::AudioFormatReader> openPlainReader (const juce::File& file);

/** The first length frames of every channel of the reader; silence past
    its end. */
juce::AudioBuffer<float> readFrames (juce::AudioFormatReader& reader, int length);

/** The whole file as a plain reader decodes it; empty when none reads it. */
juce::AudioBuffer<float> readAudio (const juce::File& file);

/** A fresh empty folder under the system temporary directory, deleted when
    the object goes. */
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};

} // namespace torvex::test
