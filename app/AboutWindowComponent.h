#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

namespace torvex
{

/** The About page: the program's name, version and build date, credits and
    the libraries it is built on. Shown in the splash screen at start-up and
    in the About window. Always 600 pixels wide; its height follows from its
    rows (see getPageHeight). */
class AboutWindowComponent : public juce::Component
{
public:
    AboutWindowComponent();
    ~AboutWindowComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int pageWidth = 600;

    /** 176 pixels plus 20 for each row and 10 for each spacer. */
    static int heightFor (int rows, int spacers);
    /** The height of this page by that rule. */
    int getPageHeight() const;

private:
    juce::Label versionLabel;
    juce::Label copyLabel;
    std::unique_ptr<juce::Component> productLink;
    /** Owned rows, a label or a link each; null for a spacer. */
    std::vector<juce::Component*> rows;
};

/** The splash screen of the graphical start-up: the About page in a
    splash window titled "Kestrolin". */
class AboutSplashScreen : public juce::SplashScreen
{
public:
    AboutSplashScreen();

    void paint (juce::Graphics& g) override;

private:
    AboutWindowComponent page;
};

} // namespace torvex
