/*
 * Checks that an audio thumbnail stores and draws the right levels whichever way its audio
 * arrives: decoded from a file, added in blocks from another thread, or read from a shared or
 * owned reader. The stored levels are checked by saving the thumbnail, unpacking its pairs and
 * comparing them with pairs worked out directly from the samples. Drawing is checked by counting
 * nearly opaque pixels in single image columns. The fixture's thumbnails share one format manager
 * and one cache, and loading goes on in the background, so tests run messages until the awaited
 * state appears before they check it.
 */
#include "engine/AudioFormatWriterOptions.h"
#include "engine/Mp3AudioFormat.h"
#include "gui/AudioBufferReader.h"
#include "gui/AudioThumbnail.h"
#include "support/AudioFixtures.h"
#include "support/ThumbnailFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace torvex::thumbnail_sources_test
{

// Audio samples covered by one stored pair. At 44100 Hz that is about 1.45 ms, or a little more
// than one cycle of the 1 kHz test tone, so each whole pair sees both a crest and a trough.
constexpr int perPair = 64;
constexpr double sourceRate = 44100.0;
/** The bytes of a "jatm" stream before its pairs. */
constexpr size_t pairsOffset = 52;
/** Generous bound of every wait; the waits end on the awaited event. */
constexpr juce::uint32 waitLimitMs = 20000;

using test::runMessagesUntil;
using test::savedThumbnail;

/** The stored pairs of a saved thumbnail, channel after channel. */
std::vector<std::vector<LevelPair>> storedPairs (const AudioThumbnail& thumbnail)
{
    const auto block = savedThumbnail (thumbnail);
    juce::MemoryInputStream header (block, false);
    // The pair count and the channel count are two consecutive ints at bytes 24 and 28, so the two
    // reads must keep this order.
    header.setPosition (24);
    const auto numPairs = header.readInt();
    const auto numChannels = header.readInt();

    std::vector<std::vector<LevelPair>> channels ((size_t) numChannels);
    const auto* bytes = static_cast<const juce::int8*> (block.getData()) + pairsOffset;

    // Pairs are interleaved: pair 0 of every channel, then pair 1 of every channel. Each takes two
    // signed bytes, low then high, so in stereo pair i of channel c starts at pairsOffset + 2 * (2
    // * i + c).
    for (int i = 0; i < numPairs; ++i)
        for (int c = 0; c < numChannels; ++c, bytes += 2)
            channels[(size_t) c].push_back ({ bytes[0], bytes[1] });

    return channels;
}

/** The pair of every thumbnail sample of the first numSamples samples of
    a channel: what a thumbnail of that audio must hold. */
std::vector<LevelPair> expectedPairs (const juce::AudioBuffer<float>& audio, int channel, int numSamples)
{
    std::vector<LevelPair> pairs;

    // The last range is cut at numSamples, so a trailing partial thumbnail sample still gives a
    // pair, taken from the samples it has. For 19217 samples this makes 300 whole pairs and one of
    // 17 samples.
    for (int start = 0; start < numSamples; start += perPair)
        pairs.push_back (LevelPair::fromRange (juce::FloatVectorOperations::findMinAndMax (
            audio.getReadPointer (channel, start), std::min (perPair, numSamples - start))));

    return pairs;
}

/** A 1 kHz tone whose level steps at every thumbnail sample and differs
    between channels, so that a pair stored in the wrong place or for the
    wrong channel shows. */
juce::AudioBuffer<float> steppedTone (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            // As 7 and 10 share no factor, ten neighbouring thumbnail samples get ten different
            // steps: 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 in channel 0. Channel 1 is 3 steps away at the
            // same position and starts 3, 0, 7, 4. Levels run from 0.15 to 0.87, so nothing clips.
            const auto step = ((i / perPair) * 7 + c * 3) % 10;
            const auto level = 0.15f + 0.08f * (float) step;
            audio.setSample (c, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / sourceRate));
        }
    }

    return audio;
}

