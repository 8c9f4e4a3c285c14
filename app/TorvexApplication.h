#pragma once

#include "app/Preferences.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace torvex
{

/** The application object. A command line that names a verb runs to its
    end inside initialise() and the application quits before the message
    loop starts, with the verb's exit code; anything else starts the
    graphical application. */
class TorvexApplication : public juce::JUCEApplication,
                          public juce::AsyncUpdater,
                          public juce::ApplicationCommandManagerListener
{
public:
    TorvexApplication();
    ~TorvexApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void memoryWarningReceived() override;
    bool backButtonPressed() override;

    void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo& info) override;
    void applicationCommandListChanged() override;
    void handleAsyncUpdate() override;

    /** The running application object, or null. */
    static TorvexApplication* getInstance();
    /** The running application's command manager and settings store; only
        while the application object exists (and, for the command manager,
        runs with a window). */
    static juce::ApplicationCommandManager& getCommandManager();
    static Preferences& getPreferences();

    /** Start folder of the save choosers. */
    juce::File initialSaveDirectory;
    /** Start folder of the open chooser. */
    juce::File initialOpenDirectory;
    /** Set once initialise has decided to run a verb from the command line. */
    bool cliMode = false;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::RecentlyOpenedFilesList recentFiles;

private:
    void createPreferences();
    /** The window's part of start-up. */
    void startGraphicalApplication (const juce::String& commandLine);
};

/** The factory JUCE's application main calls. */
juce::JUCEApplicationBase* createApplicationInstance();

} // namespace torvex
