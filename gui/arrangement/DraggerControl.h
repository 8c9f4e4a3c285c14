#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

class ClipExportJob;

namespace torvex
{

class AnalysisProvider;
class PlayListContainer;
class PlayListItem;
class PositionableBase;
class RegionSelector;
class TempoProvider;
class TorvexEngine;
class UndoablePlayListItemAction;
class ZoomHandler;

/** The header strip of something positioned on the timeline: the place
    where the user selects it, moves it, trims or stretches one of its
    edges, drags it elsewhere by drag-and-drop or deletes the selection.

    Every drag step changes the selected objects in the document at once
    (the lanes follow on "update arrangement"); the strip remembers their
    states from just before the first step, and the release turns the whole
    gesture into one undo step, or into none when nothing ended up
    different. Between gestures nothing is pending.

    The strip resizes a frame component, not itself: the component on the
    lane whose bounds are the object's horizontal extent. Subclasses bind
    the strip to a kind of object through the pure operations.

    The frame component and the services are shared with the lane and must
    outlive the strip; the region selector may be empty. Message thread
    only. */
class DraggerControl : public juce::Component,
                       public juce::ChangeBroadcaster,
                       public juce::KeyListener
{
public:
    /** The part of the object a gesture works on. */
    enum DragMode : int
    {
        leftEdge = 0,
        rightEdge = 1,
        moveWhole = 2,
        noGesture = 3
    };

    /** Stores the services, listens to its own keys and wants the keyboard
        focus. */
    DraggerControl (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<ZoomHandler> zoom,
                    std::shared_ptr<RegionSelector> regionSelector);
    /** Drops a pending record unapplied. */
    ~DraggerControl() override;

    /** The component whose bounds are the object's extent on the lane; not
        owned, may be null. */
    void setFrameComponent (juce::Component* frame);
    /** The frame component; null for none. */
    juce::Component* getFrameComponent() const noexcept { return frameComponent; }

    /** The object the strip drags and measures the others against. */
    void setPositionable (std::shared_ptr<PositionableBase> object);

    //==============================================================================
    /** Sets the resize or hand cursor for the zone under the mouse. */
    void mouseMove (const juce::MouseEvent& event) override;
    /** Disables the time-range selection while the mouse is over the strip. */
    void mouseEnter (const juce::MouseEvent& event) override;
    /** Enables the time-range selection again. */
    void mouseExit (const juce::MouseEvent& event) override;
    /** Starts a gesture: picks the zone, whether it stretches, updates the
        selection and highlights the frame's extent on the grid. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** One step of the gesture: a drag-and-drop of the clip, or the frame
        and the selected objects moved, trimmed or stretched to follow the
        mouse. */
    void mouseDrag (const juce::MouseEvent& event) override;
    /** Ends the gesture: snaps the extent, applies it and records the
        gesture as one undo step when anything differs. */
    void mouseUp (const juce::MouseEvent& event) override;
    /** The translucent strip with the title. */
    void paint (juce::Graphics& g) override;

    /** Delete and Backspace delete the document's selection. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    /** The selection a plain press on the strip makes with the modifiers:
        Shift extends it, Ctrl toggles the object, otherwise the object is
        selected, alone unless it was already selected or Alt is held. */
    void selectAsClicked (const juce::ModifierKeys& mods);

    //==============================================================================
    /** Whether the object is selected. */
    virtual bool isSelected() const = 0;
    /** Selects or deselects the object, first deselecting everything when
        asked to. */
    virtual void setSelected (bool selected, bool deselectOthers) = 0;
    /** The Shift-click range selection. */
    virtual void extendSelection() = 0;
    /** The title text. Hides juce::Component::getName, which is not
        virtual: the strip's component name stays untouched. */
    virtual juce::String getName() const = 0;
    /** The text after the title; empty by default. */
    virtual juce::String getLabelText() const;
    /** The colour of title and label. */
    virtual juce::Colour getColour() const = 0;
    /** Runs once after the final extent of a gesture has been applied. */
    virtual void finishDrag() = 0;
    /** While true the strip refuses every edit and draws no title. */
    virtual bool isRecording() const = 0;

    //==============================================================================
    /** Applies an extent (unit 1: clocks) to every selected object, as the
        current gesture's mode asks, and says whether anything was applied.
        The first call of a gesture records the selected clips' states. */
    bool applyDragToItems (int unit, double start, double end);

    /** The mode of the current or last gesture. */
    int getDragMode() const noexcept { return dragMode; }
    /** Whether the current gesture stretches. */
    bool isStretching() const noexcept { return stretching; }
    /** Whether a gesture holds states not yet recorded. */
    bool hasPendingAction() const noexcept { return pendingAction != nullptr; }
    /** The auto-scroll distance summed over the current gesture. */
    juce::Point<int> getScrollOffset() const noexcept { return scrollOffset; }

    /** The mode of a press at x in a strip of the width: the edges within
        min (edgeZone, width / 3) trim, the rest moves; a strip of 4
        pixels or less always moves. */
    static int findDragMode (int x, int width, int edgeZone);
    /** The frame's bounds after a horizontal drag of dx from its bounds at
        mouse-down, for a mode; neither edge comes closer than minimumWidth
        to the other. */
    static juce::Rectangle<int> dragFrameBounds (juce::Rectangle<int> atMouseDown, int mode, int dx, int minimumWidth);
    /** Whether a drag by (dx, dy) from its start hands the object to
        drag-and-drop: mostly downwards, or with Alt held. */
    static bool startsDragAndDrop (int dx, int dy, bool altDown);
    /** The width the name takes in the title font. */
    static float getTitleTextWidth (const juce::String& text);
    /** The label, or empty when name and label would not fit the width. */
    static juce::String fitLabel (const juce::String& name, const juce::String& label, int width);
    /** Whether the tick fits to the right of name and label in the width. */
    static bool tickFits (const juce::String& name, const juce::String& label, int width);

    /** Where in the strip the button last went down (strip coordinates);
        the lanes read it as the grab offset of a drag-and-drop. */
    juce::Point<float> mouseDownPosition;

protected:
    /** Draws the name and, when not empty, the label. */
    void drawTitle (juce::Graphics& g, const juce::String& name, const juce::String& label);
    /** Draws the lime tick at the right end when it fits. */
    void drawTick (juce::Graphics& g, const juce::String& name, const juce::String& label);
    /** Whether the dragged clip is the one the floating clip panels work on. */
    bool isOverlayTarget() const;
    /** Whether the gesture would stretch with these modifiers. */
    bool wouldStretch (const juce::ModifierKeys& mods) const;

    /** The auto-scroll distances summed over the current gesture. */
    juce::Point<int> scrollOffset;
    /** Not owned; see setFrameComponent. */
    juce::Component* frameComponent = nullptr;
    std::shared_ptr<TorvexEngine> engine;
    std::shared_ptr<ZoomHandler> zoom;
    std::shared_ptr<RegionSelector> regionSelector;
    std::shared_ptr<PositionableBase> positionable;
    int dragMode = noGesture;
    bool stretching = false;
    int edgeZone = 10;
    int minimumWidth = 2;
    juce::Rectangle<int> frameBoundsAtMouseDown;
    /** Set once the current gesture has handed the clip to drag-and-drop,
        or met one already running; its release then leaves the model to
        the drop. */
    bool handedToDragAndDrop = false;
    /** The selected clips' states before the gesture's first drag step;
        owned until the undo manager takes it, empty between gestures. */
    std::unique_ptr<UndoablePlayListItemAction> pendingAction;

private:
    /** Highlights the frame's current extent on the grid. */
    void highlightFrameExtent();
    /** The frame's extent in clocks. */
    juce::Range<double> getFrameClocks() const;
    /** Hands the pending record to the undo manager when some clip state
        differs, else drops it; nothing is pending afterwards. */
    void finalisePendingAction();
    /** Starts the pending record with the selected clips' states. */
    void beginPendingAction();
    /** Adds an entry for a clip the pending record does not hold yet. */
    void addToPendingAction (const std::shared_ptr<PlayListItem>& clip);
    /** Puts the frame and the recorded clips back to their state at the
        start of the gesture. */
    void restoreMouseDownState();
    /** Whether the dragged object still belongs to the document. */
    bool positionableIsInDocument() const;
    /** The undo name of the current gesture. */
    juce::String getGestureName() const;

    JUCE_DECLARE_NON_COPYABLE (DraggerControl)
};

//==============================================================================
/** The header strip of one clip on a lane: DraggerControl bound to a
    PlayListItem, with the clip's name, a label (analysis progress, speed
    ratio or clip tempo, detected tempo), a tick when the detected beats
    lie on the project's grid, and a context menu that exports the clip.

    Made by the clip component, which sets item, the frame component and
    the positionable each time it is given a clip, and listens to the
    strip's change message after a horizontal drag. The strip repaints on
    new analysis results and tempo changes and animates the analysis
    spinner every 200 ms. A strip whose clip has gone from the document
    does nothing. Message thread only. */
class PlayListItemDraggerControl : public DraggerControl,
                                   public juce::ChangeListener,
                                   public juce::ActionListener,
                                   public juce::Timer
{
public:
    /** The menu item id of "Export...". */
    static constexpr int exportItemId = 260269891;

    /** Joins the region selector's strips, listens to the analysis provider
        and the lane's tempo provider and starts the spinner timer. Any of
        the services may be empty. */
    PlayListItemDraggerControl (std::shared_ptr<TorvexEngine> engine, std::shared_ptr<PlayListContainer> playList,
                                std::shared_ptr<ZoomHandler> zoom, std::shared_ptr<RegionSelector> regionSelector);
    /** Stops listening, leaves the region selector's strips and drops a
        pending record unapplied. */
    ~PlayListItemDraggerControl() override;

    /** A right click opens the export menu; every press then starts a
        gesture. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** The strip, and unless recording the title and the tick. */
    void paint (juce::Graphics& g) override;

    /** The clip's selected flag. */
    bool isSelected() const override;
    /** Selects the clip (after deselecting everything when asked) and
        announces "update selection". */
    void setSelected (bool selected, bool deselectOthers) override;
    /** Selects the clip and every strip lying inside the block spanned by
        the selected strips. */
    void extendSelection() override;
    /** The region's name. */
    juce::String getName() const override;
    /** Analysis progress, else the stretch, else for a selected clip the
        detected tempo; empty when it would not fit the strip. */
    juce::String getLabelText() const override;
    /** The colour of the region's track. */
    juce::Colour getColour() const override;
    /** Fits the dragged clip to its audio and re-sorts the lane. */
    void finishDrag() override;
    /** Whether the clip's audio is still being recorded. */
    bool isRecording() const override;

    /** New analysis results repaint the strip. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** "tempo changed" repaints the strip. */
    void actionListenerCallback (const juce::String& message) override;
    /** Moves the analysis spinner while the clip's files are analysed. */
    void timerCallback() override;

    /** Exports the clip to a file the user chooses, unless the previous
        export of this strip is still running. */
    void exportClip();
    /** The job of the last export started here; null before the first. */
    ClipExportJob* getExportJob() const noexcept { return exportJob.get(); }

    /** The number of analysis jobs queued or running for the clip's files. */
    int getNumAnalysisJobs() const;
    /** The detected-tempo text of the clip, from the cache. */
    juce::String getTempoText();
    /** Whether the clip's detected beats lie on the project's grid. */
    bool getBeatsFit();

    /** The spinner frame of a step: "[=   ]" and on, there and back. */
    static juce::String getSpinnerFrame (int step);
    /** The analysis text for n jobs at a spinner step; empty for none. */
    static juce::String formatAnalysisText (int step, int numJobs);
    /** "@" and the clip tempo, "@?" without one, for a tempo-locked clip;
        "×" and the ratio otherwise; empty for a ratio of exactly 1. */
    static juce::String formatStretchText (bool tempoLocked, double clipTempo, double speedRatio);
    /** "120.0 BPM" for one tempo, "(98.5, 120.0) BPM" for several; empty
        for none. */
    static juce::String formatTempoText (const juce::Array<double>& tempos);

    /** The clip of the strip; set by the clip component. */
    std::shared_ptr<PlayListItem> item;

private:
    /** Recomputes the tempo text and the tick when their key changed. */
    void refreshTempoCache();
    /** Clears the tempo text and the tick. */
    void clearTempoCache();
    /** The menu's result, delivered only while the strip exists. */
    static void onMenuResult (int result, PlayListItemDraggerControl* strip);
    /** Whether the clip still belongs to a lane of the document. */
    bool clipIsInDocument() const;
    /** The label before it is fitted to the width. */
    juce::String getUnfittedLabelText() const;

    int spinnerStep = 0;
    bool wasAnalysing = false;
    /** Whether the last paint showed the analysis text. */
    bool analysisShown = false;

    bool cacheValid = false;
    std::int64_t cacheCounter = 0;
    PlayListItem* cacheItem = nullptr;
    double cacheTempo = 0.0;
    double cachePosition = 0.0;
    double cacheRegionStart = 0.0;
    double cacheRegionEnd = 0.0;
    juce::String tempoText;
    bool beatsFit = false;

    std::shared_ptr<PlayListContainer> playList;
    /** The broadcasters listened to, kept so that the destructor leaves the
        same ones it joined. */
    std::shared_ptr<AnalysisProvider> analysisProvider;
    std::shared_ptr<TempoProvider> tempoProvider;
    std::unique_ptr<ClipExportJob> exportJob;

    JUCE_DECLARE_NON_COPYABLE (PlayListItemDraggerControl)
};

} // namespace torvex
