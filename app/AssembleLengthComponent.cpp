/*
 * Builds the body of the assemble window and turns its two sliders back into one length. The
 * constructor splits the starting length over the sliders, fills the toggle and the labels, and
 * sets the size last, which lays everything out through resized. That layout leaves the caption's
 * row in nameArea, where paint later draws the text from getCaptionText. The sliders and the
 * toggle hold the answer themselves: the getters read them at the moment of the call.
 */
#include "app/AssembleLengthComponent.h"

#include "gui/arrangement/IconButtons.h"

namespace torvex
{

namespace
{
    constexpr int componentWidth = 280;
    // The rows and gaps above the description take 30 + 6 + 20 + 4 + 20 + 6 + 26 + 4 = 116 pixels,
    // which leaves it 48; a taller row comes out of that rest.
    constexpr int componentHeight = 164;
    constexpr int sideMargin = 2;
    constexpr int nameHeight = 30;
    constexpr int gapAfterName = 6;
    constexpr int sliderHeight = 20;
    constexpr int gapBetweenSliders = 4;
    constexpr int gapAfterSliders = 6;
    constexpr int toggleRowHeight = 26;
    constexpr int toggleWidth = 36;
    constexpr int gapAfterToggle = 6;
    constexpr int gapAfterToggleRow = 4;

    // Together the two limits allow at most 60 x 60 + 59 = 3659 seconds.
    constexpr int maximumMinutes = 60;
    constexpr int maximumSeconds = 59;
    constexpr double resetMinutes = 2.0;
    constexpr double resetSeconds = 0.0;

    const juce::Colour sliderTrackColour = juce::Colour (0xff808080).withAlpha (0.5f);
    const juce::Colour crossfadeOnColour { 0xff12a4e2 };
    const juce::Colour labelTextColour = juce::Colours::white.withAlpha (0.6f);

    void setUpSlider (juce::Slider& slider, int maximum, const char* suffix, double resetValue, int startValue)
    {
        slider.setSliderStyle (juce::Slider::LinearBar);
        slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
        slider.setColour (juce::Slider::trackColourId, sliderTrackColour);
        // The range has to be set before the value, because setValue clips to the range in force.
        slider.setRange (0.0, (double) maximum, 1.0);
        slider.setTextValueSuffix (suffix);
        // A single click with Alt held resets the slider as a double click does.
        slider.setDoubleClickReturnValue (true, resetValue, juce::ModifierKeys::altModifier);
        slider.setValue ((double) startValue, juce::dontSendNotification);
    }
}

AssembleDialog::LengthComponent::LengthComponent (int totalSeconds, bool crossfades, const juce::String& theCaption,
                                                  const juce::String& theTrackName, juce::Colour theTrackColour,
                                                  const juce::String& description)
    : caption (theCaption), trackName (theTrackName), trackColour (theTrackColour)
{
    // 125 seconds become 2 min and 5 s. A longer start than the sliders can show is clipped: 4000
    // seconds give 66 min, cut to 60, and 40 s, so 3640 are read back.
    setUpSlider (minutesSlider, maximumMinutes, " min", resetMinutes, totalSeconds / 60);
    setUpSlider (secondsSlider, maximumSeconds, " s", resetSeconds, totalSeconds % 60);
    addAndMakeVisible (minutesSlider);
    addAndMakeVisible (secondsSlider);

    crossfadeToggle = createIconButton ("Xfade", createCrossfadeIconPath());
    crossfadeToggle->setClickingTogglesState (true);
    crossfadeToggle->setToggleState (crossfades, juce::dontSendNotification);
    crossfadeToggle->setColour (juce::TextButton::buttonOnColourId, crossfadeOnColour);
    // Return belongs to the window's "Assemble" button: a focused toggle
    // would take the key and flip itself back as the window closes.
    crossfadeToggle->setWantsKeyboardFocus (false);
    crossfadeToggle->setMouseClickGrabsKeyboardFocus (false);
    addAndMakeVisible (*crossfadeToggle);

    hintLabel.setText ("Crossfade the joints", juce::dontSendNotification);
    hintLabel.setJustificationType (juce::Justification::centredLeft);
    hintLabel.setColour (juce::Label::textColourId, labelTextColour);
    addAndMakeVisible (hintLabel);

    descriptionLabel.setText (description, juce::dontSendNotification);
    descriptionLabel.setJustificationType (juce::Justification::topLeft);
    descriptionLabel.setColour (juce::Label::textColourId, labelTextColour);
    addAndMakeVisible (descriptionLabel);

    // Calls resized at once, which dereferences crossfadeToggle, so the toggle must exist by now.
    setSize (componentWidth, componentHeight);
}

AssembleDialog::LengthComponent::~LengthComponent() = default;

int AssembleDialog::LengthComponent::getTotalSeconds() const
{
    // The sliders move in steps of 1, so the casts drop no fraction.
    return (int) minutesSlider.getValue() * 60 + (int) secondsSlider.getValue();
}

bool AssembleDialog::LengthComponent::getCrossfades() const
{
    return crossfadeToggle->getToggleState();
}

void AssembleDialog::LengthComponent::resized()
{
    auto area = getLocalBounds().withTrimmedLeft (sideMargin).withTrimmedRight (sideMargin);

    nameArea = area.removeFromTop (nameHeight);
    area.removeFromTop (gapAfterName);
    minutesSlider.setBounds (area.removeFromTop (sliderHeight));
    area.removeFromTop (gapBetweenSliders);
    secondsSlider.setBounds (area.removeFromTop (sliderHeight));
    area.removeFromTop (gapAfterSliders);

    auto toggleRow = area.removeFromTop (toggleRowHeight);
    crossfadeToggle->setBounds (toggleRow.removeFromLeft (toggleWidth));
    toggleRow.removeFromLeft (gapAfterToggle);
    hintLabel.setBounds (toggleRow);
    area.removeFromTop (gapAfterToggleRow);

    // Spans the full width, without the side margins of the rows above.
    descriptionLabel.setBounds (getLocalBounds().withTop (area.getY()));
}

juce::AttributedString AssembleDialog::LengthComponent::getCaptionText() const
{
    // Borrowed from the description label so that both texts share one font.
    const auto font = descriptionLabel.getFont();

    juce::AttributedString text;
    text.setJustification (juce::Justification::centredTop);
    text.setWordWrap (juce::AttributedString::byWord);
    text.append (caption + " ", font, getLookAndFeel().findColour (juce::AlertWindow::textColourId));
    text.append (trackName, font.boldened(), trackColour);
    return text;
}

void AssembleDialog::LengthComponent::paint (juce::Graphics& g)
{
    // The alert window centres this component only to the pixel; the caption
    // is centred on the window itself so that it lines up with the title.
    auto area = nameArea.toFloat();

    // The parent's centre, moved into this component's coordinates. In a parent 401 wide with this
    // component at x 60, the 276 wide area starts at 200.5 - 60 - 138 = 2.5 instead of 2.
    if (auto* parent = getParentComponent())
        area.setX ((float) parent->getWidth() * 0.5f - (float) getX() - area.getWidth() * 0.5f);

    getCaptionText().draw (g, area);
}

} // namespace torvex
