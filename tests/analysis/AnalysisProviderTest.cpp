/*
 * Checks how the analysis provider answers a request, be it from the cache, from a result stored
 * while the request waited, or by analysing the file, and what it then prints, stores and
 * announces. The fixture shares one fresh cache between test and provider, so a test can plant a
 * result through the one and ask for it through the other. Output is captured because the printed
 * line tells which path a request took. The last tests call free functions that need no provider:
 * the fit of beats to a tempo and the text form of type lists.
 */
#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <thread>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct ChangeCounter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };

    // Members are built in the order of their declaration: the cache before the provider that
    // shares it, and the folder before the file written into it.
    struct ProviderTest : ::testing::Test
    {
        std::shared_ptr<AnalysisCache> cache = std::make_shared<AnalysisCache>();
        AnalysisProvider provider { std::make_shared<SBicSegmenter>(), std::make_shared<OnsetSegmenter>(),
                                    std::make_shared<BeatSegmenter>(), cache };
        TemporaryFolder folder;
        // Half a second of silence gives an empty result for each of the types 0 to 3, so a filled
        // result for this file can only come from the cache.
        juce::File audio = writeSilence (folder / "a.wav", 0.5);

        /** Change messages the provider sent and the message loop delivered
            while `steps` ran. */
        template <typename Steps>
        int changeMessagesOf (Steps&& steps)
        {
            // Lives on the stack, so it must be removed from the provider before this method
            // returns, but only after the pending messages are delivered. JUCE may merge several
            // changes into one call, so the count does not tell how many changes there were.
            ChangeCounter counter;
            provider.addChangeListener (&counter);
            steps();
            deliverMessages();
            provider.removeChangeListener (&counter);
            return counter.count;
        }
    };

    const std::string prefix = "AnalysisProvider::analyzeFile() - ";
}

TEST_F (ProviderTest, ACachedResultIsAnsweredWithTheCacheHitLine)
{
    cache->store (audio, 0, { 1.0f, 2.0f }, 0.0f);
    std::vector<float> result;
    const auto printed = captureStdout ([&] { result = provider.analyzeFile (audio, 0, nullptr); });

    EXPECT_EQ (result, (std::vector<float> { 1.0f, 2.0f }));
    EXPECT_EQ (printed, prefix + "cache hit for a.wav\n");
}

TEST_F (ProviderTest, AResultStoredWhileACallerWaitsForTheLockIsReturnedSilently)
{
    std::vector<float> result;
    std::string printed;

    {
        // Spans the whole life of the caller thread; the text is taken after the join, when that
        // thread can print no more.
        StreamCapture capture (std::cout);
        auto hold = provider.holdAnalyses();
        std::thread caller ([&] { result = provider.analyzeFile (audio, 3, nullptr); });

        // The caller has missed the cache and waits for the lock.
        while (provider.getNumWaitingForAnalysis() == 0)
            std::this_thread::yield();

        // The result must be in place before the lock is released, or the caller would analyse the
        // silent file itself. The join must follow the unlock, or both threads would wait for each
        // other.
        cache->store (audio, 3, { 0.5f }, 120.0f);
        hold.unlock();
        caller.join();
        printed = capture.text();
    }

    EXPECT_EQ (result, (std::vector<float> { 0.5f }));
    EXPECT_EQ (printed, "") << "neither a cache hit nor an analysis";
}

TEST_F (ProviderTest, AFileThatChangedIsAnalysedAgain)
{
    cache->store (audio, 0, { 1.0f }, 0.0f);
    // The time is part of the cache key, so ten seconds more leave the stored entry with an older
    // version of the file.
    ASSERT_TRUE (audio.setLastModificationTime (audio.getLastModificationTime() + juce::RelativeTime::seconds (10)));

    const auto printed = captureStdout ([&] { provider.analyzeFile (audio, 0, nullptr); });
    EXPECT_EQ (printed.rfind (prefix, 0), 0u) << printed;
    // The line of a finished analysis is looked for without its number, so the test does not
    // depend on how many boundaries are found.
    EXPECT_NE (printed.find (" boundary/boundaries for a.wav\n"), std::string::npos) << printed;
    EXPECT_EQ (printed.find ("cache hit"), std::string::npos) << printed;
}

