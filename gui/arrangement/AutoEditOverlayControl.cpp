/*
 * Lets the user tune and start an AutoEdit of one clip. The segment length and the crossfade
 * toggle are the panel's only settings of its own; makeAutoEditConfig() joins them with the stored
 * preferences and the clip's indices each time a preview, a boundary count or a cut is asked for.
 * A change of length updates the buttons and then renews the preview held by the analysis
 * provider. That preview also links the panel to the cut: overlayShown() reads its length, apply()
 * cuts only while it shows, and dismiss() clears it.
 */
#include "gui/arrangement/AutoEditOverlayControl.h"

#include "analysis/AnalysisProvider.h"
#include "app/Preferences.h"
#include "app/TorvexApplication.h"
#include "engine/TorvexEngine.h"
#include "gui/arrangement/IconButtons.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/ConsoleLines.h"

#include <iostream>
#include <sstream>

namespace torvex
{

namespace
{
    // Widths without the frame.
    constexpr int preferredWidth = 200;
    // Exactly one button between the two side indents: 12 + 35 + 12 = 59. The preferred 200 is
    // likewise 24 for the indents, 140 for four buttons, 16 before "Apply" and two gaps of 10.
    constexpr int compactWidth = 59;
    // The full form needs more than the preferred width plus this.
    constexpr int fullFormSlack = 11;

    // Layout inside the content area.
    constexpr int contentIndentX = 12;
    constexpr int contentIndentY = 6;
    constexpr int verticalPadding = 12;
    constexpr int maximumButtonHeight = 20;
    constexpr int buttonWidth = 35;
    constexpr int gapBeforeApply = 16;
    constexpr int gapBetweenButtons = 10;
    constexpr int closeButtonSize = 16;

    const juce::Colour toggleOnColour { 0xff12a4e2 };

    // Segment lengths the buttons step through.
    constexpr double minimumMeasures = 1.0;
    // Doubling from 4 reaches this limit in four steps (8, 16, 32, 64), and halving reaches the
    // minimum in two.
    constexpr double maximumMeasures = 64.0;
    constexpr double startMeasures = 4.0;

    // Fixed AutoEdit parameters of the panel.
    constexpr int internalMode = 0;
    constexpr double durationSeconds = 120.0;
    constexpr int numSegments = 20;
    constexpr double linearExponent = 1.0;
    constexpr double equalPowerExponent = 0.5;

    constexpr const char* measuresLinePrefix = "AutoEdit measures: ";
    constexpr const char* linearCurveName = "linear";
    constexpr const char* errorTitle = "Error";
    constexpr const char* updateAllMessage = "update all";

    /** The application's settings; null without a running application
        (tests), where the defaults apply. */
    const Preferences* findPreferences()
    {
        return TorvexApplication::getInstance() != nullptr ? &TorvexApplication::getPreferences() : nullptr;
    }

    std::string readSetting (const Preferences* settings, const char* key, const char* fallback)
    {
        return settings != nullptr ? settings->getValue (key, fallback) : std::string (fallback);
    }

