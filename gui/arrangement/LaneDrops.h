#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace torvex
{

class AudioTrack;
class AudioTrackContainer;
class PlayListItem;
class ZoomHandler;

/** What the lanes list and the lanes share about drops: which sources they
    take, where a dragged clip was grabbed, how a drop is highlighted and
    how failed files are reported. Message thread only. */
namespace lanedrops
{
    /** The sources the lanes accept, told apart by the source's class. */
    enum class Source
    {
        none,
        clip,
        regionCell,
        playListRow,
        fileBrowser
    };

    /** The kind of a drag's source component; none for anything else. */
    Source classify (const juce::Component* source);

    /** The clip a dragged clip component or play-list row stands for;
        empty for other sources, and when that clip is gone. */
    std::shared_ptr<PlayListItem> draggedClip (const juce::Component* source);

    /** The drag's x with the grab offset of a dragged clip taken off, so
        that the x stands for the clip's start; the plain x otherwise. */
    int grabCorrectedX (const juce::DragAndDropTarget::SourceDetails& details);

    /** The length in clocks a drag highlights: a dragged clip's, else 0.01. */
    double draggedLength (const juce::Component* source);

    /** The files selected in the file browser, in order, as paths. */
    juce::StringArray browserFiles (const juce::Component* source);

    /** Shows "Failed to open: <path>" titled "Failed to open File.". */
    void reportOpenFailure (std::string path);

    /** The fill of a drop area while something hovers over it: the panel
        background of the component's look, brighter by 0.4, half opaque. */
    juce::Colour hoverFill (const juce::Component& component);

    /** Shows the span a drop at that time would take, in clocks. */
    void highlightDrop (ZoomHandler& zoom, double time, double length);

    /** Clears the highlighted span. */
    void clearHighlight (ZoomHandler& zoom);

    /** A track for a drop below the lanes: unnamed ("Track " and its
        number), and given the next palette colour while it has the default
        pink. */
    std::shared_ptr<AudioTrack> addDropTrack (AudioTrackContainer& container);

    /** Runs the drop as the one step "item dropped" (undo re-reads the whole
        document); a drop that changed nothing records no step. */
    void performDrop (AudioTrackContainer& container, const std::function<void()>& drop);
}

} // namespace torvex
