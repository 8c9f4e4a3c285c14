/*
 * Turns drops on the lanes into new tracks and gives each row its lane component. A drag passes
 * through enter and move, which set the hover flag and a highlight held by the zoom handler, and
 * finishes in an exit or a drop, both of which reach endHover() so that neither mark outlasts the
 * drag. Drop positions go from screen x to clocks and are snapped before the track container gets
 * them. The model passes row selection, Delete and scrolling on to that same container, so the
 * document and not the list holds the lasting state.
 */
#include "gui/arrangement/AudioTrackListBox.h"

#include "engine/TorvexEngine.h"
#include "gui/KeptImage.h"
#include "gui/arrangement/AudioTrackComponent.h"
#include "gui/arrangement/LaneDrops.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/Selectable.h"
#include "model/TimeRangeSelection.h"
#include "model/TimeUnit.h"

namespace torvex
{

namespace
{
    // Drags of items count only below the 25-pixel ruler, which is the
    // list's header.
    constexpr int rulerBottom = 24;

    bool belowRuler (const juce::DragAndDropTarget::SourceDetails& details)
    {
        // Pixel rows count from 0, so y = 24 is still the ruler and y = 25 is the first position
        // that counts.
        return details.localPosition.y > rulerBottom;
    }
}

//==============================================================================
AudioTrackListBox::AudioTrackListBox (std::shared_ptr<TorvexEngine> e, std::shared_ptr<ZoomHandler> z)
    : ListBox ("AudioTrackListBox"), engine (std::move (e)), zoom (std::move (z))
{
    // paint() draws the backdrop and the highlight before the list, so an opaque list background
    // would cover both.
    setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
}

AudioTrackListBox::~AudioTrackListBox() = default;

int AudioTrackListBox::getHoverTop()
{
    // A list without a header starts at 0, and one without a model ends right below its header.
    // With a header of 25 and rows of 100 and 150 the result is 275.
    auto top = getHeaderComponent() != nullptr ? getHeaderComponent()->getHeight() : 0;

    if (auto* model = getModel())
        for (int row = 0, n = model->getNumRows(); row < n; ++row)
            top += model->getRowHeight (row);

    return top;
}

void AudioTrackListBox::setBackdrop (juce::Colour opaqueBackdrop)
{
    // Any colour that is not fully opaque is stored as the default transparent one. Two different
    // translucent colours therefore compare equal below and cause no repaint, and isOpaque() is
    // the only test needed elsewhere.
    const auto newBackdrop = opaqueBackdrop.isOpaque() ? opaqueBackdrop : juce::Colour();

    if (newBackdrop == backdrop)
        return;

    backdrop = newBackdrop;
    keepImageWhileOpaque (*this, backdrop.isOpaque());
    repaint();
}

void AudioTrackListBox::colourChanged()
{
    ListBox::colourChanged();
    // This has to follow the base call, so that the backdrop has the last word on opacity whatever
    // the base class derived from the list's own colours.
    setOpaque (backdrop.isOpaque());
}

void AudioTrackListBox::paint (juce::Graphics& g)
{
    // An opaque component promises to cover all its pixels, since nothing behind it is drawn; this
    // fill keeps that promise.
    if (backdrop.isOpaque())
        g.fillAll (backdrop);

    if (hover)
    {
        const auto top = getHoverTop();
        g.setColour (lanedrops::hoverFill (*this));
        // Rows that reach past the bottom edge would give a negative height, hence the floor of 0.
        // A height of 400 and a top of 275 leave a band of 125.
        g.fillRect (0, top, getWidth(), juce::jmax (0, getHeight() - top));
    }

    ListBox::paint (g);
}

void AudioTrackListBox::endHover()
{
    hover = false;
    lanedrops::clearHighlight (*zoom);
    repaint();
}

void AudioTrackListBox::filesDropped (const juce::StringArray& paths, double clocks, bool withUndo)
{
    // An empty list adds no track but still ends the highlight below.
    if (! paths.isEmpty())
    {
        // snapTime() changes the value in place, so it must run before the time is handed to the
        // import.
        zoom->snapTime (clocks);
        engine->trackContainer->addTrackWithFiles (paths, lanedrops::reportOpenFailure, withUndo, clocks);
    }

    endHover();
}

void AudioTrackListBox::filesDropped (const juce::StringArray& files, int x, int)
{
    filesDropped (files, zoom->screenXToClocks (x), true);
}

bool AudioTrackListBox::isInterestedInFileDrag (const juce::StringArray&)
{
    return true;
}

void AudioTrackListBox::fileDragEnter (const juce::StringArray&, int, int)
{
    hover = true;
    repaint();
}

void AudioTrackListBox::fileDragMove (const juce::StringArray&, int x, int)
{
    lanedrops::highlightDrop (*zoom, zoom->screenXToClocks (x), 0.01);
}

void AudioTrackListBox::fileDragExit (const juce::StringArray&)
{
    endHover();
}

bool AudioTrackListBox::isInterestedInDragSource (const SourceDetails& details)
{
    // Only the kind of source decides here. The position is checked later by the enter, move and
    // drop handlers, so a drag over the ruler is accepted and then ignored.
    return lanedrops::classify (details.sourceComponent.get()) != lanedrops::Source::none;
}

void AudioTrackListBox::itemDragEnter (const SourceDetails& details)
{
    if (! belowRuler (details))
        return;

    hover = true;
    repaint();
}

void AudioTrackListBox::itemDragMove (const SourceDetails& details)
{
    if (! belowRuler (details))
        return;

    const auto* source = details.sourceComponent.get();
    // The x is corrected for the point where the item was grabbed, and itemDropped() uses the same
    // correction, so the highlight and the drop start from the same time.
    lanedrops::highlightDrop (*zoom, zoom->screenXToClocks (lanedrops::grabCorrectedX (details)),
                              lanedrops::draggedLength (source));
}

void AudioTrackListBox::itemDragExit (const SourceDetails&)
{
    endHover();
}

void AudioTrackListBox::itemDropped (const SourceDetails& details)
{
    if (belowRuler (details))
    {
        const auto* source = details.sourceComponent.get();
        auto& container = *engine->trackContainer;
        auto time = zoom->screenXToClocks (lanedrops::grabCorrectedX (details));
        zoom->snapTime (time);

        lanedrops::performDrop (container, [&]
        {
            switch (lanedrops::classify (source))
            {
                case lanedrops::Source::regionCell:
                    // Tested before the track is added, so an empty selection never creates one.
                    if (! container.timeRange.getSelectedRegions().empty())
                    {
                        // A track that received nothing goes again, so that
                        // the drop leaves the document as it was.
                        const auto track = lanedrops::addDropTrack (container);

                        if (! track->appendSelectedRegions (timeunit::clocks, time))
                            container.removeTrack (track);
                    }
                    break;

                case lanedrops::Source::clip:
                case lanedrops::Source::playListRow:
                    // The clip is looked up first for the same reason: without a clip no track is
                    // added.
                    if (const auto clip = lanedrops::draggedClip (source))
                        lanedrops::addDropTrack (container)->dropClip (clip, timeunit::clocks, false, time);
                    break;

                case lanedrops::Source::fileBrowser:
                    // False keeps the import from making an undo step of its own. The call also
                    // ends the hover, so endHover() runs a second time below and finds the flag
                    // already cleared.
                    filesDropped (lanedrops::browserFiles (source), time, false);
                    break;

                case lanedrops::Source::none:
                    break;
            }
        });
    }

    // Reached for drops on the ruler too, which change nothing in the document but must still
    // remove the highlight.
    endHover();
}

bool AudioTrackListBox::shouldDrawDragImageWhenOver()
{
    return true;
}

//==============================================================================
AudioTrackListBoxModel::AudioTrackListBoxModel (std::shared_ptr<AudioTrackListBox> l, std::shared_ptr<RegionSelector> r,
                                                std::shared_ptr<TorvexEngine> e, std::shared_ptr<ZoomHandler> z)
    : TrackRowsModel (std::move (e)), lanes (std::move (l)), zoom (std::move (z)), rangeSelection (std::move (r))
{
}

AudioTrackListBoxModel::~AudioTrackListBoxModel() = default;

// Empty because the lane components draw the rows themselves.
void AudioTrackListBoxModel::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
}

