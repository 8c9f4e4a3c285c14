// Media files as the resource container opens them for playback: damaged
// uncompressed files are bounded by the bytes they hold, files that hold no
// audio get no reader, and the channels of compressed files read apart
// give exactly what one plain reader gives.

#include "engine/BlockCachingReader.h"
#include "engine/SourceChannelReader.h"
#include "engine/VoiceSource.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <functional>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr double fileSeconds = 0.5;
    constexpr int fileFrames = 22050;

    std::unique_ptr<juce::AudioFormatReader> plainReader (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }

    juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader, int length)
    {
        juce::AudioBuffer<float> buffer ((int) reader.numChannels, length);
        buffer.clear();
        reader.read (&buffer, 0, length, 0, true, true);
        return buffer;
    }

    struct ReaderFixture : ::testing::Test
    {
        ReaderFixture() { currentProjectFolder() = folder.get(); }

        /** The container's reader of the file, registered as a resource so
            that the container reports on it. */
        std::shared_ptr<juce::AudioFormatReader> open (const juce::File& file)
        {
            const juce::URL url (file);
            auto reader = doc.resourceContainer->createReader (url);
            const auto track = doc.container->addTrack ("");
            doc.resourceContainer->addResource (url, reader, track, track->addResourceGroup(), 0, 0);
            return reader;
        }

        TemporaryFolder folder;
        TestDocument doc;
    };
}

//==============================================================================
// A WAV or AIFF cut after import, or a header that claims far more than the
// file holds: the reader's length is what the file holds, the held frames
// read as they are, everything past them reads as silence (never as an
// earlier block), and the container names the file.
TEST_F (ReaderFixture, UncompressedLengthsAreBoundedByTheBytesTheFileHolds)
{
    const struct
    {
        const char* name;
        std::function<void (const juce::File&)> damage;
        juce::int64 heldFrames;
    } cases[] = {
        { "cut.wav", [] (const juce::File& f) { cutFileTo (f, f.getSize() - 5000 * 4); }, fileFrames - 5000 },
        { "cut.aif", [] (const juce::File& f) { cutFileTo (f, f.getSize() - 5000 * 4); }, fileFrames - 5000 },
        { "cut-mid-frame.wav", [] (const juce::File& f) { cutFileTo (f, f.getSize() - 5000 * 4 - 3); }, fileFrames - 5001 },
        { "claims-4-GB.wav", [] (const juce::File& f) { writeWavClaiming (f, 0xffffffd0u, 1024 - 44); }, (1024 - 44) / 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder / c.name;
        ASSERT_TRUE (writeTestAudio (file, 2, fileSeconds));
        c.damage (file);
        const auto plain = plainReader (file);
        const auto claimed = plain->lengthInSamples;
        ASSERT_GT (claimed, c.heldFrames) << "the damage leaves the header's claim";
        const auto held = readAll (*plain, (int) c.heldFrames);

        const auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, c.heldFrames);
        EXPECT_EQ (doc.resourceContainer->findShortenedFiles(), juce::Array<juce::File> { file });
        EXPECT_TRUE (doc.resourceContainer->findUnreadableFiles().isEmpty());

        // Past the real end by more than a read-ahead block.
        const auto length = (int) c.heldFrames + 3 * 4096;
        const auto read = readAll (*reader, length);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (read.getSample (ch, i), i < c.heldFrames ? held.getSample (ch, i) : 0.0f)
                    << "channel " << ch << ", frame " << i;

        doc.resourceContainer->clear();
    }
}

