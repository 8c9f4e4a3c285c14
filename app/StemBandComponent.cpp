/*
 * Animates groups of text bars: a timer moves the heights and asks for a repaint, and painting
 * turns the same array into rows of characters, highest level first, with the names beneath. The
 * row builders are static and work from their arguments and the constants, so they need no
 * component. Heights are filled before the timer starts, and each tick keeps them in range.
 */
#include "app/StemBandComponent.h"

#include "separation/StemSeparator.h"

namespace torvex
{

namespace
{
    // Size, timing and text of the band display, in pixels unless named
    // otherwise. Rows are taken off the top of the bounds.
    namespace geometry
    {
        constexpr int width = 380;
        // Six rows of 15 pixels: five bar levels and the label row. A change to rowHeight or
        // maxHeight has to be carried over here.
        constexpr int height = 90;
        constexpr int rowHeight = 15;
        constexpr float fontHeight = 14.0f;
        constexpr float barAlpha = 0.9f;
        constexpr float labelAlpha = 0.6f;
        constexpr int timerHz = 8;
        /** One tick in this many lets a random bar jump to the top. */
        constexpr int jumpChance = 4;
    }

    // barRow indexes this by group, so it needs at least numBars / barsPerGroup entries, which is
    // 4.
    constexpr const char* groupCharacters[] = { "#", "=", "+", "~" };
    constexpr const char* groupSeparator = "   ";

    juce::String centredInField (const juce::String& text, int width)
    {
        // Five characters in a field of 8 leave 3 spare: 1 space on the left, 2 on the right.
        // Longer text gets no padding and is not cut.
        const auto spare = juce::jmax (0, width - text.length());
        const auto left = spare / 2;
        return juce::String::repeatedString (" ", left) + text + juce::String::repeatedString (" ", spare - left);
    }
}

StemSeparationDialog::StemBandComponent::StemBandComponent()
{
    for (auto& height : heights)
        height = random.nextInt (maxHeight) + minHeight;

    setSize (geometry::width, geometry::height);
    startTimerHz (geometry::timerHz);
}

StemSeparationDialog::StemBandComponent::~StemBandComponent()
{
    stopTimer();
}

juce::String StemSeparationDialog::StemBandComponent::barRow (const std::array<int, numBars>& bars, int level)
{
    juce::StringArray groups;

    for (int group = 0; group < numBars / barsPerGroup; ++group)
    {
        juce::String text;

        for (int bar = group * barsPerGroup; bar < (group + 1) * barsPerGroup; ++bar)
            text << (bars[(size_t) bar] >= level ? groupCharacters[group] : " ");

        groups.add (text);
    }

    return groups.joinIntoString (groupSeparator);
}

juce::String StemSeparationDialog::StemBandComponent::labelRow()
{
    juce::StringArray fields;

    for (int stem = 0; stem < numBars / barsPerGroup; ++stem)
        fields.add (centredInField (stemName (stem).toUpperCase(), barsPerGroup));

    return fields.joinIntoString (groupSeparator);
}

void StemSeparationDialog::StemBandComponent::paint (juce::Graphics& g)
{
    const auto colour = getLookAndFeel().findColour (juce::AlertWindow::textColourId);
    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), geometry::fontHeight, juce::Font::plain));
    auto area = getLocalBounds();

    g.setColour (colour.withAlpha (geometry::barAlpha));

    for (int level = maxHeight; level >= minHeight; --level)
        g.drawText (barRow (heights, level), area.removeFromTop (geometry::rowHeight), juce::Justification::centred, true);

    g.setColour (colour.withAlpha (geometry::labelAlpha));
    g.drawText (labelRow(), area.removeFromTop (geometry::rowHeight), juce::Justification::centred, true);
}

void StemSeparationDialog::StemBandComponent::timerCallback()
{
    // The draw gives -1, 0 or 1, so a bar moves at most one level; the clamp keeps a bar at 5
    // there when it draws 1.
    for (auto& height : heights)
        height = juce::jlimit (minHeight, maxHeight, height + random.nextInt (3) - 1);

    // With 8 ticks a second and one chance in 4, about two jumps happen each second, each on one
    // bar.
    if (random.nextInt (geometry::jumpChance) == 0)
        heights[(size_t) random.nextInt (numBars)] = maxHeight;

    repaint();
}

} // namespace torvex
