// The application's commands, its menus and the recent-projects list.

#include "app/TorvexApplication.h"

#include "app/AboutWindowComponent.h"
#include "app/CommandIds.h"
#include "app/CommandTable.h"
#include "app/FileBrowserView.h"
#include "app/FloatingToolWindow.h"
#include "app/GuiUserPrompter.h"
#include "app/SettingsDialog.h"
#include "app/TorvexMainWindow.h"
#include "app/TorvexMenuModel.h"
#include "app/UpdateChecker.h"
#include "app/UsageAnalytics.h"
#include "engine/TorvexEngine.h"
#include "storage/ProjectFileStore.h"

namespace torvex
{

namespace
{
    using namespace commandkeys;

    /** The application's commands in registration order, after JUCE's quit;
        none of them uses a key of the main window's. */
    const std::vector<CommandDescription>& getApplicationCommandTable()
    {
        using juce::KeyPress;
        namespace ids = commandids;

        // Built once, on the first call, and kept for the life of the program, so callers may hold
        // the returned reference. An empty last field means the command has no default key. Ids
        // that appear in the menus below but not here, such as exportAudio or split, are not
        // described by this class.
        static const std::vector<CommandDescription> table {
            { ids::newProject, "New Project...", "Creates a new project", "General", { KeyPress ('n', ctrl, 0) } },
            { ids::open, "Open...", "Opens a project", "General", { KeyPress ('o', ctrl, 0) } },
            { ids::setDefaultProject, "Set current project as default", "Set current project as default", "General", {} },
            { ids::save, "Save", "Saves a project", "General", { KeyPress ('s', ctrl, 0) } },
            { ids::saveAs, "Save as...", "Saves the current project to a new location", "General", { KeyPress ('s', ctrl | shift, 0) } },
            { ids::revertToSaved, "Revert to Saved", "Discards all changes and reopens the last saved version", "General", {} },
            { ids::showAbout, "About", "Shows the 'About' page.", "General", {} },
            { ids::showSettings, "Settings...", "Shows the 'Settings' dialog.", "General", { KeyPress (',', ctrl, 0) } },
            { ids::checkForUpdates, "Check for Updates...", "Asks the distribution channel whether a newer version exists", "General", {} },
            { ids::clearRecentFiles, "Clear Recent Files", "Clears all recent files from the menu", "General", {} },
            // Shift and the keypad's 5.
            { ids::openFileBrowser, "Open File Browser", "Open File Browser window.", "View", { KeyPress (0x100000B5, shift, 0) } },
        };

        return table;
    }

    // The menu text, the shortcut and the enabled state come from the command manager, so nothing
    // is repeated here. JUCE adds no item for an id that was not registered with the manager, so
    // such an id leaves a gap rather than a dead entry.
    void addCommands (juce::PopupMenu& menu, juce::ApplicationCommandManager& commands,
                      std::initializer_list<juce::CommandID> ids)
    {
        for (const auto id : ids)
            menu.addCommandItem (&commands, id);
    }
}

void TorvexApplication::createCommandManager()
{
    commandManager = std::make_unique<juce::ApplicationCommandManager>();
    // Registration calls back into getAllCommands and getCommandInfo on this object at once. Both
    // must therefore work at this point, even while the engine or the project store does not exist
    // yet.
    commandManager->registerAllCommandsForTarget (this);
    // Makes applicationCommandInvoked below receive the commands that go through this manager.
    commandManager->addListener (this);
}

void TorvexApplication::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    // The base class comes first because it contributes quit; the table's ids are then appended to
    // the same array.
    juce::JUCEApplication::getAllCommands (commands);
    addCommandIds (getApplicationCommandTable(), commands);
}

void TorvexApplication::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    // describeCommand fills the result and returns false for an id the table lacks, which is how
    // quit reaches the base class. The code after this block may therefore rely on a table
    // command.
    if (! describeCommand (getApplicationCommandTable(), commandID, result))
    {
        juce::JUCEApplication::getCommandInfo (commandID, result);
        return;
    }

    // JUCE asks again whenever command states are refreshed, so these two follow the current
    // state. Reverting needs a project file on disk to go back to and at least one step that can
    // be undone. The null tests come first because the question may arrive before the engine and
    // the store exist.
    if (commandID == commandids::revertToSaved)
        result.setActive (engine != nullptr && projectFileStore != nullptr && projectFileStore->getProjectFile().existsAsFile()
                          && engine->undoManager->canUndo());
    else if (commandID == commandids::clearRecentFiles)
        result.setActive (recentFiles.getNumFiles() > 0);
}

