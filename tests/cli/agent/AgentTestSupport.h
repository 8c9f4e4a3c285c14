#pragma once

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ProgramRun.h"

namespace torvex::test
{

/** Writes the file with exactly this mode, whatever the umask; a marker
    written by hand is owner-only, as a host writes it. */
inline void writeWithMode (const juce::File& file, const std::string& text, mode_t mode = 0600)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::write (fd, text.data(), text.size()), (ssize_t) text.size());
    ASSERT_EQ (::fchmod (fd, mode), 0);
    ::close (fd);
}

} // namespace torvex::test
