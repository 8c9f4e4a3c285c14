/*
 * Writes small audio files into a temporary folder, loads them back through loadMonoAudio as one
 * channel at 44.1 kHz and compares the result with numbers known in advance. Tests that expect
 * samples go through a wrapper that turns a missing result into a test failure; those about
 * exceptions, empty files and the abandon flag call the loader directly. Files that decode exactly
 * are compared sample by sample, while resampled or lossy mono files are judged by fitting a sine
 * to them. The tests share no files, as each makes its own folder.
 */
#include "analysis/AudioLoader.h"
#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace torvex;
using torvex::test::TemporaryFolder;

namespace
{
    constexpr double loaderRate = 44100.0;

    std::vector<float> load (const juce::File& file)
    {
        auto mono = loadMonoAudio (file, loaderRate, nullptr);

        if (! mono.has_value())
        {
            // A non-fatal failure, because the ASSERT macros return without a value and so cannot
            // be used in a function that returns one.
            ADD_FAILURE() << "nothing loaded from " << file.getFileName();
            return {};
        }

        // The explicit move is needed: the vector sits inside the optional, so a plain return of
        // *mono would copy it.
        return std::move (*mono);
    }

    /** Writes constant channels (one value each) to a file in the format
        of its extension. */
    juce::File writeConstantChannels (const juce::File& file, const std::vector<float>& values, int bits, int length)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (file.getFileExtension());
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format == nullptr ? nullptr : format->createWriterFor (stream.get(), loaderRate, (unsigned int) values.size(), bits, {}, 0));

        if (writer == nullptr)
        {
            ADD_FAILURE() << "no writer for " << file.getFileName();
            return file;
        }

        // A writer that was created owns the stream and deletes it, so the unique_ptr must let go
        // here or the stream would be deleted twice. On the early return above it still owns the
        // stream and frees it.
        stream.release();
        juce::AudioBuffer<float> buffer ((int) values.size(), length);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), values[(size_t) c], length);

        // A length of 0 is allowed and leaves a file without samples. The writer is destroyed on
        // return, which finishes the file before a caller reads it.
        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, length));
        return file;
    }

    /** Amplitude of the best fit of a sine of the frequency to the samples
        [from, to), and the RMS of what the fit leaves. */
    std::pair<double, double> fitSine (const std::vector<float>& samples, double frequency, size_t from, size_t to)
    {
        // Sums for the least squares fit of a * sin + b * cos. Fitting both parts makes the result
        // independent of the phase, so a delay added by a codec does not matter.
        double ss = 0.0, sc = 0.0, cc = 0.0, xs = 0.0, xc = 0.0;

        for (size_t n = from; n < to; ++n)
        {
            const auto phase = 2.0 * std::numbers::pi * frequency * (double) n / loaderRate;
            const auto s = std::sin (phase), c = std::cos (phase);
            ss += s * s;
            sc += s * c;
            cc += c * c;
            xs += samples[n] * s;
            xc += samples[n] * c;
        }

        // Solves the two normal equations by Cramer's rule. The range must not be empty, or the
        // determinant is zero.
        const auto det = ss * cc - sc * sc;
        const auto a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
        double residual = 0.0;

        for (size_t n = from; n < to; ++n)
        {
            const auto phase = 2.0 * std::numbers::pi * frequency * (double) n / loaderRate;
            const auto error = samples[n] - (a * std::sin (phase) + b * std::cos (phase));
            residual += error * error;
        }

        // The two parts combine to the amplitude: a = 0.3 and b = 0.4 give 0.5.
        return { std::hypot (a, b), std::sqrt (residual / (double) (to - from)) };
    }
}

TEST (AudioLoader, DecodesEveryFormatToOneChannelAtTheAnalysisRate)
{
    struct Case
    {
        const char* name;
        int channels;
        double sourceRate;
        /** Frames the loaded signal may differ from seconds * 44100 by. */
        int lengthTolerance;
        /** The decode is sample-exact, so the loaded signal is the plain
            reader's mean of the channels. */
        bool exact;
        /** How far a codec may move the level of a mono sine. */
        double levelTolerance = 0.01;
    };

    const Case cases[] = {
        { "mono.wav", 1, 44100.0, 0, true },
        { "stereo.wav", 2, 44100.0, 0, true },
        { "six.wav", 6, 44100.0, 0, true },
        { "mono48.wav", 1, 48000.0, 2, false },
        { "stereo48.wav", 2, 48000.0, 2, false },
        { "mono.aiff", 1, 44100.0, 0, true },
        { "stereo48.aiff", 2, 48000.0, 2, false },
        { "mono.flac", 1, 44100.0, 0, true },
        { "stereo48.flac", 2, 48000.0, 2, false },
        { "mono.ogg", 1, 44100.0, 0, false },
        { "stereo48.ogg", 2, 48000.0, 2, false },
        // An MP3 decodes with the encoder's delay and padding around it.
        { "mono.mp3", 1, 44100.0, 2304, false, 0.05 },
        { "stereo48.mp3", 2, 48000.0, 2304, false, 0.05 },
        { "mono48.mp3", 1, 48000.0, 2304, false, 0.05 },
    };

    constexpr double seconds = 1.5;
    TemporaryFolder folder;

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        const auto file = folder / test.name;
        ASSERT_TRUE (torvex::test::writeTestAudio (file, test.channels, seconds, test.sourceRate, 24));

        const auto mono = load (file);
        // 1.5 s make 66150 frames. A 48 kHz source holds 72000, which resampling by 44100 / 48000
        // brings to the same number.
        const auto expectedLength = seconds * loaderRate;
        EXPECT_NEAR ((double) mono.size(), expectedLength, test.lengthTolerance);

        if (test.exact)
        {
            const auto plain = torvex::test::readAudio (file);
            ASSERT_EQ ((int) mono.size(), plain.getNumSamples());

            for (int i = 0; i < plain.getNumSamples(); ++i)
            {
                double sum = 0.0;

                for (int c = 0; c < plain.getNumChannels(); ++c)
                    sum += plain.getSample (c, i);

                ASSERT_NEAR (mono[(size_t) i], sum / plain.getNumChannels(), 1.0e-6) << "at " << i;
            }
        }

        if (test.channels == 1)
        {
            // The fixture's 220 Hz sine of amplitude 0.5, whatever the
            // source rate: resampling keeps its frequency and level. The
            // ends, where a codec or the resampler starts up, are left out.
            const auto [amplitude, residual] = fitSine (mono, 220.0, 4096, mono.size() - 4096);
            EXPECT_NEAR (amplitude, 0.5, test.levelTolerance);
            // A wrong frequency shows up here rather than in the length: a sine of 0.5 that the
            // fit misses altogether leaves an RMS of about 0.35.
            EXPECT_LT (residual, 0.01);
        }
    }
}

