// The HTDemucs backend: its identity, its readiness, what it hands the runner
// and how it turns the runner's eight vectors back into four stems.

#include "separation/DemucsBackend.h"
#include "separation/FakePass.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** The runner's hooks with the network, the loader and the thread start
        replaced: the pass gives back the input with the channels swapped in
        the odd sources (FakePass.h). */
    struct FakeRunner
    {
        FakeRunner()
        {
            hooks.loadModel = [this] (const std::string& path, demucscpp::demucs_model& model)
            {
                ++loads;
                loadedPath = path;
                model.is_4s = true;
                return ! refuseLoad;
            };
            hooks.startThread = [this] (std::function<void ()> body)
            {
                ++threadsStarted;
                return std::thread (std::move (body));
            };
            hooks.availableMemory = [] { return int64_t (-1); };
            hooks.driver.draw_offset = [] { return 321; };
            hooks.driver.pass = channelRotatingPass();
        }

        std::atomic<int> loads { 0 };
        std::atomic<int> threadsStarted { 0 };
        std::string loadedPath;
        bool refuseLoad = false;
        demucs::SeparationHooks hooks;
    };

    juce::AudioBuffer<float> toBuffer (const Eigen::MatrixXf& mix)
    {
        juce::AudioBuffer<float> buffer (2, (int) mix.cols());

        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < (int) mix.cols(); ++t)
                buffer.setSample (c, t, mix (c, t));

        return buffer;
    }

    /** A model file for the fake loader, which never reads it. */
    class DemucsBackendTest : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (model.replaceWithText ("weights")); }

        bool run (DemucsBackend& backend, const juce::AudioBuffer<float>& input,
                  const std::function<bool (double, const juce::String&)>& progress = {})
        {
            bool ok = false;
            captureStdout ([&] { ok = backend.separate (input, stems, progress, error); });
            return ok;
        }

        TemporaryFolder folder;
        juce::File model = folder / "model.bin";
        FakeRunner runner;
        std::vector<juce::AudioBuffer<float>> stems;
        juce::String error;
    };
}

TEST_F (DemucsBackendTest, NamesItselfAndWorksAtFortyFourPointOneKilohertz)
{
    DemucsBackend backend (model, 2);
    EXPECT_EQ (backend.name(), "demucs");
    EXPECT_EQ (backend.sampleRate(), 44100);
    EXPECT_TRUE (DemucsBackend::isBuiltIn());
}

// Stem s, channel c is what the runner gave as vector 2s + c: with the
// channel-rotating pass, input channel (c + s) % 2.
TEST_F (DemucsBackendTest, GivesFourStereoStemsAsLongAsTheInputInSourceOrder)
{
    DemucsBackend backend (model, 1, runner.hooks);
    const auto input = toBuffer (randomStereo (5000, 7));
    std::vector<double> fractions;
    const auto progress = [&] (double fraction, const juce::String& text)
    {
        fractions.push_back (fraction);
        EXPECT_TRUE (text.isNotEmpty());
        return true;
    };

    ASSERT_TRUE (run (backend, input, progress)) << error;
    EXPECT_EQ (runner.loadedPath, model.getFullPathName().toStdString());
    ASSERT_EQ (stems.size(), 4u);

    for (int s = 0; s < 4; ++s)
    {
        ASSERT_EQ (stems[(size_t) s].getNumChannels(), 2);
        ASSERT_EQ (stems[(size_t) s].getNumSamples(), input.getNumSamples());

        for (int c = 0; c < 2; ++c)
        {
            float largest = 0.0f;

            for (int t = 0; t < input.getNumSamples(); ++t)
                largest = std::max (largest, std::abs (stems[(size_t) s].getSample (c, t)
                                                       - input.getSample ((c + s) % 2, t)));

            EXPECT_LT (largest, 1e-4f) << "stem " << s << " channel " << c;
        }
    }

    // The runner's reports arrive as fractions from 0 to 1.
    ASSERT_FALSE (fractions.empty());
    EXPECT_EQ (fractions.front(), 0.0);
    EXPECT_EQ (fractions.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));

    // Without a progress function it runs to the end all the same.
    ASSERT_TRUE (run (backend, input)) << error;
    EXPECT_EQ (stems.size(), 4u);
}

