/*
 * Runs the application's document window and carries out its commands. One static table describes
 * the commands: registration reads it, getCommandInfo adds the current enabled or ticked state,
 * and perform acts on the document, the scheduler, the undo manager or the main component. An
 * enabled check and the action behind it read the same engine state, so they have to change
 * together. Segment previews go through AutoEdit with one fixed configuration, and dialogs are
 * made when first asked for. The constructor depends on its order: content, menu bar, command
 * registration, key mappings, then the stored window state.
 */
#include "app/TorvexMainWindow.h"

#include "analysis/AnalysisProvider.h"
#include "analysis/AutoEdit.h"
#include "app/AssembleDialog.h"
#include "app/CommandIds.h"
#include "app/CommandTable.h"
#include "app/ExportAudioDialog.h"
#include "app/GuiUserPrompter.h"
#include "app/NewAudioTrackDialog.h"
#include "app/NewRegionDialog.h"
#include "app/StemSeparationDialog.h"
#include "app/TorvexApplication.h"
#include "app/TorvexMenuModel.h"
#include "engine/ClipOverlayTarget.h"
#include "engine/PlayListScheduler.h"
#include "engine/TorvexEngine.h"
#include "engine/TransportLoop.h"
#include "gui/arrangement/MainComponent.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/PlayListContainer.h"
#include "model/PlayListItem.h"
#include "model/Selectable.h"
#include "storage/AudioResource.h"
#include "storage/ObjectClipboard.h"

#include <memory>
#include <utility>
#include <vector>

namespace torvex
{

namespace
{
    using namespace commandkeys;

    namespace standard = juce::StandardApplicationCommandIDs;

    /** The window's dialog in that slot, made with the arguments the first
        time it is asked for and kept from then on. */
    template <typename Dialog, typename... Args>
    Dialog& madeOnFirstUse (std::unique_ptr<Dialog>& slot, Args&&... args)
    {
        // Arguments passed on later calls are ignored, because the slot is already filled. The
        // slot keeps ownership, so the returned reference holds only until the slot is reset,
        // which the window's destructor does.
        if (slot == nullptr)
            slot = std::make_unique<Dialog> (std::forward<Args> (args)...);

        return *slot;
    }

