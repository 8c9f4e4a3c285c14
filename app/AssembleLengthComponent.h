#pragma once

#include "app/AssembleDialog.h"

namespace torvex
{

/** The body of the assemble window: a caption naming the track, minutes and
    seconds sliders for the length of the new sequence, the crossfade toggle
    with its hint and the mode's description. Made anew for each showing of
    the window, which it outlives only briefly; message thread only. */
class AssembleDialog::LengthComponent : public juce::Component
{
public:
    /** Starts at totalSeconds split into minutes and seconds; the caption is
        drawn in the alert text colour, the track name bold in its colour. */
    LengthComponent (int totalSeconds, bool crossfades, const juce::String& caption, const juce::String& trackName,
                     juce::Colour trackColour, const juce::String& description);
    ~LengthComponent() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** The chosen length: whole minutes x 60 + whole seconds. */
    int getTotalSeconds() const;
    /** Whether the joints are to be crossfaded. */
    bool getCrossfades() const;

    /** The caption and track name as paint draws them. */
    juce::AttributedString getCaptionText() const;
    /** Where the caption goes, before it is centred on the window. */
    juce::Rectangle<int> getNameArea() const noexcept { return nameArea; }

    juce::Slider& getMinutesSlider() noexcept { return minutesSlider; }
    juce::Slider& getSecondsSlider() noexcept { return secondsSlider; }
    juce::DrawableButton& getCrossfadeToggle() noexcept { return *crossfadeToggle; }
    juce::Label& getHintLabel() noexcept { return hintLabel; }
    juce::Label& getDescriptionLabel() noexcept { return descriptionLabel; }

private:
    juce::String caption;
    juce::String trackName;
    juce::Colour trackColour;
    juce::Rectangle<int> nameArea;

    juce::Slider minutesSlider { "Minutes Slider Font 13" };
    juce::Slider secondsSlider { "Seconds Slider Font 13" };
    std::unique_ptr<juce::DrawableButton> crossfadeToggle;
    juce::Label hintLabel;
    juce::Label descriptionLabel;

    JUCE_DECLARE_NON_COPYABLE (LengthComponent)
};

} // namespace torvex