TEST (AudioLoader, MonoIsTheMeanOfTheChannels)
{
    struct Case
    {
        const char* name;
        int bits;
        std::vector<float> channels;
        float mean;
    };

    // The values and their means are binary fractions that a float holds exactly, so the samples
    // can be compared for equality. Full scale 1.0 appears in the 32-bit cases alone, as integer
    // PCM stops just short of it.
    const Case cases[] = {
        { "float.wav", 32, { 1.0f, 0.0f }, 0.5f },
        { "pcm16.wav", 16, { 0.5f, 0.0f }, 0.25f },
        { "pcm24.aiff", 24, { 0.5f, -0.25f }, 0.125f },
        { "pcm24.flac", 24, { 0.5f, 0.0f, 0.25f, 0.25f }, 0.25f },
        { "six.wav", 32, { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f }, 0.25f },
    };

    TemporaryFolder folder;

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        const auto mono = load (writeConstantChannels (folder / test.name, test.channels, test.bits, 10000));

        ASSERT_EQ (mono.size(), 10000u);

        for (const auto x : mono)
            ASSERT_EQ (x, test.mean);
    }
}

TEST (AudioLoader, ReadsOnlyWhatAShortenedFileHolds)
{
    TemporaryFolder folder;

    // Cut inside the sample data: the whole frames before the cut.
    const auto cut = folder / "cut.wav";
    ASSERT_TRUE (torvex::test::writeTestAudio (cut, 1, 1.0));
    const auto full = load (cut);
    // One second of 16-bit mono is 88200 bytes at the end of the file; what precedes them is the
    // header.
    const auto dataStart = cut.getSize() - 2 * 44100;
    // Keeps 1000 whole frames and one byte of the next, so the loader has to drop the odd byte.
    ASSERT_TRUE (torvex::test::cutFileTo (cut, dataStart + 2 * 1000 + 1));
    const auto shortened = load (cut);
    ASSERT_EQ (shortened.size(), 1000u);
    EXPECT_TRUE (std::equal (shortened.begin(), shortened.end(), full.begin()));

    // A header claiming two hours over 1000 frames.
    const auto liar = folder / "liar.wav";
    // Stereo frames of 16 bits take 4 bytes, so the 4000 bytes present are 1000 frames.
    ASSERT_TRUE (torvex::test::writeWavClaiming (liar, 2u * 3600u * 44100u * 4u, 4000));
    EXPECT_EQ (load (liar).size(), 1000u);
}

TEST (AudioLoader, FilesThatCannotBeAnalysedThrow)
{
    TemporaryFolder folder;

    const auto header = folder / "header.wav";
    ASSERT_TRUE (torvex::test::writeTestAudio (header, 2, 1.0));
    // 30 bytes end inside the header, before any sample data.
    ASSERT_TRUE (torvex::test::cutFileTo (header, 30));

    const auto text = folder / "text.wav";
    ASSERT_TRUE (text.replaceWithText ("this is not a sound file, whatever its name says"));

    // Just over six hours of 16-bit stereo at 44.1 kHz, in a tiny file.
    const auto tooLong = folder / "long.wav";
    // The claim comes to 3816590400 bytes, which still fits the unsigned 32-bit size but would
    // overflow a signed one.
    ASSERT_TRUE (torvex::test::writeWavClaiming (tooLong, (juce::uint32) (6.01 * 3600.0 * 44100.0) * 4u, 4000));

    for (const auto& file : { header, text, tooLong, folder / "missing.wav" })
        EXPECT_THROW (loadMonoAudio (file, loaderRate, nullptr), AnalysisError) << file.getFileName();
}

TEST (AudioLoader, FileWithoutSamplesIsEmpty)
{
    TemporaryFolder folder;
    const auto file = writeConstantChannels (folder / "empty.wav", { 0.0f, 0.0f }, 16, 0);
    const auto mono = loadMonoAudio (file, loaderRate, nullptr);

    // An empty file is a successful load with zero samples, distinct from the missing value of an
    // abandoned one.
    ASSERT_TRUE (mono.has_value());
    EXPECT_TRUE (mono->empty());
}

TEST (AudioLoader, AbandonFlagGivesNothing)
{
    TemporaryFolder folder;
    const auto file = folder / "tone.wav";
    ASSERT_TRUE (torvex::test::writeTestAudio (file, 2, 1.0, 48000.0));
    const std::atomic<bool> raised { true };

    EXPECT_FALSE (loadMonoAudio (file, loaderRate, &raised).has_value());
    // This file was never written. Without the flag a missing file throws, so the raised flag has
    // to win over that error.
    EXPECT_FALSE (loadMonoAudio (folder / "text.wav", loaderRate, &raised).has_value());
}
