/*
 * Checks the look and feel's colours, embedded typefaces, combo box and slider drawing, the
 * decibel fader setup and the text layout that gives digits equal cells. The fixture's tests call
 * the look and feel directly or attach it to components, and compare returned values or pixels
 * painted into software images, so no window is opened. The fader and digit tests need no look and
 * feel object, since they go through a static method and free functions. Where a font has to
 * resolve by its default name during painting, DefaultLookAndFeel installs the fixture's object
 * for the length of that test.
 */
#include "gui/TabularDigits.h"
#include "gui/TorvexLookAndFeel.h"
#include "resources/EmbeddedResources.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace torvex::test
{

namespace
{
    /** Makes the look and feel JUCE's default while it lives, so that fonts
        of the default sans-serif name resolve to its faces; the typeface
        cache is emptied on both ends so that no face of another test's
        default stays behind. */
    class DefaultLookAndFeel
    {
    public:
        // The cache is emptied after the switch, so the next lookup of a default font asks the new
        // look and feel. The object passed in has to outlive this one.
        explicit DefaultLookAndFeel (juce::LookAndFeel& lookAndFeel)
        {
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
            juce::Typeface::clearTypefaceCache();
        }

        ~DefaultLookAndFeel()
        {
            // Null puts JUCE back on its built-in look and feel, so the default does not refer to
            // the fixture's object once that is destroyed.
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            juce::Typeface::clearTypefaceCache();
        }
    };

    // Builds the font from the face itself rather than from a family name, so measurements with it
    // do not depend on which look and feel is the default or on installed fonts.
    juce::Font interRegular (float height)
    {
        const auto face = TorvexLookAndFeel::createTypefaceFromData (EmbeddedResources::InterRegular_otf,
                                                                     EmbeddedResources::InterRegular_otfSize);
        return juce::Font (face).withHeight (height);
    }

    // The image starts out cleared to transparent, which lets tests read coverage from alpha. The
    // software type keeps the pixels in ordinary memory, so drawing and getPixelAt do not go
    // through a platform's native image.
    juce::Image blankImage (int width, int height)
    {
        return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    }

    // Calls the look and feel's drawing method directly instead of painting the component, so the
    // box's text label is not in the picture. The button state and rectangle are passed as false
    // and zeros.
    juce::Image drawComboBox (TorvexLookAndFeel& lookAndFeel, juce::ComboBox& box)
    {
        auto image = blankImage (box.getWidth(), box.getHeight());
        juce::Graphics g (image);
        lookAndFeel.drawComboBox (g, box.getWidth(), box.getHeight(), false, 0, 0, 0, 0, box);
        return image;
    }

    /** True when the two images are equal in every column from x on. */
    bool sameFromColumn (const juce::Image& a, const juce::Image& b, int x)
    {
        // The size is taken from the first image, so both should be equally large. With x at or
        // beyond the width nothing is compared and the result is true, so callers need a column
        // that still has text to its right.
        for (int column = x; column < a.getWidth(); ++column)
            for (int row = 0; row < a.getHeight(); ++row)
                if (a.getPixelAt (column, row) != b.getPixelAt (column, row))
                    return false;

        return true;
    }
}

// GoogleTest makes a new fixture for each test, so colours changed in one cannot reach another.
// The look and feel is not installed as JUCE's default here; a component needs setLookAndFeel to
// use it, and null again before the test ends.
class LookAndFeelTest : public ::testing::Test
{
protected:
    TorvexLookAndFeel lookAndFeel;
};

//==============================================================================
TEST_F (LookAndFeelTest, SchemeIsTheDarkGreyOne)
{
    using UIColour = juce::LookAndFeel_V4::ColourScheme::UIColour;
    const auto scheme = lookAndFeel.getCurrentColourScheme();

    // These are the nine entries of JUCE's V4 scheme, written as alpha, red, green and blue; the
    // alpha byte ff makes them opaque.
    const std::pair<UIColour, juce::uint32> entries[] = {
        { UIColour::windowBackground, 0xff323e44 }, { UIColour::widgetBackground, 0xff263238 },
        { UIColour::menuBackground, 0xff323e44 },   { UIColour::outline, 0xff8e989b },
        { UIColour::defaultText, 0xffffffff },      { UIColour::defaultFill, 0xff808080 },
        { UIColour::highlightedText, 0xffffffff },  { UIColour::highlightedFill, 0xff181f22 },
        { UIColour::menuText, 0xffffffff },
    };

    for (const auto& [entry, argb] : entries)
        EXPECT_EQ (scheme.getUIColour (entry).getARGB(), argb) << "scheme entry " << (int) entry;
}

TEST_F (LookAndFeelTest, OwnAndJuceColourIdsHaveTheirValues)
{
    // The first byte is alpha: 4c is 76 of 255, about 30 percent, and bf is 191 of 255, about 75
    // percent. An alpha of 00 makes the header highlight and the slider background invisible.
    const std::pair<int, juce::uint32> colours[] = {
        { TorvexLookAndFeel::accentColourId, 0xff555555 },
        { TorvexLookAndFeel::panelBackgroundColourId, 0xff3c3c3c },
        { TorvexLookAndFeel::panelHeaderColourId, 0xffdfdfdf },
        { TorvexLookAndFeel::highlightColourId, 0xffd3d3d3 },
        { TorvexLookAndFeel::rowBackgroundColourId, 0x4c737373 },
        { TorvexLookAndFeel::gridLineColourId, 0xbfffff00 },
        { TorvexLookAndFeel::soloColourId, 0xbfffff00 },
        { TorvexLookAndFeel::muteColourId, 0xbfffa500 },

        { juce::ListBox::backgroundColourId, 0xff3c3c3c },
        { juce::TableHeaderComponent::backgroundColourId, 0xff555555 },
        { juce::TableHeaderComponent::highlightColourId, 0x00000000 },
        { juce::TableHeaderComponent::textColourId, 0xffdfdfdf },
        { juce::ComboBox::backgroundColourId, 0xff3c3c3c },
        { juce::ComboBox::outlineColourId, 0xff555555 },
        { juce::AlertWindow::backgroundColourId, 0xff3c3c3c },
        { juce::ResizableWindow::backgroundColourId, 0xff3c3c3c },
        { juce::PopupMenu::backgroundColourId, 0xff3c3c3c },
        { juce::TextButton::buttonColourId, 0xff555555 },
        { juce::Slider::backgroundColourId, 0x00000000 },
        { juce::Label::backgroundColourId, 0xff3c3c3c },
        { juce::Label::textColourId, 0xffdfdfdf },
    };

    for (const auto& [id, argb] : colours)
    {
        // Asked before the value, because findColour falls back to black for an id that was not
        // set, which would hide the real reason for a mismatch.
        ASSERT_TRUE (lookAndFeel.isColourSpecified (id)) << std::hex << id;
        EXPECT_EQ (lookAndFeel.findColour (id).getARGB(), argb) << std::hex << "colour id 0x" << id;
    }

    // These five ids must stay unset, so the question is whether they are specified at all, not
    // which colour they give.
    for (int unused = 0x2340003; unused <= 0x2340007; ++unused)
        EXPECT_FALSE (lookAndFeel.isColourSpecified (unused)) << std::hex << unused;
}

//==============================================================================
TEST_F (LookAndFeelTest, DefaultSansFontsGetTheEmbeddedFaceOfTheirStyle)
{
    struct Case
    {
        juce::Font font;
        const char* expectedStyle;
    };

    // This is JUCE's placeholder for the default sans-serif family, not the name of a real font;
    // the look and feel has to turn it into one of its own faces.
    const auto sans = juce::Font::getDefaultSansSerifFontName();
    // The style can arrive as text, in either letter case, or as bold and italic flags, and both
    // ways must reach the same face. The last case names the family outright instead of using the
    // placeholder.
    const Case cases[] = {
        { juce::Font (sans, "Bold Italic", 13.0f), "Bold Italic" },
        { juce::Font (sans, "Italic", 13.0f), "Italic" },
        { juce::Font (sans, "Bold", 13.0f), "Bold" },
        { juce::Font (13.0f), "Regular" },
        { juce::Font(), "Regular" },
        { juce::Font (sans, "bold italic", 13.0f), "Bold Italic" },
        { juce::Font (13.0f, juce::Font::bold | juce::Font::italic), "Bold Italic" },
        { juce::Font (13.0f, juce::Font::italic), "Italic" },
        { juce::Font ("Inter", "Bold", 13.0f), "Bold" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.font.getTypefaceName() + " / " + c.font.getTypefaceStyle());
        // Asks the look and feel itself, so the answer does not come from JUCE's typeface cache.
        const auto face = lookAndFeel.getTypefaceForFont (c.font);
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), "Inter");
        EXPECT_EQ (face->getStyle(), c.expectedStyle);
    }
}

