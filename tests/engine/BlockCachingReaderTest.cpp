// Compressed files as the voices read them, through the block cache the
// resource container puts in front of every streamed reader: channels read
// apart and chains that jump give what one plain reader gives straight
// through, and each block is decoded once.

#include "engine/BlockCachingReader.h"
#include "engine/SourceChannelReader.h"
#include "engine/VoiceSource.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct CompressedFile : ::testing::Test
    {
        /** The container's reader of the file. */
        std::shared_ptr<juce::AudioFormatReader> open (const juce::File& file)
        {
            return doc.resourceContainer->createReader (juce::URL (file));
        }

        ScopedTemporaryProject project;
        TestDocument doc;
    };
}

//==============================================================================
// Each channel of a stereo compressed file, read on its own as a voice reads
// it (one SourceChannelReader per channel over the container's one reader,
// in read-ahead chunks, the left channel a whole read-ahead buffer ahead of
// the right as the voices' buffers may be), is the file's channel sample for
// sample; the file is decoded once for both channels.
TEST_F (CompressedFile, ChannelsOfACompressedFileReadApartAreTheFileDecodedOnce)
{
    constexpr int chunk = 2048;
    constexpr int lead = (VoiceSource::readAheadSamples + chunk - 1) / chunk;

    for (const auto* name : { "tone.mp3", "tone.ogg", "tone.flac" })
    {
        SCOPED_TRACE (name);
        const auto file = project.folder / name;
        ASSERT_TRUE (writeTestAudio (file, 2, 2.0));
        const auto expected = readAudio (file);
        const auto length = expected.getNumSamples();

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
    }
}

// A chain that jumps back (a standby chain priming where a loop or the next
// start of the clip lands) between the blocks of one playing straight
// through: the straight chain reads what the file holds, sample for sample,
// although the codec had to seek for the other. (Where a jump lands is the
// codec's: JUCE's MP3 reader may seek a frame early or late, its Ogg and
// FLAC readers land exactly.)
TEST_F (CompressedFile, AChainThatJumpsNeverShiftsOnePlayingStraightThrough)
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
        const auto file = project.folder / c.name;
        ASSERT_TRUE (writeTestAudio (file, 1, 4.0));
        const auto expected = readAudio (file);
        const auto length = expected.getNumSamples();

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
    }
}
