/*
 * Supplies the colours, fonts and shapes that JUCE asks for through its look-and-feel callbacks
 * when a component measures text or paints. The constructor fills the colour table and loads the
 * faces, and the methods work from those. Drawing takes its colours from two places: ids looked up
 * on the component, which a component can override, and constants, which it cannot. The combo box
 * methods agree on one arrow square at the left, so that the text starts where the arrow ends.
 * configureVolumeSlider stands apart: it is static, needs no instance and sets up one slider for
 * the caller.
 */
#include "gui/TorvexLookAndFeel.h"

#include "gui/TabularDigits.h"
#include "gui/TabularLabel.h"
#include "resources/EmbeddedResources.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <memory>

namespace torvex
{

namespace
{
    // Scheme entries in JUCE's order: window background, widget background,
    // menu background, outline, default text, default fill, highlighted text,
    // highlighted fill, menu text.
    const juce::LookAndFeel_V4::ColourScheme colourScheme { 0xff323e44, 0xff263238, 0xff323e44,
                                                            0xff8e989b, 0xffffffff, 0xff808080,
                                                            0xffffffff, 0xff181f22, 0xffffffff };

    namespace colours
    {
        // The panel and row shades are derived from accent, so changing accent moves them too.
        // darker (0.4) divides each channel by 1.4, which takes JUCE's dark grey from 85 to about
        // 60; brighter (0.4) divides the distance to 255 by 1.4, which takes light grey from 211
        // to about 223.
        const auto accent = juce::Colours::darkgrey;
        const auto panelBackground = accent.darker (0.4f);
        const auto panelHeader = juce::Colours::lightgrey.brighter (0.4f);
        const auto highlight = juce::Colours::lightgrey;
        // Only 30% opaque, so a row tints what lies beneath it instead of covering it.
        const auto rowBackground = panelBackground.brighter (0.4f).withAlpha (0.3f);
        const auto gridLine = juce::Colours::yellow.withAlpha (0.75f);
        const auto solo = juce::Colours::yellow.withAlpha (0.75f);
        const auto mute = juce::Colours::orange.withAlpha (0.75f);

        // These three have no colour id: the drawing methods use them directly, so setColour on a
        // component does not change them.
        const auto buttonOutline = juce::Colours::white.withAlpha (0.4f);
        const auto comboBoxHover = juce::Colours::grey.withAlpha (0.5f);
        const juce::Colour sortArrow (0x99000000);
    }

    namespace fonts
    {
        constexpr float alertTitle = 14.0f;
        constexpr float alertMessage = 13.0f;
        constexpr float alert = 10.0f;
        constexpr float popupMenu = 13.0f;
        constexpr float comboBox = 13.0f;
        constexpr float sliderTextBox = 11.0f;
    }

    namespace geometry
    {
        constexpr int alertButtonHeight = 20;
        constexpr int popupItemHeight = 20;

        constexpr float buttonCornerSize = 1.0f;
        constexpr float buttonOutlineThickness = 1.0f;
        // Factors on the saturation of a button's colour: a focused button turns more vivid, an
        // unfocused one slightly duller. A pure grey has no saturation to scale and stays as it
        // is.
        constexpr float focusedSaturation = 1.3f;
        constexpr float unfocusedSaturation = 0.9f;
        constexpr float disabledAlpha = 0.5f;
        // Amounts for Colour::contrasting, which mixes in black or white depending on the colour's
        // brightness, so the pressed and hover effects show on light and dark buttons alike.
        constexpr float downContrast = 0.2f;
        constexpr float highlightedContrast = 0.05f;

        constexpr float comboBoxCornerSize = 3.0f;
        constexpr float comboBoxOutlineThickness = 1.0f;
        constexpr int arrowSquare = 15;     // at most; lower boxes get a square as high as they are
        constexpr int arrowSquareRaise = 7; // top of the square above the box's middle
        constexpr float arrowInset = 4.0f;
        constexpr float arrowRise = 2.0f;
        constexpr float arrowDrop = 3.0f;
        constexpr float arrowThickness = 2.0f;
        constexpr float arrowEnabledAlpha = 0.9f;
        constexpr float arrowDisabledAlpha = 0.2f;

        constexpr float headerHoverAlpha = 0.625f;
        constexpr int headerTextInset = 4;
        constexpr int sortArrowInset = 2;
        constexpr float headerFontScale = 0.5f;
        constexpr float headerMinimumHorizontalScale = 1.0f;
    }

