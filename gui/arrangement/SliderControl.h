#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

/** A slider that lies over the lanes: while the mouse is over it, it
    disables the component it was given (the time-range selector), so that a
    drag on the slider never starts a time-range selection. Otherwise it is
    a plain juce::Slider. Message thread only; the disabled component may be
    empty. */
class SliderControl : public juce::Slider
{
public:
    /** A slider with that name that disables componentToDisable while the
        mouse is over it. */
    SliderControl (const juce::String& name, std::shared_ptr<juce::Component> componentToDisable)
        : juce::Slider (name), disabledWhileOver (std::move (componentToDisable))
    {
    }

    ~SliderControl() override = default;

    /** Disables the component, then behaves as the slider. */
    void mouseEnter (const juce::MouseEvent& event) override
    {
        if (disabledWhileOver != nullptr)
            disabledWhileOver->setEnabled (false);

        juce::Slider::mouseEnter (event);
    }

    /** Enables the component again, then behaves as the slider. */
    void mouseExit (const juce::MouseEvent& event) override
    {
        if (disabledWhileOver != nullptr)
            disabledWhileOver->setEnabled (true);

        juce::Slider::mouseExit (event);
    }

    /** The component disabled while the mouse is over the slider. */
    const std::shared_ptr<juce::Component>& getDisabledComponent() const noexcept { return disabledWhileOver; }

private:
    std::shared_ptr<juce::Component> disabledWhileOver;

    JUCE_DECLARE_NON_COPYABLE (SliderControl)
};

} // namespace torvex