// Height in pixels of the waveform in one column. Only alpha above 0xc0 counts, so faint, partly
// covered pixels at the ends of a line are left out; tests allow a few pixels of tolerance for
// that.
int inkInColumn (const juce::Image& image, int x)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt (x, y).getAlpha() > 0xc0)
            ++count;

    return count;
}

/** Counts the change messages of a thumbnail. */
struct ChangeCounter : juce::ChangeListener
{
    // Compare this only with an earlier value: JUCE may merge several change messages into one
    // callback, so the count is not the number of changes made.
    std::atomic<int> count { 0 };
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

// GoogleTest builds a new fixture for each test, so no cache entry passes from one test to
// another. The thumbnails are locals of the test bodies and are destroyed before the cache and
// formats they were made with.
class AudioThumbnailSources : public ::testing::Test
{
protected:
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache { 8 };
    test::TemporaryFolder folder;

    AudioThumbnailSources() { formats.registerBasicFormats(); }

    std::unique_ptr<AudioThumbnail> makeThumbnail() { return std::make_unique<AudioThumbnail> (perPair, formats, cache); }

    /** Writes the audio in the format that the file's extension names, with
        JUCE's writers and the program's own MP3 encoder. */
    static bool writeWith (const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        const auto extension = file.getFileExtension();
        std::unique_ptr<juce::AudioFormat> format;
        AudioFormatWriterOptions options;
        options.sampleRate = sourceRate;
        options.numChannels = audio.getNumChannels();
        options.bitsPerSample = 16;

        if (extension == ".wav")
            format = std::make_unique<juce::WavAudioFormat>();
        else if (extension == ".aiff")
            format = std::make_unique<juce::AiffAudioFormat>();
        else if (extension == ".flac")
            format = std::make_unique<juce::FlacAudioFormat>();
        else if (extension == ".ogg")
        {
            format = std::make_unique<juce::OggVorbisAudioFormat>();
            options.qualityOptionIndex = 8;
        }
        else if (extension == ".mp3")
        {
            format = std::make_unique<Mp3AudioFormat>();
            options.qualityOptionIndex = 5;
        }
        else
            return false;

        // A juce::FileOutputStream on an existing file starts at its end, so without the deletion
        // new audio would be appended to old.
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
        auto writer = createWriterFor (*format, stream, options);

        // The writer is declared last and so destroyed first, after the result is worked out but
        // before the caller goes on. JUCE writers complete the file in their destructor, so the
        // caller can read it at once.
        return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
};

//==============================================================================
TEST_F (AudioThumbnailSources, EveryImportFormatLoadsTheLevelsItsDecoderGives)
{
    // The lossy ones too: the thumbnail reads through the same decoder, in
    // order, so it must see the very samples that a plain read gives.
    const char* const extensions[] { ".wav", ".aiff", ".flac", ".ogg", ".mp3" };
    constexpr int length = 300 * perPair + 17; // more than one slice, ending inside a thumbnail sample

    for (const auto* extension : extensions)
    {
        for (const int numChannels : { 1, 2 })
        {
            const auto what = std::string (extension) + (numChannels == 1 ? " mono" : " stereo");
            SCOPED_TRACE (what);

            const auto file = folder / ("tone" + juce::String (numChannels) + extension);
            ASSERT_TRUE (writeWith (file, steppedTone (numChannels, length)));

            const auto decoded = test::readAudio (file);
            ASSERT_EQ (decoded.getNumChannels(), numChannels);
            const auto decodedLength = decoded.getNumSamples();
            // Not an equality, because a lossy codec may give back more samples than went in. From
            // here on the decoded length is the reference, not the written one.
            ASSERT_GE (decodedLength, length);

            const auto thumbnail = makeThumbnail();
            ASSERT_TRUE (thumbnail->setSource (new juce::FileInputSource (file)));
            EXPECT_EQ (thumbnail->getNumChannels(), numChannels);
            EXPECT_NEAR (thumbnail->getTotalLength(), decodedLength / sourceRate, perPair / sourceRate);

            ASSERT_TRUE (runMessagesUntil ([&] { return thumbnail->isFullyLoaded(); }));
            EXPECT_GE (thumbnail->getNumSamplesFinished(), decodedLength);

            const auto stored = storedPairs (*thumbnail);
            ASSERT_EQ ((int) stored.size(), numChannels);

            for (int c = 0; c < numChannels; ++c)
            {
                const auto expected = expectedPairs (decoded, c, decodedLength);
                // The thumbnail may hold more pairs than the audio needs, but not fewer; only the
                // needed ones are compared.
                ASSERT_GE (stored[(size_t) c].size(), expected.size());

                for (size_t i = 0; i < expected.size(); ++i)
                    ASSERT_EQ (stored[(size_t) c][i], expected[i]) << "channel " << c << " pair " << i;
            }
        }
    }
}

TEST_F (AudioThumbnailSources, AFileShorterThanOneThumbnailSampleHasOnePair)
{
    // ±0.25, and ±0.75 from sample 16 to 31.
    constexpr int length = 40;
    juce::AudioBuffer<float> audio (1, length);

    // The sign flips at every sample, so any run of two or more samples spans the full positive
    // and negative level at that place.
    for (int i = 0; i < length; ++i)
        audio.setSample (0, i, (i % 2 == 0 ? 1.0f : -1.0f) * (i >= 16 && i < 32 ? 0.75f : 0.25f));

    const auto file = folder / "short.wav";
    ASSERT_TRUE (writeWith (file, audio));

    const auto thumbnail = makeThumbnail();
    ASSERT_TRUE (thumbnail->setSource (new juce::FileInputSource (file)));
    EXPECT_GE (thumbnail->getTotalLength(), length / sourceRate);

    // Counted as fully loaded from the start (no whole thumbnail sample is
    // missing), so the wait is for the levels themselves.
    EXPECT_TRUE (thumbnail->isFullyLoaded());
    ASSERT_TRUE (runMessagesUntil ([&] { return thumbnail->getNumSamplesFinished() >= length; }));

    const auto decoded = test::readAudio (file);
    const auto stored = storedPairs (*thumbnail);
    ASSERT_EQ (stored.size(), 1u);
    ASSERT_EQ (stored[0].size(), 1u);
    EXPECT_EQ (stored[0][0], expectedPairs (decoded, 0, length)[0]);
    // The loud middle part decides the extremes of the whole pair: 0.75 * 127 is 95.25, kept as
    // 95.
    EXPECT_EQ (stored[0][0], (LevelPair { -95, 95 }));

    // Ten columns of four samples each are read from the file itself: only
    // those from sample 16 to 31 reach ±0.75; the one pair would draw every
    // column at ±0.75.
    juce::Image image (juce::Image::ARGB, 10, 100, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::red);
        thumbnail->drawChannel (g, image.getBounds(), 0.0, length / sourceRate, 0, 1.0f);
    }

