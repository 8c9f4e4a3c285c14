// The stem separator on a document: which clip it takes, what it renders and
// hands the backend, the stem files it writes, the four tracks it adds as one
// undo step, and the work folder it keeps private and never leaves behind.

#include "app/UserPrompter.h"
#include "engine/LinkEngine.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"
#include "separation/StemSeparator.h"
#include "separation/WorkFolder.h"
#include "support/AudioFixtures.h"
#include "support/LinkSession.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <sys/stat.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    // The source files are written at this rate and the scripted backend asks for the same one, so
    // a rendered clip can be compared with its source sample by sample.
    constexpr double rate = 44100.0;
    constexpr int clipSamples = 22050; // 0.5 s

    /** Seeded noise, a different stream per channel. */
    juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed)
    {
        // A fixed seed gives the same samples in every run. One generator fills the channels in
        // turn, so the second channel continues the stream instead of repeating the first.
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, uniform (generator));

        return buffer;
    }

    /** A 32-bit floating-point WAV, so that the clip render gives the very
        samples back. */
    bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
    {
        // A JUCE FileOutputStream opens an existing file at its end, so an old file left in place
        // would get the new audio appended to it.
        file.deleteFile();
        juce::WavAudioFormat wav;
        auto* stream = new juce::FileOutputStream (file);
        // JUCE's WAV writer stores 32-bit samples as floating-point, which spares the noise any
        // rounding to integer steps.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream, rate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));

        if (writer == nullptr)
        {
            // The writer takes the stream over only when it is created. On failure the stream
            // still belongs to this function and has to be deleted here.
            delete stream;
            return false;
        }

        return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    /** Left and right gains of each stem: stem s is (a[s] * left, b[s] *
        right) of the input, so that every stem, its channels and a mono mix
        of them differ. */
    constexpr float leftGain[] = { 1.0f, 0.5f, 0.25f, -1.0f };
    // No gain exceeds 1 in magnitude, so stems of the noise stay within -0.5 to 0.5. Negative
    // gains make a lost sign show up in a comparison.
    constexpr float rightGain[] = { 0.5f, -0.25f, 1.0f, 0.75f };

    /** A backend that does what the test tells it and keeps what it got. */
    struct ScriptedBackend : SeparationBackend
    {
        juce::String name() const override { return "scripted"; }
        int sampleRate() const override { return 44100; }

        // An empty readiness means ready. Any other text is handed out as the error, and
        // ValidateTest expects the separator to pass it on word for word.
        bool prepare (juce::String& error) override
        {
            if (readiness.isEmpty())
                return true;

            error = readiness;
            return false;
        }

        bool separate (const juce::AudioBuffer<float>& input, std::vector<juce::AudioBuffer<float>>& stems,
                       const std::function<bool (double, const juce::String&)>& progress,
                       juce::String& error) override
        {
            stems.clear();
            // The input is kept before anything below can fail or cancel, so an empty received
            // buffer means that separate() was not reached.
            received = input;

            // Runs while a render is under way, which lets a test look at the work folder before
            // the stems exist.
            if (onSeparate)
                onSeparate();

            // Progress comes before the scripted faults, so a cancel wins over them. It returns
            // false with the error untouched, and the cancel tests expect the text to stay empty.
            for (const auto fraction : reports)
                if (progress && ! progress (fraction, "Scripting stems"))
                    return false;

            // Leaves by exception instead of the error text, to show that the separator turns a
            // backend's exception into a failed render.
            if (throws)
                throw std::runtime_error ("scripted fault");

            if (failure.isNotEmpty())
            {
                error = failure;
                return false;
            }

            // The count is free so that a test can return too few or too many stems. With five, s
            // % 4 gives the last one the gains of stem 0 instead of reading past the arrays.
            for (int s = 0; s < stemCount; ++s)
            {
                // Reads two input channels without checking, so it relies on the separator sending
                // a mono clip as stereo.
                juce::AudioBuffer<float> stem (2, input.getNumSamples());
                const auto n = input.getNumSamples();
                stem.copyFrom (0, 0, input.getReadPointer (0), n, leftGain[s % 4]);
                stem.copyFrom (1, 0, input.getReadPointer (1), n, rightGain[s % 4]);
                stems.push_back (std::move (stem));
            }

            return true;
        }

        juce::String readiness;
        juce::String failure;
        bool throws = false;
        int stemCount = 4;
        // Fractions of the backend's own work, from 0 to 1. The separator maps them into its
        // overall progress, where 0, 0.5 and 1 arrive as 0.05, 0.5 and 0.95.
        std::vector<double> reports { 0.0, 0.5, 1.0 };
        std::function<void()> onSeparate;
        juce::AudioBuffer<float> received;
    };

    // One progress call as the caller saw it; recorder() appends them in the order they come.
    struct Report
    {
        double fraction;
        juce::String text;
    };

    // The permission bits of a path, without the file type. lstat does not follow a symlink, so a
    // link is judged itself and not its target. A path that cannot be read gives -1, which equals
    // no mode.
    int modeOf (const juce::File& file)
    {
        struct stat info {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    }

    // The largest sample difference between channelA of a and channelB of b times gain. Unequal
    // lengths give infinity, so a comparison with a tolerance fails instead of reading past the
    // shorter buffer. The channel numbers are the caller's to get right.
    float largestDifference (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b,
                             int channelB, float gain = 1.0f)
    {
        if (a.getNumSamples() != b.getNumSamples())
            return std::numeric_limits<float>::infinity();

        float largest = 0.0f;

        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (channelA, i) - gain * b.getSample (channelB, i)));

        return largest;
    }

    /** An engine on a temporary project with its separation cache in a
        temporary folder, and a scripted backend. */
    class StemSeparatorTest : public ::testing::Test
    {
    protected:
        /** A track of trackChannels channels with a clip of a seeded noise
            file of fileChannels channels at the position, over a region of
            the given name. */
        std::shared_ptr<PlayListItem> addClip (int fileChannels, double positionClocks, const std::string& name,
                                               int trackChannels = 0, unsigned seed = 1)
        {
            // Each call makes its own track, so the first clip added this way sits on track 0 and
            // the next on track 1. Use addClipTo for several clips on one track.
            const auto track = engine->trackContainer->addTrack ("");
            return addClipTo (*track, fileChannels, positionClocks, name, trackChannels, seed);
        }

        std::shared_ptr<PlayListItem> addClipTo (AudioTrack& track, int fileChannels, double positionClocks,
                                                 const std::string& name, int trackChannels = 0, unsigned seed = 1)
        {
            // The name holds the seed and the channel count, the two things that decide the noise.
            // Clips that share both share a file, which is then rewritten with equal samples;
            // different seeds keep the files apart.
            const auto file = folder / ("source-" + juce::String (seed) + "-" + juce::String (fileChannels) + ".wav");
            sources[file.getFullPathName()] = noise (fileChannels, clipSamples, seed);

            if (! writeFloatWav (file, sources[file.getFullPathName()]))
                return {};

            // Every clip of the track plays on its first channels.
            const auto group = track.addResourceGroup();
            int channel = 0;
            const auto resources = track.addFilesAsResources (group, file, channel);

            if (resources.empty())
                return {};

            // trackChannels can only widen the track: 0 leaves the count as it is, and 3 makes a
            // stereo track three channels wide. The container's count is brought up to date
            // afterwards, before the clip is added.
            track.ensureNumChannels (std::max (trackChannels, track.getNumChannels()));
            engine->trackContainer->updateNumChannels();
            auto clip = track.addClipForResource (resources[0], group, timeunit::clocks, positionClocks);
            clip->getRegion()->setName (name);
            // Holds the noise of the latest clip only. A test with several clips finds the earlier
            // ones in sources, by path.
            lastSource = sources[file.getFullPathName()];
            return clip;
        }

        // Lies under the folder that cacheHome puts into XDG_CACHE_HOME, so the tests work in a
        // temporary cache and not in the user's own.
        juce::File workRoot() const { return folder / "cache/Kestrolin/Separation"; }

        // Counts what lies directly in the work root, files included. It is 0 both when the root
        // was not made and when it was made and emptied again.
        int leftoverFolders() const
        {
            return workRoot().isDirectory() ? workRoot().getNumberOfChildFiles (juce::File::findFilesAndDirectories)
                                            : 0;
        }

        // Returns true for every report, so a render that uses it is not cancelled from here. It
        // captures the fixture and must not outlive it.
        std::function<bool (double, const juce::String&)> recorder()
        {
            return [this] (double fraction, const juce::String& text)
            {
                reports.push_back ({ fraction, text });
                return true;
            };
        }

        // Prepares and renders without committing, stopping at the first step that fails, with its
        // text in error. After a success the work folder still exists, and the test has to commit
        // or discard pending.
        bool renderTrack (int trackIndex, PendingStems& pending, SeparationJob& job)
        {
            SeparationRequest request;
            request.trackIndex = trackIndex;
            return separator.prepare (request, job, error) && separator.render (job, recorder(), pending, error);
        }

        ScopedTemporaryProject project;
        TemporaryFolder folder;
        // Members are built in the order they are declared, so this must stay after the folder it
        // points into and before the engine and the separator, which then start with the variable
        // already set.
        ScopedEnv cacheHome { "XDG_CACHE_HOME", folder / "cache" };
        std::map<juce::String, juce::AudioBuffer<float>> sources;
        juce::AudioBuffer<float> lastSource;
        std::shared_ptr<UserPrompter> prompter;
        std::shared_ptr<TorvexEngine> engine = createEngineWithoutAutoAnalysis (prompter);
        std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
        // Shares the backend with the fixture, so a test can change the script after the separator
        // has been built.
        StemSeparator separator { engine, backend };
        std::vector<Report> reports;
        juce::String error;
    };
}

