#include "app/UserPrompter.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "storage/ProjectFolders.h"
#include "storage/ProjectSerializer.h"
#include "support/CaptureOutput.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

using namespace torvex;
using namespace torvex::test;

namespace
{
    struct SilentPrompter : UserPrompter
    {
        void showMessage (const juce::String&, const juce::String&) override {}
        bool confirm (const juce::String&, const juce::String&) override { return false; }
        void chooseFileToSave (const juce::String&, const juce::String&, const juce::String&,
                               std::function<void (juce::File)>) override {}
    };
}

TEST (TorvexEngine, AnEmptyPrompterBecomesTheHeadlessOneForCallerAndEngine)
{
    ScopedProjectFolders folders;
    std::shared_ptr<UserPrompter> prompter;
    auto engine = createEngine (prompter);

    ASSERT_NE (prompter, nullptr);
    EXPECT_NE (dynamic_cast<HeadlessUserPrompter*> (prompter.get()), nullptr);
    EXPECT_EQ (engine->prompter, prompter);
}

TEST (TorvexEngine, AGivenPrompterIsTheEnginesOwn)
{
    ScopedProjectFolders folders;
    std::shared_ptr<UserPrompter> prompter = std::make_shared<SilentPrompter>();
    const auto given = prompter;
    auto engine = createEngine (prompter);

    EXPECT_EQ (prompter, given);
    EXPECT_EQ (engine->prompter, given);
}

TEST (TorvexEngine, AnEngineWithADocumentIsReleasedWithoutShutdownAndLeavesNothingBehind)
{
    ScopedProjectFolders folders;
    TemporaryFolder sandbox;
    ScopedEnv tmpdir { "TMPDIR", sandbox.get() };
    std::weak_ptr<AudioTrackContainer> tracks;
    std::weak_ptr<ProjectSerializer> serializer;

    {
        std::shared_ptr<UserPrompter> prompter;
        auto engine = createEngine (prompter);
        engine->serializer->newProject (2);
        ASSERT_EQ (engine->trackContainer->getNumTracks(), 1);
        tracks = engine->trackContainer;
        serializer = engine->serializer;
    }

    EXPECT_TRUE (tracks.expired()) << "no cycle keeps the document alive";
    EXPECT_TRUE (serializer.expired());
    EXPECT_EQ (sandbox.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "the untitled project's folder goes with the engine";
}
