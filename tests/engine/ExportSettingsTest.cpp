/*
 * Checks the export settings from the default config to bytes that a reader can open again. A
 * config is filled in, checkSettings or checkRenderSettings accepts it or leaves an error kind and
 * message in it, and the format returned by checkSettings then feeds createFormat,
 * makeWriterOptions and createWriterFor. That effective format can differ from the configured one,
 * because a multi-mono export is bounced to WAV. Most tests walk a table of cases and build a
 * fresh config for each row, so no error or setting carries over to the next.
 */
#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "engine/ExportFormat.h"
#include "engine/Mp3AudioFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using namespace torvex;

TEST (ExportAudioConfig, StartsAsATwoChannel24BitWavAt44100)
{
    const ExportAudioConfig config;

    EXPECT_FALSE (config.cancelled.load());
    EXPECT_EQ (config.format, exportWav);
    EXPECT_EQ (config.bitDepth, 24);
    // -1 means that no quality was chosen. checkSettings accepts it for the lossy formats, and
    // makeWriterOptions then picks the 192 kbps option.
    EXPECT_EQ (config.qualityIndex, -1);
    EXPECT_EQ (config.sampleRate, 44100.0);
    EXPECT_EQ (config.blockSize, 1024);
    EXPECT_EQ (config.numChannels, 2);
    EXPECT_FALSE (config.multiMono);
    EXPECT_EQ (config.start, 0.0);
    EXPECT_EQ (config.length, -1.0);
    EXPECT_EQ (config.outputFile, juce::File());
    EXPECT_EQ (config.clip, nullptr);
    EXPECT_EQ (config.progress, 0.0);
    EXPECT_EQ (config.errorKind, exportErrorNone);
    EXPECT_TRUE (config.errorMessage.isEmpty());
}