//==============================================================================
TEST (StemName, NamesTheFourStemsInOrderAndNothingElse)
{
    EXPECT_EQ (stemName (0), "Drums");
    EXPECT_EQ (stemName (1), "Bass");
    EXPECT_EQ (stemName (2), "Other");
    EXPECT_EQ (stemName (3), "Vocals");
    // Indexes on either side of 0 to 3 give an empty name instead of a read outside the list.
    EXPECT_EQ (stemName (4), "");
    EXPECT_EQ (stemName (-1), "");
    EXPECT_EQ (stemName ("Intro", 3), "Intro - Vocals");
}

// 96 clocks at 120 bpm less a 0.5 s lead-in (48 clocks a second) is 72:
// every stem clip starts where the rendered audio, pre-roll included, does.
TEST_F (StemSeparatorTest, StemClipsStartWhereTheFadeInStarts)
{
    auto clip = addClip (2, 96.0, "Intro");
    ASSERT_NE (clip, nullptr);
    // Fade positions are clocks from the clip's start, and a negative one reaches before it. Here
    // -0.5 * 48 gives -24, and 96 - 24 = 72.
    clip->clipGain.fadeInStart = -0.5 * 48.0;

    SeparationRequest request;
    request.trackIndex = 0;
    SeparationJob job;
    ASSERT_TRUE (separator.prepare (request, job, error)) << error;
    EXPECT_DOUBLE_EQ (job.startClocks, 72.0);

    std::vector<int> added;
    // separate() starts from the request and does not use the job above. An empty progress
    // function is allowed. The source is track 0, so the new tracks follow as 1 to 4.
    ASSERT_TRUE (separator.separate (request, {}, added, error)) << error;
    ASSERT_EQ (added, (std::vector<int> { 1, 2, 3, 4 }));

    for (int k = 0; k < 4; ++k)
    {
        const auto track = engine->trackContainer->getTrack (added[(size_t) k]);
        ASSERT_EQ (track->getPlayList()->getNumItems(), 1u);
        EXPECT_DOUBLE_EQ (track->getPlayList()->getItem (0)->getPosition (timeunit::clocks), 72.0);
    }

    // The backend got the lead-in as silence before the file, then the clip.
    ASSERT_EQ (backend->received.getNumSamples(), 2 * clipSamples);
    EXPECT_EQ (backend->received.getMagnitude (0, clipSamples), 0.0f);
    // largestDifference wants equal lengths, so the clip's 22050 samples are cut out from behind
    // the 22050 of silence before they are compared with the source.
    juce::AudioBuffer<float> body (2, clipSamples);
    body.copyFrom (0, 0, backend->received, 0, clipSamples, clipSamples);
    body.copyFrom (1, 0, backend->received, 1, clipSamples, clipSamples);
    EXPECT_LT (largestDifference (body, 0, lastSource, 0), 1e-6f);
    EXPECT_LT (largestDifference (body, 1, lastSource, 1), 1e-6f);
    EXPECT_EQ (leftoverFolders(), 0);
}

