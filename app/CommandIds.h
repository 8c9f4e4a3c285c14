#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** The numbers of the application's and the main window's commands: one
    numbering from 0x300000 upwards, beside JUCE's standard editing ids. */
namespace commandids
{
    enum : juce::CommandID
    {
        // The application's own (file handling, tool windows).
        newProject = 0x300000,
        open = 0x300003,
        setDefaultProject = 0x300004,
        save = 0x300005,
        saveAs = 0x300006,
        exportAudio = 0x300007,
        revertToSaved = 0x300008,
        showAbout = 0x300024,
        checkForUpdates = 0x300025,
        showSettings = 0x300030,
        clearRecentFiles = 0x300049,

        // The main window's.
        playStop = 0x300050,
        loopPlaylist = 0x300051,
        loopSelection = 0x300052,
        createRegion = 0x300060,
        createSegments = 0x300061,
        duplicate = 0x300062,
        deleteUnusedRegions = 0x300063,
        split = 0x300064,
        assembleSequential = 0x300065,
        assembleRandom = 0x300066,
        separateStems = 0x300067,
        stretchClip = 0x300068,
        zoomIn = 0x300071,
        zoomOut = 0x300072,
        followTransport = 0x300075,
        openFileBrowser = 0x300076,
        fullScreen = 0x300077,
        pageLeft = 0x300078,
        pageRight = 0x300079,
        createAudioTrack = 0x300085,
    };
}

/** The name a command is reported under in the "menu_command" usage event:
    its short name (or "0x" and the id in hex when it has none) in lower
    case, keeping only letters, digits, spaces and underscores, trimmed,
    with spaces turned into underscores ("Save as..." gives "save_as"). */
juce::String menuCommandEventName (const juce::String& shortName, juce::CommandID id);

} // namespace torvex
