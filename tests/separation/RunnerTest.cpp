/*
 * Tests torvex::demucs::separate and planChunks, mostly with the network, loader, thread start and
 * memory query swapped for fakes. FakeSeparation owns those hooks: a test sets a pass behaviour,
 * calls run with a stereo matrix, then reads the stems, the error text and the atomic counters
 * that the chunk threads updated. Expected stems are computed from the input, because the fake
 * passes swap, mix or replace channels in a known way. Other tests make one step fail or cancel
 * it, and check the error, the empty output and that the started threads have ended. Two tests
 * near the end use a model file written to disk and the real loader.
 */
#include "support/WholeNetwork.h"
#include "FakePass.h"
#include "separation/runner.h"
#include "support/AudioFixtures.h"
#include "support/ModelFileWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <new>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

using torvex::demucs::ChunkPlan;
using torvex::demucs::chunkFade;
using torvex::demucs::SeparationHooks;
using torvex::test::channelRotatingPass;
using torvex::test::randomStereo;

namespace
{

// One call of the progress function, kept so that the order and values of the reports can be
// checked after the run.
struct Progress
{
    float fraction;
    std::string message;
};

/** A separation with the network, the loader and the thread start replaced,
    counting what they did. */
struct FakeSeparation
{
    // The counters are atomic because chunk threads change them while others run. The atomics also
    // make the struct impossible to copy, which keeps the `this` captured by the hooks valid.
    std::atomic<int> loads { 0 };
    std::atomic<int> chunks { 0 };
    std::atomic<int> threadsStarted { 0 };
    // Counted after a thread's body has returned. Comparing it with threadsStarted once separate
    // is back shows whether a thread was left behind.
    std::atomic<int> threadsFinished { 0 };
    std::atomic<int> passesRunning { 0 };
    // Number of the thread start that must fail, counted from 1. The count never reaches -1, so by
    // default no start fails.
    int failStartAt = -1;
    SeparationHooks hooks;

    // Installs hooks that succeed at once: a loader that reads no file, real threads with counting
    // around them, and a pass that rotates the channels. Tests replace single hooks afterwards,
    // before calling run.
    FakeSeparation()
    {
        hooks.loadModel = [this] (const std::string&, demucscpp::demucs_model& model)
        {
            ++loads;
            // A model without this flag is refused before any chunk runs, as
            // RefusesModelsItCannotLoadOrRun checks.
            model.is_4s = true;
            return true;
        };
        hooks.startThread = [this] (std::function<void ()> body)
        {
            // The count is raised before the comparison, so failStartAt = 3 lets two threads start
            // and makes the third attempt throw.
            if (++threadsStarted == failStartAt)
            {
                // Takes the failed attempt back, so that threadsStarted counts only threads that
                // exist and can be matched by threadsFinished.
                --threadsStarted;
                throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
            }

            // The body is moved into the new thread's own closure, since the parameter is gone
            // once this hook returns. An exception leaving the body would end the process, as for
            // any std::thread.
            return std::thread ([this, body = std::move (body)]
            {
                body();
                ++threadsFinished;
            });
        };
        // A negative amount sets no limit, so the chunk count does not depend on the machine
        // running the tests.
        hooks.availableMemory = [] { return int64_t (-1); };
        passBehaviour (channelRotatingPass());
    }

    /** Runs `pass` for every chunk, counting the chunks and the passes in
        flight. */
    void passBehaviour (demucscpp::forward_pass pass)
    {
        // A fixed offset in place of a drawn one makes the segment positions, and with them the
        // rounding, the same in each run.
        hooks.driver.draw_offset = [] { return 1234; };
        hooks.driver.pass = [this, pass] (const demucscpp::demucs_model& model)
        {
            // The driver asks for a pass once per chunk, so this counts chunks. The function
            // returned below is what then runs on the segments.
            ++chunks;
            // The inner pass is built here, giving each chunk its own. The written return type
            // matters: without it the lambda would return a copy of the tensor instead of the
            // inner pass's reference.
            return demucscpp::segment_pass (
                [this, inner = pass (model)] (const Eigen::MatrixXf& segment,
                                              const demucscpp::progress_callback& progress, float base,
                                              float share) -> const demucscpp::tensor3&
                {
                    ++passesRunning;
                    // Lowers the count in a destructor, so it also drops when the inner pass
                    // throws, which is how cancelled and failing chunks leave.
                    struct Leave
                    {
                        std::atomic<int>& running;
                        ~Leave() { --running; }
                    } leave { passesRunning };
                    return inner (segment, progress, base, share);
                });
        };
    }

