#pragma once

#include <juce_graphics/juce_graphics.h>

namespace torvex
{

/*  Tabular digits: numbers whose digits all take the same width, so that a
    value that changes while it is shown (a fader's decibels, a time, a
    count) does not jitter sideways. Our fonts have proportional digits and
    JUCE's fonts cannot switch on a font's own tabular figures, so these
    functions lay each digit 0 to 9 out centred in a cell as wide as the
    font's widest digit; every other character keeps its own advance.

    Pure functions of their arguments, for any thread that may use the font. */

/** True for the digits '0' to '9', the characters that get a cell. */
bool isTabularDigit (juce::juce_wchar character) noexcept;

/** The width of a digit cell in this font: the advance of its widest digit. */
float getTabularDigitWidth (const juce::Font& font);

/** The width of one line of text with its digits in cells. */
float getTabularStringWidth (const juce::Font& font, const juce::String& text);

/** Appends one line of text to the arrangement, its left edge at x and its
    baseline at baselineY, with every digit centred in its cell. */
void addTabularLineOfText (juce::GlyphArrangement& glyphs, const juce::Font& font,
                           const juce::String& text, float x, float baselineY);

/** Appends the trimmed text as one line placed in the area by the
    justification. A line wider than the area is first squeezed
    horizontally, down to minimumHorizontalScale (0 means JUCE's default
    minimum), and if it still does not fit it is cut and ends in "...". */
void addFittedTabularLine (juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                           juce::Rectangle<float> area, juce::Justification justification,
                           float minimumHorizontalScale);

/** Draws the text as addFittedTabularLine places it, in the context's
    current font and colour. */
void drawFittedTabularText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                            juce::Justification justification, float minimumHorizontalScale);

} // namespace torvex
