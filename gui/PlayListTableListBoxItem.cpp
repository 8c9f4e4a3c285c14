/*
 * Draws a play-list row and turns clicks, drags and menu choices on it into selection changes,
 * transport jumps, exports and document steps. Nothing is cached about the clip itself: each
 * handler looks it up again from the model's track and the row index, after checking that the
 * track is still in the document. The free functions at the top hold the drop arithmetic, and both
 * the lit edge during a drag and the final drop go through them, so the two agree. A timer polls
 * the scheduler and repaints when the stored progress changes.
 */
#include "gui/PlayListTableListBoxItem.h"

#include "app/AudioExportThread.h"
#include "app/ClipExportJob.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "gui/DocumentStep.h"
#include "gui/PlayListContainerComponent.h"
#include "gui/RegionLabel.h"
#include "gui/TorvexLookAndFeel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"

#include <algorithm>

namespace torvex
{

namespace
{
    // Polling of the transport.
    constexpr int timerIntervalMs = 25;

    // Painting.
    constexpr float colourStep = 0.4f;
    constexpr float barCornerSize = 1.0f;
    constexpr float nameFontHeight = 13.0f;
    constexpr int nameLeft = 4;
    // Subtracted from the width as a whole: with the left offset of 4, a 100 pixel row gives its
    // text the pixels from 4 to 98.
    constexpr int nameHorizontalInsets = 6;
    constexpr int dropMarkHeight = 3;

    // Menu.
    constexpr int menuItemHeight = 20;
    const char* const exportItemText = "Export...";

    // Messages, drag description and undo names.
    const char* const updateSelection = "update selection";
    const char* const itemDragDescription = "PlayListTableListBoxItem";
    const char* const playlistChanged = "Playlist changed";