    // The provider stays owned by the track container. Null means that the engine, its container
    // or the provider is absent, so callers test the result before using it.
    AnalysisProvider* providerOf (const std::shared_ptr<TorvexEngine>& engine)
    {
        if (engine == nullptr || engine->trackContainer == nullptr)
            return nullptr;

        return engine->trackContainer->analysisProvider.get();
    }
}

//==============================================================================
bool readAutoEditCrossfadesEnabled (const Preferences* settings)
{
    // The null test must come first, because the right side dereferences the settings.
    return settings == nullptr || readFlagAbsentMeansTrue (*settings, settingskeys::AutoEditCrossfadesEnabled);
}

AutoEditConfig makeAutoEditPanelConfig (const Preferences* settings, double measures, bool crossfades, int trackIndex,
                                        int clipIndex)
{
    // The setting is stored as text. "20" becomes 20.0 and, divided by 1000 below, 0.02 seconds;
    // text that does not start with a number reads as 0.
    const auto milliseconds = juce::String (readSetting (settings, settingskeys::AutoEditCrossfadeMs,
                                                         settingsdefaults::AutoEditCrossfadeMs)).getDoubleValue();
    const auto curve = readSetting (settings, settingskeys::AutoEditCrossfadeType,
                                    settingsdefaults::AutoEditCrossfadeType);

    AutoEditConfig config;
    config.mode = internalMode;
    config.replaceClip = true;
    config.crossfades = crossfades;
    config.crossfadeSeconds = milliseconds / 1000.0;
    // The comparison is exact, so any other spelling, "Linear" included, selects the equal power
    // curve.
    config.crossfadeExponent = curve == linearCurveName ? linearExponent : equalPowerExponent;
    config.durationSeconds = durationSeconds;
    config.segmentMeasures = measures;
    config.numSegments = numSegments;
    config.trackIndex = trackIndex;
    config.clipIndex = clipIndex;
    return config;
}

double nextSegmentMeasures (double measures, bool fewerCuts)
{
    const auto m = fewerCuts ? measures * 2.0 : measures / 2.0;
    // Both ends clamp: halving 1 gives 0.5 and returns 1, doubling 64 gives 128 and returns 64. A
    // length between the usual steps is kept, so 3 halves to 1.5.
    return m < minimumMeasures ? minimumMeasures : std::min (m, maximumMeasures);
}

//==============================================================================
AutoEditOverlayControl::AutoEditOverlayControl (std::shared_ptr<TorvexEngine> e,
                                                std::shared_ptr<RegionSelector> selector)
    : ClipOverlayBase (std::move (e), std::move (selector))
{
    measures = startMeasures;

    lessButton = createIconButton ("Less", createMinusIconPath());
    lessButton->onClick = [this] { changeMeasures (true); };
    moreButton = createIconButton ("More", createPlusIconPath());
    moreButton->onClick = [this] { changeMeasures (false); };
    xfadeButton = createIconButton ("Xfade", createCrossfadeIconPath());
    // There is no click handler: the toggle state itself is the setting, read when a config is
    // made. A click neither stores a preference nor renews the preview.
    xfadeButton->setClickingTogglesState (true);
    xfadeButton->setColour (juce::TextButton::buttonOnColourId, toggleOnColour);
    applyButton = createIconButton ("Apply", createTickIconPath());
    applyButton->onClick = [this] { apply(); };

    for (auto* button : { lessButton.get(), moreButton.get(), xfadeButton.get(), applyButton.get() })
        addAndMakeVisible (*button);

    xfadeButton->setToggleState (readAutoEditCrossfadesEnabled (findPreferences()), juce::dontSendNotification);
    // Needs all the buttons to exist, because counting boundaries builds a config and that reads
    // the "Xfade" toggle.
    updateButtons();
}

AutoEditOverlayControl::~AutoEditOverlayControl() = default;

int AutoEditOverlayControl::getPreferredWidth() const
{
    return preferredWidth;
}

int AutoEditOverlayControl::getCompactWidth() const
{
    return compactWidth;
}

void AutoEditOverlayControl::dismiss()
{
    if (auto* provider = providerOf (engine))
        provider->clearBoundaryPreview();
}

void AutoEditOverlayControl::overlayShown()
{
    // A length of 0 or less is not taken over, and the panel then keeps the one it had. The
    // buttons are updated afterwards because their state depends on this value.
    if (auto* provider = providerOf (engine); provider != nullptr && provider->previewSegmentMeasures > 0.0)
        measures = provider->previewSegmentMeasures;

    updateButtons();
    repaint();
    // Each showing starts from the stored preference, so a toggle made during an earlier showing
    // is not carried over.
    xfadeButton->setToggleState (readAutoEditCrossfadesEnabled (findPreferences()), juce::dontSendNotification);
}

// Hands out the width from both ends, with "free" holding what is left; each width and gap is
// capped by it, so narrow panels shrink buttons to 0 instead of giving negative sizes. For a
// content width of 200, free starts at 176: "Apply" takes offsets 141 to 176, "Xfade" 90 to 125,
// "Less" 0 to 35 and "More" 45 to 80.
void AutoEditOverlayControl::resized()
{
    closeButton->setBounds (0, 0, closeButtonSize, closeButtonSize);

    const auto content = getContentArea();
    const auto left = content.getX() + contentIndentX;
    const auto top = content.getY() + contentIndentY;
    // A content height of 30 gives buttons of 18, 32 or more gives the full 20, and less than 12
    // gives 0.
    const auto height = std::min (std::max (content.getHeight() - verticalPadding, 0), maximumButtonHeight);
    auto free = std::max (content.getWidth() - 2 * contentIndentX, 0);

    const auto applyWidth = std::min (free, buttonWidth);
    applyButton->setBounds (left + free - applyWidth, top, applyWidth, height);
    free -= applyWidth;
    free -= std::min (free, gapBeforeApply);

    // This is the whole width, frame included: 211 still gives the compact form, 212 the full one.
    const auto full = getWidth() > getPreferredWidth() + fullFormSlack;

    for (auto* button : { lessButton.get(), moreButton.get(), xfadeButton.get() })
        button->setVisible (full);

    if (! full)
        return;

    const auto xfadeWidth = std::min (free, buttonWidth);
    xfadeButton->setBounds (left + free - xfadeWidth, top, xfadeWidth, height);
    free -= xfadeWidth;
    free -= std::min (free, gapBetweenButtons);

    const auto lessWidth = std::min (free, buttonWidth);
    lessButton->setBounds (left, top, lessWidth, height);
    free -= lessWidth;
    const auto gap = std::min (free, gapBetweenButtons);
    moreButton->setBounds (left + lessWidth + gap, top, std::min (free - gap, buttonWidth), height);
}

void AutoEditOverlayControl::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (engine == nullptr || engine->trackContainer == nullptr)
        return;

