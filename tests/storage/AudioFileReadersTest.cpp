// Media files as the resource container opens them for playback: damaged
// uncompressed files are bounded by the bytes they hold, and files that hold
// no audio get no reader.

#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <functional>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr double fileSeconds = 0.5;
    constexpr int fileFrames = 22050;

    struct OpenedMediaFile : ::testing::Test
    {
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

        ScopedTemporaryProject project;
        TestDocument doc;
    };
}

//==============================================================================
// A WAV or AIFF cut after import, or a header that claims far more than the
// file holds: the reader's length is what the file holds, the held frames
// read as they are, everything past them reads as silence (never as an
// earlier block), and the container names the file.
TEST_F (OpenedMediaFile, UncompressedLengthsAreBoundedByTheBytesTheFileHolds)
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
        const auto file = project.folder / c.name;
        ASSERT_TRUE (writeTestAudio (file, 2, fileSeconds));
        c.damage (file);
        const auto plain = openPlainReader (file);
        const auto claimed = plain->lengthInSamples;
        ASSERT_GT (claimed, c.heldFrames) << "the damage leaves the header's claim";
        const auto held = readFrames (*plain, (int) c.heldFrames);

        const auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, c.heldFrames);
        EXPECT_EQ (doc.resourceContainer->findShortenedFiles(), juce::Array<juce::File> { file });
        EXPECT_TRUE (doc.resourceContainer->findUnreadableFiles().isEmpty());

        // Past the real end by more than a read-ahead block.
        const auto length = (int) c.heldFrames + 3 * 4096;
        const auto read = readFrames (*reader, length);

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
TEST_F (OpenedMediaFile, FilesThatHoldNoAudioHaveNoReader)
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
        const auto file = project.folder / c.name;
        c.make (file);
        ASSERT_TRUE (file.existsAsFile());

        EXPECT_EQ (open (file), nullptr);
        EXPECT_EQ (doc.resourceContainer->findUnreadableFiles(), juce::Array<juce::File> { file });
        EXPECT_TRUE (doc.resourceContainer->findShortenedFiles().isEmpty());
        doc.resourceContainer->clear();
    }
}