    /** The window's commands in registration order. Zoom In takes Ctrl with
        either plus key: the main keyboard's, which is "=" (and "+" with
        Shift), as well as the keypad's. No key is given to two commands, so
        every key shown in a menu does what the menu says. */
    const std::vector<CommandDescription>& getCommandTable()
    {
        using juce::KeyPress;
        namespace ids = commandids;

        // Built once, on the first call, and shared by getAllCommands and getCommandInfo. An empty
        // key list gives the command no default shortcut. A row added here also needs a case in
        // perform, whose default branch reports the command as not performed, and a case in
        // getCommandInfo if it can be disabled or ticked.
        static const std::vector<CommandDescription> table {
            { ids::playStop, "Play/Stop", "Play and stop", "Transport", { KeyPress (KeyPress::spaceKey) } },
            { ids::loopPlaylist, "Loop Playlist", "Loop Playlist On/Off", "Transport", {} },
            { ids::loopSelection, "Loop Selection", "Sets the loop range to the selected range and turns the loop on",
              "Transport", { KeyPress ('l', ctrl, 0) } },
            { ids::createRegion, "Create Region...", "Creates a new region", "Create", { KeyPress ('r', ctrl, 0) } },
            { ids::split, "Split", "Splits a region", "Editing", { KeyPress ('e', ctrl, 0) } },
            { ids::deleteUnusedRegions, "Delete Unused Regions", "Deletes all unused regions", "Editing", {} },
            { ids::createSegments, "1. Create Segments...", "Cuts the selected clip into segments at analysed boundaries",
              "Editing", { KeyPress ('1', ctrl, 0) } },
            { ids::assembleSequential, "Sequential...", "Assembles a new sequence from the track's regions, in order",
              "Editing", { KeyPress ('2', ctrl, 0) } },
            { ids::assembleRandom, "Random...", "Assembles a new sequence from the track's regions, shuffled", "Editing",
              { KeyPress ('3', ctrl, 0) } },
            { ids::separateStems, "Separate Stems...", "Splits the selected clip into Drums, Bass, Other and Vocals tracks",
              "Editing", {} },
            { ids::stretchClip, "Stretch Clip...", "Adjusts the selected clip's playback speed (re-pitch)", "Editing",
              { KeyPress ('t', ctrl, 0) } },
            { ids::exportAudio, "Export Audio...", "Export current project as audio file", "General",
              { KeyPress ('b', ctrl | alt, 0) } },
            { ids::duplicate, "Duplicate", "", "Editing", { KeyPress ('d', ctrl, 0) } },
            { ids::createAudioTrack, "Create Audio Track...", "Create a new audio track", "Create",
              { KeyPress ('n', ctrl | shift, 0) } },
            { ids::zoomIn, "Zoom In", "Zoom in", "View",
              { KeyPress ('+', ctrl, 0), KeyPress ('=', ctrl, 0), KeyPress ('+', ctrl | shift, 0), KeyPress ('=', ctrl | shift, 0) } },
            { ids::zoomOut, "Zoom Out", "Zoom out", "View", { KeyPress ('-', ctrl, 0) } },
            // The two misspellings are the texts the program shows.
            { ids::pageLeft, "Page Left", "Scroll one page feft", "View", { KeyPress (KeyPress::leftKey) } },
            { ids::pageRight, "Page Right", "Scrool one page right", "View", { KeyPress (KeyPress::rightKey) } },
            { ids::followTransport, "Follow Transport", "Follow Transport", "View", { KeyPress ('f', ctrl, 0) } },
            { ids::fullScreen, "Full Screen", "Enter full screen", "View", { KeyPress (KeyPress::F11Key) } },
            { standard::undo, "Undo", "Undo", "Editing", { KeyPress ('z', ctrl, 0) } },
            { standard::redo, "Redo", "Redo", "Editing", { KeyPress ('z', ctrl | shift, 0) } },
            { standard::cut, "Cut", "", "Editing", { KeyPress ('x', ctrl, 0) } },
            { standard::copy, "Copy", "", "Editing", { KeyPress ('c', ctrl, 0) } },
            { standard::paste, "Paste", "", "Editing", { KeyPress ('v', ctrl, 0) } },
            { standard::del, "Delete", "", "Editing", { KeyPress (KeyPress::deleteKey), KeyPress (KeyPress::backspaceKey) } },
            { standard::selectAll, "Select All", "", "Editing", { KeyPress ('a', ctrl, 0) } },
        };

        return table;
    }

    /** The first object of the selection that is a clip; other selected
        objects are skipped. */
    std::shared_ptr<PlayListItem> getFirstSelectedClip (const TorvexEngine& engine)
    {
        // "First" means first in the selection's own iteration order, not the earliest on the
        // timeline. With no clip selected the result is empty, so callers have to test it before
        // use.
        for (const auto& object : engine.trackContainer->selectionManager->selected)
            if (auto clip = std::dynamic_pointer_cast<PlayListItem> (object))
                return clip;

        return {};
    }

    // Counts clips alone: a selection of one clip and one track gives 1, which still lets
    // canSeparateStems succeed.
    int countSelectedClips (const TorvexEngine& engine)
    {
        int count = 0;

        for (const auto& object : engine.trackContainer->selectionManager->selected)
            if (std::dynamic_pointer_cast<PlayListItem> (object) != nullptr)
                ++count;

        return count;
    }

    // A clip that lies in no lane has no track, so the result can be null. The pointer does not
    // own the track and is meant for use within the calling method.
    AudioTrack* getTrackOf (const PlayListItem& clip)
    {
        const auto* lane = clip.getContainer();
        return lane != nullptr ? lane->getTrack() : nullptr;
    }

    /** Assembling needs material: some region of the first selected clip's
        track longer than nothing. */
    bool canAssemble (const TorvexEngine& engine)
    {
        // Either step may come up empty: no clip is selected, or the clip belongs to no track.
        // Both end in the single null test below.
        const auto clip = getFirstSelectedClip (engine);
        const auto* track = clip != nullptr ? getTrackOf (*clip) : nullptr;

        if (track == nullptr)
            return false;

        for (const auto& region : track->getAudioRegions())
        {
            if (region == nullptr)
                continue;

            // The pair is start and end in seconds. A region from 1.5 to 4.0 gives 2.5 and settles
            // the answer at once; one from 2.0 to 2.0 gives 0.0 and the search goes on.
            const auto range = region->getRegionData (timeunit::seconds);

            if (range.second - range.first > 0.0)
                return true;
        }

        return false;
    }

