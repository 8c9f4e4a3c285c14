#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace torvex
{

class TorvexEngine;

/** The main window's content. It follows the document: action messages of
    the track container, the resource container and the tempo provider
    refresh it, and the undo manager's change messages update the window
    title ("Untitled", the project's package name, " - Edited" while there
    is something to undo, " - Edited By Agent" after an agent's change).
    It lists the tracks and their clips as text, keeps the arrangement's
    zoom and scroll position as values and writes them into the project's
    view state, and copies and pastes the selection through the clipboard.

    Made by the main window with the engine; message thread only. */
class MainComponent : public juce::Component,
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

    /** Refreshes every view from the document, then the title. */
    void refreshAll();
    /** Rebuilds the arrangement for the current document, keeping the
        scroll position. */
    void rebuildMiddlePanel();
    /** Sets the parent window's title from the project file and the undo
        state; nothing without a parent. */
    void updateWindowTitle();

    /** Writes "arrangement": {"scroll_x", "scroll_y", "zoom_factor"} into the
        view-state object, keeping its other members. */
    void saveViewState (nlohmann::json& uiState) const;
    /** Restores zoom and scroll position from the view state; what is
        missing takes its default (zoom 1, scroll 0). */
    void restoreViewState (const nlohmann::json& uiState);

    void copySelection();
    void pasteClipboard();
    void duplicateSelection();
    void selectAll();

    /** Doubles or halves the zoom within its limits. */
    void zoomIn();
    void zoomOut();
    /** Scrolls by one visible page. */
    void scrollPageLeft();
    void scrollPageRight();

    double getZoomFactor() const noexcept { return zoomFactor; }
    double getScrollX() const noexcept { return scrollX; }
    double getScrollY() const noexcept { return scrollY; }

    /** The listing of tracks and clips as it is shown. */
    juce::String getListingText() const;

    static constexpr double minimumZoom = 1.0 / 1024.0;
    static constexpr double maximumZoom = 1024.0;

private:
    /** Rewrites the listing from the document, keeping its scroll place. */
    void updateListing();

    std::shared_ptr<TorvexEngine> engine;
    double zoomFactor = 1.0;
    double scrollX = 0.0;
    double scrollY = 0.0;
    juce::TextEditor listing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace torvex
