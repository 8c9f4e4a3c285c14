#pragma once

#include "analysis/AutoEdit.h"
#include "gui/arrangement/ClipOverlayBase.h"

namespace torvex
{

class Preferences;

/** Whether AutoEdit crossfades its segments by default: on unless the
    setting "AutoEditCrossfadesEnabled" exists and is not exactly "true".
    Without a settings store (no application) the defaults apply. */
bool readAutoEditCrossfadesEnabled (const Preferences* settings);

/** The AutoEdit parameters of the panel: the internal AutoEdit replacing
    the clip, segments of the given measures, crossfades as given, their
    length and curve from the settings "AutoEditCrossfadeMs" (milliseconds,
    default 20) and "AutoEditCrossfadeType" ("linear", else equal power).
    Without a settings store the defaults apply. */
AutoEditConfig makeAutoEditPanelConfig (const Preferences* settings, double measures, bool crossfades, int trackIndex,
                                        int clipIndex);

/** The segment length after one press of "Less" (fewerCuts: doubled) or
    "More" (halved), kept within 1 to 64 measures. */
double nextSegmentMeasures (double measures, bool fewerCuts);

/** The AutoEdit panel over a clip that shows a boundary preview: "Less"
    and "More" double or halve the measures per segment and renew the
    preview, "Xfade" switches crossfades between the segments, "Apply"
    cuts the clip on a later turn of the message loop and then clears the
    preview. The clip component shows the panel exactly while the analysis
    provider's preview belongs to its clip, so clearing the preview (close
    button, Escape, after Apply) is what hides it. While visible, selecting
    another clip moves the preview there and makes that clip's track the
    only selected one.

    AutoEdit itself (boundaries, the cut, its undo step "Auto Edit" and its
    error texts) belongs to the analysis subsystem; the panel only asks it.
    Message thread only. */
class AutoEditOverlayControl : public ClipOverlayBase
{
public:
    /** Builds the frame and the four buttons; measures 4, crossfades as
        the settings say. */
    AutoEditOverlayControl (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<RegionSelector> regionSelector);
    ~AutoEditOverlayControl() override;

    /** 200: room for all four buttons. */
    int getPreferredWidth() const override;
    /** 59: room for "Apply" alone. */
    int getCompactWidth() const override;
    /** Clears the boundary preview, which hides the panel. */
    void dismiss() override;
    /** Takes the segment length of the preview that made the panel appear
        and the crossfade setting. */
    void overlayShown() override;
    /** "Apply" on the right; in the full form "Less", "More" and "Xfade"
        before it. */
    void resized() override;
    /** The selection changed: follows a newly selected clip. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** One press of "Less" (fewerCuts) or "More": prints the new value,
        renews the preview. "Less" does nothing when the doubled length
        would leave the clip without a boundary. */
    void changeMeasures (bool fewerCuts);
    /** Whether the clip would be cut anywhere with segments of that many
        measures. */
    bool hasBoundaries (double segmentMeasures) const;
    /** The parameters as they stand now, for this panel's clip. */
    AutoEditConfig makeAutoEditConfig() const;
    /** Posts the AutoEdit of the clip with the parameters as they stand;
        returns at once. When the call runs it cuts only while a preview is
        still showing (a click after a cut cuts nothing), then clears it;
        failures are shown in an "Error" alert. */
    void apply();

    /** The measures per segment. */
    double getMeasures() const noexcept { return measures; }
    /** The buttons, for the clip component's tests and this panel's. */
    juce::DrawableButton& getLessButton() noexcept { return *lessButton; }
    juce::DrawableButton& getMoreButton() noexcept { return *moreButton; }
    juce::DrawableButton& getXfadeButton() noexcept { return *xfadeButton; }
    juce::DrawableButton& getApplyButton() noexcept { return *applyButton; }

private:
    /** "Less" while a doubling is allowed and still cuts, "More" above 1. */
    void updateButtons();

    double measures = 4.0;
    std::unique_ptr<juce::DrawableButton> lessButton;
    std::unique_ptr<juce::DrawableButton> moreButton;
    std::unique_ptr<juce::DrawableButton> xfadeButton;
    std::unique_ptr<juce::DrawableButton> applyButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoEditOverlayControl)
};

} // namespace torvex