bool TorvexApplication::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    // Returning true reports the command as handled, not as completed. Opening, saving under a new
    // name and reverting go on in a callback after the user has answered.
    switch (info.commandID)
    {
        case commandids::newProject:
            createNewProject();
            return true;
        case commandids::open:
            askUserToOpenFile();
            return true;
        case commandids::setDefaultProject:
        {
            const auto file = projectFileStore != nullptr ? projectFileStore->getProjectFile() : juce::File();

            // Without a current project the preference is removed, so the command also serves to
            // clear the default. Otherwise the package folder is stored: a project file inside
            // "Song.torvex" yields the path of "Song.torvex" itself, while a path that is already
            // a project folder is stored unchanged.
            if (file == juce::File())
                preferences->removeValue (settingskeys::DefaultProjectFile);
            else
                preferences->setValue (settingskeys::DefaultProjectFile,
                                       (isProjectFolder (file) ? file : file.getParentDirectory()).getFullPathName().toStdString());
            return true;
        }
        case commandids::save:
            // A project that lies only in a temporary folder has nowhere of
            // its own to go yet.
            if (projectFileStore->getProjectFile() == juce::File() || isInTemporaryProjectFolder())
                saveProjectAs();
            else
                saveProjectToFile (projectFileStore->getProjectFile());
            return true;
        case commandids::saveAs:
            saveProjectAs();
            return true;
        case commandids::revertToSaved:
            revertProject();
            return true;
        case commandids::showAbout:
            showAboutWindow();
            return true;
        case commandids::checkForUpdates:
            // Created on the first request and kept, so later requests go through the same
            // checker.
            if (updateChecker == nullptr)
                updateChecker = std::make_unique<UpdateChecker> (*preferences);

            updateChecker->checkNow (true);
            return true;
        case commandids::showSettings:
            showSettings();
            return true;
        case commandids::clearRecentFiles:
            clearRecentFiles();
            return true;
        case commandids::openFileBrowser:
            showFileBrowser();
            return true;
        default:
            return juce::JUCEApplication::perform (info);
    }
}

void TorvexApplication::applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    // JUCE calls this for a command started by a shortcut as well as from a menu, so both are
    // logged under the same event. Without analytics nothing is recorded.
    if (usageAnalytics == nullptr || commandManager == nullptr)
        return;

    juce::StringPairArray parameters;
    parameters.set ("command", menuCommandEventName (commandManager->getNameOfCommand (info.commandID), info.commandID));
    usageAnalytics->logEvent ("menu_command", parameters);
}

juce::StringArray TorvexApplication::getMenuBarNames()
{
    // getMenuForIndex compares these exact words. A name changed here alone would open an empty
    // menu.
    return { "File", "Edit", "Create", "View" };
}

juce::PopupMenu TorvexApplication::getMenuForIndex (int, const juce::String& menuName)
{
    juce::PopupMenu menu;

    // Before createCommandManager has run there is nothing to fill the items from, so the menu
    // stays empty.
    if (commandManager == nullptr)
        return menu;

    auto& commands = *commandManager;

    if (menuName == "File")
    {
        juce::PopupMenu recent;
        // Item ids are recentFilesMenuBase plus the position in the list, and
        // handleMainMenuCommand subtracts the base again: base + 3 means getFile (3). The last two
        // arguments ask for full paths and leave out files that no longer exist; the others keep
        // their positions, so the numbers still match.
        recentFiles.createPopupMenuItems (recent, recentFilesMenuBase, true, true);

        if (recent.getNumItems() > 0)
        {
            recent.addSeparator();
            recent.addCommandItem (&commands, commandids::clearRecentFiles);
        }

        addCommands (menu, commands, { commandids::newProject });
        menu.addSeparator();
        addCommands (menu, commands, { commandids::open });
        // Added as an item of its own: addSubMenu would grey out the empty
        // list, and "Open Recent" stays enabled whatever it holds.
        juce::PopupMenu::Item openRecent ("Open Recent");
        // Moving the list empties the local variable, so everything that belongs in the submenu
        // has to be added before this line.
        openRecent.subMenu = std::make_unique<juce::PopupMenu> (std::move (recent));
        menu.addItem (std::move (openRecent));
        menu.addSeparator();
        addCommands (menu, commands, { commandids::save, commandids::saveAs, commandids::revertToSaved, commandids::setDefaultProject });
        menu.addSeparator();
        addCommands (menu, commands, { commandids::exportAudio });
        menu.addSeparator();
        addCommands (menu, commands, { commandids::showAbout, commandids::showSettings, commandids::checkForUpdates });
        menu.addSeparator();
        addCommands (menu, commands, { juce::StandardApplicationCommandIDs::quit });
    }
    else if (menuName == "Edit")
    {
        juce::PopupMenu assemble;
        addCommands (assemble, commands, { commandids::assembleSequential, commandids::assembleRandom });

        juce::PopupMenu autoEdit;
        addCommands (autoEdit, commands, { commandids::createSegments });
        // addSubMenu takes the menu by value. Both inner menus must be complete before they are
        // attached, since items added afterwards would not show up.
        autoEdit.addSubMenu ("2. Assemble", assemble);

        // These ids belong to whichever command target currently handles them, not to this class.
        // JUCE greys an item out when it finds no target for it.
        addCommands (menu, commands, { juce::StandardApplicationCommandIDs::undo, juce::StandardApplicationCommandIDs::redo });
        menu.addSeparator();
        addCommands (menu, commands, { juce::StandardApplicationCommandIDs::cut, juce::StandardApplicationCommandIDs::copy,
                                       juce::StandardApplicationCommandIDs::paste, juce::StandardApplicationCommandIDs::del,
                                       juce::StandardApplicationCommandIDs::selectAll });
        menu.addSeparator();
        addCommands (menu, commands, { commandids::split, commandids::deleteUnusedRegions });
        menu.addSeparator();
        addCommands (menu, commands, { commandids::loopSelection });
        menu.addSeparator();
        menu.addSubMenu ("Auto Edit", autoEdit);
        menu.addSeparator();
        addCommands (menu, commands, { commandids::separateStems, commandids::stretchClip });
    }
    else if (menuName == "Create")
    {
        addCommands (menu, commands, { commandids::createAudioTrack });
        menu.addSeparator();
        addCommands (menu, commands, { commandids::createRegion });
    }
    else if (menuName == "View")
    {
        addCommands (menu, commands, { commandids::fullScreen });
        menu.addSeparator();
        addCommands (menu, commands, { commandids::openFileBrowser });
        menu.addSeparator();
        addCommands (menu, commands, { commandids::zoomIn, commandids::zoomOut, commandids::pageLeft, commandids::pageRight });
        menu.addSeparator();
        addCommands (menu, commands, { commandids::followTransport });
    }

    return menu;
}

