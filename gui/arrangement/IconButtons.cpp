#include "gui/arrangement/IconButtons.h"

namespace torvex
{

namespace
{
    // Every icon is drawn on this square.
    constexpr float iconSize = 24.0f;

    // Bars of the minus and plus icons.
    constexpr float barLong = 18.0f;
    constexpr float barShort = 2.5f;
    constexpr float barStart = 3.0f;
    constexpr float barMiddle = 10.75f;
    constexpr float barCorner = 1.25f;

    constexpr float lineStroke = 2.5f;
    constexpr float shackleStroke = 2.0f;
    constexpr float crossStroke = 2.2f;

    // Padlock: body, and the shackle's arc over the top of its centre.
    constexpr float lockBodyX = 5.0f, lockBodyY = 11.0f, lockBodyW = 14.0f, lockBodyH = 10.0f, lockBodyCorner = 2.0f;
    constexpr float shackleLeft = 8.0f, shackleRight = 16.0f, shackleBottom = 11.0f, shackleTop = 8.0f;
    constexpr float shackleCentreX = 12.0f, shackleRadius = 4.0f;

    // Close icon: the cross inside the disc.
    constexpr float crossNear = 8.5f, crossFar = 15.5f;

    const juce::Colour iconColour { 0xffffffff };
    const juce::Colour buttonColour { 0xff808080 };
    constexpr float disabledIconAlpha = 0.4f;

    juce::PathStrokeType roundStroke (float width)
    {
        return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
    }

    /** Two empty sub-paths at the square's corners: the bounds become the
        whole square without anything drawn. */
    void spanIconSquare (juce::Path& path)
    {
        path.startNewSubPath (0.0f, 0.0f);
        path.startNewSubPath (iconSize, iconSize);
    }

    juce::Path stroked (const juce::Path& lines, float width)
    {
        juce::Path outline;
        roundStroke (width).createStrokedPath (outline, lines);
        return outline;
    }

}

std::unique_ptr<juce::DrawablePath> filledPath (const juce::Path& path, juce::Colour colour)
{
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath (path);
    drawable->setFill (colour);
    return drawable;
}

juce::Path createMinusIconPath()
{
    juce::Path icon;
    icon.addRoundedRectangle (barStart, barMiddle, barLong, barShort, barCorner);
    spanIconSquare (icon);
    return icon;
}

juce::Path createPlusIconPath()
{
    juce::Path icon;
    icon.addRoundedRectangle (barStart, barMiddle, barLong, barShort, barCorner);
    icon.addRoundedRectangle (barMiddle, barStart, barShort, barLong, barCorner);
    spanIconSquare (icon);
    return icon;
}

juce::Path createTickIconPath()
{
    juce::Path tick;
    tick.startNewSubPath (4.5f, 13.0f);
    tick.lineTo (10.0f, 18.5f);
    tick.lineTo (19.5f, 6.0f);

    auto icon = stroked (tick, lineStroke);
    spanIconSquare (icon);
    return icon;
}

juce::Path createCrossfadeIconPath()
{
    // A fade-in rising to the right and a fade-out falling from the left,
    // both bending through the bottom middle.
    juce::Path curves;
    curves.startNewSubPath (3.5f, 18.0f);
    curves.quadraticTo (12.0f, 18.0f, 20.5f, 6.0f);
    curves.startNewSubPath (20.5f, 18.0f);
    curves.quadraticTo (12.0f, 18.0f, 3.5f, 6.0f);

    return stroked (curves, lineStroke);
}

juce::Path createLockIconPath()
{
    juce::Path icon;
    icon.addRoundedRectangle (lockBodyX, lockBodyY, lockBodyW, lockBodyH, lockBodyCorner);

    // From the left foot up, over the top (from nine to three o'clock) and
    // down to the right foot.
    juce::Path shackle;
    shackle.startNewSubPath (shackleLeft, shackleBottom);
    shackle.lineTo (shackleLeft, shackleTop);
    shackle.addCentredArc (shackleCentreX, shackleTop, shackleRadius, shackleRadius, 0.0f,
                           1.5f * juce::MathConstants<float>::pi, 2.5f * juce::MathConstants<float>::pi, false);
    shackle.lineTo (shackleRight, shackleBottom);

    icon.addPath (stroked (shackle, shackleStroke));
    spanIconSquare (icon);
    return icon;
}

std::unique_ptr<juce::Drawable> createCloseIconDrawable (juce::Colour discColour)
{
    juce::Path disc;
    disc.addEllipse (0.0f, 0.0f, iconSize, iconSize);

    juce::Path cross;
    cross.startNewSubPath (crossNear, crossNear);
    cross.lineTo (crossFar, crossFar);
    cross.startNewSubPath (crossFar, crossNear);
    cross.lineTo (crossNear, crossFar);

    auto icon = std::make_unique<juce::DrawableComposite>();
    icon->addAndMakeVisible (filledPath (disc, discColour).release());
    icon->addAndMakeVisible (filledPath (stroked (cross, crossStroke), iconColour).release());

    // The composite deletes its children; its area is the disc's.
    const juce::Rectangle<float> square (0.0f, 0.0f, iconSize, iconSize);
    icon->setContentArea (square);
    icon->setBoundingBox (square);
    return icon;
}

std::unique_ptr<juce::DrawableButton> createIconButton (const juce::String& name, const juce::Path& icon)
{
    auto button = std::make_unique<juce::DrawableButton> (name, juce::DrawableButton::ImageOnButtonBackground);
    button->setColour (juce::TextButton::buttonColourId, buttonColour);

    const auto normal = filledPath (icon, iconColour);
    const auto disabled = filledPath (icon, iconColour.withAlpha (disabledIconAlpha));
    button->setImages (normal.get(), nullptr, nullptr, disabled.get());
    return button;
}

} // namespace torvex
