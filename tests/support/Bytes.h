#pragma once

#include <juce_core/juce_core.h>

namespace torvex::test
{

/** Bytes from a seeded generator: the same seed gives the same bytes. */
inline juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), size);
    return block;
}

/** A file's whole content; empty when it cannot be read. */
inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

} // namespace torvex::test