    namespace volume
    {
        constexpr double minimumDecibels = -80.0;
        // A proportion p of the travel gives start + range * p^travelExponent
        // and a value gives back the cube of its share of the range; the
        // exponent is this decimal, a hair below one third.
        constexpr double travelExponent = 0.33333333;
        // Passed together to setVelocityModeParameters; the threshold is a distance in pixels.
        constexpr double velocitySensitivity = 1.0;
        constexpr int velocityThreshold = 1;
        constexpr double velocityOffset = 0.05;
        constexpr int decimalPlaces = 1;
        const char* const suffix = " dB";
    }

    /** The label of a slider's text box: LookAndFeel_V2's own (no wheel,
        hidden from accessibility, which reads the slider), but its text is
        drawn with the digits in equal cells so that a changing value keeps
        still. */
    class TabularSliderTextBox : public TabularLabel
    {
    public:
        // Ends the wheel event here; Component's own version would hand it on to the parent.
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return createIgnoredAccessibilityHandler (*this);
        }
    };

    /** True when FreeType reads a face with a character map from the data.
        JUCE's FreeType typefaces dereference a null face (or a missing
        character map) when handed anything else, so the data is checked
        here, with a FreeType instance of its own, before JUCE sees it. */
    bool holdsReadableFace (const void* data, int size)
    {
        FT_Library library = nullptr;

        if (FT_Init_FreeType (&library) != 0)
            return false;

        // Starts as null so that the clean-up below can tell whether a face was opened. The
        // character maps are counted only after a successful load, because && stops at a failed
        // one, and before FT_Done_Face frees the face.
        FT_Face face = nullptr;
        const auto readable = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0
                              && face->num_charmaps > 0;

        if (face != nullptr)
            FT_Done_Face (face);

        // The library goes last, since the face belongs to it. The face has read straight from
        // data until now; after this nothing made here points into it.
        FT_Done_FreeType (library);
        return readable;
    }
}

TorvexLookAndFeel::TorvexLookAndFeel()
{
    // Has to come first: setting the scheme makes V4 assign its standard colour ids again, which
    // would undo the calls below that change them.
    setColourScheme (colourScheme);

    setColour (accentColourId, colours::accent);
    setColour (panelBackgroundColourId, colours::panelBackground);
    setColour (panelHeaderColourId, colours::panelHeader);
    setColour (gridLineColourId, colours::gridLine);
    setColour (muteColourId, colours::mute);
    setColour (soloColourId, colours::solo);
    setColour (highlightColourId, colours::highlight);
    setColour (rowBackgroundColourId, colours::rowBackground);

    // From here on JUCE's own ids copy their values from the ids set above, so those must already
    // be set. The copies are made once: a later setColour on panelBackgroundColourId would not
    // reach list boxes, menus or labels.
    setColour (juce::ListBox::backgroundColourId, findColour (panelBackgroundColourId));
    setColour (juce::TableHeaderComponent::backgroundColourId, findColour (accentColourId));
    // Fully transparent, so the hover and press fills in drawTableHeaderColumn show only on a
    // header that sets a highlight colour of its own.
    setColour (juce::TableHeaderComponent::highlightColourId, juce::Colours::transparentBlack);
    setColour (juce::TableHeaderComponent::textColourId, findColour (panelHeaderColourId));
    setColour (juce::ComboBox::backgroundColourId, findColour (panelBackgroundColourId));
    setColour (juce::ComboBox::outlineColourId, findColour (accentColourId));
    setColour (juce::AlertWindow::backgroundColourId, findColour (panelBackgroundColourId));
    setColour (juce::ResizableWindow::backgroundColourId, findColour (panelBackgroundColourId));
    setColour (juce::PopupMenu::backgroundColourId, findColour (panelBackgroundColourId));
    setColour (juce::TextButton::buttonColourId, findColour (accentColourId));
    setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::backgroundColourId, findColour (panelBackgroundColourId));
    setColour (juce::Label::textColourId, findColour (panelHeaderColourId));

    // The four faces load independently: if one of them ends up null, the other three are still
    // used.
    regularFace = createTypefaceFromData (EmbeddedResources::InterRegular_otf, EmbeddedResources::InterRegular_otfSize);
    boldFace = createTypefaceFromData (EmbeddedResources::InterBold_otf, EmbeddedResources::InterBold_otfSize);
    italicFace = createTypefaceFromData (EmbeddedResources::InterItalic_otf, EmbeddedResources::InterItalic_otfSize);
    boldItalicFace = createTypefaceFromData (EmbeddedResources::InterBoldItalic_otf, EmbeddedResources::InterBoldItalic_otfSize);
}

TorvexLookAndFeel::~TorvexLookAndFeel() = default;