TEST_F (LookAndFeelTest, OtherFamiliesAreLeftToJuce)
{
    const juce::Font sans (13.0f);
    const juce::Font serif (juce::Font::getDefaultSerifFontName(), 13.0f, juce::Font::plain);
    const juce::Font named ("DejaVu Sans", "Bold", 13.0f);

    for (const auto& font : { serif, named })
    {
        SCOPED_TRACE (font.getTypefaceName());
        const auto face = lookAndFeel.getTypefaceForFont (font);
        // The expected name and style are taken from JUCE's own choice at run time, since the
        // installed fonts differ between machines and a named family may be replaced by another.
        const auto juceChoice = juce::Font::getDefaultTypefaceForFont (font);

        ASSERT_NE (face, nullptr);
        // These compare the face objects. One of the two fonts asks for bold, so the result is
        // held against the embedded bold face as well as the regular one.
        EXPECT_NE (face, lookAndFeel.getTypefaceForFont (sans));
        EXPECT_NE (face, lookAndFeel.getTypefaceForFont (sans.boldened()));
        EXPECT_EQ (face->getName(), juceChoice->getName());
        EXPECT_EQ (face->getStyle(), juceChoice->getStyle());
    }
}

TEST_F (LookAndFeelTest, DataWithoutAFontMakesNoFace)
{
    // Three kinds of bad input have to end in null rather than in a face: bytes that are no font,
    // a null pointer with a size, and real font data with a size of 0.
    const char notAFont[] = "this is not a font file at all";

    EXPECT_EQ (TorvexLookAndFeel::createTypefaceFromData (notAFont, (int) sizeof (notAFont)), nullptr);
    EXPECT_EQ (TorvexLookAndFeel::createTypefaceFromData (nullptr, 100), nullptr);
    EXPECT_EQ (TorvexLookAndFeel::createTypefaceFromData (EmbeddedResources::InterBold_otf, 0), nullptr);

    // The same data with its true size does make a face, which shows that the null before came
    // from the size and not from the data.
    const auto bold = TorvexLookAndFeel::createTypefaceFromData (EmbeddedResources::InterBold_otf, EmbeddedResources::InterBold_otfSize);
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (bold->getName(), "Inter");
}

