#pragma once

#include "gui/DragAndDropContainer.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace torvex
{

class HeaderComponent;
class MiddlePanelComponent;
class RightPanelComponent;
class TorvexEngine;

/** The name, without ".wav", of the file a clip dragged out of the window
    is rendered to: the region's name made a legal file name, "Clip" when
    nothing is left of it, and a number added (" 2", " 3", …) while the name
    is among those already given out by the same drag, which takes it. */
juce::String dragOutFileName (const juce::String& regionName, juce::StringArray& usedNames);

/** The main window's content: the header bar across the top and, below it,
    the middle panel (channel column and arrangement) beside the right
    panel, with a draggable divider between them.

    It is the hub through which the views follow the document: it listens
    to the action messages of the track container, the resource container
    and the tempo provider and turns each text into the refresh of the views
    concerned, and to the undo manager's change messages, which keep the
    window title ("Untitled" or the project's name, " - Edited" while there
    is something to undo, " - Edited By Agent" after an agent's change). It
    is the window's drag-and-drop container, and it writes and reads the
    arrangement's zoom and scroll position in the project's view state.

    Made by the main window with the engine, which must outlive it; message
    thread only. */
class MainComponent : public juce::Component,
                      public DragAndDropContainer,
                      public juce::ActionListener,
                      public juce::ChangeListener
{
public:
    explicit MainComponent (std::shared_ptr<TorvexEngine> engine);
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void actionListenerCallback (const juce::String& message) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Refreshes the header, the arrangement, the channel column and the
        right panel from the document, then the title. */
    void refreshAll();
    /** Makes a new channel column and arrangement for the current document,
        keeping the lanes' scroll position as far as the content allows. */
    void rebuildMiddlePanel();
    /** Sets the parent window's title from the project file and the undo
        state; nothing without a parent. */
    void updateWindowTitle();

    /** Writes "arrangement": {"scroll_x", "scroll_y", "zoom_factor"} into the
        view-state object, keeping its other members. */
    void saveViewState (nlohmann::json& uiState) const;
    /** Restores zoom and scroll position from the view state; what is
        missing, or not a finite number, takes its default (zoom 1, scroll
        0). */
    void restoreViewState (const nlohmann::json& uiState);

    void copySelection();
    void pasteClipboard();
    void duplicateSelection();
    void selectAll();

    /** Doubles or halves the zoom within its limits; the arrangement
        follows asynchronously and keeps the play position in view. */
    void zoomIn();
    void zoomOut();
    /** Scrolls the lanes by one visible page. */
    void scrollPageLeft();
    void scrollPageRight();

    /** Shows or hides the right panel with the divider; the header's
        "Right Panel" button calls it. */
    void toggleRightPanel();
    bool isRightPanelShown() const noexcept { return showRightPanel; }

    /** Only a drag from a play-list row leaves the window: every selected
        clip is rendered to a WAV file in the temporary project folder and
        the files written are handed to the system's drag and drop. */
    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& sourceDetails,
                                               juce::StringArray& files, bool& canMoveFiles) override;

    double getZoomFactor() const;
    /** The lanes' scroll position in pixels. */
    double getScrollX() const;
    double getScrollY() const;

    HeaderComponent& getHeader() const noexcept { return *header; }
    MiddlePanelComponent& getMiddlePanel() const noexcept { return *middlePanel; }
    RightPanelComponent& getRightPanel() const noexcept { return *rightPanel; }
    juce::StretchableLayoutResizerBar& getDivider() const noexcept { return *divider; }

private:
    /** After a zoom change: widens the lanes, then brings the play position
        back into view when it left it. */
    void followZoom();
    /** Refreshes the arrangement when it is visible (or always). */
    void refreshArrangement (bool evenWhenHidden = false);
    /** The channel column shows the same tracks as the lanes. */
    void followLanesWithColumn();
    void setLanesScroll (double x, double y);

    std::shared_ptr<TorvexEngine> engine;
    std::unique_ptr<HeaderComponent> header;
    std::unique_ptr<MiddlePanelComponent> middlePanel;
    std::unique_ptr<RightPanelComponent> rightPanel;
    std::unique_ptr<juce::StretchableLayoutManager> layout;
    std::unique_ptr<juce::StretchableLayoutResizerBar> divider;
    bool showRightPanel = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace torvex
