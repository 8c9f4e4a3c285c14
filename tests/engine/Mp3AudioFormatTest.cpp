/*
 * Encodes sine signals through the MP3 format's writer into memory blocks and checks the bytes in
 * two ways: by parsing frame headers by hand and by decoding with JUCE's own MP3 reader. A typical
 * test builds a signal, makes a writer on a block, feeds it and deletes the writer, and only then
 * looks at the block, because closing is what completes the output. Further tests cover refused
 * settings, streams that start at an offset or cannot seek, and who owns a stream after a call
 * succeeds or fails.
 */
#include "engine/AudioFormatWriterOptions.h"
#include "engine/Mp3AudioFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace torvex;

namespace
{
    /** Channel c: a sine of 440 × (c + 1) Hz at amplitude 0.5 / (c + 1). */
    juce::AudioBuffer<float> makeSines (int numChannels, int numSamples, double sampleRate)
    {
        // The lower level on higher channels lets a later check tell them apart: channel 0 peaks
        // at 0.5 with 440 Hz, channel 1 at 0.25 with 880 Hz.
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, (float) (0.5 / (c + 1)
                                                 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (c + 1) * i / sampleRate)));
        return buffer;
    }

    /** Writes the signal through a writer in blocks of an odd size, as an
        export's render does, then closes the writer. */
    bool writeInBlocks (std::unique_ptr<juce::AudioFormatWriter> writer, const juce::AudioBuffer<float>& signal, int blockSize = 1000)
    {
        bool ok = true;

        // The write stands before "&& ok", so later blocks are still written after one has failed.
        // The last block is cut to what is left: 44100 samples give 44 blocks of 1000 and one of
        // 100.
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
            ok = writer->writeFromAudioSampleBuffer (signal, start, std::min (blockSize, signal.getNumSamples() - start)) && ok;

        // Deleting the writer also deletes its stream. Until then a block behind a
        // MemoryOutputStream may be larger than the data in it, so callers must not read it
        // earlier.
        writer.reset();
        return ok;
    }

    // The writer keeps writing to the target after this returns, so the block must outlive it and
    // is ready to read only once the writer is deleted.
    std::unique_ptr<juce::AudioFormatWriter> makeWriter (juce::MemoryBlock& target, double sampleRate, int channels, int quality)
    {
        Mp3AudioFormat format;
        // Held as the base type because createWriterFor is handed the pointer itself, not a moved
        // one, and a pointer to the derived stream would be a different type.
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (target, true);
        AudioFormatWriterOptions options;
        options.sampleRate = sampleRate;
        options.numChannels = channels;
        options.bitsPerSample = 32;
        options.qualityOptionIndex = quality;
        return createWriterFor (format, stream, options);
    }

    // The input stream reads the block in place without copying, so the block must stay alive and
    // unchanged as long as the reader. The reader owns the stream; the final true has the stream
    // deleted when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> decode (const juce::MemoryBlock& data)
    {
        juce::MP3AudioFormat mp3;
        return std::unique_ptr<juce::AudioFormatReader> (mp3.createReaderFor (new juce::MemoryInputStream (data, false), true));
    }

    /** The facts of an MPEG-1 Layer III frame header. */
    struct FrameHeader
    {
        int kbps = 0;
        int sampleRate = 0;
        bool mono = false;
        int size = 0; // bytes, header included
    };

    // Gives nothing when fewer than four bytes are left, the sync pattern does not match, or a
    // table entry is 0. The lowest bit of the second byte only tells whether a checksum follows,
    // so the mask ignores it. Sample rates below 32000 Hz use other header bits and are not
    // recognised here.
    std::optional<FrameHeader> readFrameHeader (const juce::MemoryBlock& data, size_t offset)
    {
        // Indexed by the top four bits of the third byte. The first and last entries stand for no
        // fixed rate and are 0, which the check further down rejects.
        static constexpr int kbpsTable[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
        static constexpr int rateTable[] = { 44100, 48000, 32000, 0 };

        if (offset + 4 > data.getSize())
            return std::nullopt;

        // The bytes must be unsigned: as signed chars, 0xff would compare as -1 and the sync test
        // would fail.
        const auto* b = static_cast<const unsigned char*> (data.getData()) + offset;

        // Frame sync, MPEG-1, Layer III.
        if (b[0] != 0xff || (b[1] & 0xfe) != 0xfa)
            return std::nullopt;

        FrameHeader header;
        // With a third byte of 0xb0, the top four bits are 11, which gives 192 kbps, and the next
        // two bits are 0, which gives 44100 Hz.
        header.kbps = kbpsTable[b[2] >> 4];
        header.sampleRate = rateTable[(b[2] >> 2) & 3];
        header.mono = (b[3] >> 6) == 3;

        // This must come before the size is worked out, which divides by the sample rate.
        if (header.kbps == 0 || header.sampleRate == 0)
            return std::nullopt;

        // A frame holds 1152 samples, so its bytes are 1152 / 8 × 1000 × kbps / rate, rounded
        // down, plus one if the padding bit is set. 128 kbps at 44100 Hz gives 417 or 418 bytes.
        header.size = 144000 * header.kbps / header.sampleRate + ((b[2] >> 1) & 1);
        return header;
    }

    /** Where the information tag ("Info" for constant bit rate) of a frame
        at the offset starts: after the header and the side information. */
    size_t tagOffset (size_t frameOffset, bool mono) { return frameOffset + 4 + (mono ? 17 : 32); }

    // A range that runs past the end gives an empty string, so a comparison with the expected text
    // fails instead of reading outside the block.
    juce::String textAt (const juce::MemoryBlock& data, size_t offset, size_t length)
    {
        if (offset + length > data.getSize())
            return {};

        return juce::String (static_cast<const char*> (data.getData()) + offset, length);
    }

    // The caller must make sure that the four bytes at the offset lie inside the block.
    juce::uint32 bigEndianAt (const juce::MemoryBlock& data, size_t offset)
    {
        return juce::ByteOrder::bigEndianInt (static_cast<const char*> (data.getData()) + offset);
    }

    /** Counts the audio frames that follow the tag frame at the offset. */
    int countFramesAfterTag (const juce::MemoryBlock& data, size_t offset)
    {
        auto tag = readFrameHeader (data, offset);

        if (! tag)
            return -1;

        int frames = 0;

        // Hops from header to header by each frame's computed size. The smallest size the tables
        // allow is 96 bytes (32 kbps at 48000 Hz), so the position moves on in every pass and the
        // loop ends.
        for (auto pos = offset + (size_t) tag->size; pos < data.getSize(); ++frames)
        {
            const auto header = readFrameHeader (data, pos);

            // Bytes between or after the frames that are no header make the whole count -1, which
            // can never equal a real frame count.
            if (! header)
                return -1;

            pos += (size_t) header->size;
        }

        return frames;
    }

    // The range should lie inside the decoded audio: JUCE fills what is past the end with silence,
    // which would lower the level.
    float rmsOf (juce::AudioFormatReader& reader, int channel, juce::int64 start, int length)
    {
        juce::AudioBuffer<float> buffer ((int) reader.numChannels, length);
        reader.read (&buffer, 0, length, start, true, true);
        return buffer.getRMSLevel (channel, 0, length);
    }

    /** LAME delays the signal by 576 samples and pads the end so a decoder
        with its own 529-sample delay gets every sample; then the last frame
        is filled up. */
    constexpr int encoderDelay = 576;
    constexpr int decoderDelay = 529;
    constexpr int samplesPerFrame = 1152;

    /** An output stream that cannot seek. */
    class ForwardOnlyStream : public juce::OutputStream
    {
    public:
        explicit ForwardOnlyStream (juce::MemoryBlock& target) : inner (target, false) {}
        void flush() override { inner.flush(); }
        // Returning false is how a stream reports that it did not move. The position itself is
        // still reported truthfully.
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return inner.getPosition(); }
        bool write (const void* data, size_t size) override { return inner.write (data, size); }

    private:
        juce::MemoryOutputStream inner;
    };

    /** An input stream that tells when it is deleted. */
    class WatchedInputStream : public juce::MemoryInputStream
    {
    public:
        // Keeps a reference to the flag, so the flag must outlive the stream.
        explicit WatchedInputStream (bool& deletedFlag) : juce::MemoryInputStream (nullptr, 0, false), deleted (deletedFlag) {}
        ~WatchedInputStream() override { deleted = true; }

    private:
        bool& deleted;
    };
}

