// "1. Create Segments..." from the main window on a virtual display: the
// AutoEdit preview it shows on the selected clip and hides again, the
// selection it leaves behind, and the "Auto Edit" box that says why no
// preview could be made. Analyses are stored straight into the cache; none
// runs.

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "analysis/AnalysisWorker.h"
#include "analysis/AutoEdit.h"
#include "app/CommandIds.h"
#include "gui/MainWindowFixture.h"
#include "gui/support/WindowDriver.h"
#include "model/ResourceGroup.h"
#include "model/Selectable.h"
#include "storage/AudioResource.h"
#include "storage/AudioResourceContainer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    constexpr const char* boxTitle = "Auto Edit";

    std::vector<float> beatsEvery (double spacing, double length)
    {
        std::vector<float> beats;

        for (double t = 0.0; t < length; t += spacing)
            beats.push_back ((float) t);

        return beats;
    }

    /** A track with a 20-second clip first, then the clip selected. */
    class AutoEditPreview : public MainWindowFixture
    {
    protected:
        void SetUp() override
        {
            MainWindowFixture::SetUp();

            if (HasFatalFailure())
                return;

            clip = addClip (20.0, 0.0);
            ASSERT_NE (clip, nullptr);
            track = document().getTrack (0);
            const auto context = resolveClipContext (track, clip->getIndex());
            ASSERT_TRUE (context.isComplete());
            audioFile = juce::File (context.resource->getFilePath());
            ASSERT_TRUE (audioFile.existsAsFile());
            clip->setSelected (true);
            engine().undoManager->clearUndoHistory();
        }

        AnalysisProvider& provider() { return *document().analysisProvider; }
        AnalysisWorker& worker() { return *engine().resourceContainer->getAnalysisWorker(); }

        void storeAnalyses()
        {
            provider().getCache()->store (audioFile, sbic, { 0.0f, 5.0f, 10.0f, 15.0f, 20.0f }, 0.0f);
            provider().getCache()->store (audioFile, beat_degara, beatsEvery (0.5, 20.0), 120.0f);
        }

        juce::String closeBox()
        {
            if (! runMessageLoopUntil ([] { return findAlert (boxTitle) != nullptr; }))
                return "<no box>";

            const auto text = messageOf (*findAlert (boxTitle));

            // A window the X server has not mapped yet cannot take the key
            // (pressKeys fails to focus it): then it goes again. Once the
            // window had the focus and the key was pressed, the box goes.
            EXPECT_TRUE (runMessageLoopUntil ([]
            {
                if (auto* alert = findAlert (boxTitle))
                    if (pressKeys (*alert, "Return"))
                        return runMessageLoopUntil ([] { return findAlert (boxTitle) == nullptr; });

                return findAlert (boxTitle) == nullptr;
            }));

            return text;
        }

        /** The box that was to come, once what the step posted and what
            that posted in turn have been delivered: its title and text, or
            nothing. */
        juce::String boxShownByNow()
        {
            deliverPostedMessages();
            deliverPostedMessages();
            const auto title = titleOfShowingAlert();
            return title.isEmpty() ? juce::String() : title + ": " + messageOf (*findAlert (title));
        }

        std::shared_ptr<PlayListItem> clip;
        std::shared_ptr<AudioTrack> track;
        juce::File audioFile;
        UnansweredAlertWatchdog watchdog;
    };
}

TEST_F (AutoEditPreview, ShowsOnTheSelectedClipSelectsOnlyItsTrackAndHidesOnTheSecondPress)
{
    storeAnalyses();
    const auto other = addClip (5.0, 0.0);
    ASSERT_NE (other, nullptr);
    other->getContainer()->getTrack()->setSelected (true);
    const auto tracksBefore = document().getNumTracks();
    ASSERT_TRUE (isActive (commandids::createSegments));

    ASSERT_TRUE (invoke (commandids::createSegments));

    ASSERT_TRUE (provider().isShowingBoundaryPreview());
    EXPECT_FALSE (provider().getBoundaryPreview (audioFile, 0, clip->getIndex()).empty());
    const auto& selected = document().selectionManager->selected;
    ASSERT_EQ (selected.size(), 1u);
    EXPECT_EQ (selected.front().get(), static_cast<Selectable*> (track.get()));
    EXPECT_FALSE (clip->isSelected());
    EXPECT_FALSE (engine().undoManager->canUndo()) << "a preview is no edit";
    EXPECT_EQ (document().getNumTracks(), tracksBefore);
    EXPECT_EQ (boxShownByNow(), "");

    // Hiding needs no analysis: the command stays available and hides.
    provider().getCache()->clear();
    ASSERT_TRUE (isActive (commandids::createSegments));
    ASSERT_TRUE (invoke (commandids::createSegments));
    EXPECT_FALSE (provider().isShowingBoundaryPreview());
    EXPECT_EQ (boxShownByNow(), "");
}

