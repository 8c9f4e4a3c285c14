// Draws the channel strip's volume scale, the narrow decorative strip beside
// its level meter, and writes it as a PNG to the file named on the command
// line. Run by the build; the picture is never committed.
//
// The picture is given pixel by pixel: an opaque grey strip whose leftmost
// columns darken towards the meter, and short light tick marks that end at
// the right edge.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <iostream>

namespace
{
    constexpr int width = 14;
    constexpr int height = 117;

    const juce::Colour background (0xff3b3b3b);

    // From the left edge inwards.
    const std::array<juce::Colour, 6> shadeColumns { juce::Colour (0xff0a0a0a), juce::Colour (0xff232323),
                                                     juce::Colour (0xff282828), juce::Colour (0xff2d2d2d),
                                                     juce::Colour (0xff333333), juce::Colour (0xff383838) };

    const juce::Colour tickColour (0xff6a6a6a);

    struct Tick
    {
        int row;
        int length;
    };

    constexpr std::array<Tick, 9> ticks { { { 20, 7 }, { 29, 2 }, { 39, 4 }, { 48, 2 }, { 57, 8 },
                                            { 66, 2 }, { 75, 4 }, { 85, 2 }, { 94, 7 } } };

    juce::Image drawScale()
    {
        juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelAt (x, y, x < (int) shadeColumns.size() ? shadeColumns[(size_t) x] : background);

        for (const auto& tick : ticks)
            for (int x = width - tick.length; x < width; ++x)
                image.setPixelAt (x, tick.row, tickColour);

        return image;
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: kestrolin_volume_scale_generator <output file>" << std::endl;
        return 2;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));

    if (! file.getParentDirectory().createDirectory())
    {
        std::cerr << "cannot make the folder " << file.getParentDirectory().getFullPathName() << std::endl;
        return 1;
    }

    file.deleteFile();
    auto written = false;

    {
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        if (stream.openedOk() && png.writeImageToStream (drawScale(), stream))
        {
            stream.flush();
            written = stream.getStatus().wasOk();
        }
    }

    if (! written)
    {
        std::cerr << "cannot write " << file.getFullPathName() << std::endl;
        file.deleteFile();
        return 1;
    }

    return 0;
}
