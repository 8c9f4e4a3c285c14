#pragma once

#include "gui/arrangement/ClipOverlayBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

class PlayListItem;

/** The floating panel over a clip through which the user sets how the clip
    is stretched: its stretch mode ("Re-Pitch" or "Time-Stretch"), its speed
    ratio or, while the clip is locked to its own tempo, that tempo (halved
    and doubled with two buttons), and the lock itself, which takes the
    tempo the analysis detected in the clip's file.

    The clip component shows the panel while the clip-overlay target names
    its clip; the panel moves the target to another clip when that one is
    selected and clears it when it is closed. Everything changed while the
    panel is open is one undo step "Stretch Clip": the first change begins
    the clip's pending edit, and hiding, "Done", the close button or
    destruction commit it; Escape cancels it and so restores the clip.

    The pending edit belongs to the clip it was begun on, which the panel
    holds weakly, not to whichever clip its indices name later: a clip that
    is re-sorted while the panel is open still gets its step, and one that
    has left the document gets none and keeps no pending edit. A change to
    another clip first settles the edit of the previous one, so no change
    ever goes without a step.

    Message thread only; the engine and the region selector (which may be
    null) are shared with the clip component. */
class StretchOverlayControl : public ClipOverlayBase
{
public:
    /** Builds the controls; the slider starts configured for speed. */
    StretchOverlayControl (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<RegionSelector> regionSelector);
    /** Commits a pending edit and stops listening to the analysis provider
        before the controls go. */
    ~StretchOverlayControl() override;

    /** The undo step of one opening of the panel. */
    static constexpr const char* undoName = "Stretch Clip";

    //==============================================================================
    /** 418: mode box, lock, halve, slider, double and "Done". */
    int getPreferredWidth() const override;
    /** 165: the slider and "Done". */
    int getCompactWidth() const override;
    /** Escape: cancels the pending edit (the clip is as before the panel
        changed it) and clears the clip-overlay target. */
    void dismiss() override;
    /** "Done" and the close button: commits the pending edit and clears the
        clip-overlay target. */
    void close() override;
    /** Settles any edit left over, shows the clip's state, fills in a
        missing clip tempo of a locked clip, and listens to the analysis
        provider. */
    void overlayShown() override;
    /** Stops listening to the analysis provider and commits the pending edit. */
    void overlayHidden() override;
    /** Shows the clip's state again on "update arrangement" and "tempo
        changed", except while the slider is being dragged. */
    void handleActionMessage (const juce::String& message) override;
    /** The buttons' captions, "Tempo" or "Speed" under the slider and
        "Mode" under the mode box. */
    void paintCaptions (juce::Graphics& g) override;
    /** The full form above 429 pixels, else only the slider and "Done". */
    void resized() override;
    /** A detected tempo may have arrived (analysis provider), or another
        clip was selected (selection manager): the target moves to it. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    /** The clip at the panel's indices; empty when either is out of range. */
    std::shared_ptr<PlayListItem> getClip() const;
    /** Sets the slider up for the clip tempo (true) or the speed ratio. */
    void configureSlider (bool tempo);
    /** Shows the clip's current lock, tempo or speed and stretch mode,
        without notifications; nothing without a clip. */
    void refresh();

    /** Sets the speed ratio of an unlocked clip. */
    void changeSpeed (double value);
    /** Sets the clip tempo of a locked clip. */
    void changeTempo (double value);
    /** Sets the stretch mode: 0 re-pitch, 1 time-stretch. */
    void changeStretchMode (int mode);
    /** Locks the clip to its (detected) tempo, asking for the analysis when
        none is known yet, or unlocks it keeping its current speed. */
    void changeLock (bool locked);
    /** Fills in the clip tempo of a locked clip that has none from the
        detected tempo, when there is one. */
    void lockToDetectedIfUnset();
    /** Commits the pending edit on the clip it was begun on as one step
        "Stretch Clip" (none when nothing changed); a clip that has left the
        document is left without a step and without a pending edit. */
    void commitStretch();

    //==============================================================================
    /** Whether the panel has begun a pending edit that is not settled yet. */
    bool isEditing() const noexcept { return editing; }
    /** Whether the slider is configured for the clip tempo. */
    bool isTempoMode() const noexcept { return tempoMode; }

    /** The speed or tempo slider. */
    juce::Slider& getSlider() noexcept { return *slider; }
    /** The "Lock" toggle. */
    juce::DrawableButton& getLockButton() noexcept { return *lockButton; }
    /** The "÷2" button. */
    juce::DrawableButton& getHalveButton() noexcept { return *halveButton; }
    /** The "×2" button. */
    juce::DrawableButton& getDoubleButton() noexcept { return *doubleButton; }
    /** The stretch mode box: "Re-Pitch" (id 1), "Time-Stretch" (id 2). */
    juce::ComboBox& getModeBox() noexcept { return *modeBox; }
    /** The "Done" button. */
    juce::DrawableButton& getDoneButton() noexcept { return *doneButton; }

    //==============================================================================
    /** The tempo slider's skew: puts the project tempo in the middle of the
        20 to 999 range, the tempo held 1 short of either end. */
    static double getTempoSkewFactor (double projectTempo);
    /** The number in typed text, keeping only the characters the slider's
        mode accepts: digits and "." for a tempo, and "-" too for a speed. */
    static double parseSliderText (const juce::String& text, bool tempo);
    /** "120.0 BPM" for a tempo, "×1.50" for a speed. */
    static juce::String formatSliderValue (double value, bool tempo);

private:
    /** Begins the clip's pending edit once per opening; first settles the
        edit of another clip the panel worked on before. */
    void beginEditOf (const std::shared_ptr<PlayListItem>& clip);
    /** Whether the clip is still in a play list of the document. */
    bool isInDocument (const PlayListItem& clip) const;
    /** Names no clip in the clip-overlay target, which hides the panel. */
    void clearTarget();
    /** Tells the arrangement that the clip changed. */
    void sendUpdateArrangement();

    bool editing = false;
    bool tempoMode = false;
    std::unique_ptr<juce::Slider> slider;
    std::unique_ptr<juce::DrawableButton> lockButton;
    std::unique_ptr<juce::DrawableButton> halveButton;
    std::unique_ptr<juce::DrawableButton> doubleButton;
    std::unique_ptr<juce::ComboBox> modeBox;
    std::unique_ptr<juce::DrawableButton> doneButton;
    /** The clip whose pending edit the panel began; set exactly while
        editing. */
    std::weak_ptr<PlayListItem> editedClip;
    /** Whether the panel is a listener of the analysis provider. */
    bool listeningToAnalysis = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StretchOverlayControl)
};

} // namespace torvex