TEST_F (ProviderTest, EmptyResultsAreNeitherStoredNorAnnounced)
{
    // Silence has no beats; an unknown type and a missing file run nothing.
    struct Case { int type; juce::File file; };

    // The four requests are reported alike, as finished with 0 boundaries. Type 7 has no segmenter
    // behind it, and the last file does not exist.
    for (const auto& each : { Case { 3, audio }, Case { 2, audio }, Case { 7, audio }, Case { 0, folder / "gone.wav" } })
    {
        const auto type = each.type;
        const auto& file = each.file;
        SCOPED_TRACE (type);
        std::string printed;
        // Filled beforehand, so that an empty list afterwards must have come from the call.
        std::vector<float> result { 1.0f };
        const auto messages = changeMessagesOf ([&] { printed = captureStdout ([&] { result = provider.analyzeFile (file, type, nullptr); }); });

        EXPECT_TRUE (result.empty());
        EXPECT_EQ (printed, prefix + "0 boundary/boundaries for " + file.getFileName().toStdString() + "\n");
        EXPECT_EQ (messages, 0);
        // With nothing stored, a later request for the same file cannot be answered from the
        // cache.
        EXPECT_EQ (cache->getNumEntries(), 0u);
        EXPECT_EQ (provider.getCachedBpm (type, file), 0.0f);
    }
}

TEST_F (ProviderTest, InputWithNothingToAnalyseGivesAnEmptyResultAndOneLineForEveryType)
{
    const auto empty = writeSilence (folder / "empty.wav", 0.0);
    const auto cut = folder / "cut.wav";
    ASSERT_TRUE (writeTestAudio (cut, 2, 0.5));
    // Thirty bytes are fewer than the 44 of a plain WAV header, so the file breaks off before any
    // sample.
    ASSERT_TRUE (cutFileTo (cut, 30));
    const auto text = folder / "text.wav";
    ASSERT_TRUE (text.replaceWithText ("no samples here"));
    // Six and a half hours of 16-bit stereo claimed by a header over 4000
    // bytes (the most a 32-bit data size can claim at this rate).
    const auto liar = folder / "liar.wav";
    // 6.5 * 3600 * 44100 is 1,031,940,000 frames, and at 4 bytes each 4,127,760,000 bytes, just
    // under the 32-bit limit of 4,294,967,295. The product needs unsigned arithmetic, since it is
    // beyond a signed 32-bit int.
    ASSERT_TRUE (writeWavClaiming (liar, (juce::uint32) (6.5 * 3600.0 * 44100.0) * 4u, 4000));

    for (const auto& file : { empty, audio, cut, text, liar })
    {
        for (int type = 0; type < 4; ++type)
        {
            SCOPED_TRACE (file.getFileName() + " type " + juce::String (type));
            std::string printed, errors;
            std::vector<float> result { 1.0f };
            errors = captureStderr ([&] { printed = captureStdout ([&] { result = provider.analyzeFile (file, type, nullptr); }); });

            EXPECT_TRUE (result.empty());
            // Both streams are counted together: a request ends with either a result line or an
            // error line, never with both or with none.
            EXPECT_EQ (std::count (printed.begin(), printed.end(), '\n') + std::count (errors.begin(), errors.end(), '\n'), 1)
                << printed << errors;
            // The cache is not emptied between the twenty runs, so a result stored by one would
            // also fail those after it.
            EXPECT_EQ (cache->getNumEntries(), 0u);
        }
    }
}

TEST_F (ProviderTest, AnAbandonedAnalysisStoresNothing)
{
    // Set before the call, so the request is given up without a result. The other tests pass null,
    // which leaves the provider no flag to watch.
    const std::atomic<bool> abandon { true };
    std::vector<float> result { 1.0f };
    const auto printed = captureStdout ([&] { result = provider.analyzeFile (audio, 0, &abandon); });

    EXPECT_TRUE (result.empty());
    // Giving up has a line of its own, which tells this empty result from an analysis that found 0
    // boundaries.
    EXPECT_EQ (printed, prefix + "abandoned analysis of a.wav\n");
    EXPECT_EQ (cache->getNumEntries(), 0u);
}

