#pragma once

#include <juce_core/juce_core.h>

namespace torvex
{

/** What tells one version of a file from another: its size and its
    modification time to the nanosecond. juce::File reports whole seconds,
    which miss a rewrite made in the same second as our own load or save;
    the size and the nanoseconds see it. A missing file has an empty stamp. */
struct FileStamp
{
    bool exists = false;
    juce::int64 size = 0;
    juce::int64 modifiedSeconds = 0;
    juce::int64 modifiedNanoseconds = 0;

    bool operator== (const FileStamp&) const = default;

    /** The modification time in whole seconds, as juce::File gives it; zero
        for a missing file. */
    juce::Time time() const { return juce::Time (modifiedSeconds * 1000); }

    /** Modified later than the other, to the nanosecond. */
    bool isModifiedLaterThan (const FileStamp& other) const noexcept
    {
        return modifiedSeconds != other.modifiedSeconds ? modifiedSeconds > other.modifiedSeconds
                                                        : modifiedNanoseconds > other.modifiedNanoseconds;
    }
};

/** The file's stamp; empty when it does not exist or cannot be examined. */
FileStamp stampOf (const juce::File& file);

} // namespace torvex