//==============================================================================
TEST_F (LookAndFeelTest, ComboBoxArrowSitsInASquareAtTheLeft)
{
    struct Case
    {
        int height, size, top, half, centre;
        juce::Point<float> start, tip, end;
    };

    // The square is as high as the box, up to 15, and centred with halves rounded up. At height 20
    // the size is 15, top is 2.5 rounded to 3, and centre is top + half = 3 + 6 = 9. The arrow
    // then runs from x 4 to 15 - 4 = 11, starting 2 above the centre with its tip 3 below it.
    const Case cases[] = {
        { 10, 10, 0, 4, 4, { 4.0f, 2.0f }, { 5.0f, 7.0f }, { 6.0f, 2.0f } },
        { 20, 15, 3, 6, 9, { 4.0f, 7.0f }, { 7.0f, 12.0f }, { 11.0f, 7.0f } },
        { 15, 15, 0, 6, 6, { 4.0f, 4.0f }, { 7.0f, 9.0f }, { 11.0f, 4.0f } },
        { 14, 14, 0, 6, 6, { 4.0f, 4.0f }, { 7.0f, 9.0f }, { 10.0f, 4.0f } },
        { 25, 15, 5, 6, 11, { 4.0f, 9.0f }, { 7.0f, 14.0f }, { 11.0f, 9.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        const auto arrow = TorvexLookAndFeel::getComboBoxArrow (c.height);
        EXPECT_EQ (arrow.size, c.size);
        EXPECT_EQ (arrow.top, c.top);
        EXPECT_EQ (arrow.half, c.half);
        EXPECT_EQ (arrow.centre, c.centre);
        EXPECT_EQ (arrow.start, c.start);
        EXPECT_EQ (arrow.tip, c.tip);
        EXPECT_EQ (arrow.end, c.end);
    }
}

TEST_F (LookAndFeelTest, ComboBoxDrawsItsArrowAtTheLeftOnly)
{
    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.setSize (60, 20);

    const auto image = drawComboBox (lookAndFeel, box);
    const auto background = lookAndFeel.findColour (juce::ComboBox::backgroundColourId);

    // The background 3c3c3c has a brightness of about 0.24 and the outline 555555 about 0.33, so a
    // value above 0.6 can come from neither. At height 20 the square covers rows 3 to 17; column 0
    // is skipped because the outline runs there.
    auto brightestInArrowSquare = 0.0f;

    for (int y = 3; y < 18; ++y)
        for (int x = 1; x < 15; ++x)
            brightestInArrowSquare = juce::jmax (brightestInArrowSquare, image.getPixelAt (x, y).getBrightness());

    EXPECT_GT (brightestInArrowSquare, 0.6f) << "the light arrow inside the square";

    // Row 10 is well away from the top and bottom edges, and stopping before column 58 leaves out
    // the right one, so the outline cannot upset the comparison.
    for (int x = 16; x < 58; ++x)
        EXPECT_EQ (image.getPixelAt (x, 10), background) << "nothing drawn at x " << x;

    box.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, ComboBoxCornersAreSquareOnlyInsideAChoicePropertyComponent)
{
    juce::Value value;
    juce::ChoicePropertyComponent property (value, "Choice", { "a", "b" }, { 1, 2 });
    juce::ComboBox inside, alone;

    // The parent is the sole difference between the two boxes: both get the same look and feel and
    // the same size before they are drawn.
    property.addAndMakeVisible (inside);

    for (auto* box : { &inside, &alone })
    {
        box->setLookAndFeel (&lookAndFeel);
        box->setSize (60, 20);
    }

    // A square corner covers pixel (0, 0) completely, giving alpha 255. A rounded one leaves part
    // of it to the transparent image below, so its alpha is lower.
    EXPECT_EQ (drawComboBox (lookAndFeel, inside).getPixelAt (0, 0).getAlpha(), 255);
    EXPECT_LT (drawComboBox (lookAndFeel, alone).getPixelAt (0, 0).getAlpha(), 255);

    for (auto* box : { &inside, &alone })
        box->setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, ComboBoxTextStartsRightOfTheArrowAndLetsClicksThrough)
{
    juce::ComboBox box;

    // The text starts one pixel right of the arrow square and keeps a pixel free at the other
    // edges. At height 20 the square is 15 wide, so x is 16, the width 80 - 15 - 2 = 63 and the
    // height 20 - 2 = 18.
    for (const auto& [height, expected] : { std::pair (10, juce::Rectangle<int> (11, 1, 68, 8)),
                                            std::pair (20, juce::Rectangle<int> (16, 1, 63, 18)) })
    {
        box.setSize (80, height);
        juce::Label label;
        lookAndFeel.positionComboBoxText (box, label);
        EXPECT_EQ (label.getBounds(), expected) << "height " << height;
        EXPECT_EQ (label.getFont().getHeight(), 13.0f);
    }

    // The caller owns the label that is returned. It has to let clicks through to the combo box
    // behind it, or a click on the text would not open the menu.
    const std::unique_ptr<juce::Label> textBox (lookAndFeel.createComboBoxTextBox (box));
    // Both start as true so that the false expected below must have been written by the call.
    bool clicksOnLabel = true, clicksOnChildren = true;
    textBox->getInterceptsMouseClicks (clicksOnLabel, clicksOnChildren);
    EXPECT_FALSE (clicksOnLabel);
    EXPECT_FALSE (clicksOnChildren);
    EXPECT_TRUE (textBox->getText().isEmpty());
}

TEST_F (LookAndFeelTest, ComboBoxMenuOpensAtTheMouseWithTheSelectedItem)
{
    juce::ComboBox box;
    box.setSize (120, 18);
    box.addItem ("first", 1);
    box.addItem ("seventh", 7);
    box.setSelectedId (7, juce::dontSendNotification);
    juce::Label label;

    // The menu is given the item's id, 7, not its index, 1. Without a target component JUCE places
    // the menu at the mouse, and the row height of 20 does not follow the box's 18.
    const auto options = lookAndFeel.getOptionsForComboBoxPopupMenu (box, label);
    EXPECT_EQ (options.getItemThatMustBeVisible(), 7);
    EXPECT_EQ (options.getInitiallySelectedItemId(), 7);
    EXPECT_EQ (options.getStandardItemHeight(), 20);
    EXPECT_EQ (options.getTargetComponent(), nullptr);
    EXPECT_EQ (options.getMinimumWidth(), 0);
    EXPECT_EQ (options.getMaximumNumColumns(), 0);
}

//==============================================================================
TEST_F (LookAndFeelTest, SliderTextBoxFontHeightComesFromTheSliderName)
{
    // A number at the end of the name is the font height, if it is above zero. No number, 0 and -3
    // give 11; the minus sign counts, or "Level -3" would give 3.
    const std::pair<const char*, float> cases[] = {
        { "Tempo Slider Font 13", 13.0f }, { "Master Volume Font 13", 13.0f }, { "Clocks 9", 9.0f },
        { "Channel Gain", 11.0f }, { "", 11.0f }, { "Level -3", 11.0f }, { "Zero 0", 11.0f },
    };

    for (const auto& [name, height] : cases)
    {
        juce::Slider slider (name);
        const std::unique_ptr<juce::Label> textBox (lookAndFeel.createSliderTextBox (slider));
        EXPECT_EQ (textBox->getFont().getHeight(), height) << "\"" << name << "\"";
    }
}

TEST_F (LookAndFeelTest, SliderTextBoxKeepsTheColoursJuceGivesIt)
{
    juce::Slider slider;
    // In a bar style the text lies over the bar itself, so JUCE makes the label's background
    // transparent. The text colour is an unusual one, so finding it again shows that it came from
    // the slider, for the label and for its editor alike.
    slider.setSliderStyle (juce::Slider::LinearBarVertical);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xff123456));

    const std::unique_ptr<juce::Label> textBox (lookAndFeel.createSliderTextBox (slider));
    EXPECT_EQ (textBox->findColour (juce::Label::textColourId), juce::Colour (0xff123456));
    EXPECT_EQ (textBox->findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (textBox->findColour (juce::TextEditor::textColourId), juce::Colour (0xff123456));
    EXPECT_EQ (textBox->getJustificationType(), juce::Justification (juce::Justification::centred));
}

TEST_F (LookAndFeelTest, SliderTextBoxKeepsDigitsInEqualCells)
{
    // The label's font goes by the default sans-serif name, so it becomes Inter in painting just
    // while this object lives. It needs a name of its own: a temporary would be destroyed at the
    // end of the statement.
    const DefaultLookAndFeel installed (lookAndFeel);

    juce::Slider slider ("Gain Font 13");
    const std::unique_ptr<juce::Label> textBox (lookAndFeel.createSliderTextBox (slider));
    textBox->setColour (juce::Label::backgroundColourId, juce::Colours::black);
    textBox->setColour (juce::Label::textColourId, juce::Colours::white);
    textBox->setSize (60, 15);

    // Paints the label into an image without a window. Both labels get the same size, font,
    // colours and justification, so a difference between them comes from how digits are placed.
    const auto paint = [] (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        auto image = blankImage (label.getWidth(), label.getHeight());
        juce::Graphics g (image);
        label.paintEntireComponent (g, false);
        return image;
    };

    // A plain label in the same font, which lays digits out as the font
    // gives them: Inter's "1" is narrower than its "0".
    juce::Label plain;
    plain.setLookAndFeel (&lookAndFeel);
    plain.setFont (textBox->getFont());
    plain.setJustificationType (juce::Justification::centred);
    plain.setColour (juce::Label::backgroundColourId, juce::Colours::black);
    plain.setColour (juce::Label::textColourId, juce::Colours::white);
    plain.setSize (60, 15);

    const auto font = interRegular (13.0f);
    // The test needs a "1" more than a pixel narrower than a "0"; otherwise the plain label's text
    // would hardly move and the comparison with it would show nothing.
    ASSERT_LT (font.getStringWidthFloat ("1"), font.getStringWidthFloat ("0") - 1.0f);

    // "1.0" and "0.0" are equally wide in cells, so both centre on the same
    // start and everything after the first cell lands on the same pixels.
    const auto cell = getTabularDigitWidth (font);
    // Centred text starts at half the space left over, and one cell further the second character
    // begins. If the text were 20 wide with cells of 8, that would be 20 + 8 = 28; rounding up and
    // adding 1 keeps the soft edge of the first digit out of the comparison.
    const auto secondCell = (int) std::ceil ((60.0f - getTabularStringWidth (font, "1.0")) * 0.5f + cell) + 1;

    const auto one = paint (*textBox, "1.0");
    const auto zero = paint (*textBox, "0.0");
    // Equality from the second cell on would also hold for two blank images, so the next check
    // makes sure that the pictures differ somewhere.
    EXPECT_TRUE (sameFromColumn (one, zero, secondCell));
    EXPECT_FALSE (sameFromColumn (one, zero, 0)) << "the first digits differ";

    EXPECT_FALSE (sameFromColumn (paint (plain, "1.0"), paint (plain, "0.0"), secondCell))
        << "without cells the rest of the text moves";
    plain.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (VolumeSliderTest, IsADecibelFaderFromMinus80)
{
    juce::Slider slider;
    // The second argument is the top of the range; the bottom is -80 whatever the top. The slider
    // has no look and feel attached, so the colours checked below are set on the slider itself.
    TorvexLookAndFeel::configureVolumeSlider (&slider, 12.0);

    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearBarVertical);
    EXPECT_EQ (slider.findColour (juce::Slider::textBoxTextColourId), juce::Colours::white);
    EXPECT_EQ (slider.findColour (juce::Slider::trackColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (slider.getTextValueSuffix(), " dB");
    EXPECT_EQ (slider.getNumDecimalPlacesToDisplay(), 1);
    // A double click brings the fader back to 0 dB. An interval of 0 further down means that
    // values do not snap to steps, although the text shows one decimal.
    EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
    EXPECT_EQ (slider.getDoubleClickReturnValue(), 0.0);
    EXPECT_TRUE (slider.getVelocityBasedMode());
    EXPECT_EQ (slider.getVelocitySensitivity(), 1.0);
    EXPECT_EQ (slider.getVelocityThreshold(), 1);
    EXPECT_EQ (slider.getVelocityOffset(), 0.05);
    EXPECT_TRUE (slider.getVelocityModeIsSwappable());
    EXPECT_EQ (slider.getMinimum(), -80.0);
    EXPECT_EQ (slider.getMaximum(), 12.0);
    EXPECT_EQ (slider.getInterval(), 0.0);
}

TEST (VolumeSliderTest, TravelIsTheCubeRootOfTheProportion)
{
    struct Case
    {
        double maxDecibels, proportion, decibels, tolerance;
    };

    // The value is -80 plus the range times the cube root of the proportion. For a top of 12 the
    // range is 92: at 0.5 the root is 0.7937, and -80 + 73.02 = -6.98.
    const Case cases[] = {
        { 12.0, 0.0, -80.0, 1.0e-9 },
        { 12.0, 1.0, 12.0, 1.0e-6 },
        { 12.0, 0.5, -6.98, 0.01 },
        { 12.0, 0.6575, 0.0, 0.01 },
        { 36.0, 0.5, -80.0 + 116.0 * std::pow (0.5, 0.33333333), 1.0e-9 },
        { 6.0, 0.125, -80.0 + 86.0 * std::pow (0.125, 0.33333333), 1.0e-9 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.maxDecibels) + " dB at " + juce::String (c.proportion));
        juce::Slider slider;
        TorvexLookAndFeel::configureVolumeSlider (&slider, c.maxDecibels);

        EXPECT_NEAR (slider.proportionOfLengthToValue (c.proportion), c.decibels, c.tolerance);
    }

    juce::Slider fader;
    TorvexLookAndFeel::configureVolumeSlider (&fader, 12.0);
    // The way back is the cube: 0 dB is 80 / 92 = 0.8696 of the range, which cubed is 0.6575, so
    // it sits about two thirds of the way up. The two ends must be hit exactly.
    EXPECT_NEAR (fader.valueToProportionOfLength (0.0), std::pow (80.0 / 92.0, 3.0), 1.0e-12);
    EXPECT_NEAR (fader.valueToProportionOfLength (0.0), 0.66, 0.005);
    EXPECT_EQ (fader.valueToProportionOfLength (-80.0), 0.0);
    EXPECT_EQ (fader.valueToProportionOfLength (12.0), 1.0);
}

TEST (VolumeSliderTest, TextReadsMinusInfinityAtTheBottom)
{
    juce::Slider slider;
    TorvexLookAndFeel::configureVolumeSlider (&slider, 12.0);
    // The escapes are the UTF-8 bytes of the infinity sign. They go through fromUTF8 because
    // juce::String's plain constructor expects ASCII.
    const auto minusInfinity = juce::String::fromUTF8 ("-\xe2\x88\x9e dB");

    // The bottom value and anything below it read as minus infinity, while -79.9 is already a
    // number. Values outside the slider's range are formatted too, without being limited first.
    const std::pair<double, juce::String> cases[] = {
        { -80.0, minusInfinity }, { -80.01, minusInfinity }, { -200.0, minusInfinity },
        { -79.9, "-79.9 dB" },    { -6.0, "-6.0 dB" },       { 0.0, "0.0 dB" },
        { 12.0, "12.0 dB" },
    };

    for (const auto& [decibels, text] : cases)
        EXPECT_EQ (slider.getTextFromValue (decibels), text) << decibels;
}

//==============================================================================
TEST (TabularDigitsTest, DigitsTakeCellsOfTheWidestDigit)
{
    const auto font = interRegular (13.0f);
    const auto cell = getTabularDigitWidth (font);

    for (const auto* digit : { "0", "1", "7" })
        EXPECT_FLOAT_EQ (getTabularStringWidth (font, digit), cell) << digit;

    // Not an equality, since a digit other than 0 may be the widest. In "12:05" the four digits
    // take a cell each and the colon keeps its own width; "dB" has no digits and is measured as
    // usual.
    EXPECT_GE (cell, font.getStringWidthFloat ("0"));
    EXPECT_FLOAT_EQ (getTabularStringWidth (font, "12:05"), 4.0f * cell + font.getStringWidthFloat (":"));
    EXPECT_FLOAT_EQ (getTabularStringWidth (font, "dB"), font.getStringWidthFloat ("dB"));

    juce::GlyphArrangement one, zero;
    // The text starts at x 10 with its baseline at y 20. The first digits differ in width but fill
    // equal cells, so the glyphs after them must start at the same x.
    addTabularLineOfText (one, font, "1.0", 10.0f, 20.0f);
    addTabularLineOfText (zero, font, "0.0", 10.0f, 20.0f);
    ASSERT_EQ (one.getNumGlyphs(), 3);
    ASSERT_EQ (zero.getNumGlyphs(), 3);

    const auto middle = [] (const juce::PositionedGlyph& glyph) { return 0.5f * (glyph.getLeft() + glyph.getRight()); };
    EXPECT_FLOAT_EQ (middle (one.getGlyph (0)), 10.0f + 0.5f * cell) << "each digit centred in its cell";
    EXPECT_FLOAT_EQ (middle (zero.getGlyph (0)), 10.0f + 0.5f * cell);

    for (int i = 1; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ (one.getGlyph (i).getLeft(), zero.getGlyph (i).getLeft()) << i;
        EXPECT_FLOAT_EQ (one.getGlyph (i).getBaselineY(), 20.0f);
    }
}

TEST (TabularDigitsTest, FittedLinesAreJustifiedSqueezedThenCut)
{
    const auto font = interRegular (13.0f);
    // This is the width of the trimmed text. lineOf passes it with spaces around, so left, right
    // and centred positions come out as expected just when those spaces are dropped before
    // measuring.
    const auto width = getTabularStringWidth (font, "-12.5 dB");
    const juce::Rectangle<float> area (5.0f, 0.0f, 100.0f, 15.0f);

    const auto lineOf = [&] (juce::Rectangle<float> box, juce::Justification justification, float minimumScale)
    {
        juce::GlyphArrangement glyphs;
        addFittedTabularLine (glyphs, font, "  -12.5 dB ", box, justification, minimumScale);
        return glyphs;
    };

    auto left = lineOf (area, juce::Justification::centredLeft, 0.0f);
    ASSERT_EQ (left.getNumGlyphs(), 8) << "the text is trimmed";
    EXPECT_FLOAT_EQ (left.getGlyph (0).getLeft(), 5.0f);
    // The line is centred in the height of the box: with a font 13 high in 15, its top is at 1 and
    // the baseline lies the ascent below that.
    EXPECT_NEAR (left.getGlyph (0).getBaselineY(), 0.5f * (15.0f - font.getHeight()) + font.getAscent(), 1.0e-4);

    auto right = lineOf (area, juce::Justification::centredRight, 0.0f);
    EXPECT_FLOAT_EQ (right.getGlyph (0).getLeft(), 105.0f - width);

    auto centred = lineOf (area, juce::Justification::centred, 0.0f);
    EXPECT_FLOAT_EQ (centred.getGlyph (0).getLeft(), 5.0f + 0.5f * (100.0f - width));

    // A little too wide: squeezed to fit, every character kept.
    auto squeezed = lineOf (area.withWidth (0.9f * width), juce::Justification::centredLeft, 0.0f);
    ASSERT_EQ (squeezed.getNumGlyphs(), 8);
    // Measured from the first glyph's left edge to the last one's right edge, the squeezed line
    // fills the narrower box.
    EXPECT_NEAR (squeezed.getGlyph (7).getRight() - squeezed.getGlyph (0).getLeft(), 0.9f * width, 1.0e-3);

    // Much too wide, or not allowed to squeeze: cut, ending in "...".
    for (const auto& [fraction, minimumScale] : { std::pair (0.4f, 0.0f), std::pair (0.9f, 1.0f) })
    {
        SCOPED_TRACE (fraction);
        const auto box = area.withWidth (fraction * width);
        auto cut = lineOf (box, juce::Justification::centredLeft, minimumScale);
        const auto count = cut.getNumGlyphs();

        // At least one character stays in front of the three dots. Fewer than 8 + 3 = 11 glyphs
        // means that something of the text was dropped to make room.
        ASSERT_GE (count, 4);
        ASSERT_LT (count, 8 + 3);

        for (int i = count - 3; i < count; ++i)
            EXPECT_EQ (cut.getGlyph (i).getCharacter(), '.');

        // The dots count towards the width, so the line must end inside the box with them; the
        // small margin allows for float rounding.
        EXPECT_LE (cut.getGlyph (count - 1).getRight(), box.getRight() + 1.0e-3f);
    }
}

} // namespace torvex::test