    bool canStretchClip (const TorvexEngine& engine)
    {
        // While the overlay names a clip the command stays enabled whatever is selected, because
        // the same command then closes the overlay.
        if (engine.trackContainer->clipOverlayTarget->namesClip())
            return true;

        // Opening the overlay needs a selected clip that is not being recorded. Only the first
        // selected clip counts, as in toggleStretchOverlay, so a recording clip in front of a
        // finished one disables the command.
        const auto clip = getFirstSelectedClip (engine);
        return clip != nullptr && ! clip->isRecording();
    }

    bool canSplit (const TorvexEngine& engine)
    {
        const auto& range = engine.trackContainer->timeRange;

        // A selected range takes precedence: if it touches no clip the answer is no, even when the
        // start position lies inside one.
        if (range.hasRange())
            return range.hasClipInRange();

        // Uses the same position and unit as splitAtStartPosition, so that the command is enabled
        // for the place where the cut would be made.
        return range.isInsideClip (timeunit::clocks, engine.scheduler->getStartPosition (timeunit::clocks));
    }

    /** The configuration with which the enabled check and the preview look
        for segments: four measures each, cut with short equal-power
        crossfades, on the clip findClipToEdit chooses. */
    AutoEditConfig makePreviewConfig()
    {
        // Both users, canCreateSegments and showAutoEditPreview, have to start from the same
        // values, or the command could be enabled for a preview that comes out differently. The
        // crossfade of 0.02 seconds is 20 milliseconds.
        AutoEditConfig config;
        config.mode = 0;
        config.replaceClip = true;
        config.crossfades = true;
        config.crossfadeSeconds = 0.02;
        config.crossfadeExponent = 0.5;
        config.durationSeconds = 120.0;
        config.segmentMeasures = 4.0;
        config.numSegments = 20;
        // An index of -1 means that no clip is chosen yet. findClipToEdit is run on the
        // configuration next, and a track index still below 0 afterwards is taken as "nothing to
        // edit".
        config.trackIndex = -1;
        config.clipIndex = -1;
        return config;
    }

    /** The name of an analysis kind as the AutoEdit explanations give it. */
    juce::String analysisKindName (int type)
    {
        switch (type)
        {
            case 0:  return "SBic";
            case 1:  return "Onsets";
            case 2:  return "Beats (multifeature)";
            case 3:  return "Beats (Degara)";
            // An unknown kind gives an empty name, which would leave a gap in the sentence
            // explainMissingPreview builds, so a new analysis kind needs its own case.
            default: return {};
        }
    }

    /** Why no preview could be made for the clip the configuration names. */
    juce::String explainMissingPreview (const AutoEdit& autoEdit, const AutoEditConfig& config)
    {
        // The order of the tests decides the message. Switched-off analyses come first because
        // waiting would not bring them; next comes the case with nothing pending; only what
        // remains is described as still being analysed.
        if (const auto switchedOff = autoEdit.getSwitchedOffTypes (config); ! switchedOff.empty())
        {
            juce::StringArray names;

            for (const auto type : switchedOff)
                names.add (analysisKindName (type));

            // The wording follows the number of names. Types 1 and 3 give "the Onsets and Beats
            // (Degara) analyses are switched off", while type 1 alone gives "the Onsets analysis
            // is switched off".
            return "No preview can be prepared for this clip: the " + names.joinIntoString (" and ")
                   + (names.size() > 1 ? " analyses are" : " analysis is")
                   + " switched off. Enable it on the Analysis tab of the settings, then add the clip's audio file "
                     "again to analyse it.";
        }

        if (autoEdit.hasNoPendingAnalyses (config))
            return "No preview is available for this clip - its audio file could not be read.";

        return "This clip is still being analysed. The preview will be available once its analyses have finished - "
               "please try again shortly.";
    }

    // Asks the scheduler for its state on each call and keeps no flag of its own, so playback
    // started or stopped elsewhere is still toggled correctly.
    void togglePlayback (PlayListScheduler& scheduler)
    {
        if (scheduler.isPlaying())
            scheduler.stop();
        else
            scheduler.play();
    }

    /** Cuts at the selected range, or without one at the start position. */
    void splitAtStartPosition (AudioTrackContainer& document, const PlayListScheduler& scheduler)
    {
        document.timeRange.splitClips (timeunit::clocks, scheduler.getStartPosition (timeunit::clocks));
    }