TEST_F (AutoEditPreview, SaysWhyNoPreviewCanBeMade)
{
    const juce::String switchedOffEnd =
        " switched off. Enable it on the Analysis tab of the settings, then add the clip's audio file again to "
        "analyse it.";

    struct Case
    {
        const char* what;
        bool automatic;
        std::vector<int> enabled;
        juce::String shown;
    };

    const std::vector<Case> cases = {
        { "both switched off", false, { sbic, beat_degara },
          "No preview can be prepared for this clip: the SBic and Beats (Degara) analyses are" + switchedOffEnd },
        { "SBic switched off", true, { beat_degara },
          "No preview can be prepared for this clip: the SBic analysis is" + switchedOffEnd },
        { "still analysing", true, { sbic, beat_degara },
          "This clip is still being analysed. The preview will be available once its analyses have finished - "
          "please try again shortly." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        provider().getCache()->clear();
        worker().setAnalysisTypes (c.enabled);
        worker().autoAnalysisEnabled = c.automatic;
        ASSERT_TRUE (isActive (commandids::createSegments));

        ASSERT_TRUE (invoke (commandids::createSegments));

        EXPECT_EQ (closeBox(), c.shown);
        EXPECT_EQ (boxShownByNow(), "") << "one box only";
        EXPECT_FALSE (provider().isShowingBoundaryPreview());
        EXPECT_TRUE (clip->isSelected()) << "the selection stays as it was";
        worker().autoAnalysisEnabled = false;
    }
}

TEST_F (AutoEditPreview, AClipWithoutAudioSaysItsFileCouldNotBeRead)
{
    // The file is analysed but holds no audio: nothing to cut.
    const auto empty = sandbox / "empty.wav";
    ASSERT_TRUE (writeTestAudio (empty, 1, 0.0));
    const auto silentTrack = document().addTrack ("silent");
    const auto group = silentTrack->addResourceGroup();
    const auto resource = group->addAudioResource (juce::URL (empty));
    ASSERT_NE (resource, nullptr);
    const auto silentClip = silentTrack->addClipForResource (resource, group, timeunit::clocks, 0.0);
    ASSERT_NE (silentClip, nullptr);
    // The import keeps its own copy of the file: the analyses belong to it.
    const juce::File file (resolveClipContext (silentTrack, silentClip->getIndex()).resource->getFilePath());
    provider().getCache()->store (file, sbic, {}, 0.0f);
    provider().getCache()->store (file, beat_degara, {}, 0.0f);

    document().selectionManager->deselectAll();
    silentClip->setSelected (true);
    ASSERT_TRUE (isActive (commandids::createSegments));

    ASSERT_TRUE (invoke (commandids::createSegments));

    EXPECT_EQ (closeBox(), "No preview is available for this clip - its audio file could not be read.");
    EXPECT_FALSE (provider().isShowingBoundaryPreview());
}

TEST_F (AutoEditPreview, IsUnavailableWithoutAClipToPreview)
{
    // No clip selected, and the selected track has none of a second or more.
    storeAnalyses();
    const auto shortClip = addClip (0.5, 0.0);
    ASSERT_NE (shortClip, nullptr);
    document().selectionManager->deselectAll();
    shortClip->getContainer()->getTrack()->setSelected (true);

    EXPECT_FALSE (isActive (commandids::createSegments));
    EXPECT_FALSE (invoke (commandids::createSegments));
    EXPECT_EQ (boxShownByNow(), "");
    EXPECT_FALSE (provider().isShowingBoundaryPreview());

    // The long clip's track stands in for a selected clip.
    document().selectionManager->deselectAll();
    track->setSelected (true);
    EXPECT_TRUE (isActive (commandids::createSegments));
}