    // Splits the two rows of mix into the separate channel buffers that separate takes, and leaves
    // its results in out and error. The buffers are members, so a failing test can still inspect
    // them. An absent progress function is allowed.
    bool run (const Eigen::MatrixXf& mix, int threads, const torvex::demucs::ProgressFunction& progress = {})
    {
        left.resize ((size_t) mix.cols());
        right.resize ((size_t) mix.cols());

        for (Eigen::Index t = 0; t < mix.cols(); ++t)
        {
            left[(size_t) t] = mix (0, t);
            right[(size_t) t] = mix (1, t);
        }

        ::testing::internal::CaptureStdout();
        // Standard output is captured around the call to keep the test log short. Googletest
        // allows one stdout capture at a time, so a test must not hold its own around run; a
        // capture of stderr does not clash.
        const bool ok = torvex::demucs::separate ("model.bin", left.data(), right.data(), left.size(), threads,
                                                  progress, out, error, hooks);
        ::testing::internal::GetCapturedStdout();
        return ok;
    }

    /** Every thread started has ended and no pass is running. */
    bool allJoined() const { return threadsStarted == threadsFinished && passesRunning == 0; }

    std::vector<float> left, right;
    // Eight vectors after a success, with channel c of source s at index 2s + c: source 3, channel
    // 1 is vector 7. Empty after a failure or a cancel.
    std::vector<std::vector<float>> out;
    std::string error;
};

/** A pass that keeps reporting until its chunk is cancelled, for at most
    ten seconds. */
demucscpp::forward_pass reportingUntilCancelled()
{
    // The loop is normally left by an exception from progress once the runner has stopped the
    // chunk. The time limit only keeps a run that is never stopped from hanging the test.
    return channelRotatingPass ([] (const Eigen::MatrixXf&, const demucscpp::progress_callback& progress, float base,
                                    float share)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
        {
            // Climbs from base towards base + share in 100 steps and then starts again, so the
            // reported value stays inside the chunk's share however long the loop lasts.
            progress (base + share * (float) (i % 100) / 100.0f, "working");
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
}

/** The largest difference between output vector 2s + c and input channel
    (c + s) % 2, what the channel-rotating pass must give back. */
float rotatedStemsError (const std::vector<std::vector<float>>& out, const Eigen::MatrixXf& mix)
{
    float worst = 0.0f;

    // For example, source 1 channel 0 is out[2] and is compared with input channel 1, while
    // sources 0 and 2 keep the channels in place.
    for (int s = 0; s < demucscpp::source_count; ++s)
        for (int c = 0; c < 2; ++c)
            for (Eigen::Index t = 0; t < mix.cols(); ++t)
                worst = std::max (worst, std::abs (out[(size_t) (2 * s + c)][(size_t) t] - mix ((c + s) % 2, t)));

    return worst;
}

// A signal length and thread count with the plan expected for them. starts may list only the first
// chunks; the others are then not compared.
struct PlanCase
{
    int64_t len;
    int threads;
    int numChunks;
    int64_t chunkLength;
    int64_t windowLength;
    std::vector<int64_t> starts;
};

// Googletest prints this text for a failing case. It finds the operator through the namespace of
// the type, so both must stay in the same one.
std::ostream& operator<< (std::ostream& stream, const PlanCase& c)
{
    return stream << c.len << " samples on " << c.threads << " threads";
}

class RunnerPlanTest : public ::testing::TestWithParam<PlanCase>
{
};

TEST_P (RunnerPlanTest, CutsTheSignalIntoChunks)
{
    const PlanCase expected = GetParam();
    const ChunkPlan plan = torvex::demucs::planChunks (expected.len, expected.threads);

    EXPECT_EQ (plan.numChunks, expected.numChunks);
    EXPECT_EQ (plan.chunkLength, expected.chunkLength);
    EXPECT_EQ (plan.windowLength, expected.windowLength);

    for (size_t c = 0; c < expected.starts.size(); ++c)
        EXPECT_EQ (plan.start ((int) c), expected.starts[c]);
}

// The cases follow one rule: as many chunks as threads, but at most len / 66150 and at least one.
// So 132299 samples give one chunk and 132300 give two; 1000000 samples on 32 threads give 15,
// each 1000000 / 15 rounded up to 66667 long. A window adds 66150 to the chunk length, and the
// first starts half of that, 33075, before the signal. Zero or negative thread counts act as one.
INSTANTIATE_TEST_SUITE_P (
    Lengths, RunnerPlanTest,
    ::testing::Values (PlanCase { 132299, 8, 1, 132299, 198449, { -33075 } },
                       PlanCase { 132300, 8, 2, 66150, 132300, { -33075, 33075 } },
                       PlanCase { 1000000, 4, 4, 250000, 316150, { -33075, 216925, 466925, 716925 } },
                       PlanCase { 1000000, 32, 15, 66667, 132817, { -33075, 33592 } },
                       PlanCase { 1000000, 0, 1, 1000000, 1066150, { -33075 } },
                       PlanCase { 1000000, -2, 1, 1000000, 1066150, { -33075 } }));

/** The mean and unbiased deviation of the mono reference over chunk c's
    window, zeros outside the signal: the standardisation chunk c undoes. */
std::pair<double, double> chunkStatistics (const Eigen::MatrixXf& mix, const ChunkPlan& plan, int c)
{
    const auto mono = [&] (int64_t l)
    {
        const int64_t g = plan.start (c) + l;
        // Window positions before the signal or past its end count as zeros and still enter the
        // mean. The first channel is widened to double, so the sum is not rounded to float.
        return g < 0 || g >= mix.cols() ? 0.0 : 0.5 * ((double) mix (0, g) + mix (1, g));
    };
    double mean = 0.0, squares = 0.0;

    for (int64_t l = 0; l < plan.windowLength; ++l)
        mean += mono (l) / (double) plan.windowLength;

    // Needs the finished mean, hence a second walk over the window.
    for (int64_t l = 0; l < plan.windowLength; ++l)
        squares += std::pow (mono (l) - mean, 2.0);

    // The mean comes first and the deviation second; the division is by windowLength - 1.
    return { mean, std::sqrt (squares / (double) (plan.windowLength - 1)) };
}

TEST (RunnerTest, OverlapsCrossFadeLinearly)
{
    // The pass answers a constant for each source and channel, so chunk c
    // gives that constant de-standardised by its own window's statistics:
    // over a rising signal every chunk answers differently, and the overlap
    // of chunks c - 1 and c must read (l + 1)/66151 of the later answer plus
    // (66150 - l)/66151 of the earlier one.
    const int64_t len = 300000;
    // Three chunks of 100000 samples, starting at -33075, 66925 and 166925. The check on the count
    // guards the fixed indices 0 to 2 used below.
    const ChunkPlan plan = torvex::demucs::planChunks (len, 3);
    ASSERT_EQ (plan.numChunks, 3);
    // Differs for each pair of source and channel, so swapped output vectors would show up as
    // wrong values.
    const auto factor = [] (int s, int ch) { return 1.0 + 0.1 * s + 0.01 * ch; };
    Eigen::MatrixXf mix = randomStereo (len, 37, 0.1f, 0.0f);

    // Adds a ramp from 0 to nearly 2 to both channels, which gives the three windows clearly
    // different means.
    for (int64_t g = 0; g < len; ++g)
        mix.col (g).array() += 2.0f * (float) g / (float) len;

    FakeSeparation separation;
    // The first two weights, for the input channels, are zero and the third is the constant, so
    // the pass answers the same whatever the segment holds.
    separation.passBehaviour (torvex::test::answeringPass (
        [&] (int, int s, int ch) { return torvex::test::SegmentWeights { 0.0, 0.0, (double) (float) factor (s, ch) }; }));
    ASSERT_TRUE (separation.run (mix, 3)) << separation.error;

    std::vector<std::pair<double, double>> statistics;

    for (int c = 0; c < plan.numChunks; ++c)
        statistics.push_back (chunkStatistics (mix, plan, c));

    for (int s = 0; s < 4; ++s)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            // What chunk c gives after undoing its standardisation: deviation times constant, plus
            // mean.
            const auto answer = [&] (int c) { return statistics[(size_t) c].second * factor (s, ch) + statistics[(size_t) c].first; };

            for (int64_t g = 0; g < len; ++g)
            {
                // The latest chunk whose window has begun at g. At g = 66925 the sum is 100000, so
                // c becomes 1 and l is 0, the first sample of the overlap. Near the end the
                // division gives 3, for example (299999 + 33075) / 100000, so it is limited to the
                // last chunk.
                const int c = (int) std::min<int64_t> (2, (g + chunkFade / 2) / plan.chunkLength);
                const int64_t l = g - plan.start (c);
                // At l = 0 the later chunk weighs 1/66151 and the earlier 66150/66151; at l =
                // 66149 it is the other way round. The two weights add up to 1 at each sample.
                // Chunk 0 has no earlier neighbour and is taken alone.
                const double value = c > 0 && l < chunkFade
                                         ? ((double) (l + 1) * answer (c) + (double) (chunkFade - l) * answer (c - 1))
                                               / (chunkFade + 1)
                                         : answer (c);

                ASSERT_NEAR (separation.out[(size_t) (2 * s + ch)][(size_t) g], value, 2e-6 * 4)
                    << "sample " << g << " source " << s << " channel " << ch;
            }
        }
    }
}

struct ThreadCase
{
    Eigen::Index len;
    int threads;
};

std::ostream& operator<< (std::ostream& stream, const ThreadCase& c)
{
    return stream << c.len << " samples on " << c.threads << " threads";
}

class RunnerThreadsTest : public ::testing::TestWithParam<ThreadCase>
{
};

TEST_P (RunnerThreadsTest, ChunksOnThreadsGiveTheOneThreadResult)
{
    // Each source mixes the channels with weights summing to 1, which no
    // standardisation changes, so how the signal is cut into chunks and
    // segments must not show beyond float rounding. The lengths put the
    // chunk windows (shifted by 1234 of 22050) at and next to whole numbers
    // of segment strides, and the signal at and next to a chunk boundary.
    const auto [len, threads] = GetParam();
    const Eigen::MatrixXf mix = randomStereo (len, 41);
    // The share of a source's own input channel; the other channel gets 1 minus it. Source 2 thus
    // gives -0.5 of its own and 1.5 of the other.
    const float own[4] = { 1.0f, 0.25f, -0.5f, 2.0f };
    const auto mixing = torvex::test::answeringPass (
        [&own] (int, int s, int c)
        {
            const double mine = own[s], other = 1.0f - own[s];
            // The weights are ordered by input channel, not by own and other, so they swap places
            // for output channel 1.
            return c == 0 ? torvex::test::SegmentWeights { mine, other } : torvex::test::SegmentWeights { other, mine };
        });

    // Two fakes, because each run overwrites the output and adds to the counters of its own
    // object.
    FakeSeparation many, one;
    many.passBehaviour (mixing);
    one.passBehaviour (mixing);
    ASSERT_TRUE (many.run (mix, threads)) << many.error;
    ASSERT_TRUE (one.run (mix, 1)) << one.error;
    EXPECT_TRUE (many.allJoined());
    // The planned count can be lower than the thread count: 132300 samples on 8 threads run as 2
    // chunks.
    EXPECT_EQ (many.chunks.load(), torvex::demucs::planChunks (len, threads).numChunks);

    float worst = 0.0f, worstAgainstInput = 0.0f;

    for (int s = 0; s < 4; ++s)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto& got = many.out[(size_t) (2 * s + c)];
            const auto& reference = one.out[(size_t) (2 * s + c)];
            ASSERT_EQ (got.size(), (size_t) len);

            for (Eigen::Index t = 0; t < len; ++t)
            {
                // The same mix computed directly from the input. This second comparison catches an
                // error that the one-thread run and the threaded run have in common.
                const float expected = own[s] * mix (c, t) + (1.0f - own[s]) * mix (1 - c, t);
                worst = std::max (worst, std::abs (got[(size_t) t] - reference[(size_t) t]));
                worstAgainstInput = std::max (worstAgainstInput, std::abs (got[(size_t) t] - expected));
            }
        }
    }

    EXPECT_LT (worst, 4e-6f);
    EXPECT_LT (worstAgainstInput, 4e-6f);
}

