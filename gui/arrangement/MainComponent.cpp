/*
 * Lays out the header, the middle panel and the optional right panel, and turns text messages from
 * the document's broadcasters into refreshes of them. Known messages get a refresh of their own in
 * actionListenerCallback, and other texts fall back to refreshAll; undo manager changes touch the
 * title alone. Scroll positions live in the lanes' scroll bars and are not copied into members, so
 * code that rebuilds the lanes reads them first and puts them back after the new layout. Dragging
 * play-list rows out of the window renders the selected clips to files.
 */
#include "gui/arrangement/MainComponent.h"

#include "app/ClipExportJob.h"
#include "engine/PlayListScheduler.h"
#include "engine/RecordingActionHandler.h"
#include "engine/TempoProvider.h"
#include "engine/TorvexEngine.h"
#include "gui/ChannelsComponent.h"
#include "gui/PlayListTableListBoxItem.h"
#include "gui/RightPanelComponent.h"
#include "gui/arrangement/ArrangementComponent.h"
#include "gui/arrangement/AudioTrackListBox.h"
#include "gui/arrangement/DragZoomControl.h"
#include "gui/arrangement/HeaderComponent.h"
#include "gui/arrangement/MiddlePanelComponent.h"
#include "gui/arrangement/RegionSelector.h"
#include "gui/arrangement/ZoomHandler.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "storage/AudioResourceContainer.h"
#include "storage/ObjectClipboard.h"
#include "storage/ProjectFileStore.h"
#include "storage/ProjectFolders.h"
#include "model/PlayListItem.h"
#include "model/AudioRegion.h"
#include "model/Selectable.h"

#include <cmath>

namespace torvex
{

namespace
{
    const juce::Colour backgroundColour { 0xff282829 };
    constexpr int componentWidth = 1280;
    constexpr int componentHeight = 800;

    // The horizontal layout below the header: the middle panel, the divider
    // and the right panel, as minimum, maximum and preferred sizes (negative
    // values are proportions of the width).
    namespace layoutItems
    {
        // These indices must match the order of the items array in resized(), and the divider's
        // index is also given to the resizer bar.
        constexpr int middlePanel = 0;
        constexpr int divider = 1;
        constexpr int rightPanel = 2;
        constexpr int dividerWidth = 3;
        constexpr double minimumSize = 25.0;
        constexpr double wholeWidth = -1.0;
        // At 1280 wide the preferred sizes come to 1024 + 3 + 400 = 1427, more than there is, so
        // the layout manager settles the panels between their minimum and preferred sizes.
        constexpr double middlePreferred = -0.8;
        constexpr double rightPreferred = 400.0;
    }

    /** The right panel's update modes. */
    enum RightPanelMode
    {
        afterRebuild = 0,
        afterChange = 1,
        afterSelection = 2
    };

    /** The project's name as the title shows it: the package folder's name
        for a "Project.json" inside one, else the file's own name. */
    juce::String projectName (const juce::File& projectFile)
    {
        const auto name = projectFile.getFileName();

        // A default File has an empty name, so this is the case of no project file. It is tested
        // before the parent folder is looked at.
        if (name.isEmpty())
            return "Untitled";

        if (isProjectFolder (projectFile.getParentDirectory()))
            return projectFile.getParentDirectory().getFileName();

        return name;
    }

    /** Replaces the value with the object's member when that is a finite
        number; anything else leaves the default. */
    void readNumber (const nlohmann::json& object, const char* key, double& value)
    {
        const auto member = object.find (key);

        // The type is checked before the value is read, because get<double>() throws on a string
        // or null. Whole numbers are accepted and converted.
        if (member != object.end() && member->is_number() && std::isfinite (member->get<double>()))
            value = member->get<double>();
    }

