// The AutoEdit panel, without a display: its layout, the measures its
// buttons step through and the preview they renew, the crossfade settings,
// dismissing, following the selection, and Apply. No analysis runs: the
// "sbic" and "beat_degara" results of each generated file are stored in the
// analysis cache (a segment change in the middle, beats at the given tempo).

#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "app/Preferences.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/AutoEditOverlayControl.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "storage/AudioResource.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/MessageRecorder.h"
#include "support/QuietEngine.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>


namespace torvex
{
namespace
{

using namespace test;
using Rect = juce::Rectangle<int>;

// Used for the length of the audio, the end of the beats and the segment change at half of it, 15
// seconds, so the cached results always fit the file.
constexpr double fileSeconds = 30.0;

// Runs the panel against a real engine and project. Tests add clips first and then the panel;
// deliverMessages() runs whatever the panel or its buttons put off to the message loop.
struct AutoEditOverlayControlTest : ::testing::Test
{
    void SetUp() override
    {
        std::shared_ptr<UserPrompter> prompter;
        engine = createEngineWithoutAutoAnalysis (prompter);
    }

    void TearDown() override
    {
        // The panel holds the engine and works on its tracks, so it is gone before the engine
        // shuts down.
        panel.reset();
        engine->shutdown();
    }

    /** A track playing a generated file as one clip, with the file's
        analyses cached: beats at the tempo given. */
    std::shared_ptr<PlayListItem> addClip (const juce::String& name, float bpm)
    {
        const auto source = project.folder.get().getChildFile (name + ".wav");

        // Gives back null if the file cannot be written or, further down, if the import does not
        // yield exactly one resource. Callers assert on the result before they use the clip.
        if (! writeTestAudio (source, 1, fileSeconds, 22050.0))
            return {};

        auto track = engine->trackContainer->addTrack (name.toStdString());
        track->ensureNumChannels (1);
        auto group = track->addResourceGroup();
        int channel = 0;
        const auto resources = track->addFilesAsResources (group, source, channel);

        if (resources.size() != 1)
            return {};

        engine->trackContainer->updateNumChannels();
        // The path comes from the imported resource and not from the source, so the results are
        // cached under the file the clip really plays.
        const juce::File file (resources.front()->getFilePath());
        // One file per track, in the order of the calls, so that previewOf() can use the track
        // number as the index.
        files.push_back (file);

        std::vector<float> beats;

        // At 960 bpm a beat comes each 60 / 960 = 0.0625 seconds, which makes 480 beats in 30
        // seconds.
        for (double t = 0.0; t < fileSeconds; t += 60.0 / bpm)
            beats.push_back ((float) t);

        // Three boundaries: the start, the change at 15 seconds and the end. With both results in
        // the cache, AutoEdit has what it needs without an analysis.
        provider().getCache()->store (file, sbic, { 0.0f, (float) fileSeconds * 0.5f, (float) fileSeconds }, 0.0f);
        provider().getCache()->store (file, beat_degara, std::move (beats), bpm);
        return track->addClipForResource (resources.front(), group, timeunit::clocks, 96.0);
    }

    /** The panel over the track's clip, 212 x 50 as placed over a wide
        clip, shown as the clip component shows it. */
    void makePanel (int track = 0)
    {
        // The clip is named before the panel is shown, because showing it already reads the
        // preview and sets up the buttons. The track need not have a clip: some tests make the
        // panel on an empty project.
        panel = std::make_unique<AutoEditOverlayControl> (engine, nullptr);
        panel->setClipIndices (track, 0);
        panel->setSize (212, 50);
        panel->setVisible (true);
    }

    AnalysisProvider& provider() { return *engine->trackContainer->analysisProvider; }

    // The track must have come from addClip(), as the index is not checked. Only the lane's first
    // clip is asked for.
    std::vector<float> previewOf (int track) { return provider().getBoundaryPreview (files[(size_t) track], track, 0); }

