/*
 * Compares the data built into the program with the files it came from and with the pictures it
 * should hold. One table pairs each identifier with its array, size and, where there is one, the
 * file on disk, and the first test takes every entry through the lookup functions and then
 * compares the bytes. The other tests decode the logos, draw the icon and check the volume scale
 * pixel by pixel. Lookups that must fail are tried too, among them a text built to share its hash
 * with a real identifier. The tests share no state and can run in any order.
 */
#include "resources/ChannelStripResources.h"
#include "resources/EmbeddedResources.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

// The folder the build took the Inter faces from, when the test program is
// told; otherwise the one Debian's fonts-inter installs them in.
#ifndef KESTROLIN_INTER_FONT_DIR
 #define KESTROLIN_INTER_FONT_DIR "/usr/share/fonts/opentype/inter"
#endif

namespace
{
    // Goes up three levels from this source file: to gui, to tests and to the top of the source
    // tree. juce::File expects an absolute path, so the compiler has to be given this file by its
    // absolute path.
    juce::File sourceTreeFile (const char* relativePath)
    {
        // This file is tests/gui/EmbeddedResourcesTest.cpp.
        return juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory().getChildFile (relativePath);
    }

    std::uint32_t identifierHash (const char* text)
    {
        // Each step multiplies by 31 and adds the next byte: "ab" gives 31 * 97 + 98 = 3105. The
        // unsigned type makes overflow wrap round in a defined way. The text must not be null.
        std::uint32_t hash = 0;

        // The cast keeps bytes above 127 positive where char is signed; they would otherwise be
        // subtracted from the hash.
        for (auto* c = text; *c != 0; ++c)
            hash = 31u * hash + static_cast<unsigned char> (*c);

        return hash;
    }

    struct EmbeddedFile
    {
        const char* identifier;
        const char* sourceFileName;
        const char* array;
        // The number of bytes without the zero that follows them, so array[size] may still be
        // read.
        int size;
        // The file the build embedded, when it is not itself made by the build.
        std::optional<juce::File> original;
    };

    // An identifier is the file name with its dot turned into an underscore and its hyphens
    // dropped, so "zoomin-inv.svg" becomes "zoomininv_svg". A newly embedded file needs a line
    // here to be checked. The logos have no original to compare with.
    std::vector<EmbeddedFile> embeddedFiles()
    {
        using namespace EmbeddedResources;
        const juce::File fonts (KESTROLIN_INTER_FONT_DIR);

        return {
            { "kestrolin_logo_512x512_png", "kestrolin_logo_512x512.png", kestrolin_logo_512x512_png, kestrolin_logo_512x512_pngSize, std::nullopt },
            { "kestrolin_logo_1024x1024_png", "kestrolin_logo_1024x1024.png", kestrolin_logo_1024x1024_png, kestrolin_logo_1024x1024_pngSize, std::nullopt },
            { "zoomininv_svg", "zoomin-inv.svg", zoomininv_svg, zoomininv_svgSize, sourceTreeFile ("resources/zoomin-inv.svg") },
            { "InterRegular_otf", "Inter-Regular.otf", InterRegular_otf, InterRegular_otfSize, fonts.getChildFile ("Inter-Regular.otf") },
            { "InterBold_otf", "Inter-Bold.otf", InterBold_otf, InterBold_otfSize, fonts.getChildFile ("Inter-Bold.otf") },
            { "InterItalic_otf", "Inter-Italic.otf", InterItalic_otf, InterItalic_otfSize, fonts.getChildFile ("Inter-Italic.otf") },
            { "InterBoldItalic_otf", "Inter-BoldItalic.otf", InterBoldItalic_otf, InterBoldItalic_otfSize, fonts.getChildFile ("Inter-BoldItalic.otf") },
        };
    }
}

TEST (EmbeddedResourcesTest, EveryFileIsEmbeddedWholeUnderItsIdentifier)
{
    for (const auto& file : embeddedFiles())
    {
        SCOPED_TRACE (file.identifier);

        // The size starts at a value no file can have, so a lookup that forgets to set it is
        // noticed.
        int size = -1;
        // This compares addresses and not contents: the lookup has to return the embedded array
        // itself. The file name below is compared as text.
        EXPECT_EQ (EmbeddedResources::getNamedResource (file.identifier, size), file.array);
        EXPECT_EQ (size, file.size);
        EXPECT_STREQ (EmbeddedResources::getSourceFileName (file.identifier), file.sourceFileName);
        EXPECT_EQ (file.array[file.size], 0) << "the bytes end in a zero byte";

        if (file.original.has_value())
        {
            juce::MemoryBlock original;
            ASSERT_TRUE (file.original->loadFileAsData (original)) << file.original->getFullPathName();
            // The sizes must agree before memcmp runs, or it could read past the end of the
            // embedded array.
            ASSERT_EQ ((size_t) file.size, original.getSize());
            EXPECT_EQ (std::memcmp (file.array, original.getData(), original.getSize()), 0);
        }
    }
}