// Files that hold no audio get no reader (no division by a zero frame size,
// no silent clip of a claimed length); a project holding them still opens,
// and the container names them.
TEST_F (ReaderFixture, FilesThatHoldNoAudioHaveNoReader)
{
    const struct
    {
        const char* name;
        std::function<void (const juce::File&)> make;
    } cases[] = {
        // Every byte of sample data cut away, and a cut inside the AIFF
        // header's format chunk that leaves it without a sample size.
        { "header-only.aif", [] (const juce::File& f) { writeTestAudio (f, 2, fileSeconds); cutFileTo (f, f.getSize() - fileFrames * 4); } },
        { "header-only.wav", [] (const juce::File& f) { writeTestAudio (f, 2, fileSeconds); cutFileTo (f, f.getSize() - fileFrames * 4); } },
        { "cut-in-format.aif", [] (const juce::File& f) { writeTestAudio (f, 2, fileSeconds); cutFileTo (f, 26); } },
        { "empty.wav", [] (const juce::File& f) { f.replaceWithText ({}); } },
        { "random.wav", [] (const juce::File& f)
          {
              juce::Random random (13);
              juce::MemoryBlock bytes (4096);

              for (size_t i = 0; i < bytes.getSize(); ++i)
                  bytes[i] = (char) random.nextInt (256);

              f.replaceWithData (bytes.getData(), bytes.getSize());
          } },
        { "no-data.wav", [] (const juce::File& f) { writeWavClaiming (f, 0, 0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder / c.name;
        c.make (file);
        ASSERT_TRUE (file.existsAsFile());

        EXPECT_EQ (open (file), nullptr);
        EXPECT_EQ (doc.resourceContainer->findUnreadableFiles(), juce::Array<juce::File> { file });
        EXPECT_TRUE (doc.resourceContainer->findShortenedFiles().isEmpty());
        doc.resourceContainer->clear();
    }
}

// Each channel of a stereo compressed file, read on its own as a voice reads
// it (one SourceChannelReader per channel over the container's one reader,
// in read-ahead chunks, the left channel a whole read-ahead buffer ahead of
// the right as the voices' buffers may be), is the file's channel sample for
// sample; the file is decoded once for both channels.
TEST_F (ReaderFixture, ChannelsOfACompressedFileReadApartAreTheFileDecodedOnce)
{
    constexpr int chunk = 2048;
    constexpr int lead = (VoiceSource::readAheadSamples + chunk - 1) / chunk;

    for (const auto* name : { "tone.mp3", "tone.ogg", "tone.flac" })
    {
        SCOPED_TRACE (name);
        const auto file = folder / name;
        ASSERT_TRUE (writeTestAudio (file, 2, 2.0));
        const auto plain = plainReader (file);
        const auto length = (int) plain->lengthInSamples;
        const auto expected = readAll (*plain, length);

        const auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, length);

        SourceChannelReader left (*reader, 0), right (*reader, 1);
        juce::AudioBuffer<float> channels[2] { { 1, length }, { 1, length } };
        const auto readChunk = [&] (SourceChannelReader& channel, juce::AudioBuffer<float>& into, int index)
        {
            const auto start = index * chunk;

            if (index >= 0 && start < length)
                channel.read (&into, start, std::min (chunk, length - start), start, true, true);
        };

        for (int k = 0; (k - lead) * chunk < length; ++k)
        {
            readChunk (left, channels[0], k);
            readChunk (right, channels[1], k - lead);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (channels[ch].getSample (0, i), expected.getSample (ch, i)) << "channel " << ch << ", frame " << i;

        const auto* cache = dynamic_cast<BlockCachingReader*> (reader.get());
        ASSERT_NE (cache, nullptr);
        EXPECT_EQ (cache->getNumBlocksDecoded(), (length + BlockCachingReader::blockSize - 1) / BlockCachingReader::blockSize);
        doc.resourceContainer->clear();
    }
}

// A chain that jumps back (a standby chain priming where a loop or the next
// start of the clip lands) between the blocks of one playing straight
// through: the straight chain reads what the file holds, sample for sample,
// although the codec had to seek for the other. (Where a jump lands is the
// codec's: JUCE's MP3 reader may seek a frame early or late, its Ogg and
// FLAC readers land exactly.)
TEST_F (ReaderFixture, AChainThatJumpsNeverShiftsOnePlayingStraightThrough)
{
    constexpr int chunk = 2048;

    const struct
    {
        const char* name;
        bool seeksExactly;
    } cases[] = { { "tone.mp3", false }, { "tone.ogg", true }, { "tone.flac", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder / c.name;
        ASSERT_TRUE (writeTestAudio (file, 1, 4.0));
        const auto plain = plainReader (file);
        const auto length = (int) plain->lengthInSamples;
        const auto expected = readAll (*plain, length);

        const auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        juce::AudioFormatReaderSource straight (reader.get(), false), jumping (reader.get(), false);
        juce::AudioBuffer<float> played (1, length), primed (1, chunk);

        for (int start = 0; start < length; start += chunk)
        {
            straight.getNextAudioBlock (juce::AudioSourceChannelInfo (&played, start, std::min (chunk, length - start)));

            // Every fourth chunk, a jump back to a quarter of the way.
            if ((start / chunk) % 4 == 1)
            {
                const auto at = start / 4 + 17;
                jumping.setNextReadPosition (at);
                jumping.getNextAudioBlock (juce::AudioSourceChannelInfo (primed));

                for (int i = 0; i < chunk && c.seeksExactly; ++i)
                    ASSERT_EQ (primed.getSample (0, i), expected.getSample (0, at + i)) << "jump to " << at << ", frame " << at + i;
            }
        }

        for (int i = 0; i < length; ++i)
            ASSERT_EQ (played.getSample (0, i), expected.getSample (0, i)) << "frame " << i;

        const auto* cache = dynamic_cast<BlockCachingReader*> (reader.get());
        ASSERT_NE (cache, nullptr);
        EXPECT_GT (cache->getNumBlocksDecoded(), (length + BlockCachingReader::blockSize - 1) / BlockCachingReader::blockSize)
            << "the jumps made the codec seek";
        doc.resourceContainer->clear();
    }
}