    AutoEdit autoEdit (engine);
    auto selected = makeAutoEditConfig();

    // Fills in the track and clip index of the selected clip, which the comparison below relies
    // on. Without a selected clip the preview stays where it is.
    if (! autoEdit.findSelectedClip (selected))
        return;

    // The selection is still on this panel's clip, so its preview needs no renewal.
    if (selected.trackIndex == trackIndex && selected.clipIndex == clipIndex)
        return;

    autoEdit.previewBoundaries (selected);

    auto& container = *engine->trackContainer;
    const auto track = container.getTrack (selected.trackIndex);

    // A track that is already selected needs no change, and no update message goes out.
    if (track == nullptr || track->isSelected())
        return;

    for (int i = 0; i < container.getNumTracks(); ++i)
        if (const auto other = container.getTrack (i))
            other->setSelected (other == track);

    container.sendActionMessage (updateAllMessage);
}

//==============================================================================
void AutoEditOverlayControl::changeMeasures (bool fewerCuts)
{
    const auto candidate = nextSegmentMeasures (measures, fewerCuts);

    // Checked before the new length is stored, so a refused press leaves value, buttons and
    // preview as they were. "More" needs no such check, since it only shortens the segments.
    if (fewerCuts && ! hasBoundaries (candidate))
        return;

    measures = candidate;

    std::ostringstream line;
    line << measuresLinePrefix << measures;
    printConsoleLine (std::cout, line.str());

    updateButtons();
    repaint();

    // Comes after the assignment above, because the config takes its length from the member.
    if (engine != nullptr && engine->trackContainer != nullptr)
        AutoEdit (engine).previewBoundaries (makeAutoEditConfig());
}

bool AutoEditOverlayControl::hasBoundaries (double segmentMeasures) const
{
    if (engine == nullptr || engine->trackContainer == nullptr)
        return false;

    // Works on a copy of the config, so a length can be tried out without changing the panel's
    // own.
    auto config = makeAutoEditConfig();
    config.segmentMeasures = segmentMeasures;
    return AutoEdit (engine).countBoundaries (config) != 0;
}

AutoEditConfig AutoEditOverlayControl::makeAutoEditConfig() const
{
    return makeAutoEditPanelConfig (findPreferences(), measures, xfadeButton->getToggleState(), trackIndex, clipIndex);
}

// The config is copied at the moment of the click, so later changes in the panel do not affect
// this cut. The posted call holds the engine by shared pointer and does not capture the panel,
// which may be gone by the time it runs.
void AutoEditOverlayControl::apply()
{
    // The click handler returns before the cut rebuilds the clip components,
    // this panel's own among them.
    juce::MessageManager::callAsync ([e = engine, config = makeAutoEditConfig()]() mutable
    {
        auto* provider = providerOf (e);

        // Every cut clears the preview. A second click that came in before the
        // panel went away would otherwise cut the first new segment again.
        if (provider == nullptr || ! provider->isShowingBoundaryPreview())
            return;

        AutoEdit (e).invokeAutoEdit (config, [] (const juce::String& text)
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, errorTitle, text);
        });

        // Clearing comes after the cut and also when it reported an error, so the panel goes away
        // in both cases.
        provider->clearBoundaryPreview();
    });
}

void AutoEditOverlayControl::updateButtons()
{
    // The limit is tested first, which spares the boundary count at 64. At 4 measures the button
    // is enabled only if segments of 8 would still cut the clip.
    lessButton->setEnabled (measures < maximumMeasures && hasBoundaries (measures * 2.0));
    moreButton->setEnabled (measures > minimumMeasures);
}

} // namespace torvex
