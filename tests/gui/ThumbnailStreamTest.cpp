/*
 * Checks the thumbnail stream in both directions: levels go into a memory block, which is then
 * compared byte for byte or read back. The layout is a 52-byte header followed by signed low and
 * high levels, with the pairs of all channels for one thumbnail sample before those of the next.
 * Some tests overwrite a count in a good block at its fixed header offset, so a change to the
 * header layout has to be carried over to those offsets too.
 */
#include "gui/ThumbnailStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace torvex::thumbnail_stream_test
{

/** A stream that does not know its length, like a pipe. */
class UnsizedStream : public juce::InputStream
{
public:
    explicit UnsizedStream (const juce::MemoryBlock& data) : inner (data, false) {}

    // With -1 as the length, a reader cannot compare the header's counts with the bytes that
    // remain; it learns of a shortage only by reading.
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return inner.isExhausted(); }
    int read (void* target, int numBytes) override { return inner.read (target, numBytes); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool setPosition (juce::int64 position) override { return inner.setPosition (position); }

private:
    juce::MemoryInputStream inner;
};

// Thumbnail sample i of the channel is pairs[i], and the channel's size is the number of pairs.
ChannelLevels levelsOf (std::vector<LevelPair> pairs)
{
    ChannelLevels levels;
    levels.write (pairs.data(), 0, (int) pairs.size());
    return levels;
}

juce::MemoryBlock written (const ThumbnailFigures& figures, const std::vector<ChannelLevels>& channels)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    writeThumbnailStream (out, figures, channels);
    // The stream may enlarge the block ahead of what is written; flushing trims it to the exact
    // length the size checks need.
    out.flush();
    return block;
}

// The thumbnail sample count is not among these figures: the tests expect 2, the length of the
// levels, and not 300 / 64.
const ThumbnailFigures stereoFigures { 64, 300, 256, 2, 44100 };

TEST (ThumbnailStream, WritesTheJatmBytesAndReadsThemBack)
{
    const std::vector<ChannelLevels> channels { levelsOf ({ { -3, 4 }, { -128, 127 } }), levelsOf ({ { 1, 2 }, { 0, 0 } }) };
    const auto block = written (stereoFigures, channels);

    // Integers are little-endian, so 300 (0x12c) begins 0x2c, 0x01. Levels are two's complement
    // bytes: -3 is 0xfd and -128 is 0x80.
    const unsigned char expected[] {
        'j', 'a', 't', 'm',
        0x40, 0, 0, 0,                            // samples per thumbnail sample
        0x2c, 0x01, 0, 0, 0, 0, 0, 0,             // total samples
        0x00, 0x01, 0, 0, 0, 0, 0, 0,             // samples finished
        2, 0, 0, 0,                               // thumbnail samples
        2, 0, 0, 0,                               // channels
        0x44, 0xac, 0, 0,                         // rate
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0xfd, 4, 1, 2,                            // sample 0 of both channels
        0x80, 0x7f, 0, 0,                         // sample 1
    };

    ASSERT_EQ (block.getSize(), sizeof (expected));
    EXPECT_EQ (block, juce::MemoryBlock (expected, sizeof (expected)));

    juce::MemoryInputStream in (block, false);
    const auto stored = readThumbnailStream (in);
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (stored->figures.samplesPerThumbSample, 64);
    EXPECT_EQ (stored->figures.totalSamples, 300);
    EXPECT_EQ (stored->figures.samplesFinished, 256);
    EXPECT_EQ (stored->figures.numChannels, 2);
    EXPECT_EQ (stored->figures.sampleRate, 44100);
    ASSERT_EQ (stored->channels.size(), 2u);

    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ (stored->channels[c].size(), 2);

        for (int i = 0; i < 2; ++i)
            EXPECT_EQ (stored->channels[c][i], channels[c][i]) << c << " " << i;
    }
}

TEST (ThumbnailStream, AShortOrMissingChannelIsWrittenAsZeros)
{
    const std::vector<ChannelLevels> shortSecond { levelsOf ({ { -3, 4 }, { -5, 6 } }), levelsOf ({ { 1, 2 } }) };
    const std::vector<ChannelLevels> missingSecond { levelsOf ({ { -3, 4 }, { -5, 6 } }) };

    for (const auto* channels : { &shortSecond, &missingSecond })
    {
        const auto block = written (stereoFigures, *channels);
        // Two thumbnail samples of two channels at two bytes a pair make the 8 bytes after the
        // header, even when the second channel is absent.
        ASSERT_EQ (block.getSize(), 52u + 8u);
        const auto* pairs = static_cast<const juce::int8*> (block.getData()) + 52;
        const bool hasSecond = channels->size() == 2;
        const juce::int8 expected[] { -3, 4, (juce::int8) (hasSecond ? 1 : 0), (juce::int8) (hasSecond ? 2 : 0), -5, 6, 0, 0 };

        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (pairs[i], expected[i]) << i;
    }
}

TEST (ThumbnailStream, AStreamOfUnknownLengthMustHoldEveryPairItClaims)
{
    const std::vector<ChannelLevels> channels { levelsOf ({ { -3, 4 }, { -5, 6 } }), levelsOf ({ { 1, 2 }, { 0, 0 } }) };
    const auto good = written (stereoFigures, channels);

    UnsizedStream whole (good);
    EXPECT_TRUE (readThumbnailStream (whole).has_value());

    UnsizedStream cut (juce::MemoryBlock (good.getData(), good.getSize() - 1));
    EXPECT_FALSE (readThumbnailStream (cut).has_value());

    // A count of 2^28 thumbnail samples over eight bytes of pairs fails once
    // the bytes run out, not after setting aside a gigabyte.
    auto huge = good;
    const auto count = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (1 << 28));
    // The count follows the tag and the 4, 8 and 8 byte figures, so it sits at 24. With two
    // channels it claims 2^28 * 4 bytes, one gigabyte.
    huge.copyFrom (&count, 24, sizeof (count));
    UnsizedStream claiming (huge);
    EXPECT_FALSE (readThumbnailStream (claiming).has_value());

    auto tooMany = good;
    const auto channelCount = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 65536);
    // The channel count is the next field. 65536 channels of two samples would need 262144 bytes
    // of pairs, and 8 are there.
    tooMany.copyFrom (&channelCount, 28, sizeof (channelCount));
    juce::MemoryInputStream sized (tooMany, false);
    EXPECT_FALSE (readThumbnailStream (sized).has_value());
}

} // namespace torvex::thumbnail_stream_test
