#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <vector>

namespace torvex
{

/** A link that hands its address to the desktop's opener as one argument,
    never through a shell (JUCE's own launch runs one with the address in
    its text). */
class DesktopLink : public juce::HyperlinkButton
{
public:
    DesktopLink (const juce::String& text, const juce::String& address);

protected:
    void clicked() override;
};

/** The About page: the program's name, version and build date, credits and
    the libraries it is built on. Shown in the splash screen at start-up and
    in the About window. Always 600 pixels wide; its height follows from its
    rows (see getPageHeight).

    Message thread only. */
class AboutWindowComponent : public juce::Component
{
public:
    /** Builds the page; the owner sizes it. */
    AboutWindowComponent();
    ~AboutWindowComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int pageWidth = 600;

    /** 176 pixels plus 20 for each row and 10 for each spacer. */
    static int heightFor (int rows, int spacers);
    /** The height of this page by that rule. */
    int getPageHeight() const;

    /** The product row: a label, or a link when the product has an address. */
    juce::Component* getProductRow() const noexcept { return productLink.get(); }
    /** The rows top to bottom; null for a spacer. */
    const std::vector<juce::Component*>& getRows() const noexcept { return rows; }

private:
    void addRow (const juce::String& text, const juce::String& address);
    void addSpacer();

    juce::Label versionLabel { "version" };
    juce::Label copyLabel { "copy" };
    std::unique_ptr<juce::Component> productLink;
    /** Owned rows, a label or a link each; null for a spacer. */
    std::vector<juce::Component*> rows;

    JUCE_DECLARE_NON_COPYABLE (AboutWindowComponent)
};

/** The splash screen of the graphical start-up: the About page in a
    splash window titled "Kestrolin", shown at once, centred, at least 420
    pixels high. It deletes itself once handed to deleteAfterDelay. */
class AboutSplashScreen : public juce::SplashScreen
{
public:
    AboutSplashScreen();

    /** Draws nothing: the page covers the splash. */
    void paint (juce::Graphics& g) override;
    void resized() override;

    const AboutWindowComponent& getPage() const noexcept { return page; }

private:
    AboutWindowComponent page;
};

} // namespace torvex