// On the timeline a lead-in lasts its source seconds divided by the speed
// ratio: at ratio 2 the 0.5 s lead-in takes 0.25 s, 12 clocks.
TEST_F (StemSeparatorTest, TheLeadInBeforeTheClipFollowsItsSpeedRatio)
{
    auto clip = addClip (2, 96.0, "Intro");
    ASSERT_NE (clip, nullptr);
    clip->clipGain.fadeInStart = -0.5 * 48.0;
    clip->setSpeedRatio (2.0);

    SeparationRequest request;
    request.trackIndex = 0;
    SeparationJob job;
    ASSERT_TRUE (separator.prepare (request, job, error)) << error;
    // 96 - 12 = 84. A lead-in that ignored the ratio would put the start at 72, as in the test
    // before.
    EXPECT_DOUBLE_EQ (job.startClocks, 84.0);
}

TEST_F (StemSeparatorTest, FilesTakeLegalNamesAndTracksTheRegionsNameInStemOrder)
{
    // A first track that is not asked for. It shows that the track index is followed, and it moves
    // the new tracks to 2 to 5.
    ASSERT_NE (addClip (2, 0.0, "Other track"), nullptr);
    ASSERT_NE (addClip (2, 0.0, "Intro/Verse: A"), nullptr);

    PendingStems pending;
    SeparationJob job;
    ASSERT_TRUE (renderTrack (1, pending, job)) << error;

    const char* const stems[] = { "Drums", "Bass", "Other", "Vocals" };

    for (int k = 0; k < 4; ++k)
    {
        // The slash and the colon are dropped from the file name while the space stays, so
        // "Intro/Verse: A" becomes "IntroVerse A". The track names checked below keep the region's
        // name unchanged.
        EXPECT_EQ (pending.stemFiles[(size_t) k].getFileName(), juce::String ("IntroVerse A - ") + stems[k] + ".wav");
        EXPECT_EQ (pending.stemFiles[(size_t) k].getParentDirectory(), job.workFolder);
    }

    // Only the stems are left in the folder, beside the hidden record of its
    // owner: the rendered clip is gone.
    EXPECT_EQ (job.workFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 4);
    EXPECT_EQ (job.workFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 5);
    EXPECT_TRUE (job.workFolder.getChildFile (".owner").existsAsFile());

    std::vector<int> added;
    ASSERT_TRUE (separator.commit (pending, added, error)) << error;
    ASSERT_EQ (added, (std::vector<int> { 2, 3, 4, 5 }));

    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (engine->trackContainer->getTrack (added[(size_t) k])->getName(),
                   std::string ("Intro/Verse: A - ") + stems[k]);

    // A successful commit deletes the work folder, so the paths in pending lead nowhere
    // afterwards.
    EXPECT_FALSE (job.workFolder.exists());
}

TEST_F (StemSeparatorTest, OneUndoRemovesTheFourTracksAndUnmutesTheSourceAndRedoRestoresThem)
{
    ASSERT_NE (addClip (2, 0.0, "Intro"), nullptr);
    const auto source = engine->trackContainer->getTrack (0);
    auto& undo = *engine->trackContainer->undoManager;
    // With an empty history to begin with, canUndo() being false after a single undo proves that
    // the tracks and the mutes were one step.
    undo.clearUndoHistory();

    SeparationRequest request;
    request.trackIndex = 0;
    std::vector<int> added;
    ASSERT_TRUE (separator.separate (request, {}, added, error)) << error;

    // Checks either state of the project: one source plus four stems makes 5 tracks with the
    // source muted, otherwise 1 track, unmuted. A failed ASSERT in here leaves the lambda only,
    // and the test goes on.
    const auto expectSeparated = [&] (bool separated)
    {
        const auto& container = *engine->trackContainer;
        ASSERT_EQ (container.getNumTracks(), separated ? 5 : 1);
        const auto track = container.getTrack (0);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (track->getChannelMute (c), separated) << "channel " << c;

        if (separated)
        {
            EXPECT_EQ (container.getTrack (4)->getName(), "Intro - Vocals");
        }
    };

    expectSeparated (true);
    EXPECT_EQ (undo.getUndoDescription(), "Separate Stems");

    ASSERT_TRUE (undo.undo());
    expectSeparated (false);
    EXPECT_FALSE (undo.canUndo());

    ASSERT_TRUE (undo.redo());
    expectSeparated (true);
}