juce::Typeface::Ptr TorvexLookAndFeel::createTypefaceFromData (const void* data, int size)
{
    // The order matters: FreeType is handed the data only once the pointer is known to be non-null
    // and the size positive.
    if (data == nullptr || size <= 0 || ! holdsReadableFace (data, size))
        return nullptr;

    auto face = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);

    // A face JUCE could not name has no glyphs either: it would draw every
    // text empty, where JUCE's own choice draws it.
    if (face == nullptr || face->getName().isEmpty())
        return nullptr;

    return face;
}

//==============================================================================
juce::Typeface::Ptr TorvexLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    // The family name can only be compared when the regular face has loaded. Without it, fonts
    // that ask for the default sans-serif name still get the other embedded faces, while fonts
    // that ask for the family by name go to JUCE.
    const auto isEmbeddedFamily = name == juce::Font::getDefaultSansSerifFontName()
                                  || (regularFace != nullptr && name == regularFace->getName());

    if (! isEmbeddedFamily)
        return juce::LookAndFeel_V2::getTypefaceForFont (font);

    const auto style = font.getTypefaceStyle();
    // The substring test also accepts compound style names: "SemiBold" or "ExtraBold Italic" count
    // as bold, since there is no face for weights in between.
    const auto bold = font.isBold() || style.containsIgnoreCase ("Bold");
    const auto italic = font.isItalic() || style.containsIgnoreCase ("Italic");

    // Refers to the member itself; the copy made on return is what gives the caller its own
    // reference to the face.
    const auto& face = bold ? (italic ? boldItalicFace : boldFace)
                            : (italic ? italicFace : regularFace);

    if (face == nullptr)
        return juce::LookAndFeel_V2::getTypefaceForFont (font);

    return face;
}

//==============================================================================
void TorvexLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using namespace geometry;

    // Moved in by half a pixel so that the outline, 1 pixel wide and centred on this edge, covers
    // whole pixels and stays inside the button.
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f, 0.5f);

    auto colour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? focusedSaturation : unfocusedSaturation)
                                  .withMultipliedAlpha (button.isEnabled() ? 1.0f : disabledAlpha);

    // Pressed wins over highlighted, since a button under the mouse is usually both while it is
    // held down.
    if (shouldDrawButtonAsDown)
        colour = colour.contrasting (downContrast);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.contrasting (highlightedContrast);

    g.setColour (colour);

    const auto flatOnLeft = button.isConnectedOnLeft();
    const auto flatOnRight = button.isConnectedOnRight();
    const auto flatOnTop = button.isConnectedOnTop();
    const auto flatOnBottom = button.isConnectedOnBottom();

    // A corner stays round only when both sides that meet there are free. A button connected on
    // its left only gets two square corners on the left and two round ones on the right, so that a
    // row of connected buttons reads as one bar.
    if (flatOnLeft || flatOnRight || flatOnTop || flatOnBottom)
    {
        juce::Path path;
        path.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                                  buttonCornerSize, buttonCornerSize,
                                  ! (flatOnLeft || flatOnTop), ! (flatOnRight || flatOnTop),
                                  ! (flatOnLeft || flatOnBottom), ! (flatOnRight || flatOnBottom));
        g.fillPath (path);

        g.setColour (button.findColour (juce::ComboBox::outlineColourId));
        g.strokePath (path, juce::PathStrokeType (buttonOutlineThickness));
    }
    else
    {
        g.fillRoundedRectangle (bounds, buttonCornerSize);

        g.setColour (colours::buttonOutline);
        g.drawRoundedRectangle (bounds, buttonCornerSize, buttonOutlineThickness);
    }
}

//==============================================================================
int TorvexLookAndFeel::getAlertWindowButtonHeight()     { return geometry::alertButtonHeight; }
juce::Font TorvexLookAndFeel::getAlertWindowTitleFont()   { return { fonts::alertTitle, juce::Font::bold }; }
juce::Font TorvexLookAndFeel::getAlertWindowMessageFont() { return { fonts::alertMessage }; }
juce::Font TorvexLookAndFeel::getAlertWindowFont()        { return { fonts::alert }; }
juce::Font TorvexLookAndFeel::getPopupMenuFont()          { return { fonts::popupMenu }; }
juce::Font TorvexLookAndFeel::getComboBoxFont (juce::ComboBox&) { return { fonts::comboBox }; }

