/*
 * Checks the JSON that projectSummaryJson builds from an engine held in memory: the project's own
 * values, its tracks and, inside each track, the clips. The fixture gives each test an engine with
 * a one-channel project and temporary folders; a test then changes the model through the track
 * container, the lane or the file store and compares what summary() returns. Positions go in as
 * clocks and come out as seconds: at 120 beats per minute, 48 clocks make one second.
 */
#include "app/UserPrompter.h"
#include "cli/ProjectSummary.h"
#include "engine/TorvexEngine.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectSerializer.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::cli;
using namespace torvex::test;

namespace
{
    class ProjectSummaryTest : public ::testing::Test
    {
    protected:
        ProjectSummaryTest()
        {
            std::shared_ptr<UserPrompter> prompter;
            engine = createEngine (prompter);
            // The project starts with one track of one channel, which the tests meet at index 0,
            // so a track made by importFiles comes out at index 1.
            engine->serializer->newProject (1);
        }

        /** A new track holding the files as one resource group, with one clip. */
        std::shared_ptr<AudioTrack> importFiles (const juce::StringArray& names, double seconds, double clocks)
        {
            juce::StringArray paths;

            for (const auto& name : names)
            {
                EXPECT_TRUE (writeTestAudio (sandbox / name, 1, seconds));
                paths.add ((sandbox / name).getFullPathName());
            }

            EXPECT_TRUE (engine->trackContainer->addTrackWithFiles (paths, {}, false, clocks));
            return engine->trackContainer->tracks.back();
        }

        nlohmann::json summary() const { return projectSummaryJson (engine); }

        ScopedProjectFolders folders;
        // tmpdir reads sandbox in its initializer, so sandbox has to be declared before it.
        // Members are destroyed in reverse order, which lets go of the engine before the folders
        // are torn down.
        TemporaryFolder sandbox;
        ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
        std::shared_ptr<TorvexEngine> engine;
    };
}

TEST_F (ProjectSummaryTest, AnUntitledProjectWithoutTracks)
{
    engine->serializer->clear();

    EXPECT_EQ (summary(), (nlohmann::json { { "projectFile", "" }, { "tempoBpm", 120.0 }, { "masterGain", 1.0 },
                                            { "tracks", nlohmann::json::array() } }));
}

TEST_F (ProjectSummaryTest, TracksListTheirChannelsAndClipsInLaneOrder)
{
    importFiles ({ "a.wav", "b.wav" }, 4.0, 96.0);
    engine->trackContainer->setMasterGain (0.5f);

    const auto result = summary();
    EXPECT_EQ (result["masterGain"], 0.5);
    ASSERT_EQ (result["tracks"].size(), 2u);
    EXPECT_EQ (result["tracks"][0], (nlohmann::json { { "id", 0 }, { "name", "Track 1" }, { "numChannels", 1 },
                                                      { "clips", nlohmann::json::array() } }));

    const auto& track = result["tracks"][1];
    EXPECT_EQ (track["id"], 1);
    EXPECT_EQ (track["name"], "Track 2");
    EXPECT_EQ (track["numChannels"], 2);
    ASSERT_EQ (track["clips"].size(), 1u);
    // Bar 2 at 120 beats per minute
    EXPECT_EQ (track["clips"][0], (nlohmann::json { { "positionSeconds", 2.0 }, { "durationSeconds", 4.0 },
                                                    { "region", "a" }, { "files", { "a.wav", "b.wav" } } }));
}

TEST_F (ProjectSummaryTest, EveryClipOfARegionRepeatsItsFilesAndItsSpeedShortensIt)
{
    auto track = importFiles ({ "loop.wav" }, 4.0, 0.0);
    auto& lane = *track->getPlayList();
    const auto region = lane.getItems().front()->getRegion();
    // 960 clocks are 20 s, and at speed ratio 2 the 4 s region lasts 2 s. Both clips share one
    // region, so both report the same files.
    lane.addRegionAt (region, timeunit::clocks, 960.0)->setSpeedRatio (2.0);

    const auto clips = summary()["tracks"][1]["clips"];
    ASSERT_EQ (clips.size(), 2u);
    EXPECT_EQ (clips[0]["durationSeconds"], 4.0);
    EXPECT_EQ (clips[1]["positionSeconds"], 20.0);
    EXPECT_EQ (clips[1]["durationSeconds"], 2.0);
    EXPECT_EQ (clips[1]["files"], clips[0]["files"]);
    EXPECT_EQ (clips[1]["region"], "loop");
}

TEST_F (ProjectSummaryTest, AClipWithoutARegionHasNoRegionNorFiles)
{
    auto track = engine->trackContainer->getTrack (0);
    auto& lane = *track->getPlayList();
    lane.getItems().push_back (std::make_shared<PlayListItem> (&lane, nullptr, nullptr));
    lane.getItems().back()->position = 48.0;

    const auto clip = summary()["tracks"][0]["clips"].at (0);
    // The whole object is compared, so the region and files keys have to be absent, not merely
    // null or empty. The 48 clocks set above give 1 s.
    EXPECT_EQ (clip, (nlohmann::json { { "positionSeconds", 1.0 }, { "durationSeconds", 0.0 } }));

    lane.getItems().clear();
}

TEST_F (ProjectSummaryTest, AProjectOpenedFromItsFolderNamesItsProjectFile)
{
    const auto folder = sandbox / "song.torvex";
    ASSERT_TRUE (engine->fileStore->save (folder.getChildFile ("Project.json"), {}));

    std::shared_ptr<UserPrompter> prompter;
    auto opened = createEngine (prompter);
    // save was given the path of Project.json, while load gets the folder around it; the summary
    // still has to name the file.
    ASSERT_TRUE (opened->fileStore->load (folder, {}));

    EXPECT_EQ (projectSummaryJson (opened)["projectFile"], folder.getChildFile ("Project.json").getFullPathName().toStdString());
}