TEST_F (ProviderTest, AFileThatCannotBeAnalysedIsReportedAndCachesNothing)
{
    const auto truncated = folder / "cut.wav";
    ASSERT_TRUE (writeTestAudio (truncated, 2, 0.5));
    ASSERT_TRUE (cutFileTo (truncated, 30));
    const auto text = folder / "notes.wav";
    ASSERT_TRUE (text.replaceWithText ("these are not samples"));
    // Neither the extension nor the content helps here: the text is just the four letters with
    // which a WAV file begins.
    const auto unknown = folder / "data.xyz";
    ASSERT_TRUE (unknown.replaceWithText ("RIFF"));

    for (const auto& file : { truncated, text, unknown })
    {
        SCOPED_TRACE (file.getFileName());

        // Twice: the first failure must have released the analysis lock.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            std::string failure;
            std::string printed;
            std::vector<float> result { 1.0f };
            const auto errors = captureStderr ([&] { printed = captureStdout ([&] { result = provider.analyzeFile (file, 0, nullptr, &failure); }); });

            EXPECT_TRUE (result.empty());
            EXPECT_FALSE (failure.empty());
            // The caller and the printed line get the same reason; comparing with it keeps the
            // test independent of the wording.
            EXPECT_EQ (errors, prefix + "could not analyse " + file.getFileName().toStdString() + ": " + failure + "\n");
            EXPECT_EQ (printed, "");
            EXPECT_EQ (cache->getNumEntries(), 0u);
        }
    }

    // Without a place for the reason, the line is printed all the same.
    const auto errors = captureStderr ([&] { provider.analyzeFile (text, 1, nullptr); });
    // Only the start is compared, because the reason is not known here.
    EXPECT_EQ (errors.rfind (prefix + "could not analyse notes.wav: ", 0), 0u) << errors;
}

TEST_F (ProviderTest, QueriesAnswerFromTheCacheOnly)
{
    // Only types 0 and 3 are listed as missing; the cache holds neither 1 nor 2 at this point, and
    // they do not appear.
    EXPECT_EQ (provider.getMissingTypes (audio), (std::vector<int> { 0, 3 }));
    cache->store (audio, 3, { 0.5f, 1.0f }, 120.0f);
    EXPECT_EQ (provider.getMissingTypes (audio), (std::vector<int> { 0 }));
    cache->store (audio, 0, { 0.25f }, 0.0f);
    cache->store (audio, 1, { 0.125f }, 0.0f);
    EXPECT_TRUE (provider.getMissingTypes (audio).empty());

    // These queries take the type first and the file second, the reverse of the cache's own calls.
    // What is not stored comes back as an empty list or 0.
    EXPECT_EQ (provider.getCachedResult (3, audio), (std::vector<float> { 0.5f, 1.0f }));
    EXPECT_TRUE (provider.getCachedResult (2, audio).empty());
    EXPECT_EQ (provider.getCachedBpm (3, audio), 120.0f);
    EXPECT_EQ (provider.getCachedBpm (2, audio), 0.0f);

    // Type 0 alone is wanted, although types 1 and 3 are stored for the same file. The map is
    // keyed by the full path.
    const auto sbic = provider.getResultsOfType (0);
    ASSERT_EQ (sbic.size(), 1u);
    EXPECT_EQ (sbic.at (audio.getFullPathName().toStdString()), (std::vector<float> { 0.25f }));
}

TEST_F (ProviderTest, TheBoundaryPreviewBelongsToOneClipOrToEveryClipOfItsFile)
{
    const auto other = folder / "b.wav";
    EXPECT_EQ (changeMessagesOf ([&] { provider.clearBoundaryPreview(); }), 0) << "nothing to clear";

    EXPECT_EQ (changeMessagesOf ([&] { provider.setBoundaryPreview (audio.getFullPathName(), 1, 2, { 1.0f, 2.0f }, 4.0); }), 1);
    EXPECT_EQ (provider.previewSegmentMeasures, 4.0);

    struct Case { juce::File file; int track, clip; bool shown; };

    // File, track and clip must all match: each row after the first changes just one of the three.
    for (const auto& test : { Case { audio, 1, 2, true }, Case { audio, 1, 3, false }, Case { audio, 0, 2, false },
                              Case { other, 1, 2, false } })
        EXPECT_EQ (provider.getBoundaryPreview (test.file, test.track, test.clip).empty(), ! test.shown)
            << test.file.getFileName() << " " << test.track << " " << test.clip;

    // Clip -1 stands for every clip of the file, and the track then no longer matters: track 5,
    // clip 9 gets the preview that was set with track 1.
    provider.setBoundaryPreview (audio.getFullPathName(), 1, -1, { 3.0f }, 0.0);
    EXPECT_EQ (provider.getBoundaryPreview (audio, 5, 9), (std::vector<float> { 3.0f }));
    EXPECT_TRUE (provider.getBoundaryPreview (other, 1, -1).empty());

    EXPECT_EQ (changeMessagesOf ([&] { provider.clearBoundaryPreview(); }), 1);
    EXPECT_TRUE (provider.getBoundaryPreview (audio, 1, -1).empty());
    EXPECT_EQ (provider.previewSegmentMeasures, 0.0);
    EXPECT_EQ (changeMessagesOf ([&] { provider.clearBoundaryPreview(); }), 0);
}