    /** Deselects the selected clips whose region belongs to another track;
        regions, tracks and the track's own clips stay selected. */
    void deselectClipsOfOtherTracks (SelectionManager& selection, const AudioTrack* track)
    {
        // A copy, so the loop does not depend on the live list staying unchanged while clips are
        // being deselected.
        const auto selected = selection.selected;

        for (const auto& object : selected)
        {
            auto* clip = dynamic_cast<PlayListItem*> (object.get());

            if (clip == nullptr)
                continue;

            const auto& region = clip->getRegion();

            // A clip without a region cannot be matched to the track, so it is deselected as well.
            if (region == nullptr || region->getTrack().get() != track)
                clip->setSelected (false);
        }
    }
}

//==============================================================================
int playListDropIndex (int row, int y, int height)
{
    // For row 3 with a height of 20, y = 9 gives 3 and y = 10 gives 4. The result can equal the
    // number of rows, which means after the last one.
    return y >= height / 2 ? row + 1 : row;
}

bool playListMoveChangesOrder (int sourceRow, int insertIndex)
{
    // Row 2 dropped at index 2 or 3 stays where it is; index 4 puts it behind its old successor.
    return insertIndex != sourceRow && insertIndex != sourceRow + 1;
}

RowDropMarks playListRowDropMarks (int row, int y, int height, int sourceRow)
{
    const auto insertIndex = playListDropIndex (row, y, height);

    // The row just above or below the dragged one has one dead half: with source row 3, the lower
    // half of row 2 gives index 3 and lights nothing, while its upper half gives 2 and lights the
    // upper edge.
    if (sourceRow >= 0 && ! playListMoveChangesOrder (sourceRow, insertIndex))
        return {};

    const auto below = insertIndex > row;
    return { ! below, below };
}

bool playListProgressChanged (double stored, double next) noexcept
{
    // Written as a negated equality because a NaN equals nothing, itself included; while the
    // scheduler reports a NaN, each poll therefore repaints.
    return ! (stored == next);
}

//==============================================================================
PlayListTableListBoxItem::PlayListTableListBoxItem (int rowNumber, PlayListTableListBoxModel* owner, int column)
    : row (rowNumber), model (owner), columnId (column)
{
    startTimer (timerIntervalMs);
}

PlayListTableListBoxItem::~PlayListTableListBoxItem()
{
    stopTimer();
    // A running export keeps its thread and settings alive by itself (the
    // file chooser's callback holds them), so dropping the request here
    // does not end it.
    exportRequest.reset();
}

bool PlayListTableListBoxItem::isActive() const
{
    return model != nullptr && model->isTrackInDocument();
}

void PlayListTableListBoxItem::setCell (int column, int rowNumber, bool selected)
{
    // The progress is not reset here. It may still belong to the former row until the next timer
    // tick polls it for the new one.
    columnId = column;
    row = rowNumber;
    rowSelected = selected;
    repaint();
}

std::shared_ptr<PlayListItem> PlayListTableListBoxItem::getPlayListItem() const
{
    // Guards the model pointer too, so a caller that gets a clip back may use the model without a
    // check of its own.
    if (! isActive())
        return {};

    return model->getTrack()->getPlayList()->getItem (row);
}

//==============================================================================
void PlayListTableListBoxItem::mouseDown (const juce::MouseEvent& event)
{
    if (! isActive())
        return;

    const auto engine = model->getEngine();

    if (event.mods.isPopupMenu())
    {
        juce::PopupMenu menu;
        menu.setLookAndFeel (&getLookAndFeel());
        menu.addItem (exportItemId, exportItemText);
        // The menu outlives this call, and the item may be deleted while it is open. forComponent
        // watches the component and then passes null to the callback.
        menu.showMenuAsync (juce::PopupMenu::Options().withStandardItemHeight (menuItemHeight),
                            juce::ModalCallbackFunction::forComponent (onMenuResult, this));
    }

    if (const auto clip = getPlayListItem())
    {
        auto& selection = *engine->trackContainer->selectionManager;

        // Mouse buttons do not count as modifier keys, so a right click on an unselected clip also
        // replaces the selection. A plain press on a clip that is already selected keeps the
        // track's other clips selected here, so starting a drag does not collapse a multiple
        // selection.
        if (! event.mods.isAnyModifierKeyDown() && ! clip->isSelected())
            selection.deselectAll();
        else
            deselectClipsOfOtherTracks (selection, model->getTrack().get());

        // Ctrl toggles the clip; any other click leaves it selected. This must follow the
        // deselection above, which could otherwise clear the clip again.
        clip->setSelected (event.mods.isCtrlDown() ? ! clip->isSelected() : true);
    }

    // The table runs its own row selection, which tells the model.
    if (auto* parent = getParentComponent())
        parent->mouseDown (event.getEventRelativeTo (parent));

    engine->trackContainer->sendActionMessage (updateSelection);
}

void PlayListTableListBoxItem::onMenuResult (int result, PlayListTableListBoxItem* item)
{
    // A menu dismissed without a choice reports 0, which is not the export id.
    if (item != nullptr && result == exportItemId)
        item->exportClip();
}

void PlayListTableListBoxItem::exportClip()
{
    const auto clip = getPlayListItem();

    if (clip == nullptr)
        return;

    // The running export reads the request's settings and thread; the next
    // export from this row waits until it has ended.
    if (exportRequest != nullptr && exportRequest->isRunning())
        return;

    // Replaces a request that has ended, if there is one. The model is known to be non-null, since
    // a clip was found.
    exportRequest = std::make_unique<ClipExportJob> (model->getEngine(), clip, true);
    exportRequest->startAudioExport();
}

void PlayListTableListBoxItem::mouseDrag (const juce::MouseEvent&)
{
    if (! isActive())
        return;

    // With an empty image JUCE drags a snapshot of the row. Drop targets in this class recognise
    // the row by the source component, not by the description.
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
        container->startDragging (itemDragDescription, this, juce::ScaledImage(), false, nullptr, nullptr);
}

void PlayListTableListBoxItem::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! isActive())
        return;

    if (const auto& scheduler = model->getEngine()->scheduler)
        scheduler->moveToItem (model->getTrack(), row);
}

//==============================================================================
void PlayListTableListBoxItem::timerCallback()
{
    // Stays 0 unless the transport is in this row's clip, so the bar vanishes when playback moves
    // on or the track leaves the document.
    auto next = 0.0;

    if (isActive())
    {
        if (const auto& scheduler = model->getEngine()->scheduler)
        {
            const auto& track = model->getTrack();

            if (scheduler->getItemIndexAtTransport (track) == row)
                next = scheduler->getItemProgress (track, row);
        }
    }

    if (playListProgressChanged (progress, next))
    {
        progress = next;
        repaint();
    }
}

