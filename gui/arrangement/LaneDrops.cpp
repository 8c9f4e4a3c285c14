/*
 * Tells drag sources apart by the class of the source component and answers what a drop needs to
 * know from it: the clip, its start x, its length or the chosen files. The functions keep no
 * state, so each call inspects the source afresh, and a null or unknown source falls through to a
 * neutral answer instead of failing. Highlights go through the zoom handler's snap handler, and
 * the change itself goes through performDrop.
 */
#include "gui/arrangement/LaneDrops.h"

#include "gui/DocumentStep.h"
#include "gui/PlayListTableListBoxItem.h"
#include "gui/RegionLabel.h"
#include "gui/TorvexLookAndFeel.h"
#include "gui/arrangement/DraggerControl.h"
#include "gui/arrangement/PlayListItemComponent.h"
#include "gui/arrangement/SnapToGridHandler.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListItem.h"
#include "model/TimeUnit.h"

#include <cmath>

namespace torvex::lanedrops
{

namespace
{
    // Tracks are made pink; a track made for a drop takes a colour of the
    // palette instead.
    const juce::Colour defaultTrackColour { 0xffffc0cb };
    // Sources without a length of their own still get a range that is not empty.
    constexpr double minimumHighlight = 0.01;
}

Source classify (const juce::Component* source)
{
    if (dynamic_cast<const PlayListItemComponent*> (source) != nullptr)
        return Source::clip;
    if (dynamic_cast<const RegionLabel*> (source) != nullptr)
        return Source::regionCell;
    if (dynamic_cast<const PlayListTableListBoxItem*> (source) != nullptr)
        return Source::playListRow;
    if (dynamic_cast<const juce::FileTreeComponent*> (source) != nullptr)
        return Source::fileBrowser;
    return Source::none;
}

std::shared_ptr<PlayListItem> draggedClip (const juce::Component* source)
{
    if (auto* clip = dynamic_cast<const PlayListItemComponent*> (source))
        return clip->getPlayListItem();
    if (auto* row = dynamic_cast<const PlayListTableListBoxItem*> (source))
        return row->getPlayListItem();
    return {};
}

int grabCorrectedX (const juce::DragAndDropTarget::SourceDetails& details)
{
    // The source is held weakly: once it is deleted, get() is null, the cast fails and the plain x
    // is returned. With the pointer at x 200 and the strip pressed at 30.5, the result is 169, as
    // the cast drops the fraction. It can be negative near the left edge.
    if (auto* clip = dynamic_cast<const PlayListItemComponent*> (details.sourceComponent.get()))
        if (auto* strip = clip->getDraggerControl())
            return (int) ((float) details.localPosition.x - strip->mouseDownPosition.x);

    return details.localPosition.x;
}

double draggedLength (const juce::Component* source)
{
    if (auto* clip = dynamic_cast<const PlayListItemComponent*> (source))
        if (const auto& item = clip->getPlayListItem())
            return item->getLength (timeunit::clocks);

    return minimumHighlight;
}

juce::StringArray browserFiles (const juce::Component* source)
{
    juce::StringArray paths;

    if (auto* browser = dynamic_cast<const juce::FileTreeComponent*> (source))
        for (int i = 0; i < browser->getNumSelectedFiles(); ++i)
            paths.add (browser->getSelectedFile (i).getFullPathName());

    return paths;
}

void reportOpenFailure (std::string path)
{
    // The box is asynchronous, so the caller goes on at once. The path is read as UTF-8 to keep
    // letters outside ASCII intact.
    juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Failed to open File.",
                                                 "Failed to open: " + juce::String::fromUTF8 (path.c_str()));
}

juce::Colour hoverFill (const juce::Component& component)
{
    return component.findColour (TorvexLookAndFeel::panelBackgroundColourId).brighter (0.4f).withAlpha (0.5f);
}

void highlightDrop (ZoomHandler& zoom, double time, double length)
{
    // The end is held at or after the start: time 10 with length -4 gives 10 to 10.
    zoom.getSnapHandler()->setHighlightedRange (false, time, std::max (time + length, time));
}

void clearHighlight (ZoomHandler& zoom)
{
    zoom.getSnapHandler()->clearHighlightedRange();
}

std::shared_ptr<AudioTrack> addDropTrack (AudioTrackContainer& container)
{
    auto track = container.addTrack ({});

    // A track that came with another colour keeps it, and no palette colour is asked for.
    if (track->viewState.colour == defaultTrackColour)
        track->viewState.colour = container.getNextTrackColour();

    return track;
}

void performDrop (AudioTrackContainer& container, const std::function<void()>& drop)
{
    performDocumentStep (container, "item dropped", true, drop);
}

} // namespace torvex::lanedrops