    juce::Colour getDefaultBackground()
    {
        // The base class needs this colour before the window itself exists, so it is taken from
        // the desktop's default look and feel and not from the window's own.
        return juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    }
}

//==============================================================================
TorvexMainWindow::TorvexMainWindow (const juce::String& name, std::shared_ptr<TorvexEngine> engineToUse)
    : juce::DocumentWindow (name, getDefaultBackground(), juce::DocumentWindow::allButtons, true),
      engine (std::move (engineToUse))
{
    setUsingNativeTitleBar (true);

    mainComponent = std::make_shared<MainComponent> (engine);
    // The window shows the component without owning it; the shared pointer does that. The last
    // argument makes the window take on the component's size, which is then read as the size to
    // preserve.
    setContentNonOwned (mainComponent.get(), true);

    // The menu bar would take its height from the content; the window grows
    // by it instead, so that it opens at the main component's size.
    const auto contentSize = mainComponent->getBounds();
    setMenuBar (TorvexApplication::getInstance()->getMenuModel(), getLookAndFeel().getDefaultMenuBarHeight());
    // With content of 1200 by 800 and a bar 24 high, the content would shrink to 776. Asking for
    // 800 again makes the window 24 taller. The size was read before the bar was added for this
    // reason.
    setContentComponentSize (contentSize.getWidth(), contentSize.getHeight());

    auto& commandManager = TorvexApplication::getCommandManager();
    // Registration calls getAllCommands and getCommandInfo on this window straight away. The
    // latter reads the engine, so the engine has to be set and non-null by now.
    commandManager.registerAllCommandsForTarget (this);
    // Default keys come from the registered command descriptions, so resetting the mappings before
    // registration would leave this window's shortcuts out.
    commandManager.getKeyMappings()->resetToDefaultMappings();
    // Lets key presses that reach the window be looked up in the mappings and turned into
    // commands.
    addKeyListener (commandManager.getKeyMappings());

    setResizable (true, true);

    auto& preferences = TorvexApplication::getPreferences();

    // Comes after the content sizing above, which would otherwise overwrite the restored bounds.
    // Without a stored state the window keeps the size its content gave it and is centred.
    if (preferences.containsKey (settingskeys::MainWindowState))
        restoreWindowStateFromString (juce::String (preferences.getValue (settingskeys::MainWindowState, {})));
    else
        centreWithSize (getWidth(), getHeight());

    // Done before the window is shown, so that it first appears with its views up to date.
    mainComponent->refreshAll();
    setVisible (true);
}

TorvexMainWindow::~TorvexMainWindow()
{
    TorvexApplication::getPreferences().setValue (settingskeys::MainWindowState, getWindowStateAsString().toStdString());
    setMenuBar (nullptr);

    // Dialogs go while the main component still exists: the separation dialog has been handed a
    // plain pointer to it, and the export dialog a shared one.
    separationDialog.reset();
    assembleDialog.reset();
    trackDialog.reset();
    exportDialog.reset();
    regionDialog.reset();
    // Only detaches the content, since the window does not own it. The component is released
    // afterwards with the shared pointer member, or later if someone else still holds a copy.
    clearContentComponent();
}

// Does not close or delete the window itself. The request goes through the application's quit
// handling, and the window stays open until the application deletes it.
void TorvexMainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}

juce::ApplicationCommandTarget* TorvexMainWindow::getNextCommandTarget()
{
    // Ends this window's part of the target chain; JUCE then offers a command not found here to
    // the application object.
    return nullptr;
}

void TorvexMainWindow::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    addCommandIds (getCommandTable(), commands);
}

void TorvexMainWindow::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    // An id that is not in the table leaves here at once, so the switch below only refines
    // descriptions that were filled in.
    if (! describeCommand (getCommandTable(), commandID, result))
        return;

    // JUCE asks for this whenever it needs a command's current state, for instance to build a menu
    // item or before invoking, so the checks below only look and change nothing. An inactive
    // command is greyed out in menus and is not performed.
    const auto& document = *engine->trackContainer;
    const auto hasSelection = ! document.selectionManager->selected.empty();

    switch (commandID)
    {
        case standard::del:
        case standard::cut:
        case standard::copy:                 result.setActive (hasSelection); break;
        case standard::paste:                result.setActive (canPasteFromClipboard()); break;
        case standard::undo:                 result.setActive (engine->undoManager->canUndo()); break;
        case standard::redo:                 result.setActive (engine->undoManager->canRedo()); break;
        case commandids::loopSelection:      result.setActive (document.timeRange.hasRange()); break;
        case commandids::createRegion:       result.setActive (document.timeRange.hasClipInRange()); break;
        case commandids::split:              result.setActive (canSplit (*engine)); break;
        case commandids::createSegments:     result.setActive (canCreateSegments()); break;
        case commandids::assembleSequential:
        case commandids::assembleRandom:     result.setActive (canAssemble (*engine)); break;
        case commandids::separateStems:      result.setActive (canSeparateStems()); break;
        case commandids::stretchClip:        result.setActive (canStretchClip (*engine)); break;
        case commandids::followTransport:    result.setTicked (engine->scheduler->getState().followTransport); break;
        case commandids::fullScreen:         result.setTicked (isFullScreen()); break;
        // The remaining commands, such as Play/Stop or the zoom commands, keep the state
        // describeCommand gave them.
        default:                             break;
    }
}