TEST_F (ProviderTest, ATrackWithoutAudioIsReported)
{
    // The document brings its own provider, so the fixture's is not used here. A track fresh from
    // addTrack holds no audio, and the call ends with the message.
    TestDocument doc;
    const auto track = doc.container->addTrack ("");
    const auto printed = captureStdout ([&] { doc.analysisProvider->analyzeTrackBeatsDegara (*track); });
    EXPECT_EQ (printed, "AnalysisProvider::analyzeTrack() - track has no audio resources to analyse.\n");
}

TEST (BeatsFitTempo, TheTempoAndTheGridDecide)
{
    // At 120 BPM a beat lasts 0.5 s, and 12 clocks are half a beat.
    const auto grid = [] (double first, int count)
    {
        std::vector<float> beats;

        for (int i = 0; i < count; ++i)
            beats.push_back ((float) (first + 0.5 * i));

        return beats;
    };

    struct Case
    {
        const char* name;
        std::vector<float> beats;
        double tempo;
        float detected;
        // The offset counts clocks, 24 to a beat, while start and end are seconds. The grid begins
        // at start, so beats from 0.25 fit a start of 0.25 without an offset. Beats outside the
        // range are ignored, and if none is left the answer is false: ten beats from 0 end at 4.5,
        // before a start of 6.
        double offset, start, end;
        bool fits;
    };

    // The detected tempo may differ by 10 %, limits included: at 120, 108 and 132 fit, 107.5 and
    // 133 do not. A beat 0.04 s late is 0.04 / 0.5 = 0.08 of a beat off and fits; 0.06 s is 0.12
    // and does not. An offset of 12 clocks moves the grid by 0.25 s, so beats from 0.25 fit and
    // beats from 0 no longer do.
    const Case cases[] = {
        { "on the grid", grid (0.0, 16), 120.0, 120.0f, 0.0, 0.0, 10.0, true },
        { "detected 10 % faster", grid (0.0, 16), 120.0, 132.0f, 0.0, 0.0, 10.0, true },
        { "detected more than 10 % faster", grid (0.0, 16), 120.0, 133.0f, 0.0, 0.0, 10.0, false },
        { "detected 10 % slower", grid (0.0, 16), 120.0, 108.0f, 0.0, 0.0, 10.0, true },
        { "detected more than 10 % slower", grid (0.0, 16), 120.0, 107.5f, 0.0, 0.0, 10.0, false },
        { "no tempo", grid (0.0, 16), 0.0, 120.0f, 0.0, 0.0, 10.0, false },
        { "nothing detected", grid (0.0, 16), 120.0, 0.0f, 0.0, 0.0, 10.0, false },
        { "no beats", {}, 120.0, 120.0f, 0.0, 0.0, 10.0, false },
        { "every beat outside the range", grid (0.0, 10), 120.0, 120.0f, 0.0, 6.0, 10.0, false },
        { "half a beat off", grid (0.25, 16), 120.0, 120.0f, 0.0, 0.0, 10.0, false },
        { "half a beat off, offset by half a beat", grid (0.25, 16), 120.0, 120.0f, 12.0, 0.0, 10.0, true },
        { "on the grid, offset by half a beat", grid (0.0, 16), 120.0, 120.0f, 12.0, 0.0, 10.0, false },
        { "0.08 of a beat late", grid (0.04, 16), 120.0, 120.0f, 0.0, 0.0, 10.0, true },
        { "0.12 of a beat late", grid (0.06, 16), 120.0, 120.0f, 0.0, 0.0, 10.0, false },
        { "the grid starts at start", grid (0.25, 16), 120.0, 120.0f, 0.0, 0.25, 10.0, true },
        { "both bounds included", { 2.0f }, 120.0, 120.0f, 0.0, 2.0, 2.0, true },
        { "only the ones inside count", { 1.0f, 1.5f, 9.25f }, 120.0, 120.0f, 0.0, 0.0, 2.0, true },
    };

    for (const auto& test : cases)
        EXPECT_EQ (beatsFitTempo (test.beats, test.tempo, test.detected, test.offset, test.start, test.end), test.fits)
            << test.name;
}

TEST (AnalysisTypeLists, BlanksEmptyPiecesUnknownWordsAndRepeats)
{
    // Blanks around a word are cut off, the empty piece and the word "other" are dropped, and the
    // second sbic is kept, so five pieces give three numbers in their written order.
    EXPECT_EQ (parseAnalysisTypeList (" sbic , beat_degara,, other,sbic"), (std::vector<int> { 0, 3, 0 }));
    EXPECT_EQ (analysisTypeListToString ({ 0, 3 }), "sbic,beat_degara");
    EXPECT_EQ (analysisTypeListToString ({ 7 }), "unknown");
}
