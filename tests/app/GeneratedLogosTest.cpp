// The logos the build draws: both files are there, decode as PNG at their
// sizes and show a picture.

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <set>

namespace
{
    /** How many different colours the image holds, at most `enough`. */
    size_t distinctColours (const juce::Image& image, size_t enough)
    {
        std::set<juce::uint32> colours;
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight() && colours.size() < enough; y += 4)
            for (int x = 0; x < image.getWidth() && colours.size() < enough; x += 4)
                colours.insert (pixels.getPixelColour (x, y).getARGB());

        return colours.size();
    }
}

TEST (GeneratedLogos, BothSizesArePngPicturesOfTheirSize)
{
    const juce::File folder (KESTROLIN_LOGO_DIR);

    for (const int side : { 512, 1024 })
    {
        const auto file = folder.getChildFile ("kestrolin_logo_" + juce::String (side) + "x" + juce::String (side) + ".png");
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        juce::PNGImageFormat png;
        juce::FileInputStream signature (file);
        ASSERT_TRUE (png.canUnderstand (signature)) << file.getFullPathName();

        juce::FileInputStream stream (file);
        const auto image = png.decodeImage (stream);
        ASSERT_TRUE (image.isValid()) << file.getFullPathName();
        EXPECT_EQ (image.getWidth(), side);
        EXPECT_EQ (image.getHeight(), side);

        // Not blank: opaque in the middle and many colours (gradients,
        // shapes), not one fill.
        EXPECT_EQ (image.getPixelAt (side / 2, side / 2).getAlpha(), 255);
        EXPECT_GE (distinctColours (image, 64), 64u) << file.getFullPathName();
    }
}
