// Draws the program's logo at the sizes the build embeds and writes each as
// a PNG into the folder named on the command line. Run by the build; the
// pictures are never committed.
//
// The logo is plain geometry: a rounded dark square, an amber disc, a wing
// shape across the disc and a row of waveform bars below it. Everything is
// given in fractions of the side, so every size shows the same picture.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <iostream>

namespace
{
    constexpr std::array<int, 2> sides { 512, 1024 };

    constexpr float cornerRadius = 0.2f;
    const juce::Colour backgroundTop (0xff24304e);
    const juce::Colour backgroundBottom (0xff0e1424);

    constexpr float discCentreX = 0.5f;
    constexpr float discCentreY = 0.42f;
    constexpr float discRadius = 0.26f;
    const juce::Colour discInner (0xfff5b13d);
    const juce::Colour discOuter (0xffe0672b);

    const juce::Colour wingColour (0xff1b2338);

    constexpr std::array<float, 9> barHeights { 0.08f, 0.15f, 0.24f, 0.33f, 0.40f, 0.33f, 0.24f, 0.15f, 0.08f };
    constexpr float barsLeft = 0.2f;
    constexpr float barsRight = 0.8f;
    constexpr float barsCentreY = 0.74f;
    constexpr float barWidth = 0.042f;
    const juce::Colour barColour (0xff7fd3e6);

    void drawBackground (juce::Graphics& g, float side)
    {
        g.setGradientFill (juce::ColourGradient (backgroundTop, 0.0f, 0.0f, backgroundBottom, 0.0f, side, false));
        g.fillRoundedRectangle (0.0f, 0.0f, side, side, cornerRadius * side);
    }

    void drawDisc (juce::Graphics& g, float side)
    {
        const auto centre = juce::Point<float> (discCentreX, discCentreY) * side;
        const auto radius = discRadius * side;
        g.setGradientFill (juce::ColourGradient (discInner, centre, discOuter, centre.translated (radius, 0.0f), true));
        g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
    }

    /** Two swept wings meeting at the body, across the disc. */
    void drawWings (juce::Graphics& g, float side)
    {
        juce::Path wings;
        wings.startNewSubPath (0.16f, 0.27f);
        wings.quadraticTo (0.36f, 0.29f, 0.5f, 0.43f);
        wings.quadraticTo (0.64f, 0.29f, 0.84f, 0.27f);
        wings.quadraticTo (0.66f, 0.39f, 0.5f, 0.55f);
        wings.quadraticTo (0.34f, 0.39f, 0.16f, 0.27f);
        wings.closeSubPath();

        g.setColour (wingColour);
        g.fillPath (wings, juce::AffineTransform::scale (side));
    }

    void drawBars (juce::Graphics& g, float side)
    {
        g.setColour (barColour);
        const auto step = (barsRight - barsLeft) / static_cast<float> (barHeights.size() - 1);

        for (size_t i = 0; i < barHeights.size(); ++i)
        {
            const auto centreX = barsLeft + step * static_cast<float> (i);
            const juce::Rectangle<float> bar (barWidth * side, barHeights[i] * side);
            g.fillRoundedRectangle (bar.withCentre ({ centreX * side, barsCentreY * side }), 0.5f * barWidth * side);
        }
    }

    juce::Image drawLogo (int side)
    {
        juce::Image image (juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        const auto size = static_cast<float> (side);
        drawBackground (g, size);
        drawDisc (g, size);
        drawWings (g, size);
        drawBars (g, size);
        return image;
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream stream (file);

        if (! stream.openedOk())
            return false;

        juce::PNGImageFormat png;
        return png.writeImageToStream (image, stream) && stream.getStatus().wasOk();
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: kestrolin_logo_generator <output folder>" << std::endl;
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));

    if (! folder.createDirectory())
    {
        std::cerr << "cannot make the folder " << folder.getFullPathName() << std::endl;
        return 1;
    }

    for (const auto side : sides)
    {
        const auto file = folder.getChildFile ("kestrolin_logo_" + juce::String (side) + "x" + juce::String (side) + ".png");

        if (! writePng (drawLogo (side), file))
        {
            std::cerr << "cannot write " << file.getFullPathName() << std::endl;
            return 1;
        }
    }

    return 0;
}
