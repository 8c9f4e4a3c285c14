/*
 * Tests beat analysis from a file on disk to its ticks and tempo. Each test makes a signal in
 * memory, has writeSamples encode it into its own temporary folder, runs BeatSegmenter on that
 * file and compares the result with what went into the signal. Click tracks are judged by
 * expectTicksOnClicks, drum grooves by the measures in BeatScores and a count of ticks in the
 * intro. withMethod selects the tracker, and several tests repeat their cases under both methods.
 * The last tests cover signals without beats, an abandoned run, a missing file and refused
 * configurations.
 */
#include "analysis/AudioLoader.h"
#include "analysis/Segmenters.h"
#include "engine/Mp3AudioFormat.h"
#include "support/AudioFixtures.h"
#include "support/BeatScores.h"
#include "support/ClickTracks.h"
#include "support/DrumPatterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace torvex;
using namespace torvex::test;

namespace
{
constexpr int degara = 1;
constexpr int multiFeature = 0;
// In seconds. At 150 bpm the beats are 0.4 s apart, so a tick half a beat off misses by 0.2 s, ten
// times this limit.
constexpr double tickTolerance = 0.02;

/** Writes the same samples to every channel, in the format the extension
    names (MP3 through the program's own encoder). */
bool writeSamples (const juce::File& file, const std::vector<float>& samples, double sampleRate, int numChannels)
{
    // An empty vector gives a buffer with channels but no samples, which the "no samples" case
    // below relies on.
    juce::AudioBuffer<float> buffer (numChannels, (int) samples.size());

    for (int c = 0; c < numChannels; ++c)
        std::copy (samples.begin(), samples.end(), buffer.getWritePointer (c));

    std::unique_ptr<juce::AudioFormat> format;

    // WAV is the fallback, so a file with an unknown extension is still written, as WAV data under
    // that name.
    if (file.hasFileExtension ("mp3"))
        format = std::make_unique<Mp3AudioFormat>();
    else if (file.hasFileExtension ("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    // JUCE's FileOutputStream opens an existing file at its end. Some tests write the same name
    // again in a loop, so without the delete the new data would follow the old file and the
    // analysis would read the earlier case.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (stream->failedToOpen())
        return false;

    // The writer takes over the stream only if one is created, so the unique_ptr keeps it until
    // then. 24 is the bit depth and 3 the index into the format's quality options.
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                              24, {}, 3));
    // The stream is still held by its unique_ptr here, so returning closes it.
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it
    // The writer is destroyed on return, which completes the header and closes the file, so the
    // caller can analyse it at once.
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

double secondsToNearest (double time, const std::vector<float>& times)
{
    // Infinity makes an empty list lie further away than any tolerance, so the callers' checks
    // fail instead of passing. The whole list is scanned and need not be sorted.
    auto nearest = std::numeric_limits<double>::infinity();

    for (const auto t : times)
        nearest = std::min (nearest, std::abs (time - t));

    return nearest;
}

/** The ticks follow the clicks: none away from a click, none missing once
    the tracker has had two seconds to settle, and the tempo shown. */
void expectTicksOnClicks (const AnalysisResult& result, const ClickTrack& track)
{
    EXPECT_NEAR (result.bpm, track.bpm, 0.5);
    // Without ticks the next loop would pass with nothing checked. The ASSERT leaves only this
    // helper; the calling test goes on to its next case.
    ASSERT_FALSE (result.events.empty());

    const auto clicks = track.clickTimes();
    // Floats, like the result's events, so that secondsToNearest can search either list.
    const std::vector<float> clickTimes (clicks.begin(), clicks.end());

    // Catches surplus ticks, such as one in a silent tail, with no allowance for the start.
    for (const auto tick : result.events)
        EXPECT_LE (secondsToNearest (tick, clickTimes), tickTolerance) << "tick at " << tick;

    for (const auto click : clicks)
    {
        // Only missing ticks are excused early. With the first click at 0.37 s and 120 bpm, the
        // clicks at 0.37, 0.87, 1.37 and 1.87 s may go without a tick; the one at 2.37 s may not.
        if (click > 2.0)
        {
            EXPECT_LE (secondsToNearest (click, result.events), tickTolerance) << "click at " << click;
        }
    }
}

// The other settings keep their defaults, so a test can spoil a single one and know why the
// configuration is refused.
BeatConfig withMethod (int method)
{
    BeatConfig config;
    config.method = method;
    return config;
}
} // namespace

TEST (BeatSegmenter, TicksLandOnClicksOfSteadyTempi)
{
    // The member defaults let a case name only what differs: Case { 60.0, 0.35f } has off-beats at
    // 0.35, its first click at 0.37 s and no silent tail.
    struct Case
    {
        double bpm;
        float offBeatLevel = 1.0f;
        double firstClick = 0.37, silentTail = 0.0;
    };

    TemporaryFolder folder;

    // Quiet off-beats must not pull the tempo; a long silent lead-in and
    // tail must not hold ticks.
    for (const auto& test : { Case { 60.0 }, Case { 90.0 }, Case { 120.0 }, Case { 150.0 }, Case { 60.0, 0.35f }, Case { 90.0, 0.35f },
                              Case { 150.0, 0.35f }, Case { 120.0, 1.0f, 3.1, 2.5 } })
    {
        ClickTrack track;
        track.bpm = test.bpm;
        track.offBeatLevel = test.offBeatLevel;
        track.firstClick = test.firstClick;
        track.silentTail = test.silentTail;
        const auto file = folder / "clicks.wav";
        // A failed write ends the whole test, as the analyses after it would have no valid file to
        // read.
        ASSERT_TRUE (writeSamples (file, track.render (44100.0), 44100.0, 1));

        for (const auto method : { degara, multiFeature })
        {
            // The checks sit in a shared helper, so a failure would not otherwise tell which tempo
            // and method it belongs to.
            SCOPED_TRACE (testing::Message() << test.bpm << " bpm, off-beats at " << test.offBeatLevel << ", first click at "
                                              << test.firstClick << " s, method " << method);
            expectTicksOnClicks (BeatSegmenter().analyze (file, withMethod (method), nullptr), track);
        }
    }
}

TEST (BeatSegmenter, TicksOfDrumGroovesFallOnTheBeatsNotBetweenThem)
{
    TemporaryFolder folder;

    struct Case
    {
        Groove groove;
        double bpm = 123.0;
    };

    // Syncopated kicks, off-beat hi-hats and a break's loudest kicks put
    // strong onsets between the beats; syncopated kicks at a fast tempo also
    // repeat every beat and a half; a swung off-beat lies two thirds into
    // the beat; a quiet intro still has its beats.
    for (const auto& [groove, bpm] : { Case { Groove::syncopatedKicks }, Case { Groove::syncopatedKicks, 150.0 },
                                       Case { Groove::offBeatHats }, Case { Groove::swing }, Case { Groove::quietIntro },
                                       Case { Groove::breakbeat } })
    {
        DrumPattern pattern;
        pattern.groove = groove;
        pattern.bpm = bpm;
        const auto file = folder / "groove.wav";
        ASSERT_TRUE (writeSamples (file, pattern.render (44100.0), 44100.0, 1));
        // These are the pattern's beats and not its onsets, so a tick on a loud kick between two
        // beats counts against the tracker.
        const auto beats = pattern.beatTimes();

        for (const auto method : { degara, multiFeature })
        {
            SCOPED_TRACE (testing::Message() << grooveName (groove) << " at " << bpm << " bpm, method " << method);
            const auto result = BeatSegmenter().analyze (file, withMethod (method), nullptr);

            // The F-measure combines precision and recall, so surplus and missing ticks both lower
            // it.
            EXPECT_GE (BeatScores::fMeasure (result.events, beats), 0.95);
            // A tracker locked onto the off-beats would still show the right tempo, so this error
            // needs a check of its own, with no exceptions allowed.
            EXPECT_EQ (BeatScores::halfBeatOff (result.events, beats).first, 0u);
            EXPECT_NEAR (result.bpm, pattern.bpm, 1.0);

            if (groove == Groove::quietIntro)
            {
                // Four beats to the bar, counted from the first beat.
                const auto introEnd = pattern.firstBeat + pattern.introBars * 4 * pattern.beatSeconds();
                // The margin of 0.1 s keeps out a slightly early tick of the first beat after the
                // intro, which could stand in for a missing one.
                const auto inIntro = std::count_if (result.events.begin(), result.events.end(),
                                                    [&] (float tick) { return tick < introEnd - 0.1; });
                // Two beats may be missed: an intro of 4 bars would hold 16 beats and need 14
                // ticks.
                EXPECT_GE (inIntro, pattern.introBars * 4 - 2) << "ticks in the intro";
            }
        }
    }
}

TEST (BeatSegmenter, StereoFlacAt48kHzIsTrackedLikeAWav)
{
    TemporaryFolder folder;
    ClickTrack track;
    track.bpm = 100.0;
    track.firstClick = 0.81;
    const auto file = folder / "clicks.flac";
    // Taking these samples for 44.1 kHz would stretch time by 48000 / 44100 and turn 100 bpm into
    // about 91.9, well outside the 0.5 bpm allowed.
    ASSERT_TRUE (writeSamples (file, track.render (48000.0), 48000.0, 2));

    expectTicksOnClicks (BeatSegmenter().analyze (file, withMethod (degara), nullptr), track);
}

TEST (BeatSegmenter, Mp3ShowsTheTempo)
{
    // The encoder's delay shifts every click by a few milliseconds, so only
    // the tempo is checked.
    TemporaryFolder folder;
    ClickTrack track;
    track.bpm = 132.0;
    const auto file = folder / "clicks.mp3";
    ASSERT_TRUE (writeSamples (file, track.render (44100.0), 44100.0, 2));

    const auto result = BeatSegmenter().analyze (file, withMethod (degara), nullptr);
    EXPECT_NEAR (result.bpm, track.bpm, 0.5);
    // The tempo alone could come from a handful of ticks. With one tick per beat, 31 of them span
    // 30 * 60 / 132, or about 13.6 s.
    EXPECT_GT (result.events.size(), 30u);
}

TEST (BeatSegmenter, FilesWithoutBeatsGiveAnEmptyResult)
{
    struct Case
    {
        const char* name;
        size_t numSamples;
        float level;
    };

    TemporaryFolder folder;

    // The constant signal has level but no changes, so loudness by itself must not produce beats.
    // The two longer cases last five seconds.
    for (const auto& test : { Case { "no samples", 0, 0.0f }, Case { "silence", 5 * 44100, 0.0f }, Case { "constant", 5 * 44100, 0.5f } })
    {
        const auto file = folder / "flat.wav";
        ASSERT_TRUE (writeSamples (file, std::vector<float> (test.numSamples, test.level), 44100.0, 1));

        for (const auto method : { degara, multiFeature })
        {
            const auto result = BeatSegmenter().analyze (file, withMethod (method), nullptr);
            EXPECT_TRUE (result.events.empty()) << test.name << ", method " << method;
            // Compared exactly: without beats the tempo is 0 itself, not merely something small.
            EXPECT_EQ (result.bpm, 0.0f) << test.name << ", method " << method;
        }
    }
}

TEST (BeatSegmenter, AbandonedOrMissingFileGivesAnEmptyResult)
{
    TemporaryFolder folder;
    const auto file = folder / "clicks.wav";
    ASSERT_TRUE (writeSamples (file, ClickTrack().render (44100.0), 44100.0, 1));
    // Set before the call, so the outcome does not depend on timing. The file itself is a good
    // one, which leaves the flag as the reason for the empty result.
    const std::atomic<bool> abandoned { true };

    for (const auto method : { degara, multiFeature })
    {
        const auto result = BeatSegmenter().analyze (file, withMethod (method), &abandoned);
        EXPECT_TRUE (result.events.empty());
        EXPECT_EQ (result.bpm, 0.0f);

        // This name is never written. A missing file gives an empty result and does not throw,
        // unlike the configurations in the next test.
        const auto missing = BeatSegmenter().analyze (folder / "absent.wav", withMethod (method), nullptr);
        EXPECT_TRUE (missing.events.empty());
        EXPECT_EQ (missing.bpm, 0.0f);
    }
}

TEST (BeatSegmenter, UnusableConfigurationsAreRefused)
{
    TemporaryFolder folder;
    const auto file = folder / "clicks.wav";
    ASSERT_TRUE (writeSamples (file, ClickTrack().render (44100.0), 44100.0, 1));

    auto slowerThanItsMinimum = withMethod (degara);
    // Only the upper limit changes, so this case depends on the default minimum tempo lying above
    // 30.
    slowerThanItsMinimum.maxTempo = 30;
    auto otherRate = withMethod (degara);
    // The file is at 44.1 kHz and readable; it is the configured rate that is refused.
    otherRate.sampleRate = 22050.0f;

    for (const auto& config : { slowerThanItsMinimum, otherRate })
        EXPECT_THROW (BeatSegmenter().analyze (file, config, nullptr), AnalysisError);
}