INSTANTIATE_TEST_SUITE_P (Lengths, RunnerThreadsTest,
                          ::testing::Values (ThreadCase { 132300, 8 }, ThreadCase { 132301, 2 },
                                             ThreadCase { 342038, 2 }, ThreadCase { 342040, 2 },
                                             ThreadCase { 514028, 2 }, ThreadCase { 858008, 2 },
                                             ThreadCase { 858010, 2 }, ThreadCase { 300001, 3 },
                                             ThreadCase { 1000000, 4 }));

// chunks is the number of chunks that must really run, which may differ from threads.
struct RoundTripCase
{
    Eigen::Index len;
    int threads;
    int chunks;
};

std::ostream& operator<< (std::ostream& stream, const RoundTripCase& c)
{
    return stream << c.len << " samples on " << c.threads << " threads";
}

class RunnerRoundTripTest : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (RunnerRoundTripTest, GivesBackTheInputThroughChunksAndCrossFades)
{
    const auto [len, threads, chunks] = GetParam();
    const Eigen::MatrixXf mix = randomStereo (len, 23);
    FakeSeparation separation;

    ASSERT_TRUE (separation.run (mix, threads)) << separation.error;
    EXPECT_EQ (separation.chunks.load(), chunks);
    EXPECT_TRUE (separation.allJoined());
    ASSERT_EQ (separation.out.size(), 8u);