void PlayListTableListBoxItem::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    if (columnId == 1)
    {
        auto* table = model != nullptr ? model->getTable() : nullptr;
        auto base = table != nullptr ? table->findColour (TorvexLookAndFeel::rowBackgroundColourId)
                                     : findColour (TorvexLookAndFeel::rowBackgroundColourId);

        if (rowSelected)
            base = base.brighter (colourStep).brighter (colourStep);

        // The bar has to stand out from the row: it is lighter than a normal background, but
        // darker than the already brightened one of a selected row.
        const auto bar = rowSelected ? base.darker (colourStep) : base.brighter (colourStep);

        // A NaN fails both comparisons, so it draws no bar, just like a value out of range. A
        // progress of 0.25 in a 200 pixel row fills 50 pixels.
        if (progress >= 0.0 && progress <= 1.0)
        {
            g.setColour (bar);
            g.fillRoundedRectangle (0.0f, 0.0f, (float) (progress * w), (float) h, barCornerSize);
        }
    }

    const auto clip = getPlayListItem();

    if (clip == nullptr || clip->getRegion() == nullptr)
        return;

    const auto& region = *clip->getRegion();
    // The region's own track decides the colour, and the shown track is only the fallback for a
    // region without one.
    const auto colour = region.getTrack() != nullptr ? region.getTrack()->viewState.colour : model->getTrack()->viewState.colour;

    g.setColour (rowSelected ? colour.brighter (colourStep).brighter (colourStep) : colour);
    g.setFont (nameFontHeight);
    g.drawText (juce::String (region.getName()), juce::Rectangle<int> (nameLeft, 0, std::max (w - nameHorizontalInsets, 0), h),
                juce::Justification::centredLeft, true);

    g.setColour (colour);

    // The marks are painted last, over the bar and the name. A row without a clip or region has
    // returned by now and shows none.
    if (dropBelow)
        g.fillRect (0, h - dropMarkHeight, w, dropMarkHeight);
    else if (dropAbove)
        g.fillRect (0, 0, w, dropMarkHeight);
}

//==============================================================================
int PlayListTableListBoxItem::sourceRowOf (const SourceDetails& details) const
{
    auto* source = dynamic_cast<PlayListTableListBoxItem*> (details.sourceComponent.get());
    // Comparing models tells tables apart: a row from another track's table yields -1, as does a
    // region cell or a source component that no longer exists. Callers must check for region cells
    // separately.
    return source != nullptr && source->model == model ? source->row : -1;
}

bool PlayListTableListBoxItem::isInterestedInDragSource (const SourceDetails& details)
{
    if (! isActive())
        return false;

    return dynamic_cast<RegionLabel*> (details.sourceComponent.get()) != nullptr || sourceRowOf (details) >= 0;
}

void PlayListTableListBoxItem::markDrop (const SourceDetails& details)
{
    if (isInterestedInDragSource (details))
    {
        // The position is relative to this row, so it can be compared with the row's height
        // directly. Region cells give a source row of -1 and always light an edge.
        const auto marks = playListRowDropMarks (row, details.localPosition.y, getHeight(), sourceRowOf (details));
        dropAbove = marks.above;
        dropBelow = marks.below;
    }

    repaint();
}

void PlayListTableListBoxItem::clearDropMarks()
{
    dropAbove = false;
    dropBelow = false;
    repaint();
}

void PlayListTableListBoxItem::itemDragEnter (const SourceDetails& details)
{
    markDrop (details);
}

void PlayListTableListBoxItem::itemDragMove (const SourceDetails& details)
{
    markDrop (details);
}

void PlayListTableListBoxItem::itemDragExit (const SourceDetails&)
{
    clearDropMarks();
}

void PlayListTableListBoxItem::itemDropped (const SourceDetails& details)
{
    // Checked again at the drop, since the track may have left the document after the drag began.
    if (isActive())
    {
        // Copies of the shared pointers keep the engine and the track alive for the whole step,
        // whatever happens to the views meanwhile.
        const auto engine = model->getEngine();
        const auto track = model->getTrack();
        const auto insertIndex = playListDropIndex (row, details.localPosition.y, getHeight());
        const auto sourceRow = sourceRowOf (details);

        // Both steps re-read the whole document, so that every view is made
        // anew from the new play order.
        if (sourceRow >= 0)
        {
            // A drop that leaves the order as it is makes no step, so no undo entry arises for it.
            if (playListMoveChangesOrder (sourceRow, insertIndex))
                performDocumentStep (*engine->trackContainer, playlistChanged, true,
                                     [&] { track->getPlayList()->moveItemToIndex (sourceRow, insertIndex); });
        }
        else if (dynamic_cast<RegionLabel*> (details.sourceComponent.get()) != nullptr)
        {
            performDocumentStep (*engine->trackContainer, playlistChanged, true,
                                 [&] { track->addClipsForSelectedRegions (insertIndex); });
        }
    }

    // Also reached when the drop was ignored, so that no edge stays lit.
    clearDropMarks();
}

bool PlayListTableListBoxItem::shouldDrawDragImageWhenOver()
{
    return true;
}

} // namespace torvex
