#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace torvex
{

/** A free-floating tool window hosting one component. It keeps its place
    and size in the settings store under a key of its own, and when the user
    closes it (close button or Escape) it empties the owner's slot that
    holds it, which deletes it. The owner learns of the closing only through
    the empty slot.

    Message thread only. */
class FloatingToolWindow : public juce::DialogWindow
{
public:
    /** Makes the window, takes ownership of content, restores its stored
        place (or, with none or one that does not parse, centres it at
        width x height over the focused component), shows it and stores
        itself in *ownerSlot, deleting what the slot held. */
    FloatingToolWindow (const std::string& title, const std::string& stateKey, juce::Component* content,
                        std::unique_ptr<juce::Component>* ownerSlot, bool resizable, int width, int height,
                        int minWidth, int minHeight, int maxWidth, int maxHeight);
    /** Writes the window's place under the state key (not saved here). */
    ~FloatingToolWindow() override;

    /** Fills the window with the look and feel's panel background. */
    void paint (juce::Graphics& g) override;
    /** Empties the owner's slot, which deletes this window. */
    void closeButtonPressed() override;
    /** Closes the window as the close button does; the key is handled. */
    bool escapeKeyPressed() override;

private:
    std::string stateKey;
    std::unique_ptr<juce::Component>* ownerSlot;
};

} // namespace torvex