TEST_F (DemucsBackendTest, ACancelReturnsFalseWithNoTextAndNoStems)
{
    DemucsBackend backend (model, 1, runner.hooks);
    stems.resize (2);

    EXPECT_FALSE (run (backend, toBuffer (randomStereo (5000, 8)), [] (double, const juce::String&) { return false; }));
    EXPECT_EQ (error, "");
    EXPECT_TRUE (stems.empty());
}

TEST_F (DemucsBackendTest, TheRunnersFailureIsTheBackendsText)
{
    runner.refuseLoad = true;
    DemucsBackend backend (model, 1, runner.hooks);
    stems.resize (2);

    EXPECT_FALSE (run (backend, toBuffer (randomStereo (5000, 9))));
    EXPECT_EQ (error, "could not load the separation model from " + model.getFullPathName());
    EXPECT_TRUE (stems.empty());
}

namespace
{
    struct ThreadCase
    {
        int given;
        int started;
    };

    std::ostream& operator<< (std::ostream& out, const ThreadCase& c) { return out << c.given << " threads"; }

    class DemucsThreadsTest : public DemucsBackendTest, public ::testing::WithParamInterface<ThreadCase> {};
}

// A signal of three fades' length can be cut into three chunks, one thread
// each: the count the runner got shows in the threads it started.
TEST_P (DemucsThreadsTest, HandsTheRunnerAtLeastOneThread)
{
    DemucsBackend backend (model, GetParam().given, runner.hooks);

    ASSERT_TRUE (run (backend, toBuffer (randomStereo (3 * demucs::chunkFade, 10)))) << error;
    EXPECT_EQ (runner.threadsStarted.load(), GetParam().started);
}

INSTANTIATE_TEST_SUITE_P (Counts, DemucsThreadsTest, ::testing::Values (
    ThreadCase { 0, 1 }, ThreadCase { -3, 1 }, ThreadCase { 1, 1 }, ThreadCase { 3, 3 }));

namespace
{
    struct InputCase
    {
        const char* name;
        int channels;
        int samples;
        bool installed;
    };

    std::ostream& operator<< (std::ostream& out, const InputCase& c) { return out << c.name; }

    class DemucsInputTest : public DemucsBackendTest, public ::testing::WithParamInterface<InputCase> {};
}

// The model check comes first; then anything but a stereo buffer with
// samples is refused before the runner loads anything.
TEST_P (DemucsInputTest, RefusesWhatItCannotSeparate)
{
    const auto& c = GetParam();

    if (! c.installed)
    {
        ASSERT_TRUE (model.deleteFile());
    }

    DemucsBackend backend (model, 2, runner.hooks);
    juce::AudioBuffer<float> input (c.channels, c.samples);
    input.clear();
    stems.resize (1);

    EXPECT_FALSE (run (backend, input));
    EXPECT_EQ (error, c.installed ? juce::String ("the separator needs stereo audio")
                                  : "the Demucs model is not installed (expected at " + model.getFullPathName() + ")");
    EXPECT_TRUE (stems.empty());
    EXPECT_EQ (runner.loads.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (Cases, DemucsInputTest, ::testing::Values (
    InputCase { "mono", 1, 1000, true },
    InputCase { "three channels", 3, 1000, true },
    InputCase { "stereo without samples", 2, 0, true },
    InputCase { "mono, model missing", 1, 1000, false },
    InputCase { "three channels, model missing", 3, 1000, false },
    InputCase { "stereo without samples, model missing", 2, 0, false },
    InputCase { "stereo, model missing", 2, 1000, false }));

TEST_F (DemucsBackendTest, AFolderWhereTheModelBelongsIsNotAnInstalledModel)
{
    const auto folderModel = folder / "models";
    ASSERT_TRUE (folderModel.createDirectory());
    DemucsBackend backend (folderModel, 1, runner.hooks);

    EXPECT_FALSE (backend.prepare (error));
    EXPECT_EQ (error, "the Demucs model is not installed (expected at " + folderModel.getFullPathName() + ")");

    error.clear();
    EXPECT_TRUE (DemucsBackend (model, 1).prepare (error));
    EXPECT_EQ (error, "");
}