TEST_F (StemSeparatorTest, TheSourceStaysAudibleWhenAskedTo)
{
    ASSERT_NE (addClip (2, 0.0, "Intro"), nullptr);

    SeparationRequest request;
    request.trackIndex = 0;
    // Without this the request mutes the source, as the undo test above relies on.
    request.muteSource = false;
    std::vector<int> added;
    ASSERT_TRUE (separator.separate (request, {}, added, error)) << error;

    EXPECT_FALSE (engine->trackContainer->getTrack (0)->getChannelMute (0));
    EXPECT_FALSE (engine->trackContainer->getTrack (0)->getChannelMute (1));
}

// The backend always gets stereo (a mono clip on both sides); the stem files
// have the clip's channels, a mono stem being the mean of the stem's two.
class StemChannelsTest : public StemSeparatorTest, public ::testing::WithParamInterface<int> {};

TEST_P (StemChannelsTest, StemFilesHaveTheClipsChannels)
{
    const int channels = GetParam();
    // The count goes in for the file and for the track, so that clip and track are equally wide.
    ASSERT_NE (addClip (channels, 0.0, "Intro", channels), nullptr);

    PendingStems pending;
    SeparationJob job;
    ASSERT_TRUE (renderTrack (0, pending, job)) << error;

    ASSERT_EQ (backend->received.getNumChannels(), 2);
    EXPECT_LT (largestDifference (backend->received, 0, lastSource, 0), 1e-6f);
    // channels - 1 is 0 for a mono clip, which compares the backend's right side with the only
    // source channel, and 1 for a stereo clip.
    EXPECT_LT (largestDifference (backend->received, 1, lastSource, channels - 1), 1e-6f);

    for (int k = 0; k < 4; ++k)
    {
        const auto reader = openPlainReader (pending.stemFiles[(size_t) k]);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, channels);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->sampleRate, rate);

        const auto stem = readAudio (pending.stemFiles[(size_t) k]);

        if (channels == 2)
        {
            EXPECT_LT (largestDifference (stem, 0, lastSource, 0, leftGain[k]), 1e-6f) << stemName (k);
            EXPECT_LT (largestDifference (stem, 1, lastSource, 1, rightGain[k]), 1e-6f) << stemName (k);
        }
        else
        {
            // For Drums this is 0.5 * (1 + 0.5) = 0.75 and for Vocals 0.5 * (-1 + 0.75) = -0.125.
            // The four means differ, so a swapped mono stem would be noticed too.
            const auto mean = 0.5f * (leftGain[k] + rightGain[k]);
            EXPECT_LT (largestDifference (stem, 0, lastSource, 0, mean), 1e-6f) << stemName (k);
        }
    }

    std::vector<int> added;
    ASSERT_TRUE (separator.commit (pending, added, error)) << error;
    // The width carries over to the project as well: a mono clip gives a mono stem track.
    EXPECT_EQ (engine->trackContainer->getTrack (added[0])->getNumChannels(), channels);
}

INSTANTIATE_TEST_SUITE_P (MonoAndStereo, StemChannelsTest, ::testing::Values (1, 2));

//==============================================================================
namespace
{
    // One row of the validation table: the request, the project it meets and the expected answer.
    // The error decides what a row expects, so clipTaken is read only where the error is empty.
    struct ValidateCase
    {
        const char* name;
        int trackIndex;
        int clipIndex;
        int clips;          ///< clips on the only track
        int trackChannels;
        double regionSeconds;
        // Divides the region's seconds to give the rendered length, which is what the limit
        // applies to.
        double ratio;
        double fadeInStart; ///< seconds, negative before the clip
        double fadeOutEnd;  ///< seconds, negative past its end
        bool playing;
        bool ready;
        const char* error;  ///< empty: valid
        int clipTaken;      ///< the clip prepare takes when valid
    };

    // Lets GoogleTest print a row by its name when it fails, here and in the other tables.
    std::ostream& operator<< (std::ostream& out, const ValidateCase& c) { return out << c.name; }

    class ValidateTest : public StemSeparatorTest, public ::testing::WithParamInterface<ValidateCase>
    {
    protected:
        // Runs even after a failed ASSERT has ended the test early, and before the fixture's
        // members are destroyed, so the engine is not torn down while the session plays.
        void TearDown() override { setPlaying (false); }

        void setPlaying (bool playing)
        {
            setAppSessionPlaying (*engine->scheduler->getLinkEngine(), playing);
        }
    };

    // The 10 minutes are the 600 s that apply when a request sets no limit of its own.
    const char* const tooLong = "the clip is longer than the 10 minutes stem separation can handle";
    const char* const noClip = "the track has no clip to separate";
}

