#include "app/TorvexApplication.h"

#include <iostream>

namespace torvex
{

const juce::String TorvexApplication::getApplicationName()
{
    return "Kestrolin";
}

const juce::String TorvexApplication::getApplicationVersion()
{
    return "0.1.0";
}

bool TorvexApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void TorvexApplication::initialise (const juce::String& commandLine)
{
    const auto trimmed = commandLine.trim();

    if (trimmed.isNotEmpty())
    {
        juce::StringArray arguments;
        arguments.addTokens (trimmed, true);
        arguments.removeEmptyStrings();
        setApplicationReturnValue (runCommandLine (arguments));
    }

    // Nothing to show yet: the window arrives with the application shell.
    quit();
}

int TorvexApplication::runCommandLine (const juce::StringArray&)
{
    std::cerr << "usage: kestrolin" << std::endl;
    return 2;
}

void TorvexApplication::shutdown()
{
}

void TorvexApplication::systemRequestedQuit()
{
    quit();
}

void TorvexApplication::anotherInstanceStarted (const juce::String&)
{
}

juce::JUCEApplicationBase* createTorvexApplication()
{
    return new TorvexApplication();
}

} // namespace torvex
