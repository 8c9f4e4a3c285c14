/*
 * Checks the waveform thumbnail end to end: how samples become stored min and max bytes, how those
 * bytes are saved, loaded and cached, and how they are drawn with and without fades. The tests
 * build audio whose pairs can be worked out by hand and bring it in either directly through reset
 * and addBlock or from a reader or buffer source, which loads in the background and has to be
 * waited for. Results are then read back as saved bytes, as levels over a time range, or as pixels
 * of a software image. The fixture supplies the format manager and cache that its thumbnails
 * share. The last test covers the buffer reader alone.
 */
#include "gui/AudioBufferReader.h"
#include "gui/AudioThumbnail.h"
#include "support/ThumbnailFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace torvex
{
namespace
{
    using test::runMessagesUntil;
    using test::savedThumbnail;

    // One stored pair covers 64 samples, so sample n belongs to pair n / 64. Test lengths are
    // multiples of this, which keeps the expected pairs easy to work out.
    constexpr int samplesPerPair = 64;
    constexpr double rate = 48000.0;
    /** The bytes before the pairs of a "jatm" stream. */
    constexpr size_t savedHeaderBytes = 52;

    using Envelope = AudioThumbnail::FadeEnvelope;

    /** The min and max byte of one stored pair of a saved stream. */
    std::pair<int, int> pairAt (const juce::MemoryBlock& block, int thumbIndex, int channel, int numChannels)
    {
        // The channels of one pair index lie next to each other, two bytes each. Pair 3 of channel
        // 1 in a stereo stream is at 52 + 2 * (3 * 2 + 1) = 66. Nothing checks the range, so the
        // indices must lie within the stream. The bytes are signed, hence int8.
        const auto offset = savedHeaderBytes + (size_t) (2 * (thumbIndex * numChannels + channel));
        const auto* bytes = static_cast<const juce::int8*> (block.getData());
        return { bytes[offset], bytes[offset + 1] };
    }

    /** Full scale in every sample, alternating in sign. */
    juce::AudioBuffer<float> fullScale (int numChannels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        // With the sign changing at each sample, every group of two or more samples holds both
        // extremes, so each pair, and each drawn column, spans the full range.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, (i % 2) == 0 ? 1.0f : -1.0f);

        return buffer;
    }

    // GoogleTest builds a new fixture for each test, so no cache entry passes from one test to
    // another. Thumbnails are locals of the test bodies and are destroyed before the format
    // manager and cache they were made with.
    class AudioThumbnailTest : public ::testing::Test
    {
    protected:
        juce::AudioFormatManager formatManager;
        juce::AudioThumbnailCache cache { 8 };

        std::unique_ptr<AudioThumbnail> makeThumbnail (int perPair = samplesPerPair)
        {
            return std::make_unique<AudioThumbnail> (perPair, formatManager, cache);
        }

        /** A thumbnail fed like a take: reset, then the buffer in one block. */
        std::unique_ptr<AudioThumbnail> makeFed (const juce::AudioBuffer<float>& audio)
        {
            auto thumbnail = makeThumbnail();
            // The length is announced before the samples arrive.
            // LiveTakeInUnevenBlocksMatchesOneBlock covers the other way, with a length of 0.
            thumbnail->reset (audio.getNumChannels(), rate, audio.getNumSamples());
            thumbnail->addBlock (0, audio, 0, audio.getNumSamples());
            return thumbnail;
        }
    };

    //==============================================================================
    struct FadeCase
    {
        // Names the case in the failure message, since the whole table runs inside one test.
        const char* what;
        Envelope envelope;
        // x is a position in the same unit as the envelope's lengths and width, and may lie
        // outside 0 to width. gain is the level expected there.
        float x, gain;
    };

    //                          fadeIn fadeOut inStart outEnd inCurve outCurve width
    constexpr Envelope linearIn { 20.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 100.0f };
    // The fade-in ramp runs from inStart to fadeIn, here from 10 to 10. It has no length to divide
    // by, so the gain must jump from 0 to 1 at 10.
    constexpr Envelope emptyInRamp { 10.0f, 0.0f, 10.0f, 0.0f, 1.0f, 1.0f, 100.0f };
    // The ramp runs from -10 to 0. At x = -5 it is half done, giving 0.5, and it is complete at
    // the left edge.
    constexpr Envelope inFromBeforeStart { 0.0f, 0.0f, -10.0f, 0.0f, 1.0f, 1.0f, 100.0f };
    // The fade-out is measured back from the width: it starts at 100 - 30 = 70 and ends at 100 +
    // 10 = 110. At x = 80 a quarter of those 40 units has passed, leaving 0.75, and at the right
    // edge 0.25 is left.
    constexpr Envelope outPastEnd { 0.0f, 30.0f, 0.0f, -10.0f, 1.0f, 1.0f, 100.0f };
    // The ramp would start at 90 and end at 80, so it is empty. The level holds up to and
    // including 90 and is 0 after it.
    constexpr Envelope emptyOutRamp { 0.0f, 10.0f, 0.0f, 20.0f, 1.0f, 1.0f, 100.0f };
    // The ramps cover 0 to 60 and 40 to 100. The lower gain wins and the two are not multiplied:
    // at x = 55 they are about 0.92 and 0.75, and the result is 0.75.
    constexpr Envelope overlapping { 60.0f, 60.0f, 0.0f, 0.0f, 1.0f, 1.0f, 100.0f };
    // A curve is the exponent applied to the linear gain. At x = 10 the fade-in gives 0.5 squared
    // = 0.25; at x = 95 the fade-out gives 0.25 to the power 0.5 = 0.5.
    constexpr Envelope curved { 20.0f, 20.0f, 0.0f, 0.0f, 2.0f, 0.5f, 100.0f };

    const FadeCase fadeCases[] {
        { "linear fade-in at its start", linearIn, 0.0f, 0.0f },
        { "linear fade-in halfway", linearIn, 10.0f, 0.5f },
        { "linear fade-in at full level", linearIn, 20.0f, 1.0f },
        { "after the fade-in", linearIn, 60.0f, 1.0f },
        { "right end without a fade-out", linearIn, 100.0f, 1.0f },
        { "below an empty ramp", emptyInRamp, 9.99f, 0.0f },
        { "at an empty ramp", emptyInRamp, 10.0f, 1.0f },
        { "fade-in that began before 0", inFromBeforeStart, -5.0f, 0.5f },
        { "before a fade-in that began before 0", inFromBeforeStart, -10.0f, 0.0f },
        { "after a fade-in that began before 0", inFromBeforeStart, 0.0f, 1.0f },
        { "fade-out start", outPastEnd, 70.0f, 1.0f },
        { "fade-out a quarter of the way", outPastEnd, 80.0f, 0.75f },
        { "right end of a fade-out beyond it", outPastEnd, 100.0f, 0.25f },
        { "end of a fade-out beyond the right end", outPastEnd, 110.0f, 0.0f },
        { "past the end of the fade-out", outPastEnd, 120.0f, 0.0f },
        { "in an empty fade-out ramp", emptyOutRamp, 95.0f, 0.0f },
        { "before an empty fade-out ramp", emptyOutRamp, 90.0f, 1.0f },
        { "overlap, fade-in the lower", overlapping, 30.0f, 0.5f },
        { "overlap, fade-out the lower", overlapping, 55.0f, 0.75f },
        { "fade-in curve 2", curved, 10.0f, 0.25f },
        { "fade-out curve 0.5", curved, 95.0f, 0.5f },
    };

    TEST (AudioThumbnailFadeGain, FollowsTheEnvelope)
    {
        for (const auto& c : fadeCases)
            EXPECT_NEAR (AudioThumbnail::getFadeGain (c.envelope, c.x), c.gain, 1.0e-6f) << c.what;
    }

    //==============================================================================
    struct PairCase
    {
        // low goes into the first sample of the pair and high into the other 63, so low must not
        // be above high for them to be the pair's minimum and maximum.
        float low, high;
        int storedMin, storedMax;
    };

    TEST_F (AudioThumbnailTest, StoresLevelsAsClampedBytePairs)
    {
        // Levels are multiplied by 127, rounded and limited to -128..127: 0.75 gives 95.25, stored
        // as 95, and -0.25 gives -31.75, stored as -32. Two ends that come out equal are moved one
        // step apart.
        const PairCase cases[] {
            { 0.5f, 0.5f, 64, 65 },     // equal ends: the maximum goes up one
            { 1.0f, 1.0f, 126, 127 },   // equal at the top: the minimum goes down one
            { 2.0f, 3.0f, 126, 127 },   // clamped to 127, then pulled apart
            { -2.0f, -2.0f, -128, -127 },
            { 0.0f, 0.0f, 0, 1 },       // silence still counts as data
            { -0.25f, 0.75f, -32, 95 },
            { -5.0f, 5.0f, -128, 127 },
        };
        const auto numCases = (int) std::size (cases);

        // Each case fills its own thumbnail sample.
        juce::AudioBuffer<float> audio (1, numCases * samplesPerPair);

        for (int i = 0; i < numCases; ++i)
            for (int s = 0; s < samplesPerPair; ++s)
                audio.setSample (0, i * samplesPerPair + s, s == 0 ? cases[i].low : cases[i].high);

        const auto thumbnail = makeFed (audio);
        const auto block = savedThumbnail (*thumbnail);

        for (int i = 0; i < numCases; ++i)
        {
            const auto [storedMin, storedMax] = pairAt (block, i, 0, 1);
            EXPECT_EQ (storedMin, cases[i].storedMin) << "case " << i;
            EXPECT_EQ (storedMax, cases[i].storedMax) << "case " << i;
        }

        // Inside the sixth thumbnail sample only (the end index is inclusive).
        float low = 0.0f, high = 0.0f;
        // Sample 320 starts pair 5 (320 / 64), and the added fractions keep rounding in the
        // division from falling back into pair 4. Reading divides by 128 while storing multiplied
        // by 127, so 0.75 comes back as 95 / 128, about 0.742.
        thumbnail->getApproximateMinMax (320.2 / rate, 320.5 / rate, 0, low, high);
        EXPECT_FLOAT_EQ (low, -32.0f / 128.0f);
        EXPECT_FLOAT_EQ (high, 95.0f / 128.0f);
    }

    TEST_F (AudioThumbnailTest, LiveTakeInUnevenBlocksMatchesOneBlock)
    {
        constexpr int numPairs = 40;
        constexpr int length = numPairs * samplesPerPair;

        // Every thumbnail sample ramps from −A to A with its own A, so a pair
        // stored at the wrong place, or covering only part of its samples,
        // shows. A is at least 0.5: neighbouring samples then differ by
        // more than one byte step, so no block of two or more samples is
        // stored as a widened constant.
        juce::AudioBuffer<float> audio (1, length);

        for (int i = 0; i < length; ++i)
        {
            // 7 and 40 share no factor, so (pair * 7) % 40 takes each value from 0 to 39 once.
            // Pair 1 gets 0.5 + 7 / 80 = 0.5875, and the largest amplitude is 0.5 + 39 / 80 =
            // 0.9875.
            const auto amplitude = 0.5f + (float) (((i / samplesPerPair) * 7) % numPairs) / (2.0f * numPairs);
            // Dividing by 63 makes the offset reach exactly 0 and 1. The extremes thus sit on the
            // first and last sample of the pair, and losing either part of a split pair changes
            // the stored bytes.
            const auto offset = (float) (i % samplesPerPair) / (float) (samplesPerPair - 1);
            audio.setSample (0, i, amplitude * (2.0f * offset - 1.0f));
        }

        // As the recorder feeds it: no length known up front; once in one
        // block, once in blocks that start and end inside thumbnail samples.
        const auto whole = makeThumbnail();
        whole->reset (1, rate, 0);
        whole->addBlock (0, audio, 0, length);

        const auto live = makeThumbnail();
        live->reset (1, rate, 0);

        // The block from 1000 to 1002 begins and ends inside pair 15 (960 to 1023), so that pair
        // is put together from three blocks. A later block must widen what is stored there and not
        // replace it.
        const int boundaries[] { 0, 37, 137, 200, 264, 500, 1000, 1002, 1500, length };

        for (size_t b = 1; b < std::size (boundaries); ++b)
        {
            live->addBlock (boundaries[b - 1], audio, boundaries[b - 1], boundaries[b] - boundaries[b - 1]);
            // The count may run ahead of the block's end while blocks stop inside a pair. It has
            // to be exact once the take is complete, which is checked after the loop.
            EXPECT_GE (live->getNumSamplesFinished(), boundaries[b]);
        }

        EXPECT_EQ (live->getNumSamplesFinished(), length);
        // The reset gave a length of 0, so this length can come only from the blocks added since.
        EXPECT_DOUBLE_EQ (live->getTotalLength(), length / rate);
        EXPECT_TRUE (live->isFullyLoaded());
        // Compares header and pairs byte for byte, so one misplaced or half-filled pair is enough
        // to fail.
        EXPECT_EQ (savedThumbnail (*live), savedThumbnail (*whole));

        float low = 0.0f, high = 0.0f;
        live->getApproximateMinMax (0.0, length / rate, 0, low, high);
        // The largest amplitude, 0.9875, times 127 is 125.4, stored as 125.
        EXPECT_FLOAT_EQ (high, 125.0f / 128.0f);
        EXPECT_FLOAT_EQ (low, -high);
    }

    //==============================================================================
    TEST_F (AudioThumbnailTest, SavesAndLoadsTheJatmForm)
    {
        constexpr int length = 50 * samplesPerPair;
        juce::AudioBuffer<float> audio (2, length);

        for (int i = 0; i < length; ++i)
        {
            // The channels differ in shape, and the second jumps from 0.1 to -0.6 halfway, so
            // swapped channels or shifted pairs would show.
            audio.setSample (0, i, 0.8f * std::sin ((float) i * 0.01f));
            audio.setSample (1, i, i < length / 2 ? 0.1f : -0.6f);
        }

        const auto original = makeFed (audio);
        const auto block = savedThumbnail (*original);

        // 3200 samples fill 50 pairs, and the stream holds one more than that. Stereo pairs take 4
        // bytes per index, so the size is 52 + 51 * 4 = 256 bytes.
        ASSERT_EQ (block.getSize(), savedHeaderBytes + (size_t) (51 * 2 * 2));
        EXPECT_EQ (std::memcmp (block.getData(), "jatm", 4), 0);
        juce::MemoryInputStream header (block, false);
        header.setPosition (4);
        EXPECT_EQ (header.readInt(), samplesPerPair);
        // The two 64-bit counts are equal because the whole announced length has been fed.
        EXPECT_EQ (header.readInt64(), length);
        EXPECT_EQ (header.readInt64(), length);
        EXPECT_EQ (header.readInt(), 51);
        EXPECT_EQ (header.readInt(), 2);
        EXPECT_EQ (header.readInt(), 48000);

        // These 16 zero bytes complete the header: 4 + 4 + 8 + 8 + 4 + 4 + 4 + 16 = 52.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ (header.readByte(), 0);

        // A different resolution is replaced by the stored one.
        const auto loaded = makeThumbnail (128);
        juce::MemoryInputStream in (block, false);
        ASSERT_TRUE (loaded->loadFrom (in));

        EXPECT_EQ (savedThumbnail (*loaded), block);
        EXPECT_EQ (loaded->getNumChannels(), 2);
        EXPECT_DOUBLE_EQ (loaded->getTotalLength(), original->getTotalLength());
        EXPECT_EQ (loaded->getNumSamplesFinished(), original->getNumSamplesFinished());
        EXPECT_FLOAT_EQ (loaded->getApproximatePeak(), original->getApproximatePeak());

        // The audio lasts 3200 / 48000, about 0.067 s, so the range up to 1.0 reaches past its
        // end. The last range covers samples 1584 to 1632 and so crosses the second channel's jump
        // at 1600.
        const std::pair<double, double> ranges[] { { 0.0, 0.01 }, { 0.02, 0.03 }, { 0.0, 1.0 }, { 0.033, 0.034 } };

        for (int channel = 0; channel < 2; ++channel)
        {
            for (const auto& [start, end] : ranges)
            {
                float expectedLow, expectedHigh, low, high;
                original->getApproximateMinMax (start, end, channel, expectedLow, expectedHigh);
                loaded->getApproximateMinMax (start, end, channel, low, high);
                // Exact equality is right here, as both sides work from identical stored bytes.
                EXPECT_EQ (low, expectedLow) << channel << " " << start;
                EXPECT_EQ (high, expectedHigh) << channel << " " << start;
            }
        }
    }

    TEST_F (AudioThumbnailTest, RejectsDamagedStreamsUnchanged)
    {
        const auto source = makeFed (fullScale (1, 10 * samplesPerPair));
        const auto good = savedThumbnail (*source);

        // Returns a copy of the good stream with one header integer replaced. Offset 4 holds the
        // samples per pair, 24 (4 + 4 + 8 + 8) the pair count and 28 the channel count.
        const auto withInt = [&good] (size_t offset, juce::int32 value)
        {
            auto copy = good;
            // Integers in the stream are little-endian whatever the machine, so the value is
            // swapped on a big-endian one before its bytes are copied in.
            value = (juce::int32) juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
            std::memcpy (static_cast<char*> (copy.getData()) + offset, &value, sizeof (value));
            return copy;
        };

        auto wrongMagic = good;
        static_cast<char*> (wrongMagic.getData())[3] = 'x';

        // Each entry breaks one thing. Cutting at 30 bytes ends inside the 52-byte header, and
        // dropping one byte leaves the last pair without its maximum. With 1 << 30 channels a
        // single pair index would need 2^31 bytes, more than a signed 32-bit size can hold.
        const std::pair<const char*, juce::MemoryBlock> damaged[] {
            { "wrong magic", wrongMagic },
            { "empty", juce::MemoryBlock() },
            { "header cut short", juce::MemoryBlock (good.getData(), 30) },
            { "pairs cut short", juce::MemoryBlock (good.getData(), good.getSize() - 1) },
            { "no samples per pair", withInt (4, 0) },
            { "negative pair count", withInt (24, -1) },
            { "negative channel count", withInt (28, -2) },
            { "absurd channel count", withInt (28, 1 << 30) },
        };

        // The target differs from the damaged streams in channels, length and level, so anything
        // taken over from a rejected stream shows in the comparison.
        juce::AudioBuffer<float> other (2, 3 * samplesPerPair);
        other.clear();
        const auto target = makeFed (other);
        const auto before = savedThumbnail (*target);

        // One target goes through all the streams. A failed load must leave it exactly as it was,
        // so the same snapshot holds for every case.
        for (const auto& [what, stream] : damaged)
        {
            juce::MemoryInputStream in (stream, false);
            EXPECT_FALSE (target->loadFrom (in)) << what;
            EXPECT_EQ (savedThumbnail (*target), before) << what;
            EXPECT_EQ (target->getNumChannels(), 2) << what;
        }
    }

    //==============================================================================
    /** Draws into a transparent software image in opaque red. */
    juce::Image drawn (const std::function<void (juce::Graphics&)>& draw, int width = 200, int height = 100)
    {
        // The software image type keeps drawing and pixel reading independent of the platform's
        // native images. The image starts cleared, so any alpha above 0 was drawn.
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.setColour (juce::Colours::red);
        draw (g);
        return image;
    }

    /** The pixels of column x covered by the fill (the edge line alone
        stays translucent on a transparent image). */
    int filledHeight (const juce::Image& image, int x)
    {
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0xc0)
                ++count;

        return count;
    }

    TEST_F (AudioThumbnailTest, ColumnsWithoutLevelDrawOnTheCentreLine)
    {
        // 25600 samples over 200 pixels are 128 per column, or two stored pairs.
        constexpr int length = 400 * samplesPerPair;
        juce::AudioBuffer<float> silence (1, length);
        silence.clear();

        const auto silent = makeFed (silence);
        const auto noData = makeThumbnail();
        // Channels and length are set but no block follows, unlike the silent thumbnail, whose
        // pairs are stored as 0 and 1. Both must come out as a line at mid-height.
        noData->reset (1, rate, length);

        for (auto* thumbnail : { silent.get(), noData.get() })
        {
            const auto image = drawn ([&] (juce::Graphics& g)
                                      { thumbnail->drawChannelWithFades (g, { 0, 0, 200, 100 }, 0, nullptr, 0.0, length / rate, 1.0f); });

            int colouredColumns = 0;

            for (int x = 0; x < image.getWidth(); ++x)
            {
                bool coloured = false;

                for (int y = 0; y < image.getHeight(); ++y)
                {
                    // Even a faint pixel counts as drawn here, so smoothing may spread no further
                    // than two rows from the centre.
                    if (image.getPixelAt (x, y).getAlpha() == 0)
                        continue;

                    coloured = true;
                    EXPECT_NEAR (y, 50, 2) << "x " << x;
                }

                colouredColumns += coloured ? 1 : 0;
            }

            // Allows one of the 200 columns, such as one at the edge, to stay blank.
            EXPECT_GE (colouredColumns, 199);
        }
    }

    TEST_F (AudioThumbnailTest, FadeInScalesTheColumns)
    {
        constexpr int length = 400 * samplesPerPair;
        const auto thumbnail = makeFed (fullScale (1, length));
        // The ramp covers the first 100 of 200 units and the drawing is 200 pixels wide, so column
        // x has gain x / 100. Over a height of 100 that fills about x rows, for example 49.6 at x
        // = 50.
        const Envelope fadeIn { 100.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 200.0f };

        const auto faded = drawn ([&] (juce::Graphics& g)
                                  { thumbnail->drawChannelWithFades (g, { 0, 0, 200, 100 }, 0, &fadeIn, 0.0, length / rate, 1.0f); });

        // Full scale spans 127/128 of the height at gain 1.
        for (const int x : { 10, 25, 50, 75 })
            EXPECT_NEAR (filledHeight (faded, x), x * 127.0 / 128.0, 3.0) << "x " << x;

        // (The outline closes to the centre across the last column.)
        for (const int x : { 110, 150, 198 })
            EXPECT_GE (filledHeight (faded, x), 97) << "x " << x;

        // The fill must not shrink from left to right, apart from one row of rounding. The last
        // column is left out because the outline closes there.
        for (int x = 1; x < 199; ++x)
            EXPECT_GE (filledHeight (faded, x), filledHeight (faded, x - 1) - 1) << "x " << x;

        const auto plain = drawn ([&] (juce::Graphics& g)
                                  { thumbnail->drawChannel (g, { 0, 0, 200, 100 }, 0.0, length / rate, 0, 1.0f); });
        // Column 10 is nearly full here, while the fade leaves about 10 rows of it.
        EXPECT_GE (filledHeight (plain, 10), 97);

        // Without an envelope, the same drawing as drawChannel.
        const auto unfaded = drawn ([&] (juce::Graphics& g)
                                    { thumbnail->drawChannelWithFades (g, { 0, 0, 200, 100 }, 0, nullptr, 0.0, length / rate, 1.0f); });

        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                ASSERT_EQ (unfaded.getPixelAt (x, y), plain.getPixelAt (x, y)) << x << ", " << y;

        // No channel, or nothing to draw for the times: nothing drawn.
        for (const auto& draw : std::vector<std::function<void (juce::Graphics&)>> {
                 [&] (juce::Graphics& g) { thumbnail->drawChannelWithFades (g, { 0, 0, 200, 100 }, 1, nullptr, 0.0, 1.0, 1.0f); },
                 [&] (juce::Graphics& g) { thumbnail->drawChannelWithFades (g, { 0, 0, 200, 100 }, 0, nullptr, 1.0, 1.0, 1.0f); } })
        {
            const auto image = drawn (draw);

            for (int x = 0; x < 200; x += 7)
                EXPECT_EQ (filledHeight (image, x), 0);
        }
    }

    TEST_F (AudioThumbnailTest, DrawChannelsFillsEveryBandInTheCallersColour)
    {
        constexpr int length = 400 * samplesPerPair;
        const auto thumbnail = makeFed (fullScale (2, length));

        const auto image = drawn ([&] (juce::Graphics& g)
                                  { thumbnail->drawChannels (g, { 0, 0, 200, 100 }, 0.0, length / rate, 1.0f); });

        // The two bands are 50 rows high, so rows 25 and 75 are their centres. The exact colour is
        // expected because the fill there is opaque.
        EXPECT_EQ (image.getPixelAt (100, 25), juce::Colours::red);
        EXPECT_EQ (image.getPixelAt (100, 75), juce::Colours::red);
        EXPECT_GE (filledHeight (image, 100), 96);
    }

    //==============================================================================
    TEST_F (AudioThumbnailTest, SharedReaderLoadsKeepsTheReaderAndFillsTheCache)
    {
        constexpr juce::int64 hash = 0x5eed;
        constexpr int length = 600 * samplesPerPair; // more than one time slice
        juce::AudioBuffer<float> audio (2, length);

        for (int i = 0; i < length; ++i)
        {
            audio.setSample (0, i, (i % 2) == 0 ? 0.75f : -0.75f);
            audio.setSample (1, i, 0.25f);
        }

        std::shared_ptr<juce::AudioFormatReader> reader = std::make_shared<AudioBufferReader<float>> (&audio, rate);

        const auto thumbnail = makeThumbnail();
        thumbnail->setSharedReader (reader, hash);

        // Channels, length and hash are checked before any waiting: they must be known as soon as
        // the reader is set, while the levels are still loading.
        EXPECT_EQ (thumbnail->getNumChannels(), 2);
        EXPECT_DOUBLE_EQ (thumbnail->getTotalLength(), length / rate);
        EXPECT_EQ (thumbnail->getHashCode(), hash);

        // Loading goes on in the background, so the levels can be checked only after this wait.
        // ASSERT ends the test here if it never finishes.
        ASSERT_TRUE (runMessagesUntil ([&] { return thumbnail->getNumSamplesFinished() == length; }));
        EXPECT_TRUE (thumbnail->isFullyLoaded());
        EXPECT_DOUBLE_EQ (thumbnail->getProportionComplete(), 1.0);
        EXPECT_NEAR (thumbnail->getApproximatePeak(), 0.75f, 0.01f);

        float low, high;
        thumbnail->getApproximateMinMax (0.0, 0.1, 1, low, high);
        // 0.25 * 127 = 31.75 rounds to 32 for both ends, and the maximum is then moved up to 33.
        EXPECT_FLOAT_EQ (low, 32.0f / 128.0f);
        EXPECT_FLOAT_EQ (high, 33.0f / 128.0f);

        // At 16 samples per pixel the drawing reads the shared reader itself.
        const auto image = drawn ([&] (juce::Graphics& g)
                                  { thumbnail->drawChannel (g, { 0, 0, 200, 100 }, 0.0, 200 * 16 / rate, 0, 1.0f); });
        // Samples of 0.75 and -0.75 alternate, so the 16 under each column span three quarters of
        // the 100 rows.
        EXPECT_NEAR (filledHeight (image, 100), 75, 3);

        // The finished thumbnail reaches the cache under the hash.
        const auto probe = makeThumbnail();
        // Finished levels do not mean that the cache entry exists yet, so this is a second wait.
        ASSERT_TRUE (runMessagesUntil ([&] { return cache.loadThumb (*probe, hash); }));
        EXPECT_EQ (savedThumbnail (*probe), savedThumbnail (*thumbnail));

        // The loaded source still holds the reader, also when it came from
        // the cache.
        EXPECT_EQ (reader.use_count(), 2);

        const auto fromCache = makeThumbnail();
        fromCache->setSharedReader (reader, hash);
        // No messages run between setting the reader and this check, so the levels must come
        // straight from the cache entry stored under the same hash.
        EXPECT_TRUE (fromCache->isFullyLoaded());
        EXPECT_EQ (fromCache->getNumSamplesFinished(), length);
        EXPECT_EQ (reader.use_count(), 3);

        // Clearing must release the reader at once, with no wait in between, leaving the test's
        // own pointer as the single owner.
        thumbnail->clear();
        fromCache->clear();
        EXPECT_EQ (reader.use_count(), 1);
    }

    TEST_F (AudioThumbnailTest, SourcesWithoutAudioLeaveItEmpty)
    {
        const auto expectEmpty = [] (const AudioThumbnail& thumbnail, const std::string& what)
        {
            EXPECT_EQ (thumbnail.getNumChannels(), 0) << what;
            EXPECT_EQ (thumbnail.getTotalLength(), 0.0) << what;
            EXPECT_EQ (thumbnail.getNumSamplesFinished(), 0) << what;
            EXPECT_EQ (thumbnail.getApproximatePeak(), 0.0f) << what;
        };

        // Starts from a loaded thumbnail, so that channels, length or peak left over from the old
        // audio would be noticed.
        const auto thumbnail = makeFed (fullScale (1, 10 * samplesPerPair));
        thumbnail->setSharedReader ({}, 42);
        expectEmpty (*thumbnail, "empty shared reader");
        // The hash passed along with an empty reader is not kept: it reads 0, not 42.
        EXPECT_EQ (thumbnail->getHashCode(), 0);

        const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kestrolin-no-such-folder").getChildFile ("take.wav");
        // The source is created here and handed over; the test does not delete it. The parent
        // folder is not expected to exist, so opening the file must fail and be reported as false.
        EXPECT_FALSE (thumbnail->setSource (new juce::FileInputSource (missing)));
        expectEmpty (*thumbnail, "unreadable file");

        EXPECT_FALSE (thumbnail->setSource (nullptr));
        expectEmpty (*thumbnail, "no source");
    }

    TEST_F (AudioThumbnailTest, BufferSourcesLoadThroughTheirOwnReader)
    {
        constexpr int length = 300 * samplesPerPair;
        juce::AudioBuffer<int> audio (1, length);

        for (int i = 0; i < length; ++i)
            audio.setSample (0, i, (i % 2) == 0 ? (1 << 30) : -(1 << 30)); // ±0.5

        const auto thumbnail = makeThumbnail();
        thumbnail->setSource (&audio, rate, 77);
        EXPECT_EQ (thumbnail->getHashCode(), 77);
        ASSERT_TRUE (runMessagesUntil ([&] { return thumbnail->getNumSamplesFinished() == length; }));

        float low, high;
        thumbnail->getApproximateMinMax (0.0, 0.1, 0, low, high);
        // 1 << 30 is half of the 32-bit full scale. 0.5 * 127 = 63.5 rounds to 64 on either side,
        // and as the two ends differ, neither is moved.
        EXPECT_FLOAT_EQ (low, -64.0f / 128.0f);
        EXPECT_FLOAT_EQ (high, 64.0f / 128.0f);
    }

    TEST (AudioThumbnailBufferReader, ReadsTheBufferAndZerosBeyondIt)
    {
        juce::AudioBuffer<float> floats (1, 10);

        for (int i = 0; i < 10; ++i)
            floats.setSample (0, i, 0.5f);

        AudioBufferReader<float> floatReader (&floats, 44100.0);
        EXPECT_EQ (floatReader.getFormatName(), "AudioBuffer");
        EXPECT_EQ (floatReader.bitsPerSample, 32u);
        EXPECT_TRUE (floatReader.usesFloatingPointData);
        EXPECT_EQ (floatReader.lengthInSamples, 10);
        EXPECT_EQ (floatReader.numChannels, 1u);
        EXPECT_EQ (floatReader.sampleRate, 44100.0);

        juce::AudioBuffer<float> out (2, 10);

        // Filled with a value the source does not contain, so a sample the reader left untouched
        // cannot pass for a zero it wrote.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 10; ++i)
                out.setSample (c, i, 9.0f);

        // Reads from sample 5 of 10: the first five results are real samples and the other five
        // lie past the end. The mono source has nothing for the second channel, which must be
        // zeroed as well.
        ASSERT_TRUE (floatReader.read (out.getArrayOfWritePointers(), 2, 5, 10));

        for (int i = 0; i < 10; ++i)
        {
            EXPECT_EQ (out.getSample (0, i), i < 5 ? 0.5f : 0.0f) << i;
            EXPECT_EQ (out.getSample (1, i), 0.0f) << i;
        }

        juce::AudioBuffer<int> ints (1, 4);

        for (int i = 0; i < 4; ++i)
            ints.setSample (0, i, 1000 + i);

        AudioBufferReader<int> intReader (&ints, 8000.0);
        EXPECT_FALSE (intReader.usesFloatingPointData);

        int samples[6] { -1, -1, -1, -1, -1, -1 };
        int* channels[] { samples };
        // Starts at sample 1 of 4, so three values are real and three lie past the end. The
        // integers must arrive unscaled, as 1001 to 1003.
        ASSERT_TRUE (intReader.read (channels, 1, 1, 6, false));
        const int expected[6] { 1001, 1002, 1003, 0, 0, 0 };

        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (samples[i], expected[i]) << i;
    }
}
} // namespace torvex