//==============================================================================
TorvexLookAndFeel::ComboBoxArrow TorvexLookAndFeel::getComboBoxArrow (int boxHeight) noexcept
{
    using namespace geometry;

    // Boxes of 15 pixels or more get a square of 15, placed by the box's middle: a height of 20
    // gives top 3, half 6 and centre 9. Lower boxes use their whole height: 10 gives top 0, half 4
    // and centre 4. Both cases meet at 15, where top is 0 as well.
    ComboBoxArrow arrow;
    arrow.size = boxHeight >= arrowSquare ? arrowSquare : boxHeight;
    arrow.top = boxHeight >= arrowSquare ? boxHeight / 2 - arrowSquareRaise : 0;
    arrow.half = (arrow.size - 2) / 2;
    arrow.centre = arrow.top + arrow.half;

    const auto centre = (float) arrow.centre;
    // For a box 20 high the stroke runs from (4, 7) down to (7, 12) and up to (11, 7). The two
    // ends move together as the square shrinks: at a height of 10 they lie at x 4 and 6, and at 8
    // they meet.
    arrow.start = { arrowInset, centre - arrowRise };
    arrow.tip = { (float) (arrow.half + 1), centre + arrowDrop };
    arrow.end = { (float) arrow.size - arrowInset, centre - arrowRise };
    return arrow;
}

void TorvexLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                      juce::ComboBox& box)
{
    using namespace geometry;

    const auto cornerSize = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr ? 0.0f
                                                                                                       : comboBoxCornerSize;
    const auto boxBounds = juce::Rectangle<int> (0, 0, width, height).toFloat();

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (boxBounds, cornerSize);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (boxBounds.reduced (0.5f, 0.5f), cornerSize, comboBoxOutlineThickness);

    const auto arrow = getComboBoxArrow (height);

    // The circle is painted before the arrow so that the arrow stays on top. Passing true also
    // counts the mouse being over a child of the box.
    if (box.isMouseOver (true))
    {
        // Two pixels less than the square leaves a margin of one pixel on the left; the limit of 0
        // keeps a box lower than 2 pixels from asking for a negative diameter.
        const auto diameter = (float) juce::jmax (0, arrow.size - 2);
        g.setColour (colours::comboBoxHover);
        g.fillEllipse (1.0f, (float) arrow.top, diameter, diameter);
    }

    juce::Path path;
    path.startNewSubPath (arrow.start);
    path.lineTo (arrow.tip);
    path.lineTo (arrow.end);

    // withAlpha replaces the alpha of the arrow colour, so any transparency set on arrowColourId
    // itself is ignored.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? arrowEnabledAlpha : arrowDisabledAlpha));
    g.strokePath (path, juce::PathStrokeType (arrowThickness));
}

juce::Label* TorvexLookAndFeel::createComboBoxTextBox (juce::ComboBox&)
{
    // Returned as a raw pointer because JUCE's combo box takes ownership of its label.
    auto* label = new juce::Label (juce::String(), juce::String());
    label->setInterceptsMouseClicks (false, false);
    return label;
}

void TorvexLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The same limit as in getComboBoxArrow, so the two must change together. A box of 100 by 20
    // gives the label x 16 and width 83, which ends at 99, one pixel short of the right edge.
    const auto arrowWidth = juce::jmin (box.getHeight(), geometry::arrowSquare);
    label.setBounds (arrowWidth + 1, 1, box.getWidth() - arrowWidth - 2, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::PopupMenu::Options TorvexLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    // No target component is set, which is why the menu appears at the pointer and not below the
    // box. With nothing selected the id is 0, which no item may have, so no item is preselected.
    return juce::PopupMenu::Options().withItemThatMustBeVisible (box.getSelectedId())
                                     .withInitiallySelectedItem (box.getSelectedId())
                                     .withStandardItemHeight (geometry::popupItemHeight);
}

//==============================================================================
juce::Label* TorvexLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // V4 decides the box's colours (they depend on the slider's style and on
    // the scheme); its label is only a template for ours.
    const std::unique_ptr<juce::Label> made (juce::LookAndFeel_V4::createSliderTextBox (slider));
    auto label = std::make_unique<TabularSliderTextBox>();

    label->setJustificationType (made->getJustificationType());
    label->setKeyboardType (juce::TextInputTarget::decimalKeyboard);

    // Only colours set on the template are copied; an id left unset there stays unset here and is
    // still looked up through the parents and the look and feel. The casts bring ids from two
    // enums to one type, which the list needs.
    for (const int id : { (int) juce::Label::textColourId, (int) juce::Label::backgroundColourId,
                          (int) juce::Label::outlineColourId, (int) juce::TextEditor::textColourId,
                          (int) juce::TextEditor::backgroundColourId, (int) juce::TextEditor::outlineColourId,
                          (int) juce::TextEditor::highlightColourId })
        if (made->isColourSpecified (id))
            label->setColour (id, made->findColour (id));

    // A name without a number at its end gives 0 and so the default height. Any trailing number
    // counts, so renaming a slider can change its text size: "Gain 9" would get text 9 high.
    const auto trailingNumber = slider.getName().getTrailingIntValue();
    label->setFont (juce::Font (trailingNumber > 0 ? (float) trailingNumber : fonts::sliderTextBox));
    return label.release();
}