TEST_P (ValidateTest, RefusesTheFirstProblemInOrder)
{
    const auto& c = GetParam();
    const auto track = engine->trackContainer->addTrack ("");

    for (int i = 0; i < c.clips; ++i)
    {
        // Clips start 960 clocks apart, 20 s at 48 clocks a second, so the 1 s regions of the rows
        // with three clips do not overlap. The seed i + 1 gives each clip its own file.
        auto clip = addClipTo (*track, 2, 960.0 * i, "clip " + std::to_string (i), 0, (unsigned) i + 1);
        ASSERT_NE (clip, nullptr);
        // The range may run far past the half-second file. Validation goes by the region and not
        // by the audio in it, so a 600 s row needs no long file.
        clip->setRegionRange (timeunit::seconds, 0.0, c.regionSeconds);
        clip->setSpeedRatio (c.ratio);
        clip->clipGain.fadeInStart = c.fadeInStart * 48.0;
        clip->clipGain.fadeOutEnd = c.fadeOutEnd * 48.0;
    }

    // A track without clips gets two channels as well, so its width is not what gets it refused.
    track->ensureNumChannels (std::max (2, c.trackChannels));
    backend->readiness = c.ready ? "" : "the scripted model is not installed";
    setPlaying (c.playing);

    SeparationRequest request;
    request.trackIndex = c.trackIndex;
    request.clipIndex = c.clipIndex;
    const bool valid = separator.validate (request, error);

    EXPECT_EQ (valid, juce::String (c.error).isEmpty());
    EXPECT_EQ (error, c.error);

    SeparationJob job;
    // prepare has to reach the same verdict as validate for every row.
    EXPECT_EQ (separator.prepare (request, job, error), valid);

    if (valid)
    {
        EXPECT_EQ (job.clipIndex, c.clipTaken);
        EXPECT_EQ (job.trackIndex, 0);
        // prepare only chooses the folder's path. Creating it is left to render, so a job that is
        // prepared and dropped leaves nothing on disk.
        EXPECT_FALSE (job.workFolder.exists());
    }
    else
    {
        EXPECT_EQ (job.config, nullptr);
    }
}

// Most rows change one thing about a valid request. The "model missing" row is wrong in nearly
// every way at once, and only the backend's text may come out, which fixes that check as the
// first. The limit is inclusive: 600 s passes. In the overhang row the parts outside the clip tip
// the sum: 599.5 + 0.25 + 0.5 = 600.25 s.
INSTANTIATE_TEST_SUITE_P (Cases, ValidateTest, ::testing::Values (
    ValidateCase { "negative index takes the first clip", 0, -1, 3, 2, 1.0, 1.0, 0.0, 0.0, false, true, "", 0 },
    ValidateCase { "an index takes that clip",            0, 2, 3, 2, 1.0, 1.0, 0.0, 0.0, false, true, "", 2 },
    ValidateCase { "clip 5 of 3",                         0, 5, 3, 2, 1.0, 1.0, 0.0, 0.0, false, true, noClip, 0 },
    ValidateCase { "a track without clips",               0, -1, 0, 2, 1.0, 1.0, 0.0, 0.0, false, true, noClip, 0 },
    ValidateCase { "no such track",                       1, -1, 1, 2, 1.0, 1.0, 0.0, 0.0, false, true, "no such track", 0 },
    ValidateCase { "negative track",                     -1, -1, 1, 2, 1.0, 1.0, 0.0, 0.0, false, true, "no such track", 0 },
    ValidateCase { "three channels",                      0, -1, 1, 3, 1.0, 1.0, 0.0, 0.0, false, true,
                   "only clips on mono or stereo tracks can be separated", 0 },
    ValidateCase { "playing",                             0, -1, 1, 2, 1.0, 1.0, 0.0, 0.0, true, true,
                   "stop playback before separating stems", 0 },
    ValidateCase { "model missing comes first",           5, 9, 0, 3, 0.0, 1.0, 0.0, 0.0, true, false,
                   "the scripted model is not installed", 0 },
    ValidateCase { "empty region",                        0, -1, 1, 2, 0.0, 1.0, 0.0, 0.0, false, true, "the clip is empty", 0 },
    ValidateCase { "600 s accepted",                      0, -1, 1, 2, 600.0, 1.0, 0.0, 0.0, false, true, "", 0 },
    ValidateCase { "600.5 s refused",                     0, -1, 1, 2, 600.5, 1.0, 0.0, 0.0, false, true, tooLong, 0 },
    ValidateCase { "fade overhangs count",                0, -1, 1, 2, 599.5, 1.0, -0.25, -0.5, false, true, tooLong, 0 },
    ValidateCase { "400 s at ratio 0.5 renders 800 s",    0, -1, 1, 2, 400.0, 0.5, 0.0, 0.0, false, true, tooLong, 0 },
    ValidateCase { "1000 s at ratio 2 renders 500 s",     0, -1, 1, 2, 1000.0, 2.0, 0.0, 0.0, false, true, "", 0 }));

TEST_F (StemSeparatorTest, TheLimitIsSpokenInWholeMinutes)
{
    auto clip = addClip (2, 0.0, "Intro");
    ASSERT_NE (clip, nullptr);
    clip->setRegionRange (timeunit::seconds, 0.0, 100.0);

    SeparationRequest request;
    request.trackIndex = 0;
    // 89 s is about 1.48 minutes and is spoken as 1. The 100 s region is over this limit, though
    // far below the usual one.
    request.maxSeconds = 89.0;
    EXPECT_FALSE (separator.validate (request, error));
    EXPECT_EQ (error, "the clip is longer than the 1 minutes stem separation can handle");
}

