/*
 * Makes audio files for tests and reads them back. Sine signals go through a JUCE writer or, for
 * MP3, through LAME; other helpers write given samples, silence or a hand-built WAV header. The
 * writers delete the target or replace its content, so a test can reuse a path. Reading uses a
 * format manager holding only JUCE's basic formats, which keeps the result independent of the
 * program's own decoding.
 */
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace torvex::test
{

namespace
{
    juce::AudioBuffer<float> makeSignal (int numChannels, double seconds, double sampleRate)
    {
        const auto numSamples = (int) std::llround (seconds * sampleRate);
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int c = 0; c < numChannels; ++c)
        {
            // Channel 0 gets 220 Hz, channel 1 gets 440 Hz and so on, so swapped or mixed channels
            // can be told apart. The peak of 0.5 stays clear of clipping.
            const auto frequency = 220.0 * (c + 1);

            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate)));
        }

        return buffer;
    }

    bool writeMp3 (const juce::File& file, const juce::AudioBuffer<float>& signal, double sampleRate)
    {
        const auto numChannels = signal.getNumChannels();

        if (numChannels < 1 || numChannels > 2)
            return false;

        // The deleter closes the encoder on every early return below.
        std::unique_ptr<lame_global_flags, decltype (&lame_close)> lame (lame_init(), &lame_close);

        if (lame == nullptr)
            return false;

        lame_set_num_channels (lame.get(), numChannels);
        lame_set_in_samplerate (lame.get(), (int) sampleRate);
        lame_set_out_samplerate (lame.get(), (int) sampleRate);
        lame_set_mode (lame.get(), numChannels == 1 ? MONO : JOINT_STEREO);
        lame_set_VBR (lame.get(), vbr_off);
        lame_set_brate (lame.get(), 128);
        // Without the tag no extra information frame precedes the audio.
        lame_set_bWriteVbrTag (lame.get(), 0);

        // Has to follow all the settings and precede the first encode call, as LAME works out its
        // internal setup here.
        if (lame_init_params (lame.get()) < 0)
            return false;

        const auto numSamples = signal.getNumSamples();
        // LAME's worst case is 1.25 times the samples plus 7200 bytes: one second at 44100 Hz
        // gives 44100 + 11025 + 7200 = 62325.
        std::vector<unsigned char> encoded ((size_t) (numSamples + numSamples / 4 + 7200));
        const auto* left = signal.getReadPointer (0);
        // For mono both pointers name channel 0, so no second channel is read.
        const auto* right = signal.getReadPointer (numChannels > 1 ? 1 : 0);

        const auto written = lame_encode_buffer_ieee_float (lame.get(), left, right, numSamples,
                                                            encoded.data(), (int) encoded.size());
        if (written < 0)
            return false;

        std::vector<unsigned char> tail (7200);
        // The encoder holds back samples until a frame is full; without the flush the end of the
        // signal would be lost.
        const auto flushed = lame_encode_flush (lame.get(), tail.data(), (int) tail.size());

        if (flushed < 0)
            return false;

        // A FileOutputStream opens an existing file at its end, so an old file left here would
        // stay in front of the new data.
        file.deleteFile();
        juce::FileOutputStream out (file);

        if (out.failedToOpen())
            return false;

        out.write (encoded.data(), (size_t) written);
        out.write (tail.data(), (size_t) flushed);
        out.flush();
        return out.getStatus().wasOk();
    }
}

bool writeTestAudio (const juce::File& file, int numChannels, double seconds, double sampleRate, int bitsPerSample)
{
    if (numChannels < 1)
        return false;

    const auto signal = makeSignal (numChannels, seconds, sampleRate);

    // Branches off before the format lookup because JUCE's basic formats have no MP3 encoder.
    if (file.hasFileExtension ("mp3"))
        return writeMp3 (file, signal, sampleRate);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
        return false;

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (stream->failedToOpen())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                              bitsPerSample, {}, 0));
    // A null writer means the format refused the rate, channel count or bit depth. The stream is
    // then still owned here and is freed on return.
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
}

bool writeMonoWav (const juce::File& file, const std::vector<float>& samples, double sampleRate, int bitsPerSample)
{
    juce::AudioBuffer<float> buffer (1, (int) samples.size());
    std::copy (samples.begin(), samples.end(), buffer.getWritePointer (0));

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (stream->failedToOpen())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 1, bitsPerSample, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

juce::File writeSilence (const juce::File& file, double seconds, double sampleRate)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 1, 16, {}, 0));
    EXPECT_NE (writer, nullptr);

    if (writer == nullptr)
        return file;

    stream.release(); // the writer owns it
    juce::AudioBuffer<float> block (1, 65536);
    block.clear();

    // Writes one block over and over, so memory use does not grow with the length. Two seconds at
    // 44100 Hz are 88200 samples: 65536, then 22664, after which left is negative and the loop
    // ends.
    for (auto left = (juce::int64) (seconds * sampleRate); left > 0; left -= block.getNumSamples())
        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (block, 0, (int) std::min<juce::int64> (left, block.getNumSamples())));

    return file;
}

bool writeWavClaiming (const juce::File& file, juce::uint32 claimedBytes, int heldBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size covers what follows it: 4 bytes for WAVE, 24 for the format chunk and 8 for
    // the data header make 36, plus the claimed data.
    out.writeInt ((int) (claimedBytes + 36));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort (2);
    out.writeInt (44100);
    out.writeInt (44100 * 4);
    out.writeShort (4); // bytes per frame
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) claimedBytes);

    // The ramp repeats every 97 bytes, which is no multiple of the 4-byte frame, so neighbouring
    // repeats line up differently with the frames.
    for (int i = 0; i < heldBytes; ++i)
        out.writeByte ((char) (i % 97));

    return file.replaceWithData (out.getData(), out.getDataSize());
}

bool cutFileTo (const juce::File& file, juce::int64 bytes)
{
    std::error_code error;
    // The error_code overload reports failure without throwing. A length beyond the current size
    // would extend the file instead of cutting it.
    std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) bytes, error);
    return ! error;
}

TemporaryFolder::TemporaryFolder()
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kestrolin-test-XXXXXX");
    auto pattern = base.getFullPathName().toStdString();

    // mkdtemp creates the folder and writes its unique name over the X's in pattern. On failure
    // folder stays an empty File.
    if (::mkdtemp (pattern.data()) != nullptr)
        folder = juce::File (juce::String::fromUTF8 (pattern.c_str()));
}

TemporaryFolder::~TemporaryFolder()
{
    // An empty path means no folder was created, so there is nothing to delete.
    if (folder.getFullPathName().isNotEmpty())
        folder.deleteRecursively();
}

std::unique_ptr<juce::AudioFormatReader> openPlainReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

juce::AudioBuffer<float> readFrames (juce::AudioFormatReader& reader, int length)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, length);
    buffer.clear();
    reader.read (&buffer, 0, length, 0, true, true);
    return buffer;
}

juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    const auto reader = openPlainReader (file);
    // A file that cannot be read gives a buffer with no channels and no samples.
    return reader != nullptr ? readFrames (*reader, (int) reader->lengthInSamples) : juce::AudioBuffer<float>();
}

} // namespace torvex::test