// The list hands over ownership of the existing component, so each path either returns it or
// deletes it. A lane is reused even when the row has no track, in which case it is returned
// unchanged.
juce::Component* AudioTrackListBoxModel::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    const auto track = trackAt (row);

    if (auto* lane = dynamic_cast<AudioTrackComponent*> (existing))
    {
        // The lanes lay their rows out as they scroll and widen: a lane that
        // keeps its track only places its clips, and the frame's refresh
        // binds them again when the document changed.
        if (track != nullptr && track == lane->getTrack())
            lane->placeItems();
        else if (track != nullptr)
            lane->setTrack (track, false);

        return lane;
    }

    // Only a null pointer or a component of another type gets here, and deleting null does
    // nothing.
    delete existing;

    if (track == nullptr)
        return nullptr;

    return new AudioTrackComponent (track, engine, zoom, rangeSelection);
}

void AudioTrackListBoxModel::backgroundClicked (const juce::MouseEvent&)
{
    // Row selection and the document's selection are separate, so both are cleared before
    // listeners are told to update.
    lanes->deselectAllRows();
    engine->trackContainer->selectionManager->deselectAll();
    engine->trackContainer->sendActionMessage ("update all");
}

void AudioTrackListBoxModel::selectedRowsChanged (int)
{
    // The document takes over the complete set of selected rows, which is why the row passed in is
    // not needed.
    engine->trackContainer->selectTracks (lanes->getSelectedRows());
    engine->trackContainer->sendActionMessage ("update all");
}

void AudioTrackListBoxModel::deleteKeyPressed (int)
{
    engine->trackContainer->deleteSelectedObjects();
}

void AudioTrackListBoxModel::listWasScrolled()
{
    engine->trackContainer->sendActionMessage ("arrangement scrolled");
}

} // namespace torvex