TEST (EmbeddedResourcesTest, LogosArePngImagesOfTheirSizes)
{
    struct Logo
    {
        const char* data;
        int size, side;
    };

    const Logo logos[] = { { EmbeddedResources::kestrolin_logo_512x512_png, EmbeddedResources::kestrolin_logo_512x512_pngSize, 512 },
                           { EmbeddedResources::kestrolin_logo_1024x1024_png, EmbeddedResources::kestrolin_logo_1024x1024_pngSize, 1024 } };

    for (const auto& [data, size, side] : logos)
    {
        // The false means that the stream reads the embedded bytes in place without copying them,
        // which works because the arrays live as long as the program.
        juce::MemoryInputStream stream (data, (size_t) size, false);
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.canUnderstand (stream));
        // canUnderstand has already read the start of the data, and decoding has to begin at the
        // first byte again.
        stream.setPosition (0);
        const auto image = png.decodeImage (stream);
        EXPECT_EQ (image.getWidth(), side);
        EXPECT_EQ (image.getHeight(), side);
    }
}

TEST (EmbeddedResourcesTest, TextsOutsideTheSetFindNothing)
{
    // Same hash as "InterRegular_otf": one byte up by one, the next down by 31.
    const char* const sharesAHash = "JOterRegular_otf";
    // The first two bytes give the same sum in both texts: 31 * 73 + 110 for "In" and 31 * 74 + 79
    // for "JO" are both 2373, and the rest is equal. The lookup therefore has to compare the text
    // as well as the hash.
    ASSERT_EQ (identifierHash (sharesAHash), identifierHash ("InterRegular_otf"));

    // Near misses of several kinds: empty, file names in place of identifiers, a wrong ending, one
    // letter too few or too many, other case, an equal hash and null.
    for (const char* text : { "", "Inter-Regular.otf", "zoomin-inv.svg", "InterRegular_ttf", "zoomininv_sv",
                              "zoomininv_svgx", "ZOOMININV_SVG", sharesAHash, static_cast<const char*> (nullptr) })
    {
        SCOPED_TRACE (text == nullptr ? "null" : text);

        // Starts at a value other than 0, so the check below shows that a failed lookup really
        // resets it.
        int size = 123;
        EXPECT_EQ (EmbeddedResources::getNamedResource (text, size), nullptr);
        EXPECT_EQ (size, 0);
        EXPECT_EQ (EmbeddedResources::getSourceFileName (text), nullptr);
    }
}

TEST (EmbeddedResourcesTest, ZoomIconIsAWhiteMagnifierWithAPlus)
{
    const auto icon = juce::Drawable::createFromImageData (EmbeddedResources::zoomininv_svg, (size_t) EmbeddedResources::zoomininv_svgSize);
    ASSERT_NE (icon, nullptr);

    // The true clears the image to transparent, so an alpha of 0 further down means that nothing
    // was drawn at that point.
    juce::Image image (juce::Image::ARGB, 256, 256, true, juce::SoftwareImageType());
    {
        // The inner block ends the life of the Graphics object before any pixel is read, so the
        // drawing is finished by then.
        juce::Graphics g (image);
        icon->draw (g, 1.0f);
    }

    const auto white = juce::Colours::white;
    EXPECT_EQ (image.getPixelAt (104, 104), white) << "the middle of the plus";
    EXPECT_EQ (image.getPixelAt (104, 75), white) << "the plus's upright";
    EXPECT_EQ (image.getPixelAt (75, 104), white) << "the plus's crossbar";
    EXPECT_EQ (image.getPixelAt (104, 32), white) << "the lens's rim";
    EXPECT_EQ (image.getPixelAt (200, 200), white) << "the handle";
    EXPECT_EQ (image.getPixelAt (70, 130).getAlpha(), 0) << "inside the lens, beside the plus";
    EXPECT_EQ (image.getPixelAt (10, 250).getAlpha(), 0) << "the bottom left corner";
}

TEST (EmbeddedResourcesTest, VolumeScaleIsTheDescribedOpaqueStrip)
{
    juce::MemoryInputStream stream (ChannelStripResources::volumescale_png, (size_t) ChannelStripResources::volumescale_pngSize, false);
    juce::PNGImageFormat png;
    const auto image = png.decodeImage (stream);
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), 14);
    ASSERT_EQ (image.getHeight(), 117);

    // Maps a row of the image to the length of the tick in it. Rows that are not listed have no
    // tick.
    const std::map<int, int> tickLengths { { 20, 7 }, { 29, 2 }, { 39, 4 }, { 48, 2 }, { 57, 8 }, { 66, 2 }, { 75, 4 }, { 85, 2 }, { 94, 7 } };
    const juce::uint32 shades[] = { 0xff0a0a0a, 0xff232323, 0xff282828, 0xff2d2d2d, 0xff333333, 0xff383838 };

    for (int y = 0; y < 117; ++y)
    {
        for (int x = 0; x < 14; ++x)
        {
            const auto tick = tickLengths.find (y);
            // Ticks start at the right edge. In row 29 the length 2 covers columns 12 and 13; the
            // longest, 8 in row 57, starts at column 6, so no tick reaches the six shaded columns
            // on the left.
            const auto onTick = tick != tickLengths.end() && x >= 14 - tick->second;
            const auto expected = onTick ? 0xff6a6a6au : x < 6 ? shades[x] : 0xff3b3b3bu;

            // ASSERT stops at the first wrong pixel; a different picture could otherwise print up
            // to 14 * 117 = 1638 failures.
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), expected) << "pixel " << x << ", " << y;
        }
    }
}