TEST (Mp3AudioFormat, DescribesItselfAsAWriteOnlyCompressedFormat)
{
    Mp3AudioFormat format;

    EXPECT_EQ (format.getFormatName(), "MP3 file");
    EXPECT_EQ (format.getFileExtensions(), juce::StringArray (".mp3"));
    EXPECT_EQ (format.getPossibleSampleRates(), juce::Array<int> ({ 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }));
    EXPECT_TRUE (format.getPossibleBitDepths().isEmpty());
    EXPECT_TRUE (format.canDoMono());
    EXPECT_TRUE (format.canDoStereo());
    EXPECT_TRUE (format.isCompressed());
    // The order matters, since a quality index is a position in this list: index 3 is 192 kbps.
    EXPECT_EQ (format.getQualityOptions(),
               juce::StringArray ({ "96 kbps", "128 kbps", "160 kbps", "192 kbps", "256 kbps", "320 kbps" }));
}

TEST (Mp3AudioFormat, GivesNoReaderAndDeletesTheStreamOnlyWhenAsked)
{
    Mp3AudioFormat format;
    bool deleted = false;
    auto* kept = new WatchedInputStream (deleted);

    EXPECT_EQ (format.createReaderFor (kept, false), nullptr);
    EXPECT_FALSE (deleted);
    delete kept;

    // Deleting the first stream by hand has just set the flag, so it is cleared before the second
    // half can prove anything.
    deleted = false;
    EXPECT_EQ (format.createReaderFor (new WatchedInputStream (deleted), true), nullptr);
    EXPECT_TRUE (deleted);
}