    // Column x covers samples 4x to 4x + 3. Column 5 has samples 20 to 23 at ±0.75, which fill
    // about 75 of the 100 rows; column 1 has samples 4 to 7 at ±0.25, about 25 rows.
    EXPECT_NEAR (inkInColumn (image, 5), 74, 3);
    EXPECT_NEAR (inkInColumn (image, 1), 25, 3);
}

TEST_F (AudioThumbnailSources, AGrowingTakeIsQueriedBetweenItsBlocks)
{
    constexpr int length = 20000;
    const auto audio = steppedTone (2, length);
    // No boundary after 0 is a multiple of 64, so each later block continues a pair that an
    // earlier one began. Pair 15 (samples 960 to 1023) is built from three blocks, one of them the
    // single sample 1000.
    const int boundaries[] { 0, 100, 1000, 1001, 5000, 12345, length };

    const auto take = makeThumbnail();
    take->reset (2, sourceRate, 0);

    ChangeCounter changes;
    take->addChangeListener (&changes);

    // These events reset themselves, so each signal lets one wait through. The writer adds a
    // block, signals blockWritten and then waits for goOn, which keeps the take still while the
    // test thread checks it.
    juce::WaitableEvent blockWritten, goOn;
    std::atomic<bool> stop { false };

    std::thread writer ([&]
    {
        for (size_t b = 1; b < std::size (boundaries) && ! stop; ++b)
        {
            take->addBlock (boundaries[b - 1], audio, boundaries[b - 1], boundaries[b] - boundaries[b - 1]);
            blockWritten.signal();
            goOn.wait ((int) waitLimitMs);
        }
    });

    for (size_t b = 1; b < std::size (boundaries); ++b)
    {
        SCOPED_TRACE ("after block " + std::to_string (b));
        const auto written = boundaries[b];
        // Taken before waiting for the block. Change callbacks arrive when messages are run, which
        // happens further down, so the one for this block cannot be missed.
        const auto changesBefore = changes.count.load();

        if (! blockWritten.wait ((int) waitLimitMs))
        {
            ADD_FAILURE() << "the writer did not write";
            break;
        }

        EXPECT_TRUE (runMessagesUntil ([&] { return changes.count.load() > changesBefore; })) << "a change message";
        EXPECT_GE (take->getNumSamplesFinished(), written);
        EXPECT_GE (take->getTotalLength(), written / sourceRate);

        const auto stored = storedPairs (*take);

        for (int c = 0; c < 2; ++c)
        {
            // Works on the samples written so far, so the unfinished last pair must already hold
            // the range of its written part.
            const auto expected = expectedPairs (audio, c, written);
            ASSERT_GE (stored[(size_t) c].size(), expected.size());

            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ (stored[(size_t) c][i], expected[i]) << "channel " << c << " pair " << i;
        }

        // The whole take's width: ink where it is written, none beyond.
        juce::Image image (juce::Image::ARGB, 200, 100, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::red);
            take->drawChannel (g, image.getBounds(), 0.0, length / sourceRate, 0, 1.0f);
        }

        // One column is 100 samples: after 1000 samples it is 10 columns. Ink is then required in
        // columns 0, 3 and 6 and ruled out from column 12 on; the columns around the edge go
        // unchecked, since the last pair can reach past the written end.
        const auto writtenColumns = written * 200 / length;

        for (int x = 0; x + 1 < writtenColumns; x += 3)
            EXPECT_GT (inkInColumn (image, x), 5) << "x " << x;

        for (int x = writtenColumns + 2; x < 200; x += 3)
            EXPECT_EQ (inkInColumn (image, x), 0) << "x " << x;

        goOn.signal();
    }