bool TorvexMainWindow::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    auto& document = *engine->trackContainer;
    auto& scheduler = *engine->scheduler;

    switch (info.commandID)
    {
        case standard::del:                     document.deleteSelectedObjects(); break;
        // Copying has to come first, as the deletion removes the very objects that are to be
        // copied.
        case standard::cut:                     mainComponent->copySelection(); document.deleteSelectedObjects(); break;
        case standard::copy:                    mainComponent->copySelection(); break;
        case standard::paste:                   mainComponent->pasteClipboard(); break;
        case standard::selectAll:               mainComponent->selectAll(); break;
        case standard::undo:                    engine->undoManager->undo(); break;
        case standard::redo:                    engine->undoManager->redo(); break;
        // The refresh follows the toggle so that the views show the new transport state.
        case commandids::playStop:              togglePlayback (scheduler); mainComponent->refreshAll(); break;
        case commandids::loopSelection:         loopSelection(); break;
        case commandids::duplicate:             mainComponent->duplicateSelection(); break;
        case commandids::deleteUnusedRegions:   document.deleteUnusedRegions(); break;
        case commandids::split:                 splitAtStartPosition (document, scheduler); break;
        case commandids::stretchClip:           toggleStretchOverlay(); break;
        case commandids::zoomIn:                mainComponent->zoomIn(); break;
        case commandids::zoomOut:               mainComponent->zoomOut(); break;
        case commandids::pageLeft:              mainComponent->scrollPageLeft(); break;
        case commandids::pageRight:             mainComponent->scrollPageRight(); break;
        case commandids::fullScreen:            setFullScreen (! isFullScreen()); break;

        case commandids::followTransport:
            // Flips the flag in the scheduler's state, the same one getCommandInfo reads for the
            // tick. The middle panel is rebuilt afterwards so that it picks up the new value.
            scheduler.getState().followTransport = ! scheduler.getState().followTransport;
            mainComponent->rebuildMiddlePanel();
            break;

        case commandids::exportAudio:           getExportDialog().invokeInternal (mainComponent); break;
        case commandids::createRegion:          getRegionDialog().createNewRegionInternal (engine); break;
        case commandids::createAudioTrack:      getTrackDialog().createNewAudioTrackInternal (engine); break;
        case commandids::createSegments:        showAutoEditPreview(); break;
        case commandids::separateStems:         separateStems(); break;

        case commandids::assembleSequential:
        case commandids::assembleRandom:
            // The two commands share one dialog that is kept between uses, so the mode is set on
            // each invocation, before the dialog starts: 1 for sequential, 0 for random. Otherwise
            // the previous choice would still apply.
            getAssembleDialog().mode = info.commandID == commandids::assembleSequential ? 1 : 0;
            getAssembleDialog().assembleInternal (engine);
            break;

        // Loop Playlist has no implementation: it answers with the standard
        // warning and changes nothing.
        case commandids::loopPlaylist:
            showNotImplemented();
            break;

        default:
            // Tells the caller that the command was not performed here.
            return false;
    }

    return true;
}

void TorvexMainWindow::loopSelection()
{
    auto& document = *engine->trackContainer;
    const auto range = document.timeRange.getRange (timeunit::clocks);

    // Equal ends mean an empty range. Leaving now keeps the existing loop range and its on or off
    // state as they were.
    if (range.first == range.second)
        return;

    const auto& loop = engine->scheduler->getTransportLoop();
    // The range is set before the loop is switched on, so that it does not start with its previous
    // bounds. A selection from 960 to 2880 clocks becomes exactly that loop; the document is
    // passed along with the clock unit.
    loop->setLoopPositionRange (&document, timeunit::clocks, range.first, range.second);
    loop->setLoopActive (true);
    // Tells the document's listeners to update the arrangement; the refresh after it covers the
    // window's own views.
    document.sendActionMessage ("update arrangement");
    mainComponent->refreshAll();
}

