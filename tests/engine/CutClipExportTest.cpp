// An export of a song cut into many clips back to back, as AutoEdit leaves
// it: the render holds the voices of the clips near its position only, frees
// them once they have played, and writes the very samples the song played as
// one clip writes.

#include "engine/AudioExporter.h"
#include "engine/ExportAudioConfig.h"
#include "engine/ClipTransportSource.h"
#include "engine/PlayListScheduler.h"
#include "engine/ReadAheadBuffer.h"
#include "engine/TorvexEngine.h"
#include "engine/TransportLoop.h"
#include "engine/VoiceSource.h"
#include "engine/VoiceSourceContainer.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/CutClips.h"
#include "support/ExportFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr double songSeconds = 16.0;
    constexpr double rate = 44100.0;
    constexpr int numClips = 400;

    struct Render
    {
        juce::AudioBuffer<float> audio;
        /** The most voices prepared at once, looked at after every block. */
        int mostPrepared = 0;
        int preparedAfter = -1;
    };

    /** The voices that hold anything a render prepares: a prepared chain
        or a read-ahead ring. */
    int countPreparedVoices (const VoiceSourceContainer& voices)
    {
        int count = 0;

        for (int i = 0; i < voices.getNumIndexes(); ++i)
        {
            const auto voice = voices.getVoice (i);
            const auto* transport = voice != nullptr ? voice->getTransportSource().get() : nullptr;

            if (transport == nullptr)
                continue;

            const auto* ring = transport->getReadAheadBuffer();
            const auto* standbyRing = transport->getStandbyReadAheadBuffer();

            if (transport->isPrepared() || (ring != nullptr && ring->getRingSize() > 0)
                || (standbyRing != nullptr && standbyRing->getRingSize() > 0))
                ++count;
        }

        return count;
    }

    /** Exports the arrangement to a 32-bit float stereo WAV (the length in
        seconds; not positive: to its end) and reads it back. */
    Render renderWatchingVoices (ExportProject& project, double length)
    {
        auto settings = std::make_shared<ExportAudioConfig>();
        settings->format = exportWav;
        settings->bitDepth = 32;
        settings->sampleRate = rate;
        settings->blockSize = 1024;
        settings->numChannels = 2;
        settings->length = length;
        settings->outputFile = project.sandbox / "render.wav";

        Render render;
        const auto& voices = *project.engine->scheduler->getVoiceSources();
        AudioExporter exporter (*project.engine, settings);
        bool ok = false;

        captureStdout ([&]
        {
            ok = exporter.bounce ([&] (double)
            {
                render.mostPrepared = std::max (render.mostPrepared, countPreparedVoices (voices));
                return true;
            });
        });

        EXPECT_TRUE (ok) << settings->errorMessage;
        render.preparedAfter = countPreparedVoices (voices);
        render.audio = readAudio (settings->outputFile);
        return render;
    }

    /** The song on one track, cut into numClips clips when cut is set. */
    bool makeSong (ExportProject& project, const char* fileName, bool cut, bool looped)
    {
        const auto clip = project.addClip (fileName, 2, songSeconds, rate, 24);

        if (clip == nullptr)
            return false;

        auto& tracks = *project.engine->trackContainer;
        const auto track = tracks.getTrack (tracks.getNumTracks() - 1);

        if (cut && ! cutIntoClips (track, numClips, rate))
            return false;

        // From 4 s to 7 s at 120 bpm (48 clocks a second), on.
        if (looped)
            project.engine->scheduler->getTransportLoop()->setLoopData ({ 4.0 * 48.0, 7.0 * 48.0, 1.0, true });

        tracks.sendSynchronousChangeMessage();
        return true;
    }
}

// Before each block the render looks at most a window ahead; the voices of
// the clips in a few seconds around the position are all it ever holds, and
// none once it is done.
TEST (CutClipExport, HoldsOnlyTheVoicesOfTheClipsNearTheRenderPositionAndWritesWhatOneClipWrites)
{
    const struct
    {
        const char* name;
        const char* file;
        bool looped;
    } cases[] = {
        { "read ahead (FLAC)", "song.flac", false },
        { "memory-mapped (WAV)", "song.wav", false },
        { "a loop from 4 s to 7 s", "song.flac", true },
    };

    // Two voices (one per channel) per clip; a clip lasts 40 ms.
    constexpr int voicesOfTheProject = 2 * numClips;
    constexpr double clipSeconds = songSeconds / numClips;
    constexpr int voicesOfFourSeconds = (int) (2 * 4.0 / clipSeconds);
    static_assert (voicesOfFourSeconds * 4 <= voicesOfTheProject);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto length = c.looped ? 12.0 : -1.0;

        ExportProject cut;
        ASSERT_TRUE (makeSong (cut, c.file, true, c.looped));
        const auto many = renderWatchingVoices (cut, length);

        ASSERT_GT (many.audio.getNumSamples(), 0);
        EXPECT_GT (many.mostPrepared, 0);
        // A loop keeps the clips at its start ready too.
        EXPECT_LE (many.mostPrepared, (c.looped ? 2 : 1) * voicesOfFourSeconds) << "of " << voicesOfTheProject;
        EXPECT_EQ (many.preparedAfter, 0);

        ExportProject whole;
        ASSERT_TRUE (makeSong (whole, c.file, false, c.looped));
        const auto one = renderWatchingVoices (whole, length);

        ASSERT_EQ (many.audio.getNumChannels(), one.audio.getNumChannels());
        ASSERT_EQ (many.audio.getNumSamples(), one.audio.getNumSamples());
        ASSERT_GT (one.audio.getMagnitude (0, one.audio.getNumSamples()), 0.1f);

        for (int channel = 0; channel < one.audio.getNumChannels(); ++channel)
            EXPECT_EQ (std::memcmp (many.audio.getReadPointer (channel), one.audio.getReadPointer (channel),
                                    sizeof (float) * (size_t) one.audio.getNumSamples()),
                       0)
                << "channel " << channel;
    }
}