    // The flag must be set before the signal, so that a writer woken by it sees the flag and
    // leaves its loop. This matters when the checking loop ended early.
    stop = true;
    goOn.signal();
    writer.join();
    take->removeChangeListener (&changes);
    EXPECT_TRUE (take->isFullyLoaded());
}

// Compares a take built from many small blocks, while another thread draws and queries it, with
// the same audio added in one call. The order of drawing and writing is left to chance; only the
// final state has to match.
TEST_F (AudioThumbnailSources, ATakeWrittenWhileItIsDrawnEndsAsOneBlockWould)
{
    constexpr int length = 200 * perPair + 5;
    const auto audio = steppedTone (1, length);

    const auto whole = makeThumbnail();
    whole->reset (1, sourceRate, 0);
    whole->addBlock (0, audio, 0, length);

    const auto take = makeThumbnail();
    take->reset (1, sourceRate, 0);
    std::atomic<bool> done { false };

    std::thread writer ([&]
    {
        // Blocks of 97 samples start on a multiple of 64 only once in 64 blocks, so nearly all of
        // them split a pair. The 12805 samples take 133 blocks, the last holding the single sample
        // 12804.
        for (int start = 0; start < length; start += 97)
            take->addBlock (start, audio, start, std::min (97, length - start));

        done = true;
    });

    // Draws and queries as a view would, for as long as the writer writes.
    juce::Image image (juce::Image::ARGB, 300, 60, true, juce::SoftwareImageType());
    const auto deadline = juce::Time::getMillisecondCounter() + waitLimitMs;

    while (! done && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::red);
        take->drawChannel (g, image.getBounds(), 0.0, length / sourceRate, 0, 1.0f);
        float low, high;
        take->getApproximateMinMax (0.0, length / sourceRate, 0, low, high);
        EXPECT_LE (low, high);
    }

    writer.join();
    ASSERT_TRUE (done.load());
    // Compares the whole saved streams, header as well as pairs, so lengths and counters must
    // agree too.
    EXPECT_EQ (savedThumbnail (*take), savedThumbnail (*whole));
}

