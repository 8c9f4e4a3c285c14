#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisWorker.h"
#include "cli/HeadlessEngine.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrackContainer.h"
#include "storage/AudioResourceContainer.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <thread>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** A file whose analysis lasts far longer than any test waits for it:
        twenty minutes at 8 kHz, which the loader decodes and then resamples
        to 44.1 kHz in thousands of abandon-tested steps. */
    juce::File writeLongFile (const juce::File& file)
    {
        return writeSilence (file, 20.0 * 60.0, 8000.0);
    }

    template <typename Condition>
    void waitUntil (Condition&& condition)
    {
        while (! condition())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    /** Output is captured from before the worker's thread starts until after
        it has ended, so the capture never races the thread. */
    struct WorkerTest : ::testing::Test
    {
        TemporaryFolder folder;
        juce::File a = writeSilence (folder / "a.wav", 0.2);
        juce::File b = writeSilence (folder / "b.wav", 0.2);
        juce::File c = writeSilence (folder / "c.wav", 0.2);
        StreamCapture out { std::cout };
        StreamCapture errors { std::cerr };
        std::shared_ptr<AnalysisCache> cache = std::make_shared<AnalysisCache>();
        std::shared_ptr<AnalysisProvider> provider = std::make_shared<AnalysisProvider> (
            std::make_shared<SBicSegmenter>(), std::make_shared<OnsetSegmenter>(), std::make_shared<BeatSegmenter>(), cache);
        std::unique_ptr<AnalysisWorker> worker = std::make_unique<AnalysisWorker> (provider);

        /** Queues the file and returns once its job runs, held at the
            analysis lock, so that nothing moves in the queue meanwhile. */
        std::unique_lock<std::mutex> holdRunningJob (const juce::File& file, int type)
        {
            auto hold = provider->holdAnalyses();
            EXPECT_EQ (worker->enqueue (file, { type }), 1);
            waitUntil ([this] { return provider->getNumWaitingForAnalysis() == 1; });
            return hold;
        }

        void waitUntilIdle()
        {
            waitUntil ([this] { return worker->getNumJobs() == 0; });
        }
    };

    size_t occurrences (const std::string& text, const std::string& part)
    {
        size_t count = 0;

        for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
            ++count;

        return count;
    }
}

TEST_F (WorkerTest, StartsIdleWithAutomaticAnalysisOfTheDefaultTypes)
{
    EXPECT_TRUE (worker->autoAnalysisEnabled.load());
    EXPECT_EQ (worker->getAnalysisTypes(), (std::vector<int> { 0, 3 }));
    EXPECT_EQ (worker->getNumJobs(), 0);
    EXPECT_EQ (worker->getCurrentFile(), "");
    EXPECT_EQ (worker->getCurrentJobFile(), juce::File());
    EXPECT_EQ (worker->getCurrentType(), 0);

    // Types given at construction are kept as given; setAnalysisTypes keeps
    // the known ones once each, in display order.
    AnalysisWorker given (provider, { 9, 2, 2 });
    EXPECT_EQ (given.getAnalysisTypes(), (std::vector<int> { 9, 2, 2 }));
    given.setAnalysisTypes ({ 2, 0, 0, 9 });
    EXPECT_EQ (given.getAnalysisTypes(), (std::vector<int> { 0, 2 }));
}

TEST_F (WorkerTest, QueueingWhileAJobRuns)
{
    auto hold = holdRunningJob (a, 3);
    EXPECT_EQ (worker->getNumJobs(), 1) << "the last job runs";
    EXPECT_EQ (worker->getNumQueued(), 0);
    EXPECT_EQ (worker->getCurrentFile(), "a.wav");
    EXPECT_EQ (worker->getCurrentJobFile(), a);
    EXPECT_EQ (worker->getCurrentType(), 3);

    // The running job is not waiting, so it can be queued again.
    EXPECT_EQ (worker->enqueue (a, { 3 }), 1);
    EXPECT_EQ (worker->getNumJobsForFile (a), 2);

    EXPECT_EQ (worker->enqueue (b, { 0, 3 }), 2);
    EXPECT_EQ (worker->enqueue (b, { 0, 3 }), 0);
    EXPECT_EQ (worker->enqueue (folder / "missing.wav", { 0 }), 0);
    EXPECT_EQ (worker->getQueue(), (std::vector<AnalysisJob> { { a, 3 }, { b, 0 }, { b, 3 } }));
    EXPECT_EQ (worker->getNumJobs(), 4);

    // Automatic analysis off: only explicit requests are queued.
    worker->autoAnalysisEnabled = false;
    EXPECT_EQ (worker->enqueue (c), 0);
    EXPECT_EQ (worker->enqueue (c, { 3 }), 1);
    worker->autoAnalysisEnabled = true;
    worker->setAnalysisTypes ({ 2, 0, 0, 9 });
    EXPECT_EQ (worker->enqueue (c), 2);
    EXPECT_EQ (worker->getQueue(), (std::vector<AnalysisJob> { { a, 3 }, { b, 0 }, { b, 3 }, { c, 3 }, { c, 0 }, { c, 2 } }));

    // Removing a file drops its waiting jobs, not its running one.
    worker->removeFile (a);
    EXPECT_EQ (worker->getNumJobsForFile (a), 1);
    worker->removeFile (b);
    EXPECT_EQ (worker->getQueue(), (std::vector<AnalysisJob> { { c, 3 }, { c, 0 }, { c, 2 } }));

    hold.unlock();
    waitUntilIdle();
    EXPECT_EQ (worker->getCurrentFile(), "");
    EXPECT_EQ (worker->getCurrentType(), 2) << "the last job's type";
    EXPECT_EQ (worker->getNumJobsForFile (c), 0);
}