struct EncodeCase
{
    int channels;
    int quality;
    int kbps;
    double sampleRate;
};

class Mp3Encoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P (Mp3Encoding, EncodesASineThatJucesReaderDecodes)
{
    const auto c = GetParam();
    const auto numSamples = (int) c.sampleRate; // one second
    const auto signal = makeSines (c.channels, numSamples, c.sampleRate);

    juce::MemoryBlock data;
    auto writer = makeWriter (data, c.sampleRate, c.channels, c.quality);
    ASSERT_NE (writer, nullptr);
    EXPECT_EQ (writer->getFormatName(), "MP3 file");
    EXPECT_EQ (writer->getNumChannels(), c.channels);
    EXPECT_EQ (writer->getSampleRate(), c.sampleRate);
    EXPECT_TRUE (writer->isFloatingPoint());
    ASSERT_TRUE (writeInBlocks (std::move (writer), signal));

    // The first frame is LAME's information frame, at the chosen bit rate.
    const auto tagFrame = readFrameHeader (data, 0);
    ASSERT_TRUE (tagFrame.has_value());
    EXPECT_EQ (tagFrame->kbps, c.kbps);
    EXPECT_EQ (tagFrame->mono, c.channels == 1);
    EXPECT_EQ (textAt (data, tagOffset (0, tagFrame->mono), 4), "Info");

    // It holds the final count of the audio frames after it.
    const auto tag = tagOffset (0, tagFrame->mono);
    // After the four letters of the tag come four bytes of flags, then the frame count if flag bit
    // 0 is set. For stereo the tag starts at byte 36, the flags at 40 and the count at 44.
    ASSERT_TRUE ((bigEndianAt (data, tag + 4) & 1) != 0);
    const auto frames = countFramesAfterTag (data, 0);
    EXPECT_GT (frames, 0);
    EXPECT_EQ ((int) bigEndianAt (data, tag + 8), frames);

    // The audio frames are at the constant bit rate.
    const auto firstAudio = readFrameHeader (data, (size_t) tagFrame->size);
    ASSERT_TRUE (firstAudio.has_value());
    EXPECT_EQ (firstAudio->kbps, c.kbps);

    auto reader = decode (data);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ ((int) reader->numChannels, c.channels);
    EXPECT_EQ (reader->sampleRate, c.sampleRate) << "never resampled";

    // Decoded length: the input plus the encoder's delay and end padding,
    // which never exceeds one more frame.
    const auto expected = (double) numSamples;
    EXPECT_GE ((double) reader->lengthInSamples, expected);
    // For 44100 input samples the upper limit is 44100 + 576 + 529 + 1152 = 46357.
    EXPECT_LE ((double) reader->lengthInSamples, expected + encoderDelay + decoderDelay + samplesPerFrame);

    // Each channel carries its own sine (0.5 and 0.25 peak).
    const auto middle = reader->lengthInSamples / 4;
    // Measures the middle half of the decoded audio, which keeps the silence of the delay and the
    // end padding out of the level.
    const auto span = (int) (reader->lengthInSamples / 2);