// An index outside the known formats counts as WAV, above the range (7) as well as below it (-1).
// The description carries its own article because the error messages insert it into a sentence, as
// in "an MP3 file cannot hold 3 channels".
TEST (ExportFormats, NamesAndDescriptions)
{
    struct Case { int format; const char* name; const char* described; };
    const Case cases[] = {
        { 0, "WAV", "a WAV file" },
        { 1, "FLAC", "a FLAC file" },
        { 2, "AIFF", "an AIFF file" },
        { 3, "Ogg Vorbis", "an Ogg Vorbis file" },
        { 4, "MP3", "an MP3 file" },
        { 7, "WAV", "a WAV file" },
        { -1, "WAV", "a WAV file" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (AudioExporter::getFormatName (c.format), c.name) << c.format;
        EXPECT_EQ (AudioExporter::describeFormat (c.format), c.described) << c.format;
    }
}

// The names expected here are those of the format objects, which differ from the display names of
// getFormatName: "Ogg-Vorbis file" against "Ogg Vorbis". Index 9 shows that createFormat has the
// same WAV fallback and does not return null.
TEST (ExportFormats, CreatesTheWriterFormatOfEachIndex)
{
    struct Case { int format; const char* juceName; };
    const Case cases[] = {
        { 0, "WAV file" }, { 1, "FLAC file" }, { 2, "AIFF file" }, { 3, "Ogg-Vorbis file" }, { 4, "MP3 file" }, { 9, "WAV file" },
    };

    for (const auto& c : cases)
    {
        const auto format = AudioExporter::createFormat (c.format);
        ASSERT_NE (format, nullptr);
        EXPECT_EQ (format->getFormatName(), c.juceName) << c.format;
    }

    // The name alone would not tell which class does the encoding, so the type is checked too. The
    // created format is a temporary that dies with this statement, so the cast pointer may only be
    // compared with null, not kept.
    EXPECT_NE (dynamic_cast<Mp3AudioFormat*> (AudioExporter::createFormat (exportMp3).get()), nullptr);
}

TEST (ExportFormats, QualityOptionsOfTheLossyFormatsOnly)
{
    EXPECT_TRUE (getFormatQualityOptions (exportWav).isEmpty());
    EXPECT_TRUE (getFormatQualityOptions (exportFlac).isEmpty()); // JUCE's compression levels are no bit rates
    EXPECT_TRUE (getFormatQualityOptions (exportAiff).isEmpty());
    EXPECT_EQ (getFormatQualityOptions (exportMp3), Mp3AudioFormat().getQualityOptions());
    EXPECT_EQ (getFormatQualityOptions (exportOggVorbis), juce::OggVorbisAudioFormat().getQualityOptions());

    // The position in each list is the quality index that the config stores, so the order matters
    // as much as the values: 192 stands at index 3 for MP3 and at index 6 for Ogg Vorbis.
    EXPECT_EQ (AudioExporter::getBitrateOptions (exportMp3), (std::vector<int> { 96, 128, 160, 192, 256, 320 }));
    EXPECT_EQ (AudioExporter::getBitrateOptions (exportOggVorbis),
               (std::vector<int> { 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 500 }));
    EXPECT_TRUE (AudioExporter::getBitrateOptions (exportWav).empty());
    EXPECT_TRUE (AudioExporter::getBitrateOptions (exportFlac).empty());
}

// Only an exact bit rate has an index. 100 kbps lies between the MP3 options 96 and 128 and is not
// rounded to either, and 500 kbps exists for Ogg Vorbis but not for MP3. FLAC with 5 makes sure
// that a compression level is not taken for a bit rate.
TEST (ExportFormats, FindsTheQualityIndexOfABitRate)
{
    struct Case { int format; int kbps; std::optional<int> index; };
    const Case cases[] = {
        { exportMp3, 192, 3 },
        { exportMp3, 96, 0 },
        { exportMp3, 320, 5 },
        { exportMp3, 100, std::nullopt },
        { exportMp3, 500, std::nullopt },
        { exportOggVorbis, 192, 6 },
        { exportOggVorbis, 500, 10 },
        { exportWav, 192, std::nullopt },
        { exportFlac, 5, std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AudioExporter::findQualityIndex (c.format, c.kbps), c.index) << c.format << " " << c.kbps;
}

TEST (ExportFormats, ListsTheSupportedExtensions)
{
    EXPECT_EQ (AudioExporter::getSupportedExtensions(), ".wav, .flac, .aiff, .ogg or .mp3");
}

// Letter case does not matter, and only the part after the last dot counts: "take.mp3.part" has
// the extension ".part" and so no format. A trailing dot or a missing extension gives no format
// either, rather than the WAV fallback that unknown indices get.
TEST (ExportFormats, FormatOfAFileExtension)
{
    struct Case { const char* name; std::optional<ExportFormat> format; };
    const Case cases[] = {
        { "mix.wav", exportWav },
        { "MIX.WAV", exportWav },
        { "mix.flac", exportFlac },
        { "take.aiff", exportAiff },
        { "take.AIF", exportAiff },
        { "song.ogg", exportOggVorbis },
        { "song.Mp3", exportMp3 },
        { "take.wave", std::nullopt },
        { "take.mp3.part", std::nullopt },
        { "take", std::nullopt },
        { "take.wav.", std::nullopt },
    };

    // The folder only supplies an absolute path, which juce::File expects. None of the files is
    // created, since the format comes from the name alone.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    for (const auto& c : cases)
        EXPECT_EQ (formatFromExtension (folder.getChildFile (c.name)), c.format) << c.name;
}

// These limits decide which channel counts checkSettings accepts for a single file, and the error
// messages quote them as "at most 2" or "at most 8".
TEST (ExportFormats, ChannelLimits)
{
    EXPECT_EQ (AudioExporter::getChannelLimit (exportWav), 255);
    EXPECT_EQ (AudioExporter::getChannelLimit (exportFlac), 8);
    EXPECT_EQ (AudioExporter::getChannelLimit (exportAiff), 255);
    EXPECT_EQ (AudioExporter::getChannelLimit (exportOggVorbis), 8);
    EXPECT_EQ (AudioExporter::getChannelLimit (exportMp3), 2);
}

// Covers the bit depth, quality and channel checks, including their order: an MP3 with quality -2
// and 3 channels reports the quality. Each row changes only what it needs from the defaults, so a
// refusal can be traced to those fields.
TEST (ExportSettings, EachCheckAndItsMessage)
{
    struct Case
    {
        const char* what;
        // Applied to a default config, which is a 24-bit stereo WAV. A row that sets only the
        // channel count therefore tests WAV.
        std::function<void (ExportAudioConfig&)> set;
        std::optional<int> effectiveFormat; // none: refused with kind 1 and the message
        // The whole text is compared. Its advice to export multi-mono or as WAV appears only while
        // that would help: 9 FLAC channels get it, but 256 do not, because WAV and multi-mono both
        // stop at 255.
        const char* message;
    };

    // Multi-mono changes the result but does not skip every check. An MP3 with 3 channels passes
    // and becomes WAV, and even 255 channels pass, while 256 are refused. The bit depth is still
    // measured against the chosen format, so 32-bit multi-mono FLAC fails although the WAV it
    // would be bounced to takes 32 bits.
    const Case cases[] = {
        { "defaults", [] (auto&) {}, exportWav, "" },

        // Bit depth of the lossless formats, listed from the format itself.
        { "12-bit WAV", [] (auto& c) { c.bitDepth = 12; }, std::nullopt,
          "unsupported bit depth 12 (a WAV file takes 8, 16, 24 or 32 bits)" },
        { "8-bit FLAC", [] (auto& c) { c.format = exportFlac; c.bitDepth = 8; }, std::nullopt,
          "unsupported bit depth 8 (a FLAC file takes 16 or 24 bits)" },
        { "32-bit AIFF", [] (auto& c) { c.format = exportAiff; c.bitDepth = 32; }, std::nullopt,
          "unsupported bit depth 32 (an AIFF file takes 8, 16 or 24 bits)" },
        { "unknown format is WAV", [] (auto& c) { c.format = 7; c.bitDepth = 20; }, std::nullopt,
          "unsupported bit depth 20 (a WAV file takes 8, 16, 24 or 32 bits)" },
        { "multi-mono still needs a depth the format takes",
          [] (auto& c) { c.format = exportFlac; c.bitDepth = 32; c.multiMono = true; }, std::nullopt,
          "unsupported bit depth 32 (a FLAC file takes 16 or 24 bits)" },
        { "16-bit FLAC", [] (auto& c) { c.format = exportFlac; c.bitDepth = 16; }, exportFlac, "" },
        { "lossless formats skip the quality test", [] (auto& c) { c.qualityIndex = 99; }, exportWav, "" },

        // Quality option of the lossy formats.
        { "MP3 quality -2", [] (auto& c) { c.format = exportMp3; c.qualityIndex = -2; }, std::nullopt,
          "unsupported quality -2 (an MP3 file offers 96 kbps, 128 kbps, 160 kbps, 192 kbps, 256 kbps, 320 kbps)" },
        { "MP3 quality 6", [] (auto& c) { c.format = exportMp3; c.qualityIndex = 6; }, std::nullopt,
          "unsupported quality 6 (an MP3 file offers 96 kbps, 128 kbps, 160 kbps, 192 kbps, 256 kbps, 320 kbps)" },
        { "Ogg quality 11", [] (auto& c) { c.format = exportOggVorbis; c.qualityIndex = 11; }, std::nullopt,
          "unsupported quality 11 (an Ogg Vorbis file offers 64 kbps, 80 kbps, 96 kbps, 112 kbps, 128 kbps, "
          "160 kbps, 192 kbps, 224 kbps, 256 kbps, 320 kbps, 500 kbps)" },
        { "MP3 quality -1", [] (auto& c) { c.format = exportMp3; }, exportMp3, "" },
        { "MP3 quality 5", [] (auto& c) { c.format = exportMp3; c.qualityIndex = 5; }, exportMp3, "" },
        { "lossy formats skip the bit-depth test", [] (auto& c) { c.format = exportOggVorbis; c.bitDepth = 12; },
          exportOggVorbis, "" },
        { "quality is tested before channels",
          [] (auto& c) { c.format = exportMp3; c.qualityIndex = -2; c.numChannels = 3; }, std::nullopt,
          "unsupported quality -2 (an MP3 file offers 96 kbps, 128 kbps, 160 kbps, 192 kbps, 256 kbps, 320 kbps)" },

        // Channel limits.
        { "3-channel MP3", [] (auto& c) { c.format = exportMp3; c.numChannels = 3; }, std::nullopt,
          "an MP3 file cannot hold 3 channels (at most 2); export multi-mono or as WAV instead" },
        { "mono MP3", [] (auto& c) { c.format = exportMp3; c.numChannels = 1; }, exportMp3, "" },
        { "9-channel FLAC", [] (auto& c) { c.format = exportFlac; c.numChannels = 9; }, std::nullopt,
          "a FLAC file cannot hold 9 channels (at most 8); export multi-mono or as WAV instead" },
        { "8-channel FLAC", [] (auto& c) { c.format = exportFlac; c.numChannels = 8; }, exportFlac, "" },
        { "9-channel Ogg Vorbis", [] (auto& c) { c.format = exportOggVorbis; c.numChannels = 9; }, std::nullopt,
          "an Ogg Vorbis file cannot hold 9 channels (at most 8); export multi-mono or as WAV instead" },
        { "64-channel WAV", [] (auto& c) { c.numChannels = 64; }, exportWav, "" },
        { "16-channel AIFF", [] (auto& c) { c.format = exportAiff; c.numChannels = 16; }, exportAiff, "" },
        { "255-channel WAV", [] (auto& c) { c.numChannels = 255; }, exportWav, "" },
        { "256-channel WAV", [] (auto& c) { c.numChannels = 256; }, std::nullopt,
          "a WAV file cannot hold 256 channels (at most 255)" },
        { "257-channel AIFF", [] (auto& c) { c.format = exportAiff; c.numChannels = 257; }, std::nullopt,
          "an AIFF file cannot hold 257 channels (at most 255)" },
        { "256-channel FLAC", [] (auto& c) { c.format = exportFlac; c.numChannels = 256; }, std::nullopt,
          "a FLAC file cannot hold 256 channels (at most 8)" },

        // Multi-mono bounces to WAV without a channel limit.
        { "3-channel multi-mono MP3", [] (auto& c) { c.format = exportMp3; c.numChannels = 3; c.multiMono = true; },
          exportWav, "" },
        { "12-channel multi-mono FLAC", [] (auto& c) { c.format = exportFlac; c.numChannels = 12; c.multiMono = true; },
          exportWav, "" },
        { "255-channel multi-mono MP3", [] (auto& c) { c.format = exportMp3; c.numChannels = 255; c.multiMono = true; },
          exportWav, "" },
        { "256-channel multi-mono WAV", [] (auto& c) { c.numChannels = 256; c.multiMono = true; }, std::nullopt,
          "a multi-mono export cannot split 256 channels (at most 255)" },
    };

    for (const auto& c : cases)
    {
        ExportAudioConfig config;
        c.set (config);

        // The result is the format to write, or nothing on refusal. The reason for a refusal is
        // not returned but stored in the config, which is why the config is passed as a modifiable
        // object.
        const auto effective = AudioExporter::checkSettings (config);

        EXPECT_EQ (effective, c.effectiveFormat) << c.what;
        // The condition asks whether a format is present, not what its value is, so a format with
        // the index 0 still counts as accepted.
        EXPECT_EQ (config.errorKind, c.effectiveFormat ? exportErrorNone : exportErrorSettings) << c.what;
        EXPECT_EQ (config.errorMessage, c.message) << c.what;
    }
}

// makeWriterOptions follows the format and channel count it is given, not those in the config. The
// configured format still matters for the depth of a multi-mono bounce: one meant for MP3 is
// written with 32 bits instead of the configured 24, while one meant for FLAC keeps its configured
// 16.
TEST (ExportSettings, WriterOptions)
{
    struct Case
    {
        const char* what;
        std::function<void (ExportAudioConfig&)> set;
        int format;
        // Passed as an argument and never set in the config, which stays at 2. The rows with 1, 3
        // and 5 channels show that the argument wins.
        int channels;
        int bits;
        int quality; // only meaningful for the lossy formats
    };

    const Case cases[] = {
        { "WAV at the configured depth", [] (auto& c) { c.bitDepth = 16; }, exportWav, 2, 16, 0 },
        { "MP3 without a quality is 192 kbps", [] (auto& c) { c.format = exportMp3; }, exportMp3, 2, 32, 3 },
        { "MP3 at a chosen quality", [] (auto& c) { c.format = exportMp3; c.qualityIndex = 1; }, exportMp3, 1, 32, 1 },
        { "Ogg without a quality is 192 kbps", [] (auto& c) { c.format = exportOggVorbis; }, exportOggVorbis, 2, 32, 6 },
        { "WAV bounce of a lossy multi-mono export", [] (auto& c) { c.format = exportMp3; c.multiMono = true; },
          exportWav, 3, 32, 0 },
        { "WAV bounce of a lossless multi-mono export",
          [] (auto& c) { c.format = exportFlac; c.bitDepth = 16; c.multiMono = true; }, exportWav, 5, 16, 0 },
    };

    for (const auto& c : cases)
    {
        ExportAudioConfig config;
        // Differs from the default of 44100, so the test would notice if the configured rate were
        // not carried over.
        config.sampleRate = 48000.0;
        c.set (config);

        const auto options = AudioExporter::makeWriterOptions (config, c.format, c.channels);

        EXPECT_EQ (options.sampleRate, 48000.0) << c.what;
        EXPECT_EQ (options.numChannels, c.channels) << c.what;
        EXPECT_EQ (options.bitsPerSample, c.bits) << c.what;

        // The format tested here is the one being written. An MP3 multi-mono export is written as
        // WAV, so its quality is not compared.
        if (isLossyExportFormat (c.format))
        {
            EXPECT_EQ (options.qualityOptionIndex, c.quality) << c.what;
        }
    }
}

// Takes each format through the whole chain: check, create, write to memory and read back. The
// read-back compares the channel count, rate and length but not the samples, because lossy formats
// do not return them exactly.
TEST (ExportSettings, SettingsThatPassGiveAWriterThatWritesEachFormat)
{
    const auto rate = 44100.0;
    // 4410 samples are a tenth of a second at 44100 Hz.
    juce::AudioBuffer<float> signal (2, 4410);

    // The channels carry 440 and 880 Hz at an amplitude of 0.4, well below full scale.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (c, i, (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (c + 1) * i / rate)));

    juce::AudioFormatManager readers;
    readers.registerBasicFormats();

    // The loop relies on the format values being consecutive from exportWav to exportMp3. A format
    // added after exportMp3 is not covered until this bound changes.
    for (int format = exportWav; format <= exportMp3; ++format)
    {
        ExportAudioConfig config;
        config.format = format;
        config.bitDepth = format == exportAiff ? 16 : 24;
        const auto effective = AudioExporter::checkSettings (config);
        ASSERT_TRUE (effective.has_value()) << format;

        juce::MemoryBlock data;
        // The stream writes into data and does not own it, so data is declared first and outlives
        // both stream and writer. The pointer has the base type because createWriterFor takes it
        // by reference and empties it on success.
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (data, false);
        const auto writerFormat = AudioExporter::createFormat (*effective);
        auto writer = createWriterFor (*writerFormat, stream,
                                       AudioExporter::makeWriterOptions (config, *effective, config.numChannels));
        ASSERT_NE (writer, nullptr) << format;
        EXPECT_EQ (stream, nullptr) << "the writer owns the stream";
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples())) << format;
        // The writer has to go before data is read: its destruction completes the file and
        // releases the stream, which brings the block to its final size.
        writer.reset();

        // Used only to get the extension that belongs to the format. The ".wav" of the made-up
        // path is replaced, so FLAC gives ".flac".
        const auto extension = AudioExporter::makeMultiMonoFileName (juce::File ("/x/y.wav"), 1, format).getFileExtension();
        auto* readerFormat = readers.findFormatForFileExtension (extension);
        ASSERT_NE (readerFormat, nullptr) << extension;
        // The input stream reads data in place without a copy, so data must outlive the reader.
        // The true argument makes the format delete the stream if it cannot open it; otherwise the
        // reader owns it.
        std::unique_ptr<juce::AudioFormatReader> reader (readerFormat->createReaderFor (new juce::MemoryInputStream (data, false), true));
        ASSERT_NE (reader, nullptr) << format;
        EXPECT_EQ (reader->numChannels, 2u) << format;
        EXPECT_EQ (reader->sampleRate, rate) << format;
        // The length may exceed the input because an encoder can pad to whole frames. MP3 frames
        // hold 1152 samples at this rate, so 4410 samples need at least four frames, or 4608
        // samples.
        EXPECT_GE (reader->lengthInSamples, signal.getNumSamples()) << format;
    }
}

