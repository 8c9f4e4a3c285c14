#pragma once

#include "storage/ObjectClipboard.h"

namespace torvex::test
{

/** The clipboard kept in memory, so that copies do not depend on an X
    selection owner; install it with setClipboardText. */
struct InMemoryClipboard : ClipboardText
{
    juce::String getText() override { return text; }
    void setText (const juce::String& newText) override { text = newText; }
    juce::String text;
};

} // namespace torvex::test