    // A sine's RMS is its peak over the square root of 2: about 0.354 ± 0.05 for channel 0 and
    // 0.177 ± 0.025 for channel 1. The two ranges do not overlap, so swapped or mixed channels
    // fail.
    for (int ch = 0; ch < c.channels; ++ch)
        EXPECT_NEAR (rmsOf (*reader, ch, middle, span), 0.5 / (ch + 1) / std::sqrt (2.0), 0.05 / (ch + 1))
            << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P (EveryBitRate, Mp3Encoding,
                          ::testing::Values (EncodeCase { 1, 0, 96, 44100.0 },
                                             EncodeCase { 1, 1, 128, 44100.0 },
                                             EncodeCase { 1, 2, 160, 44100.0 },
                                             EncodeCase { 1, 3, 192, 44100.0 },
                                             EncodeCase { 1, 4, 256, 44100.0 },
                                             EncodeCase { 1, 5, 320, 44100.0 },
                                             EncodeCase { 2, 0, 96, 44100.0 },
                                             EncodeCase { 2, 1, 128, 44100.0 },
                                             EncodeCase { 2, 2, 160, 44100.0 },
                                             EncodeCase { 2, 3, 192, 44100.0 },
                                             EncodeCase { 2, 4, 256, 44100.0 },
                                             EncodeCase { 2, 5, 320, 44100.0 },
                                             EncodeCase { 2, 3, 192, 48000.0 },
                                             EncodeCase { 1, 0, 96, 32000.0 }),
                          [] (const ::testing::TestParamInfo<EncodeCase>& info)
                          {
                              // GoogleTest allows only letters, digits and underscores here. The
                              // cast to int keeps a decimal point out of the name, as in
                              // 0_1ch_96kbps_44100Hz.
                              return std::to_string (info.index) + "_" + std::to_string (info.param.channels) + "ch_"
                                     + std::to_string (info.param.kbps) + "kbps_" + std::to_string ((int) info.param.sampleRate) + "Hz";
                          });

TEST (Mp3AudioFormat, RefusesWhatItCannotWrite)
{
    struct Case
    {
        const char* what;
        double sampleRate;
        int channels;
        int quality;
    };

    // The last two rows pair a listed rate with a listed quality that do not go together: MPEG-2
    // Layer III ends at 160 kbps where quality 5 asks for 320, and MPEG-2.5 ends at 64 where
    // quality 3 asks for 192.
    const Case cases[] = {
        { "no channels", 44100.0, 0, 3 },
        { "three channels", 44100.0, 3, 3 },
        { "quality -1", 44100.0, 2, -1 },
        { "quality 6", 44100.0, 2, 6 },
        { "rate 0", 0.0, 2, 3 },
        { "negative rate", -44100.0, 2, 3 },
        { "rate not a number", std::nan (""), 2, 3 },
        { "rate beyond any encoder", 1.0e12, 2, 3 },
        { "rate LAME would resample", 96000.0, 2, 3 },
        { "rate between two of the list", 44100.4, 1, 3 },
        { "bit rate above the MPEG-2 limit", 22050.0, 2, 5 },
        { "bit rate above the MPEG-2.5 limit", 8000.0, 1, 3 },
    };

    Mp3AudioFormat format;

    for (const auto& c : cases)
    {
        juce::MemoryBlock data;
        auto stream = std::make_unique<juce::MemoryOutputStream> (data, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), c.sampleRate, (unsigned int) c.channels, 32, {}, c.quality));

        EXPECT_EQ (writer, nullptr) << c.what;

        // A refused stream stays with the caller. Should a writer appear after all, giving up the
        // pointer keeps the stream from being deleted twice.
        if (writer != nullptr)
            (void) stream.release(); // the writer owns it

        // A refusal must also leave the stream untouched, with no bytes written before the
        // settings were turned down.
        EXPECT_EQ (data.getSize(), 0u) << c.what;
    }

    EXPECT_EQ (format.createWriterFor (nullptr, 44100.0, 2u, 32, {}, 3), nullptr);
}

