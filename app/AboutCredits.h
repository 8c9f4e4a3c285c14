#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace torvex::aboutcredits
{

/** One row of the About page: its text and the address it links to (empty:
    a plain label). */
struct Row
{
    juce::String text;
    juce::String address;
};

/** The product's web address; empty, so the product row is a plain label. */
juce::String productAddress();

/** The three system libraries JUCE is built against here (FLAC and Ogg
    Vorbis files, web requests through libcurl), each with the version the
    library reports at run time. */
std::vector<Row> creditRows();

/** The eight libraries and the separation model the program is built on,
    each library with the version it states at compile or run time. */
std::vector<Row> libraryRows();

/** The notice line: the build year, the holder and the licence. */
juce::String noticeText();

/** "Version: <version> Build date: <date>". */
juce::String versionText();

/** The date the compiler gives as "Dec 18 2026" (day padded with a space)
    as "18 Dec 2026": the day without a leading zero. Empty for a text of
    another shape. */
juce::String formatCompilerDate (const juce::String& compilerDate);

/** The first run of digits and dots in the text that holds a dot ("1.3.7"
    in "Xiph.Org libVorbis 1.3.7"); empty when there is none. */
juce::String versionNumberIn (const juce::String& text);

} // namespace torvex::aboutcredits
