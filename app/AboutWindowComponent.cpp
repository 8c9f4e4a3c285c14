/*
 * Builds the About page as a vertical stack of labels and links and puts the same page into the
 * splash screen. The constructor turns the texts from aboutcredits into the rows list, where a
 * null entry stands for a spacer. Both resized and getPageHeight read that list, one to place the
 * rows and the other to work out the height they need, so the two have to agree on the row and
 * spacer sizes.
 */
#include "app/AboutWindowComponent.h"

#include "app/AboutCredits.h"
#include "app/DesktopServices.h"
#include "gui/TorvexLookAndFeel.h"

#include <algorithm>

namespace torvex
{

namespace
{
    // The page's geometry, top to bottom.
    constexpr int topMargin = 12;
    constexpr int productHeight = 40;
    constexpr int versionHeight = 36;
    constexpr int gapBelowVersion = 12;
    constexpr int rowHeight = 20;
    constexpr int spacerHeight = 10;
    constexpr int noticeHeight = 52;
    // The fixed parts add up to 12 + 40 + 36 + 12 + 52 = 152, so 24 pixels stay free between the
    // last row and the notice. When one of those heights grows, this must grow with it or the
    // notice will cover the rows.
    constexpr int heightWithoutRows = 176;

    // A minimum only: the splash becomes taller when the page needs it.
    constexpr int splashHeight = 420;
    constexpr float productFontHeight = 30.0f;
    constexpr float rowFontHeight = 13.0f;

    constexpr const char* gratitudeText = "With much gratitude to the following 3rd party libraries:";

    /** A centred row: a link with an address, else a label on a
        transparent background. */
    std::unique_ptr<juce::Component> makeRow (const juce::String& text, const juce::String& address, const juce::Font& font)
    {
        if (address.isNotEmpty())
        {
            auto link = std::make_unique<DesktopLink> (text, address);
            // The false keeps the given font size instead of fitting it to the link's height.
            link->setFont (font, false, juce::Justification::centred);
            return link;
        }

        auto label = std::make_unique<juce::Label> (juce::String(), text);
        label->setFont (font);
        label->setJustificationType (juce::Justification::centred);
        label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        return label;
    }
}

DesktopLink::DesktopLink (const juce::String& text, const juce::String& address)
    : juce::HyperlinkButton (text, juce::URL (address))
{
}

// Replaces the base's launch rather than adding to it. An address that is not well formed makes
// the click do nothing.
void DesktopLink::clicked()
{
    const auto address = getURL();

    if (address.isWellFormed())
        openWithDesktop (address.toString (true));
}

AboutWindowComponent::AboutWindowComponent()
{
    versionLabel.setText (aboutcredits::versionText(), juce::dontSendNotification);
    versionLabel.setJustificationType (juce::Justification::centred);
    versionLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (versionLabel);

    // Kept apart from rows, so getPageHeight does not count it as one; its height is part of
    // heightWithoutRows.
    productLink = makeRow ("Kestrolin", aboutcredits::productAddress(), juce::Font (productFontHeight, juce::Font::bold));

    // An address is not something to show as a tooltip.
    if (auto* link = dynamic_cast<juce::HyperlinkButton*> (productLink.get()))
        link->setTooltip ({});

    addAndMakeVisible (*productLink);

    for (const auto& row : aboutcredits::creditRows())
        addRow (row.text, row.address);

    // The order of these calls is the order on the page, since resized just walks the list.
    addSpacer();
    addSpacer();
    addRow (gratitudeText, {});
    addSpacer();

    for (const auto& row : aboutcredits::libraryRows())
        addRow (row.text, row.address);

    copyLabel.setText (aboutcredits::noticeText(), juce::dontSendNotification);
    copyLabel.setJustificationType (juce::Justification::centred);
    copyLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (copyLabel);
}

AboutWindowComponent::~AboutWindowComponent()
{
    // Adding a child component gives the parent no ownership, so the rows are deleted here.
    // Deleting a spacer's null does nothing.
    for (auto* row : rows)
        delete row;
}

void AboutWindowComponent::addRow (const juce::String& text, const juce::String& address)
{
    auto row = makeRow (text, address, juce::Font (rowFontHeight, juce::Font::italic));
    addAndMakeVisible (*row);
    // From here on the raw pointer in rows owns the component, and the destructor is what frees
    // it.
    rows.push_back (row.release());
}

void AboutWindowComponent::addSpacer()
{
    rows.push_back (nullptr);
}

void AboutWindowComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (TorvexLookAndFeel::panelBackgroundColourId));
}

void AboutWindowComponent::resized()
{
    auto area = getLocalBounds();
    area.removeFromTop (topMargin);
    productLink->setBounds (area.removeFromTop (productHeight));
    versionLabel.setBounds (area.removeFromTop (versionHeight));
    area.removeFromTop (gapBelowVersion);

    // Each step cuts its strip off the top of what is left, so rows cannot overlap one another. If
    // the page is too short, the last rows get little or no height.
    for (auto* row : rows)
    {
        if (row == nullptr)
            area.removeFromTop (spacerHeight);
        else
            row->setBounds (area.removeFromTop (rowHeight));
    }

    // The notice keeps to the bottom, wherever the rows end.
    copyLabel.setBounds (getLocalBounds().removeFromBottom (noticeHeight));
}

int AboutWindowComponent::heightFor (int rowCount, int spacers)
{
    // With the 13 rows and 3 spacers the constructor adds, this is 176 + 260 + 30 = 466.
    return heightWithoutRows + rowHeight * rowCount + spacerHeight * spacers;
}

int AboutWindowComponent::getPageHeight() const
{
    // Spacers share the list with the rows, so they are counted first and taken off its size.
    const auto spacers = static_cast<int> (std::count (rows.begin(), rows.end(), nullptr));
    return heightFor (static_cast<int> (rows.size()) - spacers, spacers);
}

AboutSplashScreen::AboutSplashScreen()
    : juce::SplashScreen ("Kestrolin", AboutWindowComponent::pageWidth, splashHeight, true)
{
    addAndMakeVisible (page);
    // Takes the larger height, here 466 over 420. The size changes only when the page needs more
    // than the minimum, and an unchanged size would not trigger a layout, so the call below does
    // not rely on it.
    centreWithSize (AboutWindowComponent::pageWidth, juce::jmax (splashHeight, page.getPageHeight()));
    // The base's own layout ran before the page existed.
    resized();
}

void AboutSplashScreen::paint (juce::Graphics&)
{
}

void AboutSplashScreen::resized()
{
    page.setBounds (getLocalBounds());
}

} // namespace torvex