// checkSettings does not look at the sample rate and lets 0 channels pass, so a writer can still
// be refused after a successful check. describeWriterRefusal supplies the message for that case.
TEST (ExportSettings, ARefusedWriterIsDescribedWithItsChannelsAndRate)
{
    struct Case
    {
        int format;
        int channels;
        double sampleRate;
        const char* message;
    };

    const Case cases[] = {
        { exportMp3, 2, 0.0, "could not create an MP3 file with 2 channels at 0 Hz" },
        { exportWav, 0, 44100.0, "could not create a WAV file with 0 channels at 44100 Hz" },
        { exportMp3, 2, -96000.123, "could not create an MP3 file with 2 channels at -96000.1 Hz" },
    };

    for (const auto& c : cases)
    {
        ExportAudioConfig config;
        config.format = c.format;
        config.numChannels = c.channels;
        config.sampleRate = c.sampleRate;

        // These settings pass the checks; the format is what refuses them.
        const auto effective = AudioExporter::checkSettings (config);
        ASSERT_TRUE (effective.has_value()) << c.message;

        const auto format = AudioExporter::createFormat (*effective);
        juce::MemoryBlock data;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (data, false);
        const auto writer = createWriterFor (*format, stream, AudioExporter::makeWriterOptions (config, *effective, c.channels));

        EXPECT_EQ (writer, nullptr) << c.message;
        // Ownership moves only on success. After a refusal the caller still holds the stream and
        // has to dispose of it.
        EXPECT_NE (stream, nullptr) << "a refused stream stays with the caller";
        EXPECT_EQ (AudioExporter::describeWriterRefusal (*effective, c.channels, c.sampleRate), c.message);
    }

    // The rate is written with six significant digits.
    EXPECT_EQ (AudioExporter::describeWriterRefusal (exportFlac, 9, 22050.5),
               "could not create a FLAC file with 9 channels at 22050.5 Hz");
    // Index 7 is described as WAV, like other unknown formats, and the word "channels" stays
    // plural for a count of 1.
    EXPECT_EQ (AudioExporter::describeWriterRefusal (7, 1, 96000.123), "could not create a WAV file with 1 channels at 96000.1 Hz");
}

