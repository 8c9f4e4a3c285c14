#pragma once

#include "app/UserPrompter.h"
#include "engine/TorvexEngine.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "storage/ProjectSerializer.h"
#include "support/AudioFixtures.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"

#include <gtest/gtest.h>

#include <memory>

namespace torvex::test
{

/** An engine without automatic analysis over a new project with no tracks,
    whose media go to a folder of its own, and generated audio files to put
    on it: the document the arrangement's views are tested against. A new
    project starts with a track; this one removes it, so that the tests
    make exactly the tracks they speak of. */
struct ArrangementDocument
{
    ArrangementDocument()
    {
        std::shared_ptr<UserPrompter> prompter;
        engine = createEngineWithoutAutoAnalysis (prompter);
        engine->serializer->newProject (0);
        engine->trackContainer->removeTrack (engine->trackContainer->getTrack (0));
    }

    ~ArrangementDocument() { engine->shutdown(); }

    ArrangementDocument (const ArrangementDocument&) = delete;
    ArrangementDocument& operator= (const ArrangementDocument&) = delete;

    /** A generated file of that many channels and seconds; its path. */
    juce::String audio (const juce::String& name, int channels = 1, double seconds = 1.0)
    {
        const auto file = sources / name;
        EXPECT_TRUE (writeTestAudio (file, channels, seconds));
        return file.getFullPathName();
    }

    /** A new track holding one clip of a generated file at the position in
        clocks. */
    std::shared_ptr<AudioTrack> addTrackWithClip (const juce::String& name, double clocks, int channels = 1,
                                                  double seconds = 1.0)
    {
        EXPECT_TRUE (engine->trackContainer->addTrackWithFiles ({ audio (name, channels, seconds) }, {}, false, clocks));
        return engine->trackContainer->getTrack (engine->trackContainer->getNumTracks() - 1);
    }

    ScopedTemporaryProject project;
    TemporaryFolder sources;
    std::shared_ptr<TorvexEngine> engine;
};

} // namespace torvex::test