    ScopedTemporaryProject project;
    std::shared_ptr<TorvexEngine> engine;
    std::vector<juce::File> files;
    std::unique_ptr<AutoEditOverlayControl> panel;
};

TEST_F (AutoEditOverlayControlTest, TheFullFormShowsFourButtonsTheCompactOneOnlyApply)
{
    makePanel();
    EXPECT_EQ (panel->getPreferredWidth(), 200);
    EXPECT_EQ (panel->getCompactWidth(), 59);

    // The first three buttons start at 18 and follow each other at 45 pixels. Apply is placed from
    // the right edge instead, at the width minus 53: 212 - 53 = 159.
    EXPECT_EQ (panel->getLessButton().getBounds(), Rect (18, 12, 35, 20));
    EXPECT_EQ (panel->getMoreButton().getBounds(), Rect (63, 12, 35, 20));
    EXPECT_EQ (panel->getXfadeButton().getBounds(), Rect (108, 12, 35, 20));
    EXPECT_EQ (panel->getApplyButton().getBounds(), Rect (159, 12, 35, 20));
    EXPECT_EQ (panel->getCloseButton().getBounds(), Rect (0, 0, 16, 16));

    // 211 is one pixel short of the full form and 71 is far below it; both show Apply alone.
    for (const auto width : { 71, 211 })
    {
        panel->setSize (width, 50);
        EXPECT_FALSE (panel->getLessButton().isVisible()) << width;
        EXPECT_FALSE (panel->getMoreButton().isVisible()) << width;
        EXPECT_FALSE (panel->getXfadeButton().isVisible()) << width;
        EXPECT_TRUE (panel->getApplyButton().isVisible()) << width;
    }

    // The panel is still 211 wide from the loop's last pass: 211 - 53 = 158. At 71 the same rule
    // gives 18, the place "Less" has in the full form.
    EXPECT_EQ (panel->getApplyButton().getBounds(), Rect (158, 12, 35, 20));
    panel->setSize (71, 50);
    EXPECT_EQ (panel->getApplyButton().getBounds(), Rect (18, 12, 35, 20));

    panel->setSize (212, 50);
    EXPECT_TRUE (panel->getLessButton().isVisible());
}

TEST_F (AutoEditOverlayControlTest, MoreHalvesDownToOneLessDoublesWhileTheClipStillGetsCut)
{
    // At 960 bpm a measure lasts a quarter second: the 30-second clip is
    // still cut with 64 measures per segment. At 480 bpm 32 measures leave
    // it whole, so "Less" stops at 16.
    struct Case { float bpm; const char* lessSteps; double lessLimit; };
    const Case cases[] = {
        { 960.0f, "2 4 8 16 32 64", 64.0 },
        { 480.0f, "2 4 8 16", 16.0 },
    };

    for (int track = 0; track < 2; ++track)
    {
        const auto& c = cases[track];
        SCOPED_TRACE (c.bpm);
        ASSERT_NE (addClip ("take" + juce::String (track), c.bpm), nullptr);
        // A panel takes over the segment length of a preview when it is shown, so the one left by
        // the first pass would keep the second from starting at 4 measures.
        provider().clearBoundaryPreview();
        makePanel (track);
        ASSERT_EQ (panel->getMeasures(), 4.0);
        EXPECT_TRUE (panel->getMoreButton().isEnabled());

        const auto more = captureStdout ([&]
        {
            // Three clicks but two lines of output: 4 goes to 2 and then 1, and the third click
            // meets a disabled button. A triggered click arrives as a message, so each is
            // delivered before the next.
            for (int i = 0; i < 3; ++i)
            {
                panel->getMoreButton().triggerClick();
                deliverMessages();
            }
        });
        EXPECT_EQ (more, "AutoEdit measures: 2\nAutoEdit measures: 1\n");
        EXPECT_EQ (panel->getMeasures(), 1.0);
        EXPECT_FALSE (panel->getMoreButton().isEnabled());

        // Each change renews the preview with the new length.
        EXPECT_EQ (provider().previewSegmentMeasures, 1.0);
        EXPECT_FALSE (previewOf (track).empty());

        juce::StringArray expected;

        for (const auto& step : juce::StringArray::fromTokens (c.lessSteps, " ", {}))
            expected.add ("AutoEdit measures: " + step);

        const auto less = captureStdout ([&]
        {
            // From 1 measure it takes six doublings to reach 64, so the seventh click is one too
            // many in both cases and must print nothing.
            for (int i = 0; i < 7; ++i)
            {
                panel->getLessButton().triggerClick();
                deliverMessages();
            }
        });
        EXPECT_EQ (juce::String (less), expected.joinIntoString ("\n") + "\n");
        EXPECT_EQ (panel->getMeasures(), c.lessLimit);
        EXPECT_FALSE (panel->getLessButton().isEnabled());
        EXPECT_TRUE (panel->getMoreButton().isEnabled());
        EXPECT_EQ (provider().previewSegmentMeasures, c.lessLimit);

        // Even asked directly, "Less" never leaves the clip uncut.
        const auto direct = captureStdout ([&] { panel->changeMeasures (true); });
        EXPECT_EQ (panel->getMeasures(), c.lessLimit);
        // The two limits differ in kind. At 16 measures the next length would leave the clip
        // whole, so the call is refused without output. At 64 the length is held at its maximum
        // and printed once more.
        EXPECT_EQ (direct, c.lessLimit < 64.0 ? "" : "AutoEdit measures: 64\n");
        panel.reset();
    }
}

TEST_F (AutoEditOverlayControlTest, ShowingTakesThePreviewsSegmentLength)
{
    ASSERT_NE (addClip ("take", 960.0f), nullptr);
    makePanel();

    // Starts from the panel's own parameters, so the preview is for its track and clip, and only
    // the segment length differs from the 4 measures it shows.
    auto config = panel->makeAutoEditConfig();
    config.segmentMeasures = 16.0;
    ASSERT_TRUE (AutoEdit (engine).previewBoundaries (config));

    // The panel reads the preview's length on becoming visible, so it has to be hidden first; it
    // was already showing when the preview changed.
    panel->setVisible (false);
    panel->setVisible (true);
    EXPECT_EQ (panel->getMeasures(), 16.0);
    EXPECT_TRUE (panel->getLessButton().isEnabled());
}

TEST (AutoEditOverlaySettings, CrossfadeLengthCurveAndSwitchComeFromTheSettings)
{
    TemporaryFolder home;
    // The settings are kept below the temporary home, away from those of the user. The variable is
    // restored before the folder goes, since it is declared after it.
    ScopedEnv homeVariable { "HOME", home.get() };

    struct Case
    {
        const char* key;
        const char* value;
        bool enabled;
        double seconds;
        double exponent;
    };
    // Text that is no number counts as 0 ms and not as the default of 20. The curve name is
    // matched exactly, so "Linear" falls back to 0.5, and only "true" switches crossfades on. A
    // length of 35 ms becomes 0.035 seconds.
    const Case cases[] = {
        { nullptr, nullptr, true, 0.02, 0.5 },
        { "AutoEditCrossfadeMs", "35", true, 0.035, 0.5 },
        { "AutoEditCrossfadeMs", "abc", true, 0.0, 0.5 },
        { "AutoEditCrossfadeType", "linear", true, 0.02, 1.0 },
        { "AutoEditCrossfadeType", "Linear", true, 0.02, 0.5 },
        { "AutoEditCrossfadeType", "equalPower", true, 0.02, 0.5 },
        { "AutoEditCrossfadesEnabled", "false", false, 0.02, 0.5 },
        { "AutoEditCrossfadesEnabled", "true", true, 0.02, 0.5 },
        { "AutoEditCrossfadesEnabled", "yes", false, 0.02, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value != nullptr ? c.value : "absent");
        Preferences settings;
        settings.create ("Kestrolin", "quillfern");

        if (c.key != nullptr)
            settings.setValue (c.key, c.value);

        EXPECT_EQ (readAutoEditCrossfadesEnabled (&settings), c.enabled);

        const auto config = makeAutoEditPanelConfig (&settings, 8.0, false, 2, 5);
        EXPECT_DOUBLE_EQ (config.crossfadeSeconds, c.seconds);
        EXPECT_EQ (config.crossfadeExponent, c.exponent);
        // The switch is passed in as false and stays false even where the setting says true: the
        // panel's toggle decides, and the setting only gives its starting state.
        EXPECT_FALSE (config.crossfades);
        // Each round opens the same store, so a value left behind could reach the next case.
        settings.removeValue (c.key != nullptr ? c.key : "");
    }

    // The rest is fixed, and without a settings store the defaults apply.
    const auto config = makeAutoEditPanelConfig (nullptr, 8.0, true, 2, 5);
    EXPECT_EQ (config.mode, 0);
    EXPECT_TRUE (config.replaceClip);
    EXPECT_TRUE (config.crossfades);
    EXPECT_DOUBLE_EQ (config.crossfadeSeconds, 0.02);
    EXPECT_EQ (config.crossfadeExponent, 0.5);
    EXPECT_EQ (config.durationSeconds, 120.0);
    EXPECT_EQ (config.segmentMeasures, 8.0);
    EXPECT_EQ (config.numSegments, 20);
    EXPECT_EQ (config.trackIndex, 2);
    EXPECT_EQ (config.clipIndex, 5);
    EXPECT_TRUE (readAutoEditCrossfadesEnabled (nullptr));
}

TEST_F (AutoEditOverlayControlTest, TheXfadeToggleStartsFromTheSettingAndFeedsTheParameters)
{
    makePanel();
    EXPECT_TRUE (panel->getXfadeButton().getClickingTogglesState());
    EXPECT_TRUE (panel->getXfadeButton().getToggleState());
    EXPECT_EQ (panel->getXfadeButton().findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xff12a4e2));