    for (const auto& channel : separation.out)
        ASSERT_EQ (channel.size(), (size_t) len);

    EXPECT_LT (rotatedStemsError (separation.out, mix), 2e-6f);
}

// Covers both sides of the length where a second chunk appears, a thread count of zero, and a clip
// of 5 samples, far shorter than the cross-fade, which still runs as one chunk.
INSTANTIATE_TEST_SUITE_P (Lengths, RunnerRoundTripTest,
                          ::testing::Values (RoundTripCase { 132299, 8, 1 }, RoundTripCase { 132300, 8, 2 },
                                             RoundTripCase { 300000, 3, 3 }, RoundTripCase { 200001, 0, 1 },
                                             RoundTripCase { 5, 4, 1 }));

TEST (RunnerTest, ReportsLoadingSeparatingAndDoneFromTheCallingThread)
{
    FakeSeparation separation;
    std::vector<Progress> seen;
    // Atomic because the progress function sets it on the calling thread while the chunk threads
    // wait for it. seen and otherThread are plain, as the reports are expected on the calling
    // thread only.
    std::atomic<bool> sawChunkPhase { false };
    const auto caller = std::this_thread::get_id();
    bool otherThread = false;

    // Each chunk waits until the poller has reported once, so that at least
    // one report of the chunk phase is seen however loaded the machine is.
    separation.passBehaviour (channelRotatingPass (
        [&sawChunkPhase] (const Eigen::MatrixXf&, const demucscpp::progress_callback& progress, float base, float share)
        {
            // The limit keeps the chunks from waiting for ever if no report comes.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            progress (base + 0.5f * share, "working");

            while (! sawChunkPhase && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }));

    const bool ok = separation.run (randomStereo (200000, 3), 2, [&] (float fraction, const std::string& message)
    {
        otherThread = otherThread || std::this_thread::get_id() != caller;
        // seen holds the earlier reports only, so a size of 2 means that this is the third one,
        // after "Loading model" and the first "Separating stems".
        sawChunkPhase = sawChunkPhase || seen.size() >= 2;
        seen.push_back ({ fraction, message });
        return message != "Done"; // too late to cancel: ignored
    });

    ASSERT_TRUE (ok) << separation.error;
    EXPECT_FALSE (otherThread);
    // Loading, the start of separation, at least one report while chunks run, and "Done".
    ASSERT_GE (seen.size(), 4u);
    EXPECT_EQ (seen.front().fraction, 0.0f);
    EXPECT_EQ (seen.front().message, "Loading model");
    EXPECT_EQ (seen[1].fraction, 0.03f);
    EXPECT_EQ (seen[1].message, "Separating stems");
    EXPECT_EQ (seen.back().fraction, 1.0f);
    EXPECT_EQ (seen.back().message, "Done");

    // Starts at 2 so that the first report of the chunk phase is compared with the 0.03 before it,
    // and stops before the last entry, which is "Done".
    for (size_t i = 2; i + 1 < seen.size(); ++i)
    {
        EXPECT_EQ (seen[i].message, "Separating stems");
        EXPECT_GE (seen[i].fraction, seen[i - 1].fraction);
        EXPECT_LE (seen[i].fraction, 1.0f);
    }
}

class RunnerCancelTest : public ::testing::TestWithParam<int>
{
};

TEST_P (RunnerCancelTest, CancelGivesFalseNoErrorNoOutputAndJoinsEveryThread)
{
    const int cancelAt = GetParam();
    FakeSeparation separation;
    separation.passBehaviour (reportingUntilCancelled());
    int reports = 0;

    // Only the report numbered cancelAt, counted from 0, answers false. Later reports would get
    // true again, so the runner has to act on that one answer.
    const bool ok = separation.run (randomStereo (300000, 4), 3,
                                    [&] (float, const std::string&) { return reports++ != cancelAt; });

    EXPECT_FALSE (ok);
    EXPECT_EQ (separation.error, "");
    EXPECT_TRUE (separation.out.empty());
    EXPECT_TRUE (separation.allJoined());
    // A cancel at the first report comes before the model is loaded. One at the second comes after
    // loading but before a thread is started, and one at the third finds all three chunk threads
    // running.
    EXPECT_EQ (separation.loads.load(), cancelAt == 0 ? 0 : 1);
    EXPECT_EQ (separation.threadsStarted.load(), cancelAt < 2 ? 0 : 3);
}

// At "Loading model", at "Separating stems" 0.03, at the first report of
// the chunk phase.
INSTANTIATE_TEST_SUITE_P (Points, RunnerCancelTest, ::testing::Values (0, 1, 2));

// fail must throw; error is the text that separate has to report for that kind of exception.
struct FailureCase
{
    std::function<void ()> fail;
    std::string error;
};

// Prints only the expected text, as a std::function has nothing readable to show.
std::ostream& operator<< (std::ostream& stream, const FailureCase& c)
{
    return stream << c.error;
}

class RunnerFailureTest : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P (RunnerFailureTest, TheFirstChunkErrorWins)
{
    // The first chunk to run fails; the others fail later with another text,
    // which must be dropped.
    FakeSeparation separation;
    std::atomic<int> calls { 0 };
    std::atomic<bool> firstFailed { false };
    const auto fail = GetParam().fail;

    // The pass refers to locals of this test from the chunk threads. That works because run comes
    // back only after those threads have been joined.
    separation.passBehaviour (channelRotatingPass ([&] (const Eigen::MatrixXf&, const demucscpp::progress_callback& progress,
                                                        float base, float)
    {
        // The atomic increment picks exactly one chunk as the first, whichever thread gets here
        // earliest.
        if (calls++ == 0)
        {
            // Set before fail, because fail throws and nothing after it would run; the other
            // chunks would then wait without end.
            firstFailed = true;
            fail();
        }

        while (! firstFailed)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        // Once the runner has taken the first failure, every progress report
        // of a chunk throws: only then does this chunk fail too.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (1);

        try
        {
            while (std::chrono::steady_clock::now() < deadline)
            {
                progress (base, "waiting for the first failure");
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }
        catch (...)
        {
            throw std::runtime_error ("a later failure");
        }

        throw std::runtime_error ("the runner did not stop the other chunks after the first failure");
    }));

    EXPECT_FALSE (separation.run (randomStereo (300000, 4), 3));
    EXPECT_EQ (separation.error, GetParam().error);
    EXPECT_TRUE (separation.out.empty());
    EXPECT_TRUE (separation.allJoined());
}

// A standard exception passes its own text on, a thrown int has none and gives a general message,
// and std::bad_alloc is turned into advice to use fewer threads.
INSTANTIATE_TEST_SUITE_P (
    Kinds, RunnerFailureTest,
    ::testing::Values (FailureCase { [] { throw std::runtime_error ("the first failure"); }, "the first failure" },
                       FailureCase { [] { throw 42; }, "separation failed" },
                       FailureCase { [] { throw std::bad_alloc(); },
                                     "not enough memory to separate this clip; try fewer threads" }));

TEST (RunnerTest, AFailedThreadStartStopsAndJoinsTheStartedThreads)
{
    FakeSeparation separation;
    separation.passBehaviour (reportingUntilCancelled());
    // Two chunks are already running, and reporting until they are stopped, when the third start
    // throws. The runner must stop and join both before it returns.
    separation.failStartAt = 3;

    EXPECT_FALSE (separation.run (randomStereo (300000, 4), 3));
    EXPECT_EQ (separation.error, "could not start the separation threads");
    EXPECT_TRUE (separation.out.empty());
    EXPECT_EQ (separation.threadsStarted.load(), 2);
    EXPECT_TRUE (separation.allJoined());
}

TEST (RunnerTest, AvailableMemoryCapsTheChunkCount)
{
    // Room for six chunks of the fade's length, so that only memory caps
    // the four threads.
    const int64_t len = 6 * chunkFade;
    const int64_t passBytes = int64_t (100) << 20;
    const int64_t output = 8 * len * (int64_t) sizeof (float);
    // The bytes needed for a number of chunks: the model and the eight output vectors once, plus
    // the pass, the driver and the chunk edges for each chunk.
    const auto need = [&] (int chunks)
    {
        return torvex::demucs::modelBytes + output
               + chunks * (passBytes + demucscpp::driver_bytes() + torvex::demucs::chunkEdgeBytes);
    };

    // Each limit is tried at the exact need and one byte below it: need(4) allows four chunks,
    // need(4) - 1 only three. With 0 bytes one chunk still runs, and -1 sets no limit.
    const struct
    {
        int64_t available;
        int chunks;
    } cases[] = { { -1, 4 }, { need (4), 4 }, { need (4) - 1, 3 }, { need (2), 2 }, { need (2) - 1, 1 }, { 0, 1 } };

    const Eigen::MatrixXf mix = randomStereo (len, 9);

    for (const auto& expected : cases)
    {
        FakeSeparation separation;
        separation.hooks.passBytes = passBytes;
        separation.hooks.availableMemory = [&] { return expected.available; };

        ::testing::internal::CaptureStderr();
        ASSERT_TRUE (separation.run (mix, 4)) << separation.error;
        const std::string log = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ (separation.chunks.load(), expected.chunks) << "available " << expected.available;
        // The message must appear exactly when memory lowered the count, for example "allows 3 of
        // 4", and must be absent when all four chunks run.
        EXPECT_EQ (log.find ("allows " + std::to_string (expected.chunks) + " of 4") != std::string::npos,
                   expected.chunks < 4)
            << log;
        EXPECT_LT (rotatedStemsError (separation.out, mix), 2e-6f);
    }
}

TEST (RunnerTest, ChunkThreadsFlushDenormalsToZero)
{
    std::atomic<int> flushed { 0 }, kept { 0 };
    FakeSeparation separation;
    separation.passBehaviour (channelRotatingPass ([&] (const Eigen::MatrixXf&, const demucscpp::progress_callback&,
                                                        float, float)
    {
        // 1e-30 times 1e-10 is 1e-40, below the smallest normal float of about 1.2e-38. volatile
        // makes the multiplication happen at run time on the chunk thread, as a constant worked
        // out by the compiler would not show that thread's mode.
        volatile float tiny = 1e-30f;
        volatile float product = tiny * 1e-10f;
        ++(product == 0.0f ? flushed : kept);
    }));

    ASSERT_TRUE (separation.run (randomStereo (200000, 4), 2)) << separation.error;
    // 200000 samples on two threads make two chunks, and the check above runs once in each.
    EXPECT_EQ (flushed.load(), 2);
    EXPECT_EQ (kept.load(), 0);
}

TEST (RunnerTest, NoAudioFailsWithoutLoadingOrReporting)
{
    const float samples[4] = {};

    const struct
    {
        const float* left;
        const float* right;
        size_t count;
    } cases[] = { { nullptr, samples, 4 }, { samples, nullptr, 4 }, { samples, samples, 0 } };

    for (const auto& input : cases)
    {
        FakeSeparation separation;
        // Starts with three vectors, so that the later check for an empty output proves that
        // separate cleared it.
        std::vector<std::vector<float>> out (3);
        std::string error;
        int reports = 0;

        // Called directly, because run builds its buffers from a matrix and could not pass a null
        // channel or a zero count next to valid pointers.
        EXPECT_FALSE (torvex::demucs::separate ("model.bin", input.left, input.right, input.count, 4,
                                                [&] (float, const std::string&) { return ++reports > 0; }, out,
                                                error, separation.hooks));
        EXPECT_EQ (error, "no audio to separate");
        EXPECT_TRUE (out.empty());
        EXPECT_EQ (reports, 0);
        EXPECT_EQ (separation.loads.load(), 0);
    }
}

TEST (RunnerTest, RefusesModelsItCannotLoadOrRun)
{
    // A loader that returns false or throws gives the same message, which names the path. That
    // includes std::bad_alloc, which gets a text of its own only when a chunk throws it. The
    // throwing lambdas spell out bool, since their bodies alone would deduce void.
    const struct
    {
        torvex::demucs::ModelLoader loader;
        std::string error;
    } cases[] = {
        { [] (const std::string&, demucscpp::demucs_model&) { return false; },
          "could not load the separation model from /models/m.bin" },
        { [] (const std::string&, demucscpp::demucs_model&) -> bool { throw std::runtime_error ("bad"); },
          "could not load the separation model from /models/m.bin" },
        { [] (const std::string&, demucscpp::demucs_model&) -> bool { throw std::bad_alloc(); },
          "could not load the separation model from /models/m.bin" },
        { [] (const std::string&, demucscpp::demucs_model& model)
          {
              model.is_4s = false;
              return true;
          },
          "unsupported model: only the 4-source htdemucs model is supported" },
    };

    const std::vector<float> samples (1000, 0.1f);

    for (const auto& expected : cases)
    {
        FakeSeparation separation;
        // Replaces only the loader; the counters still show that no chunk was run after the
        // refusal.
        separation.hooks.loadModel = expected.loader;
        std::vector<std::vector<float>> out;
        std::string error;

        EXPECT_FALSE (torvex::demucs::separate ("/models/m.bin", samples.data(), samples.data(), samples.size(), 2,
                                                {}, out, error, separation.hooks));
        EXPECT_EQ (error, expected.error);
        EXPECT_TRUE (out.empty());
        EXPECT_EQ (separation.chunks.load(), 0);
    }
}

TEST (RunnerTest, TheModelFileIsLoadedCompletelyBeforeASixSourceOneIsRefused)
{
    const torvex::test::TemporaryFolder folder;
    const std::string six = (folder / "six.bin").getFullPathName().toStdString();
    const std::string missing = (folder / "missing.bin").getFullPathName().toStdString();
    torvex::test::writeRandomModelFile (six, 43, false);

    const struct
    {
        std::string path;
        std::string error;
        // Text that the loader must have printed. The line with the tensor count shows that the
        // six-source file was read through before separate refused it.
        std::string logged;
    } cases[] = { { six, "unsupported model: only the 4-source htdemucs model is supported", "Loaded model (525 tensors" },
                  { missing, "could not load the separation model from " + missing, "" } };

    const std::vector<float> samples (1000, 0.1f);

    for (const auto& expected : cases)
    {
        FakeSeparation separation;
        // The real loader takes the place of the fake one, while the pass stays fake.
        separation.hooks.loadModel = demucscpp::load_demucs_model;
        std::vector<std::vector<float>> out;
        std::string error;

        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE (torvex::demucs::separate (expected.path, samples.data(), samples.data(), samples.size(), 2, {},
                                                out, error, separation.hooks));
        ::testing::internal::GetCapturedStderr();
        const std::string printed = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ (error, expected.error);
        EXPECT_NE (printed.find (expected.logged), std::string::npos) << printed;
        EXPECT_TRUE (out.empty());
        EXPECT_EQ (separation.chunks.load(), 0);
    }
}

TEST (SeparationEndToEndTest, AWrittenModelFileSeparatesAClipOnTwoThreads)
{
    KESTROLIN_SKIP_WHOLE_NETWORK_UNDER_SANITIZERS();

    const torvex::test::TemporaryFolder folder;
    const std::string path = (folder / "four.bin").getFullPathName().toStdString();
    torvex::test::writeRandomModelFile (path, 47, true);

    const Eigen::MatrixXf mix = randomStereo (140000, 19);
    // Eigen stores a matrix by columns, so the samples of one channel are not next to each other.
    // Each row is copied to get the contiguous buffer that separate expects.
    const std::vector<float> left (mix.row (0).begin(), mix.row (0).end());
    const std::vector<float> right (mix.row (1).begin(), mix.row (1).end());
    std::vector<std::vector<float>> out;
    std::string error, lastMessage;

    ::testing::internal::CaptureStdout();
    // No hooks are passed, so the default loader, network and thread start are used. 140000
    // samples are enough for two chunks.
    const bool ok = torvex::demucs::separate (path, left.data(), right.data(), left.size(), 2,
                                              [&] (float, const std::string& message)
                                              {
                                                  lastMessage = message;
                                                  return true;
                                              },
                                              out, error);
    ::testing::internal::GetCapturedStdout();

    ASSERT_TRUE (ok) << error;
    EXPECT_EQ (lastMessage, "Done");
    ASSERT_EQ (out.size(), 8u);

    // The weights in the file are random, so there is no known result to compare with; only the
    // lengths and finite values can be checked.
    for (const auto& channel : out)
    {
        ASSERT_EQ (channel.size(), left.size());

        for (const float v : channel)
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (RunnerTest, SilenceConstantsAndOppositeChannelsStayFinite)
{
    const Eigen::Index len = 150000;
    const Eigen::MatrixXf noise = randomStereo (len, 31, 0.5f, 0.0f);
    Eigen::MatrixXf opposite (2, len);
    opposite.row (0) = noise.row (0);
    opposite.row (1) = -noise.row (0);

    // Silence and opposite channels have a mono reference of zero throughout, hence a deviation of
    // zero, the value that standardisation divides by. The constant signal varies only where a
    // window reaches past its ends.
    const struct
    {
        const char* name;
        Eigen::MatrixXf mix;
    } cases[] = { { "silence", Eigen::MatrixXf::Zero (2, len) },
                  { "constant", Eigen::MatrixXf::Constant (2, len, 0.25f) },
                  { "L = -R", opposite } };

    for (const auto& input : cases)
    {
        FakeSeparation separation;
        ASSERT_TRUE (separation.run (input.mix, 2)) << input.name;

        // Checked separately because std::max (worst, NaN) keeps worst, so the error below would
        // not show a NaN.
        for (const auto& channel : separation.out)
            for (const float v : channel)
                ASSERT_TRUE (std::isfinite (v)) << input.name;

        EXPECT_LT (rotatedStemsError (separation.out, input.mix), 2e-6f) << input.name;
    }

    // Silence must come back as exact zeros, which is stricter than the tolerance used above.
    FakeSeparation silent;
    ASSERT_TRUE (silent.run (Eigen::MatrixXf::Zero (2, len), 2));

    for (const auto& channel : silent.out)
        for (const float v : channel)
            ASSERT_EQ (v, 0.0f);
}

} // namespace