// The number has at least two digits and grows when needed, so 1 gives "-01" and 100 gives "-100".
// Only the last extension is replaced, by that of the format: "take.final.wav" keeps "take.final",
// and "mix.wav" exported as AIFF becomes "mix-01.aiff".
TEST (ExportSettings, MultiMonoFileNames)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("exports");

    struct Case { const char* base; int number; int format; const char* name; };
    const Case cases[] = {
        { "mix.wav", 1, exportWav, "mix-01.wav" },
        { "mix.wav", 12, exportWav, "mix-12.wav" },
        { "mix.wav", 100, exportWav, "mix-100.wav" },
        { "take.final.wav", 2, exportWav, "take.final-02.wav" },
        { "mix.mp3", 3, exportMp3, "mix-03.mp3" },
        { "mix", 1, exportFlac, "mix-01.flac" },
        { "mix.wav", 1, exportAiff, "mix-01.aiff" },
        { "mix.wav", 1, exportOggVorbis, "mix-01.ogg" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AudioExporter::makeMultiMonoFileName (folder.getChildFile (c.base), c.number, c.format),
                   folder.getChildFile (c.name))
            << c.base << " " << c.number;
}

// MP3 takes a fixed list of rates, the other formats any whole rate from 8000 to 384000 Hz with
// both ends included. Hence 22051 Hz is fine for FLAC but 44100.5 is not, and 9000 Hz fails for
// MP3 although it lies between two listed rates.
TEST (ExportSettings, EachFormatTakesOnlyTheRatesItWrites)
{
    // Both endings are joined to the start of a message. This one begins at " Hz" because it
    // follows the rate directly, while the range ending follows the file description, which
    // changes with the format.
    const std::string mp3Rates = " Hz (an MP3 file takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz)";
    const std::string range = " takes whole rates from 8000 to 384000 Hz)";

    struct Case
    {
        int format;
        double sampleRate;
        std::string message; // empty: accepted
    };

    // Zero and infinity get a message of their own instead of the range. 2147483648 is one more
    // than a 32-bit int can hold, and it must still be refused with its own value in the message.
    const Case cases[] = {
        { exportWav, 8000.0, "" },
        { exportWav, 44100.0, "" },
        { exportWav, 384000.0, "" },
        { exportFlac, 22051.0, "" },
        { exportOggVorbis, 96000.0, "" },
        { exportAiff, 176400.0, "" },
        { exportMp3, 8000.0, "" },
        { exportMp3, 48000.0, "" },
        { exportWav, 7999.0, "unsupported sample rate 7999 Hz (a WAV file" + range },
        { exportWav, 384001.0, "unsupported sample rate 384001 Hz (a WAV file" + range },
        { exportWav, 1.0e9, "unsupported sample rate 1e+09 Hz (a WAV file" + range },
        { exportFlac, 44100.5, "unsupported sample rate 44100.5 Hz (a FLAC file" + range },
        { exportAiff, 2147483648.0, "unsupported sample rate 2.14748e+09 Hz (an AIFF file" + range },
        { exportOggVorbis, 1.0e6, "unsupported sample rate 1e+06 Hz (an Ogg Vorbis file" + range },
        { exportMp3, 96000.0, "unsupported sample rate 96000" + mp3Rates },
        { exportMp3, 44100.4, "unsupported sample rate 44100.4" + mp3Rates },
        { exportMp3, 9000.0, "unsupported sample rate 9000" + mp3Rates },
        { exportWav, 0.0, "unsupported sample rate 0 Hz (must be above 0)" },
        { exportWav, std::numeric_limits<double>::infinity(), "unsupported sample rate inf Hz (must be above 0)" },
    };

    for (const auto& c : cases)
    {
        ExportAudioConfig config;
        config.format = c.format;
        config.sampleRate = c.sampleRate;

        // Unlike checkSettings, this returns a plain bool. The other fields keep defaults that
        // pass for each format, so only the rate can cause a refusal.
        EXPECT_EQ (AudioExporter::checkRenderSettings (config), c.message.empty()) << c.format << " " << c.sampleRate;
        EXPECT_EQ (config.errorMessage, juce::String (c.message)) << c.format << " " << c.sampleRate;
        EXPECT_EQ (config.errorKind, c.message.empty() ? exportErrorNone : exportErrorSettings);
    }
}