    /** Moves a scroll bar to start at the position, keeping its own end (at
        least the start); the bar keeps the range within its limits and tells
        its viewport at once. */
    void startScrollBarAt (juce::ScrollBar& bar, double start)
    {
        // A bar showing 0 to 500 that is moved to 200 becomes 200 to 500. Moved to 700 it becomes
        // the empty range at 700, which the bar then fits into its limits.
        const auto end = juce::jmax (bar.getCurrentRange().getEnd(), start);
        bar.setCurrentRange ({ start, end }, juce::sendNotificationSync);
    }
}

MainComponent::MainComponent (std::shared_ptr<TorvexEngine> engineToUse) : engine (std::move (engineToUse))
{
    jassert (engine != nullptr);

    header = std::make_unique<HeaderComponent> (engine);
    header->onRightPanelToggle = [this] { toggleRightPanel(); };
    middlePanel = std::make_unique<MiddlePanelComponent> (engine);
    middlePanel->setBackdrop (backgroundColour);
    rightPanel = std::make_unique<RightPanelComponent> (engine);
    layout = std::make_unique<juce::StretchableLayoutManager>();
    // The bar keeps a plain pointer to the layout manager, so the manager is made first and must
    // be destroyed last.
    divider = std::make_unique<juce::StretchableLayoutResizerBar> (layout.get(), layoutItems::divider, true);

    // Setting the size calls resized() at once, so the header, both panels, the layout manager and
    // the divider must exist by now.
    setSize (componentWidth, componentHeight);

    for (auto* child : std::initializer_list<juce::Component*> { header.get(), middlePanel.get(), divider.get(), rightPanel.get() })
        addAndMakeVisible (child);

    layout->setItemLayout (layoutItems::middlePanel, layoutItems::minimumSize, layoutItems::wholeWidth,
                           layoutItems::middlePreferred);
    layout->setItemLayout (layoutItems::divider, layoutItems::dividerWidth, layoutItems::dividerWidth,
                           layoutItems::dividerWidth);
    layout->setItemLayout (layoutItems::rightPanel, layoutItems::minimumSize, layoutItems::wholeWidth,
                           layoutItems::rightPreferred);
    // The resized() run by setSize() came before the item sizes were known. The size does not
    // change again here, so the layout has to be asked for explicitly.
    resized();

    // Listening starts last, when every child that a message may refresh is in place. Each
    // registration has its counterpart in the destructor.
    engine->trackContainer->addActionListener (this);
    engine->resourceContainer->addActionListener (this);
    engine->trackContainer->tempoProvider->addActionListener (this);
    engine->undoManager->addChangeListener (this);
}

MainComponent::~MainComponent()
{
    // Listening ends before the children go, so that no message can reach a destroyed panel.
    engine->trackContainer->removeActionListener (this);
    engine->resourceContainer->removeActionListener (this);
    engine->trackContainer->tempoProvider->removeActionListener (this);
    engine->undoManager->removeChangeListener (this);

    // The divider goes before the layout manager it points to.
    divider.reset();
    layout.reset();
    rightPanel.reset();
    middlePanel.reset();
    header.reset();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void MainComponent::resized()
{
    const auto headerHeight = header->getHeight();
    header->setBounds (0, 0, getWidth(), headerHeight);

    // Dragging the divider also ends up here, since the resizer bar calls its parent's resized().
    divider->setVisible (showRightPanel);
    rightPanel->setVisible (showRightPanel);

    const juce::Rectangle<int> below (0, headerHeight, getWidth(), getHeight() - headerHeight);

    if (! showRightPanel)
    {
        // The layout manager is left alone while the right panel is hidden, so the divider's last
        // position is still there when the panel returns.
        middlePanel->setBounds (below);
        return;
    }

    juce::Component* items[] = { middlePanel.get(), divider.get(), rightPanel.get() };
    // The false lays the items out side by side; the true also stretches each of them to the full
    // height.
    layout->layOutComponents (items, 3, below.getX(), below.getY(), below.getWidth(), below.getHeight(), false, true);
}

void MainComponent::toggleRightPanel()
{
    showRightPanel = ! showRightPanel;
    resized();
}

void MainComponent::actionListenerCallback (const juce::String& message)
{
    auto& scheduler = *engine->scheduler;

    if (message == "arrangement scrolled")
    {
        if (auto& arrangement = middlePanel->getArrangement(); arrangement.isVisible())
        {
            // The lanes have already moved, so only what depends on their position is brought
            // along and their content is not refreshed.
            arrangement.getRangeSelection().update();
            arrangement.getZoomStrip().updateBounds();
            followLanesWithColumn();
        }
    }
    else if (message == "rebuild all")
    {
        // The rebuild comes first; the other way round, refreshAll() would work on lanes about to
        // be replaced. It also brings the title up to date, which the rebuild does not.
        rebuildMiddlePanel();
        refreshAll();
    }
    else if (message == "update all")
    {
        refreshAll();
    }
    else if (message == "update middle panel")
    {
        // Refreshed even while hidden, unlike on "update arrangement".
        refreshArrangement (true);
        middlePanel->getChannelColumn().updateContent();
    }
    else if (message == "update channels")
    {
        middlePanel->getChannelColumn().updateContent();
    }
    else if (message == "update right panel")
    {
        rightPanel->update (afterChange);
    }
    else if (message == "update arrangement" || message == "tempo changed")
    {
        refreshArrangement();
    }
    else if (message == "update selection")
    {
        refreshArrangement();
        rightPanel->update (afterSelection);
    }
    else if (message == HeaderComponent::recordingProgressedMessage)
    {
        if (auto& arrangement = middlePanel->getArrangement(); arrangement.isVisible())
            arrangement.followRecording();
    }
    else if (message == "recording finished")
    {
        // The recorder goes first, so that the schedule and then the views are built from the
        // document as it leaves it. There may be no recorder.
        if (const auto& recorder = engine->recordingActionHandler)
            recorder->onRecordingFinished();

        scheduler.rebuildSchedule();
        refreshAll();
    }
    else if (message == "transport loop action" || message == "transport loop entered")
    {
        // Loop passes only lay out takes; outside a recording they change
        // nothing.
        if (! scheduler.isRecording())
            return;

        if (const auto& recorder = engine->recordingActionHandler)
        {
            if (message == "transport loop action")
                recorder->onLoopWrapped();
            else
                recorder->onLoopEntered();
        }

        refreshArrangement();
    }
    else
    {
        // A text without a branch refreshes everything, so a new message needs its own branch only
        // to do less or something different.
        refreshAll();
    }
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Only the undo manager is listened to: every perform, undo, redo and
    // clearing of the history may change the title's ending.
    updateWindowTitle();
}

void MainComponent::refreshArrangement (bool evenWhenHidden)
{
    auto& arrangement = middlePanel->getArrangement();

    if (evenWhenHidden || arrangement.isVisible())
        arrangement.refresh();
}

void MainComponent::refreshAll()
{
    header->refresh();
    // Called directly and not through refreshArrangement(), so a hidden arrangement is refreshed
    // as well.
    middlePanel->getArrangement().refresh();
    middlePanel->getChannelColumn().updateContent();
    rightPanel->update (afterChange);
    updateWindowTitle();
}

void MainComponent::rebuildMiddlePanel()
{
    header->refresh();

    auto& oldLanes = middlePanel->getArrangement().getLanes();
    // Both positions are copied out now, because rebuild() replaces the lanes and the reference
    // must not be used after it.
    const auto x = oldLanes.getHorizontalScrollBar().getCurrentRangeStart();
    const auto y = oldLanes.getVerticalScrollBar().getCurrentRangeStart();

    middlePanel->rebuild();
    middlePanel->getArrangement().refresh();

    auto& column = middlePanel->getChannelColumn().getListBox();
    // The rows are brought up to date before they are selected, and the selection is set silently
    // so that it does not come back as a choice by the user.
    column.updateContent();
    column.setSelectedRows (engine->trackContainer->getSelectedTrackRows(), juce::dontSendNotification);

    // Laid out before the scroll position is put back, so that the new
    // lanes know how far they can scroll.
    middlePanel->resized();
    setLanesScroll (x, y);
    rightPanel->update (afterRebuild);
}

void MainComponent::setLanesScroll (double x, double y)
{
    auto& lanes = middlePanel->getArrangement().getLanes();
    startScrollBarAt (lanes.getVerticalScrollBar(), y);
    startScrollBarAt (lanes.getHorizontalScrollBar(), x);
}

void MainComponent::followLanesWithColumn()
{
    auto& lanes = middlePanel->getArrangement().getLanes();
    // One way only: the column takes over the lanes' vertical start, while the column's own
    // scrolling is not passed on from here.
    startScrollBarAt (middlePanel->getChannelColumn().getListBox().getVerticalScrollBar(),
                      lanes.getVerticalScrollBar().getCurrentRangeStart());
}

void MainComponent::updateWindowTitle()
{
    // There is no parent until the component is placed in its window; the next update after that
    // sets the title.
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;

    auto title = projectName (engine->fileStore->getProjectFile());

    // The agent's mark wins over the undo state: a project "Song" with both gets "Song - Edited By
    // Agent".
    if (engine->fileStore->isEditedByAgent())
        title << " - " << "Edited By Agent";
    else if (engine->undoManager->canUndo())
        title << " - Edited";

    parent->setName (title);
}

void MainComponent::saveViewState (nlohmann::json& uiState) const
{
    // Indexing by key throws on JSON such as an array or a number, so anything but an object is
    // replaced by an empty one first.
    if (! uiState.is_object())
        uiState = nlohmann::json::object();

    // The "arrangement" member is replaced as a whole, so anything else stored inside it is
    // dropped.
    uiState["arrangement"] = { { "scroll_x", getScrollX() }, { "scroll_y", getScrollY() }, { "zoom_factor", getZoomFactor() } };
}

void MainComponent::restoreViewState (const nlohmann::json& uiState)
{
    // These defaults stand for whatever the checks below do not replace, so an old or damaged view
    // state still gives a usable view.
    double zoom = 1.0, x = 0.0, y = 0.0;

    if (uiState.is_object())
    {
        const auto arrangement = uiState.find ("arrangement");

        if (arrangement != uiState.end() && arrangement->is_object())
        {
            readNumber (*arrangement, "zoom_factor", zoom);
            readNumber (*arrangement, "scroll_x", x);
            readNumber (*arrangement, "scroll_y", y);
        }
    }

    // The order matters: the zoom decides how wide the lanes are, the refresh applies it, and only
    // then do the scroll bars have the limits the saved position needs. The selection, the zoom
    // strip and the column follow last, from the final position.
    middlePanel->getZoomHandler()->setZoomFactor (zoom);
    auto& arrangement = middlePanel->getArrangement();
    arrangement.refresh();
    setLanesScroll (x, y);
    arrangement.getRangeSelection().update();
    arrangement.getZoomStrip().updateBounds();
    followLanesWithColumn();
}

void MainComponent::copySelection()
{
    copySelectionToClipboard (*engine->trackContainer->selectionManager);
}

void MainComponent::pasteClipboard()
{
    pasteFromClipboard (*engine->trackContainer->selectionManager, *engine->trackContainer, *engine->scheduler, false);
}

void MainComponent::duplicateSelection()
{
    // Duplicating goes by way of the clipboard: a copy, then a paste whose last argument is true
    // where a plain paste gives false.
    copySelectionToClipboard (*engine->trackContainer->selectionManager);
    pasteFromClipboard (*engine->trackContainer->selectionManager, *engine->trackContainer, *engine->scheduler, true);
}

void MainComponent::selectAll()
{
    // Selects the tracks themselves; the views are refreshed once, after the loop.
    for (const auto& track : engine->trackContainer->tracks)
        track->setSelected (true);

    refreshAll();
}

void MainComponent::zoomIn()
{
    middlePanel->getZoomHandler()->zoomIn();
    followZoom();
}

void MainComponent::zoomOut()
{
    middlePanel->getZoomHandler()->zoomOut();
    followZoom();
}

void MainComponent::followZoom()
{
    // The lanes widen in the arrangement's next update; then the play
    // position is brought back into view.
    auto& arrangement = middlePanel->getArrangement();
    // The flag is set before the update is triggered, so the update finds it. Several zoom steps
    // in quick succession may share one update.
    arrangement.zoomPending = true;
    arrangement.triggerAsyncUpdate();
}

void MainComponent::scrollPageLeft()
{
    middlePanel->getZoomHandler()->pageLeft();
}

void MainComponent::scrollPageRight()
{
    middlePanel->getZoomHandler()->pageRight();
}

juce::String dragOutFileName (const juce::String& regionName, juce::StringArray& usedNames)
{
    // Every path separator and reserved character goes, so a name such as
    // "../../x" or "a/b" can only name a file of the folder itself.
    auto base = juce::File::createLegalFileName (regionName).trim();

    // A name made only of dots, such as "..", would stand for a folder and not a file.
    if (base.isEmpty() || base.containsOnly ("."))
        base = "Clip";

    auto name = base;

    // With "Kick" taken, the next one becomes "Kick 2" and then "Kick 3". Numbered names are
    // recorded too, so a region really called "Kick 2" would then become "Kick 2 2".
    for (int n = 2; usedNames.contains (name); ++n)
        name = base + " " + juce::String (n);

    usedNames.add (name);
    return name;
}

bool MainComponent::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                          juce::StringArray& files, bool& canMoveFiles)
{
    // A source that has been deleted meanwhile gives null and is refused like any other component.
    if (dynamic_cast<PlayListTableListBoxItem*> (details.sourceComponent.get()) == nullptr)
        return false;

    ensureTempProjectFolder (false);
    const auto folder = temporaryProjectFolder();

    // The folder may not have been created; without it nothing can be rendered, and the drag is
    // not offered to the system.
    if (! folder.isDirectory())
        return false;

    // A copy: an export's progress window runs the message loop, in which
    // the selection may change.
    const auto selected = engine->trackContainer->selectionManager->selected;
    // One list for the whole drag, so two selected clips of the same region do not write to the
    // same file name.
    juce::StringArray usedNames;

    for (const auto& object : selected)
    {
        const auto clip = std::dynamic_pointer_cast<PlayListItem> (object);

        // The selection can hold objects other than clips. They are passed over before a name is
        // given out, as are clips without a region.
        if (clip == nullptr || clip->getRegion() == nullptr)
            continue;

        ClipExportJob job (engine, clip, false);
        // The name must be set before the export starts. A failed export keeps its name reserved
        // but adds no file, so the numbering can have gaps.
        job.outputName = dragOutFileName (juce::String (clip->getRegion()->getName()), usedNames);

        // The job writes only a file of the folder itself.
        if (job.startAudioExport())
            files.add (job.config->outputFile.getFullPathName());
    }

    // The target may move the files instead of copying them, as they are renderings made for this
    // drag.
    canMoveFiles = true;
    return ! files.isEmpty();
}

double MainComponent::getZoomFactor() const
{
    return middlePanel->getZoomHandler()->getZoomFactor();
}

double MainComponent::getScrollX() const
{
    // Read from the live scroll bar, so a position just restored or limited by the bar is what
    // gets saved.
    return middlePanel->getArrangement().getLanes().getHorizontalScrollBar().getCurrentRangeStart();
}

double MainComponent::getScrollY() const
{
    return middlePanel->getArrangement().getLanes().getVerticalScrollBar().getCurrentRangeStart();
}

} // namespace torvex