//==============================================================================
TEST_F (StemSeparatorTest, ProgressRendersThenSeparatesThenWritesToOne)
{
    ASSERT_NE (addClip (2, 0.0, "Intro"), nullptr);

    PendingStems pending;
    SeparationJob job;
    ASSERT_TRUE (renderTrack (0, pending, job)) << error;

    size_t i = 0;

    // The number of rendering reports is not fixed, so this loop checks their range and order and
    // leaves i at the first report of the next phase.
    for (; i < reports.size() && reports[i].text == "Rendering clip"; ++i)
    {
        EXPECT_GE (reports[i].fraction, 0.0);
        EXPECT_LE (reports[i].fraction, 0.05);

        if (i > 0)
        {
            EXPECT_GE (reports[i].fraction, reports[i - 1].fraction);
        }
    }

    EXPECT_GT (i, 0u);

    // The backend's 0, 0.5 and 1 become 0.05 + 0.9 * fraction, which gives 0.05, 0.5 and 0.95. The
    // last 0.05 is shared by the four files, 0.0125 for each, ending at 1.
    const std::vector<double> rest { 0.05, 0.5, 0.95, 0.9625, 0.975, 0.9875, 1.0 };
    ASSERT_EQ (reports.size() - i, rest.size());

    for (size_t k = 0; k < rest.size(); ++k, ++i)
    {
        EXPECT_DOUBLE_EQ (reports[i].fraction, rest[k]) << k;
        // The first three reports carry the backend's own text, passed on unchanged.
        EXPECT_EQ (reports[i].text, k < 3 ? "Scripting stems" : "Writing stems") << k;
    }

    separator.discard (pending);
}

// Returning false in any phase ends render with no text, no stems and no
// folder.
class CancelTest : public StemSeparatorTest, public ::testing::WithParamInterface<const char*> {};

TEST_P (CancelTest, ACancelInAnyPhaseLeavesNothing)
{
    const juce::String phase = GetParam();
    ASSERT_NE (addClip (2, 0.0, "Intro"), nullptr);

    SeparationRequest request;
    request.trackIndex = 0;
    SeparationJob job;
    ASSERT_TRUE (separator.prepare (request, job, error));

    int calls = 0;
    // Agrees to every report until one has the text of the phase under test, so the phases before
    // it run to their end.
    const auto cancelling = [&] (double, const juce::String& text)
    {
        ++calls;
        return text != phase;
    };

    PendingStems pending;
    EXPECT_FALSE (separator.render (job, cancelling, pending, error));
    // The empty text is how a caller tells a cancel from a failure, since render returns false for
    // both.
    EXPECT_EQ (error, "");
    EXPECT_GT (calls, 0);
    EXPECT_FALSE (job.workFolder.exists());
    EXPECT_EQ (leftoverFolders(), 0);
    // pending stays as it was constructed, so after a cancel there is nothing to commit or
    // discard.
    EXPECT_EQ (pending.workFolder, juce::File());
    EXPECT_EQ (pending.stemFiles[0], juce::File());

    std::vector<int> added;
    // The same cancel through the one-call path, which must also leave the project with its single
    // track.
    EXPECT_FALSE (separator.separate (request, cancelling, added, error));
    EXPECT_EQ (error, "");
    EXPECT_TRUE (added.empty());
    EXPECT_EQ (engine->trackContainer->getNumTracks(), 1);
    EXPECT_EQ (leftoverFolders(), 0);
}

INSTANTIATE_TEST_SUITE_P (Phases, CancelTest, ::testing::Values ("Rendering clip", "Scripting stems", "Writing stems"));

// An exception on its way out of render takes the folder with it.
TEST_F (StemSeparatorTest, AnExceptionLeavingRenderLeavesNoFolder)
{
    ASSERT_NE (addClip (2, 0.0, "Intro"), nullptr);

    SeparationRequest request;
    request.trackIndex = 0;
    SeparationJob job;
    ASSERT_TRUE (separator.prepare (request, job, error));

    const auto throwing = [] (double, const juce::String& text)
    {
        // Writing is the last phase, so the work folder is already in use when the exception
        // comes.
        if (text == "Writing stems")
            throw std::runtime_error ("caller fault");

        return true;
    };

    PendingStems pending;
    // An exception from the caller's progress function passes through render as it is, while one
    // thrown by the backend is turned into an error text.
    EXPECT_THROW (separator.render (job, throwing, pending, error), std::runtime_error);
    EXPECT_FALSE (job.workFolder.exists());
    EXPECT_EQ (leftoverFolders(), 0);
}

namespace
{
    // One way for the backend to fail and the text that render must give for it. An empty failure
    // with throws false leaves only the stem count to be wrong.
    struct BackendFailure
    {
        const char* name;
        const char* failure;
        bool throws;
        int stemCount;
        const char* error;
    };

    std::ostream& operator<< (std::ostream& out, const BackendFailure& c) { return out << c.name; }

    class BackendFailureTest : public StemSeparatorTest, public ::testing::WithParamInterface<BackendFailure> {};
}

TEST_P (BackendFailureTest, EndsTheRenderWithATextAndNoFolder)
{
    const auto& c = GetParam();
    ASSERT_NE (addClip (2, 0.0, "Intro"), nullptr);
    backend->failure = c.failure;
    backend->throws = c.throws;
    backend->stemCount = c.stemCount;

    PendingStems pending;
    SeparationJob job;
    EXPECT_FALSE (renderTrack (0, pending, job));
    // The backend's own text arrives unchanged, an exception's message gets a prefix, and a wrong
    // count is reported with the number received.
    EXPECT_EQ (error, c.error);
    EXPECT_FALSE (job.workFolder.exists());
    EXPECT_EQ (leftoverFolders(), 0);
}