TEST_F (AudioThumbnailSources, DrawingCloseUpWhileLoadingReadsTheReaderToo)
{
    constexpr int length = 2000 * perPair;
    const auto audio = steppedTone (2, length);
    // The reader works from a pointer to the audio, so the audio is declared first and outlives
    // both the reader and the thumbnail.
    std::shared_ptr<juce::AudioFormatReader> reader = std::make_shared<AudioBufferReader<float>> (&audio, sourceRate);

    const auto thumbnail = makeThumbnail();
    thumbnail->setSharedReader (reader, 0x51de);

    // 16 samples a pixel: the columns come from the reader, under the same
    // locks as the loading on the cache's thread.
    juce::Image image (juce::Image::ARGB, 200, 100, true, juce::SoftwareImageType());
    int draws = 0;

    // The condition does the drawing, so at least one draw happens before loading can be reported
    // as complete. The image is not cleared between rounds.
    ASSERT_TRUE (runMessagesUntil ([&]
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::red);
        thumbnail->drawChannel (g, image.getBounds(), 0.25, 0.25 + 200 * 16 / sourceRate, 1, 1.0f);
        ++draws;
        return thumbnail->isFullyLoaded();
    }));

    EXPECT_GT (draws, 0);
    // Column 100 starts at sample 11025 + 1600 = 12625, in thumbnail sample 197, where channel 1
    // has step 2 and so a level of 0.31.
    EXPECT_GT (inkInColumn (image, 100), 10);
}

TEST_F (AudioThumbnailSources, AGivenReaderIsOwnedUntilTheThumbnailIsCleared)
{
    /** Says when it is deleted. */
    struct WatchedReader : AudioBufferReader<float>
    {
        WatchedReader (const juce::AudioBuffer<float>* audio, std::atomic<bool>& flag)
            : AudioBufferReader<float> (audio, sourceRate), deleted (flag) {}
        ~WatchedReader() override { deleted = true; }
        // Refers to a flag in the test body, which must outlive the reader; there it is declared
        // before the thumbnail that owns the reader.
        std::atomic<bool>& deleted;
    };

    constexpr juce::int64 hash = 0x0ea1;
    const auto audio = steppedTone (1, 400 * perPair);
    std::atomic<bool> deleted { false };

    const auto thumbnail = makeThumbnail();
    thumbnail->setReader (new WatchedReader (&audio, deleted), hash);
    ASSERT_TRUE (runMessagesUntil ([&] { return thumbnail->isFullyLoaded(); }));

    // Finished and stored in the cache, the reader is still held.
    const auto probe = makeThumbnail();
    // A second thumbnail asks the cache for the same hash until the entry is there. This shows
    // that storing is finished without touching the thumbnail under test.
    ASSERT_TRUE (runMessagesUntil ([&] { return cache.loadThumb (*probe, hash); }));
    EXPECT_FALSE (deleted.load());

    // Clearing must delete the reader before it returns, as the flag is checked straight
    // afterwards with no wait.
    thumbnail->clear();
    EXPECT_TRUE (deleted.load());
}

} // namespace torvex::thumbnail_sources_test
