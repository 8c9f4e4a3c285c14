#include "gui/TabularDigits.h"

namespace torvex
{

namespace
{
    const juce::String ellipsis ("...");

    // A squeezed line is measured again, and rounding may leave it a hair
    // wider than the width it was squeezed to.
    constexpr float fitTolerance = 0.01f;

    /** Lays the line out from x on the baseline and returns its width; the
        glyphs go into out when it is given. Each glyph keeps the advance the
        font gives it in the line (kerning included), except that a digit's
        advance becomes the cell width with the glyph centred in it. */
    float layOutLine (const juce::Font& font, const juce::String& text, float x, float baselineY,
                      juce::GlyphArrangement* out)
    {
        if (text.isEmpty())
            return 0.0f;

        juce::GlyphArrangement natural;
        natural.addLineOfText (font, text, 0.0f, baselineY);

        const auto cellWidth = getTabularDigitWidth (font);
        auto penX = x;

        for (int i = 0; i < natural.getNumGlyphs(); ++i)
        {
            auto glyph = natural.getGlyph (i);
            const auto advance = glyph.getRight() - glyph.getLeft();
            const auto width = isTabularDigit (glyph.getCharacter()) ? cellWidth : advance;

            if (out != nullptr)
            {
                glyph.moveBy (penX + 0.5f * (width - advance) - glyph.getLeft(), 0.0f);
                out->addGlyph (glyph);
            }

            penX += width;
        }

        return penX - x;
    }
}

bool isTabularDigit (juce::juce_wchar character) noexcept
{
    return character >= '0' && character <= '9';
}

float getTabularDigitWidth (const juce::Font& font)
{
    auto widest = 0.0f;

    for (juce::juce_wchar digit = '0'; digit <= '9'; ++digit)
        widest = juce::jmax (widest, font.getStringWidthFloat (juce::String::charToString (digit)));

    return widest;
}

float getTabularStringWidth (const juce::Font& font, const juce::String& text)
{
    return layOutLine (font, text, 0.0f, 0.0f, nullptr);
}

void addTabularLineOfText (juce::GlyphArrangement& glyphs, const juce::Font& font,
                           const juce::String& text, float x, float baselineY)
{
    layOutLine (font, text, x, baselineY, &glyphs);
}

void addFittedTabularLine (juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                           juce::Rectangle<float> area, juce::Justification justification,
                           float minimumHorizontalScale)
{
    auto line = text.trim();

    if (line.isEmpty())
        return;

    if (minimumHorizontalScale <= 0.0f)
        minimumHorizontalScale = juce::Font::getDefaultMinimumHorizontalScaleFactor();

    minimumHorizontalScale = juce::jmin (1.0f, minimumHorizontalScale);

    auto fitted = font;
    auto width = getTabularStringWidth (fitted, line);

    if (width > area.getWidth())
    {
        const auto scale = juce::jmax (minimumHorizontalScale, area.getWidth() / width);

        if (scale < 1.0f)
        {
            fitted = font.withHorizontalScale (font.getHorizontalScale() * scale);
            width = getTabularStringWidth (fitted, line);
        }

        if (width > area.getWidth() + fitTolerance)
        {
            auto kept = line.length();

            while (kept > 0 && getTabularStringWidth (fitted, line.substring (0, kept) + ellipsis) > area.getWidth())
                --kept;

            line = line.substring (0, kept) + ellipsis;
            width = getTabularStringWidth (fitted, line);
        }
    }

    const auto box = justification.appliedToRectangle (juce::Rectangle<float> (width, fitted.getHeight()), area);
    addTabularLineOfText (glyphs, fitted, line, box.getX(), box.getY() + fitted.getAscent());
}

void drawFittedTabularText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                            juce::Justification justification, float minimumHorizontalScale)
{
    juce::GlyphArrangement glyphs;
    addFittedTabularLine (glyphs, g.getCurrentFont(), text, area.toFloat(), justification, minimumHorizontalScale);
    glyphs.draw (g);
}

} // namespace torvex