INSTANTIATE_TEST_SUITE_P (Cases, BackendFailureTest, ::testing::Values (
    BackendFailure { "its own text", "the scripted backend failed", false, 4, "the scripted backend failed" },
    BackendFailure { "an exception", "", true, 4, "the separator failed: scripted fault" },
    BackendFailure { "three stems", "", false, 3, "the separator returned 3 stems, expected 4" },
    BackendFailure { "five stems", "", false, 5, "the separator returned 5 stems, expected 4" }));

TEST_F (StemSeparatorTest, AStemThatCannotBeImportedUndoesTheImportAndNamesTheStem)
{
    ASSERT_NE (addClip (2, 0.0, "Intro"), nullptr);
    auto& undo = *engine->trackContainer->undoManager;
    undo.clearUndoHistory();

    PendingStems pending;
    SeparationJob job;
    ASSERT_TRUE (renderTrack (0, pending, job)) << error;
    // The file still exists, so it is not reported as missing and fails only when it is read as
    // audio. Index 2 puts two good stems ahead of it, and none of their tracks may remain.
    ASSERT_TRUE (pending.stemFiles[2].replaceWithText ("not audio"));

    // Starts with a stale entry to show that a failed commit empties the list.
    std::vector<int> added { 99 };
    EXPECT_FALSE (separator.commit (pending, added, error));
    EXPECT_TRUE (error.startsWith ("could not import the Other stem")) << error;
    EXPECT_TRUE (added.empty());
    EXPECT_EQ (engine->trackContainer->getNumTracks(), 1);
    EXPECT_FALSE (engine->trackContainer->getTrack (0)->getChannelMute (0));
    EXPECT_FALSE (undo.canUndo());
    // A failed import deletes the work folder, unlike a missing stem file, which leaves it to the
    // caller.
    EXPECT_FALSE (job.workFolder.exists());
}

TEST_F (StemSeparatorTest, CommitWithAMissingStemFileTouchesNothingAndKeepsTheFolder)
{
    ASSERT_NE (addClip (2, 0.0, "Intro"), nullptr);
    auto& undo = *engine->trackContainer->undoManager;
    undo.clearUndoHistory();

    PendingStems pending;
    SeparationJob job;
    ASSERT_TRUE (renderTrack (0, pending, job)) << error;
    ASSERT_TRUE (pending.stemFiles[1].deleteFile());

    std::vector<int> added { 99 };
    EXPECT_FALSE (separator.commit (pending, added, error));
    // The missing file is named by its full path, and the checks below show that the project was
    // not changed.
    EXPECT_EQ (error, "stem file missing: " + pending.stemFiles[1].getFullPathName());
    EXPECT_TRUE (added.empty());
    EXPECT_EQ (engine->trackContainer->getNumTracks(), 1);
    EXPECT_FALSE (engine->trackContainer->getTrack (0)->getChannelMute (0));
    EXPECT_FALSE (undo.canUndo());
    // The folder outlives this failure, so the caller still owns the pending stems and has to
    // discard them.
    EXPECT_TRUE (job.workFolder.isDirectory());

    separator.discard (pending);
    EXPECT_FALSE (job.workFolder.exists());
    EXPECT_EQ (leftoverFolders(), 0);
}

TEST_F (StemSeparatorTest, RenderWithoutPrepareFails)
{
    PendingStems pending;
    EXPECT_FALSE (separator.render (SeparationJob(), {}, pending, error));
    EXPECT_EQ (error, "the separation was not prepared");
    // Not even the work root exists, so an unprepared job is turned down before any folder is
    // made.
    EXPECT_FALSE (workRoot().exists());
}

//==============================================================================
TEST_F (StemSeparatorTest, TheWorkFolderIsPrivateAndNamedByARandomId)
{
    ASSERT_NE (addClip (2, 0.0, "Intro"), nullptr);

    juce::File seenDuringSeparation;
    PendingStems pending;
    SeparationJob job;
    // Set before the render because it runs inside it. If no folder were there, JUCE's array would
    // give a default File for index 0 and the comparison below would fail without a crash.
    backend->onSeparate = [&] { seenDuringSeparation = workRoot().findChildFiles (juce::File::findDirectories, false)[0]; };
    ASSERT_TRUE (renderTrack (0, pending, job)) << error;

    EXPECT_EQ (seenDuringSeparation, job.workFolder);
    EXPECT_EQ (pending.workFolder, job.workFolder);
    EXPECT_EQ (job.workFolder.getParentDirectory(), workRoot());
    // containsOnly also accepts an empty string, so the length is checked as well: 32 hexadecimal
    // digits, or 128 bits.
    EXPECT_TRUE (job.workFolder.getFileName().containsOnly ("0123456789abcdef"));
    EXPECT_EQ (job.workFolder.getFileName().length(), 32);

    // The owner alone may enter the job folder, the work root and the folder above that. The cache
    // folder itself is not checked.
    for (const auto& level : { job.workFolder, workRoot(), workRoot().getParentDirectory() })
        EXPECT_EQ (modeOf (level), 0700) << level.getFullPathName();

    SeparationJob second;
    // Every prepare picks a new folder name, even for the same request.
    ASSERT_TRUE (separator.prepare (SeparationRequest { 0 }, second, error));
    EXPECT_NE (second.workFolder, job.workFolder);

    separator.discard (pending);
    EXPECT_FALSE (job.workFolder.exists());
}

