#pragma once

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cstdint>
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

/** The value as the frame header carries it: unsigned 32-bit little-endian. */
inline std::string littleEndian (std::uint32_t value)
{
    std::string bytes (4, '\0');

    for (int i = 0; i < 4; ++i)
        bytes[(size_t) i] = (char) ((value >> (8 * i)) & 0xff);

    return bytes;
}

/** A frame's header: the magic number, then the length of the payload. */
inline std::string frameHeader (std::uint32_t magic, std::uint32_t length)
{
    return littleEndian (magic) + littleEndian (length);
}

} // namespace torvex::test
