#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** The application object. A command line runs headless and quits before
    the message loop starts; with no arguments the window opens. */
class TorvexApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    /** Runs a command line; returns the process exit code. */
    static int runCommandLine (const juce::StringArray& arguments);
};

/** The factory JUCE's application main calls. */
juce::JUCEApplicationBase* createTorvexApplication();

} // namespace torvex