void TorvexApplication::handleMainMenuCommand (int menuItemID)
{
    // A hundred ids, positions 0 to 99, are reserved for recent files. Everything else is ignored
    // here.
    if (menuItemID < recentFilesMenuBase || menuItemID > recentFilesMenuBase + 99)
        return;

    // Looked up before the question is asked and captured by value, so a change to the list in the
    // meantime cannot switch the choice to another file.
    const auto file = recentFiles.getFile (menuItemID - recentFilesMenuBase);

    askToSaveIfDirtyAndInvoke ([this, file]
    {
        openFile (file);

        // Opening may have changed the recent list and the undo history, on which the enabled
        // state of two commands depends, so the manager is told to ask again.
        if (commandManager != nullptr)
            commandManager->commandStatusChanged();
    });
}

void TorvexApplication::saveDirectories()
{
    preferences->setValue (settingskeys::InitialOpenDirectory, initialOpenDirectory.getFullPathName().toStdString());
    preferences->setValue (settingskeys::InitialSaveDirectory, initialSaveDirectory.getFullPathName().toStdString());
    preferences->setValue (settingskeys::RecentProjectFiles, recentFiles.toString().toStdString());
    // The values set above, and whatever callers such as rememberLastProject put in just before,
    // are saved together by this one call.
    preferences->save();
}

void TorvexApplication::clearRecentFiles()
{
    recentFiles.clear();
    // Clears the operating system's own list too, where JUCE supports one. Saving afterwards
    // stores the empty list, so the old entries do not come back at the next start.
    juce::RecentlyOpenedFilesList::clearRecentFilesNatively();
    saveDirectories();

    if (menuModel != nullptr)
        menuModel->menuItemsChanged();
}

void TorvexApplication::showFileBrowser()
{
    // A filled slot means the window already exists. A repeated request raises it and gives it the
    // focus instead of building a second one.
    if (fileBrowserWindow != nullptr)
    {
        fileBrowserWindow->toFront (true);
        return;
    }

    // The window stores itself in its slot.
    new FloatingToolWindow ("File Browser", settingskeys::BrowserWindowState, new FileBrowserView(),
                            &fileBrowserWindow, true, 300, 800, 50, 50, 3000, 3000);
}

void TorvexApplication::showAboutWindow()
{
    if (aboutWindow != nullptr)
    {
        aboutWindow->toFront (true);
        return;
    }

    auto* page = new AboutWindowComponent();
    // The page works out its own height, so it has to be created before the window, whose size
    // arguments are made from it.
    const auto height = page->getPageHeight();
    new FloatingToolWindow ("About", settingskeys::AboutWindowPosition, page, &aboutWindow, false,
                            AboutWindowComponent::pageWidth, height, AboutWindowComponent::pageWidth, height,
                            AboutWindowComponent::pageWidth, height);
}

void TorvexApplication::showSettings()
{
    // Built on first use and then reused, with the engine that was current at that moment.
    if (settingsDialog == nullptr)
        settingsDialog = std::make_shared<SettingsDialog> (engine);

    settingsDialog->invokeInternal (mainWindow != nullptr ? mainWindow->getContentComponent() : nullptr);
}

} // namespace torvex