namespace
{
    /** What stands where the separator wants to make its folders. */
    enum class Planted
    {
        separationSymlink, ///< "Separation" is a symlink to another folder
        kestrolinSymlink,  ///< "Kestrolin" is a symlink to another folder
        sharedSeparation,  ///< "Separation" may be written by anyone
        existingJob        ///< the job folder exists already
    };

    std::ostream& operator<< (std::ostream& out, Planted planted)
    {
        // Indexed by the enumerator's value, so the names must keep the order of Planted, and a
        // new enumerator needs a name here.
        const char* const names[] = { "Separation a symlink", "Kestrolin a symlink", "Separation shared",
                                      "job folder existing" };
        return out << names[(int) planted];
    }

    class PlantedFolderTest : public StemSeparatorTest, public ::testing::WithParamInterface<Planted> {};
}

TEST_P (PlantedFolderTest, IsRefusedAndLeftAlone)
{
    ASSERT_NE (addClip (2, 0.0, "Intro"), nullptr);
    SeparationJob job;
    // Preparing comes first because it chooses the job folder's path, which the last case needs in
    // order to plant a folder there.
    ASSERT_TRUE (separator.prepare (SeparationRequest { 0 }, job, error));

    // The target of the symlink cases. Its one file serves as a witness: the count must still be 1
    // after the refused render.
    const auto elsewhere = folder / "elsewhere";
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE (elsewhere.getChildFile ("keep.txt").replaceWithText ("keep"));
    const auto kestrolin = workRoot().getParentDirectory();
    juce::File planted;

    switch (GetParam())
    {
        case Planted::separationSymlink:
            ASSERT_TRUE (kestrolin.createDirectory());
            planted = workRoot();
            ASSERT_TRUE (elsewhere.createSymbolicLink (planted, true));
            break;
        case Planted::kestrolinSymlink:
            ASSERT_TRUE (kestrolin.getParentDirectory().createDirectory());
            planted = kestrolin;
            ASSERT_TRUE (elsewhere.createSymbolicLink (planted, true));
            break;
        case Planted::sharedSeparation:
            ASSERT_TRUE (workRoot().createDirectory());
            // Set explicitly, since the process's umask can remove write permission from a newly
            // created directory.
            ASSERT_EQ (::chmod (workRoot().getFullPathName().toRawUTF8(), 0777), 0);
            planted = workRoot();
            break;
        case Planted::existingJob:
            ASSERT_TRUE (job.workFolder.createDirectory());
            ASSERT_TRUE (job.workFolder.getChildFile ("keep.txt").replaceWithText ("keep"));
            planted = job.workFolder;
            break;
    }

    PendingStems pending;
    EXPECT_FALSE (separator.render (job, {}, pending, error));
    // Only the beginning is compared, so the text may go on to give a reason.
    EXPECT_TRUE (error.startsWith ("could not create " + job.workFolder.getFullPathName())) << error;
    // Nothing received means that the render stopped at the folder, before any audio reached the
    // backend.
    EXPECT_EQ (backend->received.getNumSamples(), 0);

    // Nothing was made through the planted folder and nothing of it deleted.
    EXPECT_TRUE (planted.exists());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    if (GetParam() == Planted::existingJob)
    {
        EXPECT_TRUE (job.workFolder.getChildFile ("keep.txt").existsAsFile());
        // A separate pending, filled by hand, that shadows the outer one. Its folder has the right
        // place and name but holds just keep.txt and no .owner record, and discard has to leave it
        // alone.
        PendingStems pending;
        pending.workFolder = job.workFolder;
        separator.discard (pending);
        EXPECT_TRUE (job.workFolder.getChildFile ("keep.txt").existsAsFile());
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, PlantedFolderTest, ::testing::Values (Planted::separationSymlink,
    Planted::kestrolinSymlink, Planted::sharedSeparation, Planted::existingJob));

TEST_F (StemSeparatorTest, DiscardDeletesOnlyFoldersTheSeparatorMade)
{
    const auto mine = folder / "mine";
    ASSERT_TRUE (mine.createDirectory());
    PendingStems pending;
    pending.workFolder = mine;

    separator.discard (pending);
    // Pending stems without a folder are accepted, so a caller may discard them even when nothing
    // was rendered.
    separator.discard (PendingStems());
    EXPECT_TRUE (mine.isDirectory());
}

//==============================================================================
TEST_F (StemSeparatorTest, FindsTheFirstSelectedClipAndLeavesTheRequestWithoutOne)
{
    ASSERT_NE (addClip (2, 0.0, "first"), nullptr);
    const auto track = engine->trackContainer->addTrack ("");
    ASSERT_NE (addClipTo (*track, 2, 0.0, "second", 0, 2), nullptr);
    const auto third = addClipTo (*track, 2, 960.0, "third", 0, 3);
    ASSERT_NE (third, nullptr);

    SeparationRequest request;
    // Neither index exists in this project, so any write to the request by a failed search would
    // show.
    request.trackIndex = 7;
    request.clipIndex = 9;
    engine->trackContainer->selectionManager->deselectAll();
    track->setSelected (true); // a track is not a clip

    EXPECT_FALSE (separator.findSelectedClip (request));
    EXPECT_EQ (request.trackIndex, 7);
    EXPECT_EQ (request.clipIndex, 9);

    third->setSelected (true);
    EXPECT_TRUE (separator.findSelectedClip (request));
    // The clip index counts within its own track: "third" is the second clip of the second track,
    // hence 1 and 1.
    EXPECT_EQ (request.trackIndex, 1);
    EXPECT_EQ (request.clipIndex, 1);
}
