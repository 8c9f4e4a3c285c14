// The application's commands, its menus and the recent-projects list.

#include "app/TorvexApplication.h"

#include "app/CommandIds.h"
#include "app/GuiUserPrompter.h"
#include "app/TorvexMenuModel.h"
#include "app/UsageAnalytics.h"
#include "engine/TorvexEngine.h"
#include "storage/ProjectFileStore.h"

namespace torvex
{

namespace
{
    /** The application's commands in registration order, after JUCE's quit. */
    constexpr juce::CommandID applicationCommands[] = {
        commandids::newProject, commandids::open, commandids::setDefaultProject, commandids::save,
        commandids::saveAs, commandids::revertToSaved, commandids::showAbout, commandids::showSettings,
        commandids::checkForUpdates, commandids::clearRecentFiles, commandids::openFileBrowser,
    };

    constexpr auto ctrl = juce::ModifierKeys::commandModifier;
    constexpr auto shift = juce::ModifierKeys::shiftModifier;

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
    commandManager->registerAllCommandsForTarget (this);
    commandManager->addListener (this);
}

void TorvexApplication::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    juce::JUCEApplication::getAllCommands (commands);

    for (const auto id : applicationCommands)
        commands.add (id);
}

void TorvexApplication::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    const auto set = [&result] (const char* name, const char* description, const char* category)
    {
        result.setInfo (name, description, category, 0);
    };

    switch (commandID)
    {
        case commandids::newProject:
            set ("New Project...", "Creates a new project", "General");
            result.addDefaultKeypress ('n', ctrl);
            break;
        case commandids::open:
            set ("Open...", "Opens a project", "General");
            result.addDefaultKeypress ('o', ctrl);
            break;
        case commandids::setDefaultProject:
            set ("Set current project as default", "Set current project as default", "General");
            break;
        case commandids::save:
            set ("Save", "Saves a project", "General");
            result.addDefaultKeypress ('s', ctrl);
            break;
        case commandids::saveAs:
            set ("Save as...", "Saves the current project to a new location", "General");
            result.addDefaultKeypress ('s', ctrl | shift);
            break;
        case commandids::revertToSaved:
            set ("Revert to Saved", "Discards all changes and reopens the last saved version", "General");
            result.setActive (engine != nullptr && projectFileStore != nullptr
                              && projectFileStore->getProjectFile().existsAsFile()
                              && engine->undoManager->canUndo());
            break;
        case commandids::showAbout:
            set ("About", "Shows the 'About' page.", "General");
            break;
        case commandids::showSettings:
            set ("Settings...", "Shows the 'Settings' dialog.", "General");
            result.addDefaultKeypress (',', ctrl);
            break;
        case commandids::checkForUpdates:
            set ("Check for Updates...", "Asks the distribution channel whether a newer version exists", "General");
            break;
        case commandids::clearRecentFiles:
            set ("Clear Recent Files", "Clears all recent files from the menu", "General");
            result.setActive (recentFiles.getNumFiles() > 0);
            break;
        case commandids::openFileBrowser:
            set ("Open File Browser", "Open File Browser window.", "View");
            result.addDefaultKeypress (0x100000B5, shift);
            break;
        default:
            juce::JUCEApplication::getCommandInfo (commandID, result);
            break;
    }
}

bool TorvexApplication::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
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
            showNotImplemented();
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
    if (usageAnalytics == nullptr || commandManager == nullptr)
        return;

    juce::StringPairArray parameters;
    parameters.set ("command", menuCommandEventName (commandManager->getNameOfCommand (info.commandID), info.commandID));
    usageAnalytics->logEvent ("menu_command", parameters);
}

juce::StringArray TorvexApplication::getMenuBarNames()
{
    return { "File", "Edit", "Create", "View" };
}

juce::PopupMenu TorvexApplication::getMenuForIndex (int, const juce::String& menuName)
{
    juce::PopupMenu menu;

    if (commandManager == nullptr)
        return menu;

    auto& commands = *commandManager;

    if (menuName == "File")
    {
        juce::PopupMenu recent;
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
        autoEdit.addSubMenu ("2. Assemble", assemble);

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
    if (menuItemID < recentFilesMenuBase || menuItemID > recentFilesMenuBase + 99)
        return;

    const auto file = recentFiles.getFile (menuItemID - recentFilesMenuBase);

    askToSaveIfDirtyAndInvoke ([this, file]
    {
        openFile (file);

        if (commandManager != nullptr)
            commandManager->commandStatusChanged();
    });
}

void TorvexApplication::saveDirectories()
{
    preferences->setValue (settingskeys::InitialOpenDirectory, initialOpenDirectory.getFullPathName().toStdString());
    preferences->setValue (settingskeys::InitialSaveDirectory, initialSaveDirectory.getFullPathName().toStdString());
    preferences->setValue (settingskeys::RecentProjectFiles, recentFiles.toString().toStdString());
    preferences->save();
}

void TorvexApplication::clearRecentFiles()
{
    recentFiles.clear();
    juce::RecentlyOpenedFilesList::clearRecentFilesNatively();
    saveDirectories();

    if (menuModel != nullptr)
        menuModel->menuItemsChanged();
}

// The tool windows come with their own pages; until then their commands
// say that they have no implementation.
void TorvexApplication::showFileBrowser()
{
    showNotImplemented();
}

void TorvexApplication::showAboutWindow()
{
    showNotImplemented();
}

void TorvexApplication::showSettings()
{
    showNotImplemented();
}

} // namespace torvex