TEST_F (WorkerTest, ClearingTheQueueLeavesTheRunningJob)
{
    auto hold = holdRunningJob (a, 0);
    worker->enqueue (b, { 0, 3 });
    worker->clearQueue();
    EXPECT_EQ (worker->getNumQueued(), 0);
    EXPECT_EQ (worker->getNumJobs(), 1);
    hold.unlock();
    waitUntilIdle();
}

TEST_F (WorkerTest, AFailingJobIsDroppedAndTheNextOneRuns)
{
    const auto broken = folder / "broken.wav";
    ASSERT_TRUE (broken.replaceWithText ("no samples here"));

    worker->setJobsHeld (true);
    EXPECT_EQ (worker->enqueue (broken, { 0 }), 1);
    EXPECT_EQ (worker->enqueue (a, { 0 }), 1);
    worker->setJobsHeld (false);
    waitUntilIdle();
    worker.reset();

    EXPECT_EQ (occurrences (errors.text(), "AnalysisProvider::analyzeFile() - could not analyse broken.wav: "), 1u)
        << errors.text();
    EXPECT_EQ (occurrences (out.text(), " boundary/boundaries for a.wav\n"), 1u) << out.text();
    EXPECT_EQ (cache->getNumEntries(), 0u);
}

TEST_F (WorkerTest, CancellingAbandonsTheRunningJobAndDropsTheRest)
{
    const auto longFile = writeLongFile (folder / "long.wav");
    auto hold = holdRunningJob (longFile, 0);
    worker->enqueue (b, { 0 });

    worker->cancelAll();
    EXPECT_EQ (worker->getNumQueued(), 0);
    hold.unlock();
    waitUntilIdle();

    // The analysis started with the abandon flag raised, so it decoded
    // nothing of the file.
    EXPECT_EQ (worker->enqueue (b, { 0 }), 1);
    worker.reset();
    EXPECT_EQ (out.text(), "AnalysisProvider::analyzeFile() - abandoned analysis of long.wav\n");
    EXPECT_EQ (cache->getNumEntries(), 0u);
}

TEST_F (WorkerTest, DestroyingTheWorkerAbandonsALongAnalysis)
{
    const auto longFile = writeLongFile (folder / "long.wav");
    // The job is inside the provider before the worker goes: a job taken
    // after the abandon flag rose would be skipped without a line.
    auto hold = holdRunningJob (longFile, 0);
    worker->enqueue (b, { 0 });
    hold.unlock();

    worker.reset();

    EXPECT_EQ (out.text(), "AnalysisProvider::analyzeFile() - abandoned analysis of long.wav\n")
        << "the analysis stopped before its count line, and the job after it never ran";
    EXPECT_EQ (cache->getNumEntries(), 0u);
}

TEST (HeadlessEngineRelease, AbandonsTheRunningAnalysis)
{
    TemporaryFolder folder;
    const auto longFile = writeLongFile (folder / "long.wav");
    std::shared_ptr<AnalysisCache> cache;
    StreamCapture out (std::cout);

    {
        auto headless = std::make_unique<cli::HeadlessEngine>();
        cache = headless->engine->trackContainer->analysisProvider->getCache();
        const auto worker = headless->engine->resourceContainer->getAnalysisWorker();
        ASSERT_NE (worker, nullptr);
        const auto provider = headless->engine->trackContainer->analysisProvider;
        auto hold = provider->holdAnalyses();
        EXPECT_EQ (worker->enqueue (longFile, { 3 }), 1);
        waitUntil ([&provider] { return provider->getNumWaitingForAnalysis() == 1; });
        hold.unlock();
        headless.reset();
        EXPECT_FALSE (worker->busy.load());
    }

    EXPECT_EQ (out.text(), "AnalysisProvider::analyzeFile() - abandoned analysis of long.wav\n");
    EXPECT_EQ (cache->getNumEntries(), 0u);
}
