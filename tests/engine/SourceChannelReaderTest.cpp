#include "engine/SourceChannelReader.h"

#include "support/AudioFixtures.h"
#include "support/VoiceFixtures.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

// One channel of a three-channel file reads as a mono file of the same
// length and rate, through memory-mapped and streamed readers alike, with
// silence before the start and past the end as any reader gives it.
TEST (SourceChannelReader, ReadsOneChannelOfTheFileAsAMonoFile)
{
    TemporaryFolder folder;
    const auto file = folder / "three.wav";
    constexpr int length = 3000;
    // Each channel its own values, exact in a 24-bit file.
    ASSERT_TRUE (writeSignalWav (file, 3, length, 44100.0,
                                 [] (int c, int64_t k) { return (float) ((k % 1024) + 1024 * c - 1536) / 4096.0f; }));

    struct Case
    {
        const char* name;
        std::shared_ptr<juce::AudioFormatReader> (*open) (const juce::File&);
    };

    const Case readers[] { { "memory-mapped", openMappedReader }, { "streamed", openStreamedReader } };

    for (const auto& c : readers)
    {
        for (int channel = 0; channel < 3; ++channel)
        {
            SCOPED_TRACE (std::string (c.name) + ", channel " + std::to_string (channel));
            const auto source = c.open (file);
            ASSERT_NE (source, nullptr);
            const auto expected = readChannel (*source, channel);
            ASSERT_EQ (expected[5], (float) (5 + 1024 * channel - 1536) / 4096.0f);

            SourceChannelReader reader (*source, channel);
            EXPECT_EQ (reader.numChannels, 1u);
            EXPECT_EQ (reader.lengthInSamples, length);
            EXPECT_EQ (reader.sampleRate, 44100.0);

            // From 100 samples before the start to 100 past the end, into
            // the second half of a two-channel buffer (both get the channel).
            juce::AudioBuffer<float> out (2, length + 400);
            out.clear();
            ASSERT_TRUE (reader.read (&out, 100, length + 200, -100, true, true));

            for (int i = 0; i < length + 200; ++i)
            {
                const auto k = i - 100;
                const auto want = k >= 0 && k < length ? expected[(size_t) k] : 0.0f;
                ASSERT_EQ (out.getSample (0, 100 + i), want) << "sample " << k;
                ASSERT_EQ (out.getSample (1, 100 + i), want) << "sample " << k;
            }

            EXPECT_EQ (out.getMagnitude (0, 0, 100), 0.0f) << "nothing written before the offset";
        }
    }
}
