/*
 * Puts a script named xdg-open first on PATH, so a launch by that name records its arguments in a
 * file instead of opening a browser. The constructor also makes the sandbox the working folder;
 * waitForArguments then reads the record, and madeFile looks for stray files.
 */
#include "gui/support/FakeDesktopOpener.h"

#include "gui/support/WindowDriver.h"

#include <gtest/gtest.h>

namespace torvex::test
{

FakeDesktopOpener::FakeDesktopOpener()
    : record (sandbox / "opened.txt"),
      previousWorkingFolder (juce::File::getCurrentWorkingDirectory())
{
    const auto bin = sandbox / "bin";
    EXPECT_TRUE (bin.createDirectory());

    // The count, then one argument per line; the record appears whole.
    const auto part = record.getFullPathName() + ".part";
    const auto opener = bin.getChildFile ("xdg-open");
    // Unix line ends: JUCE writes text with CR LF unless told otherwise.
    EXPECT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + part + "'\nmv '" + part + "' '"
                                             + record.getFullPathName() + "'\n",
                                         false, false, "\n"));
    EXPECT_TRUE (opener.setExecutePermission (true));

    // The old PATH stays behind the new folder because the script still needs to find mv.
    path.emplace ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    // A relative "touch x" run by a shell would land here, where madeFile looks.
    sandbox.get().setAsCurrentWorkingDirectory();
}

FakeDesktopOpener::~FakeDesktopOpener()
{
    previousWorkingFolder.setAsCurrentWorkingDirectory();
}

std::optional<juce::StringArray> FakeDesktopOpener::waitForArguments() const
{
    if (! runMessageLoopUntil ([this] { return record.existsAsFile(); }))
        return std::nullopt;

    juce::StringArray lines;
    record.readLines (lines);

    while (! lines.isEmpty() && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1);

    // One address gives two lines, "1" and the address, so 1 == 2 - 1; a line break inside an
    // argument adds a line and gives nullopt.
    if (lines.isEmpty() || lines[0].getIntValue() != lines.size() - 1)
        return std::nullopt;

    lines.remove (0);
    return lines;
}

bool FakeDesktopOpener::madeFile (const juce::String& name) const
{
    return (sandbox / name).exists();
}

} // namespace torvex::test