TEST (Mp3AudioFormat, WritesTheTagFrameWhereTheStreamStoodAtTheStart)
{
    juce::MemoryBlock data;
    const juce::String prefix ("leading bytes that are not ours");

    Mp3AudioFormat format;
    auto stream = std::make_unique<juce::MemoryOutputStream> (data, false);
    // writeString adds a closing zero byte, so the MP3 data starts at 32, one past the 31
    // characters. That is why the start is taken from the stream and not from the prefix length.
    stream->writeString (prefix);
    const auto start = (size_t) stream->getPosition();

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, 2u, 32, {}, 3));
    ASSERT_NE (writer, nullptr);
    (void) stream.release();
    ASSERT_TRUE (writeInBlocks (std::move (writer), makeSines (2, 20000, 44100.0)));

    // Going back to finish the tag frame must return to the starting position; going to byte 0
    // would overwrite this prefix.
    EXPECT_EQ (textAt (data, 0, (size_t) prefix.length()), prefix);
    const auto tagFrame = readFrameHeader (data, start);
    ASSERT_TRUE (tagFrame.has_value());
    EXPECT_EQ (textAt (data, tagOffset (start, false), 4), "Info");
    EXPECT_EQ ((int) bigEndianAt (data, tagOffset (start, false) + 8), countFramesAfterTag (data, start));
}

TEST (Mp3AudioFormat, AStreamThatCannotSeekKeepsThePlaceholderFrame)
{
    juce::MemoryBlock seekable, forwardOnly;
    const auto signal = makeSines (2, 20000, 44100.0);

    ASSERT_TRUE (writeInBlocks (makeWriter (seekable, 44100.0, 2, 3), signal));

    {
        Mp3AudioFormat format;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<ForwardOnlyStream> (forwardOnly);
        AudioFormatWriterOptions options;
        options.sampleRate = 44100.0;
        options.qualityOptionIndex = 3;
        auto writer = createWriterFor (format, stream, options);
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writeInBlocks (std::move (writer), signal));
    }

    // Same audio; only the finished tag frame is missing.
    ASSERT_EQ (forwardOnly.getSize(), seekable.getSize());
    const auto tagFrame = readFrameHeader (seekable, 0);
    ASSERT_TRUE (tagFrame.has_value());
    // Splits both outputs into the tag frame, which must differ, and the audio after it, which
    // must match byte for byte.
    const auto frameSize = (size_t) tagFrame->size;

    EXPECT_NE (std::memcmp (forwardOnly.getData(), seekable.getData(), frameSize), 0);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (forwardOnly.getData()) + frameSize,
                            static_cast<const char*> (seekable.getData()) + frameSize,
                            seekable.getSize() - frameSize), 0);
    EXPECT_NE (bigEndianAt (forwardOnly, tagOffset (0, false) + 8), bigEndianAt (seekable, tagOffset (0, false) + 8));
}

TEST (Mp3AudioFormat, WritingNoSamplesWritesNothing)
{
    juce::MemoryBlock data;
    Mp3AudioFormat format;
    auto stream = std::make_unique<juce::MemoryOutputStream> (data, false);
    auto* rawStream = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (rawStream, 44100.0, 1u, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    (void) stream.release();

    // Taken once the writer exists, so that only the empty write is judged and not what creating
    // the writer may do.
    const auto before = rawStream->getPosition();
    const float silence[1] = {};
    const float* channels[] = { silence, nullptr };

    // JUCE passes samples as int pointers even when a writer takes floats, hence the cast. The
    // channel list ends with a null pointer.
    EXPECT_TRUE (writer->write (reinterpret_cast<const int**> (channels), 0));
    // The writer owns the stream, so this raw pointer is valid only while the writer is still
    // open.
    EXPECT_EQ (rawStream->getPosition(), before);
}

TEST (Mp3AudioFormat, AStereoWriterGivenOneChannelEncodesItOnBothSides)
{
    juce::MemoryBlock data;
    auto writer = makeWriter (data, 44100.0, 2, 3);
    ASSERT_NE (writer, nullptr);

    const auto signal = makeSines (1, 44100, 44100.0);
    const float* channels[] = { signal.getReadPointer (0), nullptr };
    ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, signal.getNumSamples()));
    writer.reset();

    auto reader = decode (data);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 2u);

    // About 0.354, expected on both sides. A silent right channel would measure near 0, far
    // outside the tolerance. The window from sample 11025 to 33075 stays clear of both ends.
    const auto expected = 0.5f / std::sqrt (2.0f);
    EXPECT_NEAR (rmsOf (*reader, 0, 11025, 22050), expected, 0.05f);
    EXPECT_NEAR (rmsOf (*reader, 1, 11025, 22050), expected, 0.05f);
}