    // The toggle starts on, so one delivered click turns it off, and the parameters read its state
    // at the time they are made.
    panel->getXfadeButton().triggerClick();
    deliverMessages();
    EXPECT_FALSE (panel->makeAutoEditConfig().crossfades);
}

TEST_F (AutoEditOverlayControlTest, EscapeAndTheCloseButtonClearThePreview)
{
    ASSERT_NE (addClip ("take", 960.0f), nullptr);
    makePanel();

    for (const auto viaEscape : { true, false })
    {
        // Made anew in each pass, as the pass before has cleared it.
        ASSERT_TRUE (AutoEdit (engine).previewBoundaries (panel->makeAutoEditConfig()));
        ASSERT_TRUE (provider().isShowingBoundaryPreview());

        if (viaEscape)
        {
            // True tells that the key was used, so it is not passed on to a parent component.
            EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        }
        else
        {
            panel->getCloseButton().triggerClick();
            deliverMessages();
        }

        EXPECT_FALSE (provider().isShowingBoundaryPreview()) << viaEscape;
    }
}

TEST_F (AutoEditOverlayControlTest, SelectingAnotherClipMovesThePreviewThereAndSelectsOnlyItsTrack)
{
    const auto first = addClip ("first", 960.0f);
    const auto second = addClip ("second", 960.0f);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    auto& container = *engine->trackContainer;
    // Selected beforehand, so that finding it deselected at the end is the panel's doing.
    container.getTrack (0)->setSelected (true);

    makePanel();
    ASSERT_TRUE (AutoEdit (engine).previewBoundaries (panel->makeAutoEditConfig()));

    MessageRecorder recorder;
    // Added after the preview is made, so it hears only what the selection sets off.
    container.addActionListener (&recorder);

    // The clip of the panel itself changes nothing.
    first->setSelected (true);
    deliverMessages();
    EXPECT_FALSE (previewOf (0).empty());
    EXPECT_TRUE (recorder.heard.isEmpty());

    // Leaves the second clip as the only one selected, so there is no doubt which clip the panel
    // should follow.
    container.selectionManager->deselectAll();
    second->setSelected (true);
    deliverMessages();
    EXPECT_TRUE (previewOf (0).empty());
    EXPECT_FALSE (previewOf (1).empty());
    // The preview on the second track is made with the panel's length of 4 measures, carried over
    // from the first.
    EXPECT_EQ (provider().previewSegmentMeasures, 4.0);
    EXPECT_FALSE (container.getTrack (0)->isSelected());
    EXPECT_TRUE (container.getTrack (1)->isSelected());
    EXPECT_TRUE (recorder.heard.contains ("update all"));

    // The recorder is local and the container outlives it, so it must be taken off the list before
    // it is destroyed.
    container.removeActionListener (&recorder);
}

TEST_F (AutoEditOverlayControlTest, ApplyCutsTheClipOnALaterTurnAndClearsThePreview)
{
    ASSERT_NE (addClip ("take", 960.0f), nullptr);
    makePanel();
    ASSERT_TRUE (AutoEdit (engine).previewBoundaries (panel->makeAutoEditConfig()));
    // Counted before applying, because Apply clears the preview.
    const auto cuts = previewOf (0).size();
    ASSERT_GT (cuts, 0u);
    const auto clipsOnTheLane = [this] { return engine->trackContainer->getTrack (0)->getPlayList()->getItems().size(); };

    auto& undo = *engine->trackContainer->undoManager;
    undo.clearUndoHistory();

    // A double click: the second click comes in before the panel is gone.
    panel->apply();
    panel->apply();
    // Still one clip after both calls: the cut waits for the message loop, so the panel is not
    // torn down in the middle of its own button's click.
    EXPECT_EQ (clipsOnTheLane(), 1u);

    deliverMessages();
    // A clip cut at n places gives n + 1 pieces. The second apply() must add no further cut.
    EXPECT_EQ (clipsOnTheLane(), cuts + 1);
    EXPECT_EQ (undo.getUndoDescription(), "Auto Edit");
    EXPECT_FALSE (provider().isShowingBoundaryPreview());

    // One step holds the one cut.
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (clipsOnTheLane(), 1u);
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (AutoEditOverlayControlTest, CaptionsAreDrawnUnderTheButtonsDimmedWhenDisabled)
{
    ASSERT_NE (addClip ("take", 960.0f), nullptr);
    makePanel();
    // Two steps, from 4 to 2 to 1 measures, disable "More" and leave "Less" enabled, so one
    // picture holds both kinds of caption. The output is captured only to keep it out of the test
    // log.
    captureStdout ([this]
    {
        panel->changeMeasures (false);
        panel->changeMeasures (false);
    });
    ASSERT_FALSE (panel->getMoreButton().isEnabled());
    ASSERT_TRUE (panel->getLessButton().isEnabled());

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());

    /** The brightest pixel of an area, by its colour and not its coverage. */
    const auto brightest = [&] (Rect area)
    {
        float most = 0.0f;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                most = std::max (most, image.getPixelAt (x, y).getBrightness());

        return most;
    };

    const auto lessCaption = getOverlayCaptionArea (panel->getLessButton().getBounds());
    const auto moreCaption = getOverlayCaptionArea (panel->getMoreButton().getBounds());
    EXPECT_GT (brightest (lessCaption), 0.9f);
    // The lower bound shows that the dimmed caption is drawn at all, the upper one that it is
    // clearly darker than the enabled one.
    EXPECT_GT (brightest (moreCaption), 0.2f);
    EXPECT_LT (brightest (moreCaption), 0.8f);

    // Nothing but the background below the captions.
    EXPECT_LT (brightest ({ 8, 45, 190, 5 }), 0.05f);
}

} // namespace
} // namespace torvex
