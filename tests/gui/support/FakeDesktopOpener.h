#pragma once

#include "support/AudioFixtures.h"
#include "support/ScopedState.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace torvex::test
{

/** A stand-in for the desktop's opener while the object lives: an
    "xdg-open" script first on PATH that records the arguments it was given.
    The working folder is the opener's sandbox meanwhile, so that anything a
    shell would have run from a text leaves its files where madeFile sees
    them. */
class FakeDesktopOpener
{
public:
    FakeDesktopOpener();
    ~FakeDesktopOpener();

    FakeDesktopOpener (const FakeDesktopOpener&) = delete;
    FakeDesktopOpener& operator= (const FakeDesktopOpener&) = delete;

    /** Runs the message loop until the opener has run; its arguments, or
        nothing when it did not run. */
    std::optional<juce::StringArray> waitForArguments() const;

    /** Whether a file of that name appeared in the working folder. */
    bool madeFile (const juce::String& name) const;

    const juce::File& getSandbox() const noexcept { return sandbox.get(); }

private:
    TemporaryFolder sandbox;
    juce::File record;
    std::optional<ScopedEnv> path;
    juce::File previousWorkingFolder;
};

} // namespace torvex::test