void TorvexMainWindow::toggleStretchOverlay()
{
    auto& target = *engine->trackContainer->clipOverlayTarget;

    // An open overlay is closed first and nothing else happens, even if another clip is selected
    // by now. Moving the overlay to that clip takes a second call.
    if (target.namesClip())
    {
        target.clear();
        return;
    }

    const auto clip = getFirstSelectedClip (*engine);
    const auto* track = clip != nullptr ? getTrackOf (*clip) : nullptr;

    if (track == nullptr)
        return;

    // The target is given the clip by track index and index within its lane, not by pointer. Clips
    // being recorded are held back earlier, by canStretchClip, which keeps the command inactive.
    target.setTarget (track->getIndex(), clip->getIndex());
}

bool TorvexMainWindow::canCreateSegments() const
{
    // Without an analysis provider there are no boundaries to show, so the command is off.
    // showAutoEditPreview relies on this test before it dereferences the provider.
    const auto provider = engine->trackContainer->analysisProvider;

    if (provider == nullptr)
        return false;

    // A shown preview keeps the command available, so that it can hide it.
    if (provider->isShowingBoundaryPreview())
        return true;

    // Works on a local configuration and only counts boundaries, so asking for the command's state
    // does not show a preview. findClipToEdit has to run first, because it fills in the track and
    // clip the count refers to.
    auto config = makePreviewConfig();
    const AutoEdit autoEdit (engine);
    autoEdit.findClipToEdit (config);

    // Without a clip there is nothing to preview; the count alone would
    // answer with the picker's segment count.
    if (config.trackIndex < 0)
        return false;

    return autoEdit.countBoundaries (config) > 0;
}

bool TorvexMainWindow::canSeparateStems() const
{
    // Needs a stopped transport and exactly one selected clip; none or two disable the command.
    // Other selected objects do not count.
    return ! engine->scheduler->isPlaying() && countSelectedClips (*engine) == 1;
}

void TorvexMainWindow::showAutoEditPreview()
{
    // Repeats the enabled check because this method can also be called directly. Once it has
    // passed, the provider is known to exist.
    if (! canCreateSegments())
        return;

    auto& document = *engine->trackContainer;
    auto& provider = *document.analysisProvider;

    if (provider.isShowingBoundaryPreview())
    {
        provider.clearBoundaryPreview();
        return;
    }

    // The configuration used by canCreateSegments was local to it, so the clip is looked up again
    // here. The indices found are then shared by the preview, the explanation and the track
    // selection.
    auto config = makePreviewConfig();
    AutoEdit autoEdit (engine);
    autoEdit.findClipToEdit (config);

    // On failure the selection stays as it was and the message box opens without blocking. The
    // explanation gets the same configuration, so it speaks of the clip that was tried.
    if (! autoEdit.previewBoundaries (config))
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Auto Edit",
                                                explainMissingPreview (autoEdit, config));
        return;
    }

    if (const auto track = document.getTrack (config.trackIndex))
    {
        // Everything is deselected first, so that the previewed clip's track ends up as the only
        // selected object. The update message comes last, when the new selection is in place.
        document.selectionManager->deselectAll();
        track->setSelected (true);
        document.sendActionMessage ("update all");
    }
}

void TorvexMainWindow::separateStems()
{
    getSeparationDialog().separateStemsInternal (engine, mainComponent.get());
}

// Only this dialog takes the engine when it is made; the region, track, assemble and separation
// dialogs receive it with each call that opens them.
ExportAudioDialog& TorvexMainWindow::getExportDialog()          { return madeOnFirstUse (exportDialog, engine); }
NewRegionDialog& TorvexMainWindow::getRegionDialog()            { return madeOnFirstUse (regionDialog); }
NewAudioTrackDialog& TorvexMainWindow::getTrackDialog()         { return madeOnFirstUse (trackDialog); }
AssembleDialog& TorvexMainWindow::getAssembleDialog()           { return madeOnFirstUse (assembleDialog); }
StemSeparationDialog& TorvexMainWindow::getSeparationDialog()   { return madeOnFirstUse (separationDialog); }

} // namespace torvex