//==============================================================================
void TorvexLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                               const juce::String& columnName, int, int width, int height,
                                               bool isMouseOver, bool isMouseDown, int columnFlags)
{
    using namespace geometry;

    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);

    if (isMouseDown)
        g.fillAll (highlight);
    else if (isMouseOver)
        g.fillAll (highlight.withMultipliedAlpha (headerHoverAlpha));

    // The limit of 0 keeps a column narrower than both insets, 8 pixels in all, from getting a
    // negative width.
    juce::Rectangle<int> area (headerTextInset, 0, juce::jmax (0, width - 2 * headerTextInset), height);
    const auto sortedForwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;

    if ((columnFlags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0)
    {
        // Taking the arrow's strip out of area shortens the space for the name, so the two never
        // overlap. A column 100 wide and 24 high has 92 pixels inside its insets: 12 go to the
        // strip, which shrinks to 8 by 20 for the arrow, and 80 remain for the name.
        const auto arrowArea = area.removeFromRight (juce::jmin (area.getWidth(), height / 2)).reduced (sortArrowInset);

        // A column too narrow for the arrow draws none rather than a
        // mirrored one in a negative area.
        if (! arrowArea.isEmpty())
        {
            juce::Path sortArrow;
            // The apex lies above the base for ascending order and below it for descending order.
            // The transform then scales the triangle to the strip with its proportions kept, so
            // only the ratio of 1 to 0.8 matters here.
            sortArrow.addTriangle (0.0f, 0.0f, 0.5f, sortedForwards ? -0.8f : 0.8f, 1.0f, 0.0f);

            g.setColour (colours::sortArrow);
            g.fillPath (sortArrow, sortArrow.getTransformToScaleToFit (arrowArea.toFloat(), true));
        }
    }

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
    g.setFont (juce::Font ((float) height * headerFontScale, juce::Font::bold));
    g.drawFittedText (columnName, area, juce::Justification::centredLeft, 1, headerMinimumHorizontalScale);
}

//==============================================================================
void TorvexLookAndFeel::configureVolumeSlider (juce::Slider* slider, double maxDecibels)
{
    if (slider == nullptr)
        return;

    slider->setSliderStyle (juce::Slider::LinearBarVertical);

    // A vertical bar fills its travelled part with the track colour, so a transparent one leaves
    // just the text visible.
    slider->setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    slider->setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);

    slider->setTextValueSuffix (volume::suffix);
    slider->setNumDecimalPlacesToDisplay (volume::decimalPlaces);

    // The modifier is for the single click that resets; the double-click works without one.
    slider->setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);

    // Velocity mode is the default, switched on below; holding Ctrl, Alt or Command during a drag
    // swaps to plain absolute dragging.
    slider->setVelocityModeParameters (volume::velocitySensitivity, volume::velocityThreshold, volume::velocityOffset,
                                       true, juce::ModifierKeys::ctrlAltCommandModifiers);
    slider->setVelocityBasedMode (true);

    // The first function turns travel into decibels, the second decibels into travel. With a
    // maximum of 12 the range is 92 dB: 0 dB sits at (80 / 92)^3, about 0.66 of the travel, and
    // half the travel gives about -7 dB. maxDecibels must lie above -80, or the second function
    // divides by zero.
    slider->setNormalisableRange ({ volume::minimumDecibels, maxDecibels,
                                    [] (double start, double end, double proportion)
                                    {
                                        return start + std::abs (end - start) * std::pow (proportion, volume::travelExponent);
                                    },
                                    [] (double start, double end, double value)
                                    {
                                        return std::pow (std::abs (value - start) / std::abs (end - start), 3.0);
                                    } });

    slider->textFromValueFunction = [] (double value)
    {
        // Only the bottom value itself reads as minus infinity: -79.96 is rounded to "-80.0". The
        // slider appends the suffix to whatever is returned here.
        if (value <= volume::minimumDecibels)
            return juce::String ("-") + juce::String::charToString ((juce::juce_wchar) 0x221e);

        return juce::String (value, volume::decimalPlaces);
    };

    // Assigning the function does not refresh the text box, so the text has to be rebuilt by hand.
    slider->updateText();
}

} // namespace torvex
