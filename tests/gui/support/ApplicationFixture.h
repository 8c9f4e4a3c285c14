#pragma once

#include "app/TorvexApplication.h"
#include "support/AudioFixtures.h"
#include "support/ProgramRun.h"
#include "support/CaptureOutput.h"
#include "support/ScopedState.h"
#include "gui/support/WindowDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvex::test
{

/** The application object as the program runs it, in this process: a fresh
    home folder (the audio device is ALSA's null device) and temporary
    directory, the settings seeded before start, the second stage of
    start-up run, and shut-down at the end.

    A quit stops this process's message loop for good (JUCE posts its quit
    message once), so a test that quits ends there. */
class ApplicationFixture : public ::testing::Test
{
protected:
    ApplicationFixture();
    ~ApplicationFixture() override;

    /** Seeds a setting before start (or for the next restart). */
    void seed (const std::string& key, const std::string& value);
    /** Takes a seeded setting back before start. */
    void unseed (const std::string& key);

    /** initialise with the command line, then the message loop until the
        main window exists. */
    void start (const juce::String& commandLine = {});
    /** Only the first stage: the settings seeded, then initialise with the
        command line; the second stage waits for the message loop. */
    void initialiseOnly (const juce::String& commandLine = {});
    /** Any question still open is dismissed, then shutdown() and the
        object goes. */
    void stop();
    void restart();

    /** The settings as the running application holds them. */
    std::string setting (const std::string& key) const;
    bool hasSetting (const std::string& key) const;

    // The document ------------------------------------------------------------
    juce::File projectFile() const;
    std::vector<std::string> trackNames() const;
    int numTracks() const;
    int numChannelsOfTrack (int index) const;
    bool canUndo() const;
    /** Undoes the last step; false when there was none. */
    bool undo();
    /** One undoable edit: the first track takes the name. The undo
        manager's change message is delivered, so the monitor has seen the
        edit at its next tick. */
    void renameFirstTrack (const juce::String& name);
    juce::String windowTitle() const;

    /** Writes the open document's state to a file with its first track
        renamed, without touching the document or its project file. */
    void writeProject (const juce::File& file, const juce::String& firstTrackName) const;
    /** A package folder "<name>.torvex" in the folder, holding such a
        "Project.json"; returns the package folder. */
    juce::File makePackage (const juce::File& folder, const juce::String& name, const juce::String& firstTrackName) const;

    /** Collects what is written to standard output from now until the
        application has gone (its threads write there too, so the capture
        must outlive them). */
    void captureStandardOutput();
    juce::String capturedOutput() const;

    /** The monitor's two ticks that confirm a change on disk. */
    void tickMonitorTwice();

    /** Lets everything under way happen before a check that nothing (more)
        does: what has been posted is delivered, and what that posts in
        turn; the monitor ticks twice, as its timer would within two
        seconds; what those ticks post is delivered too. */
    void settle();

    TemporaryFolder root;
    juce::File home;
    juce::File temporary;
    /** A folder of the test's own, outside the temporary directory. */
    juce::File work;
    std::unique_ptr<TorvexApplication> app;

private:
    std::unique_ptr<StreamCapture> output;
    std::unique_ptr<UnansweredAlertWatchdog> watchdog;
    ScopedProjectFolders savedFolders;
    std::optional<ScopedEnv> homeVariable;
    std::optional<ScopedEnv> temporaryVariable;
    std::optional<ScopedEnv> pathVariable;
    std::vector<std::pair<std::string, std::string>> seeds;
};


/** Sets a file's modification time that many seconds from now (negative:
    the past); file times have whole seconds. */
bool setFileAge (const juce::File& file, int secondsFromNow);

} // namespace torvex::test
