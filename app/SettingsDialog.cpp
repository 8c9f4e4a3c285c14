#include "app/SettingsDialog.h"

#include "app/SettingsPages.h"
#include "app/TorvexApplication.h"
#include "app/UsageAnalytics.h"
#include "engine/TorvexEngine.h"

namespace torvex
{

namespace
{
    constexpr int audioPageWidth = 500;
    constexpr int audioPageHeight = 300;
    constexpr int tabsWidth = 500;
    constexpr int tabsHeight = 340;
    constexpr int maximumChannels = 128;
    constexpr int closeResult = 1;

    /** The consent switch goes through the running application's usage
        analytics, which stores the answer and starts or stops sending. */
    void setUsageStatistics (bool enabled)
    {
        if (auto* application = TorvexApplication::getInstance(); application != nullptr && application->usageAnalytics != nullptr)
            application->usageAnalytics->setEnabled (enabled);
    }

    /** Shows a page that sets its own height (JUCE's device selector lays
        out its rows and then takes the height they need) at the width left
        beside the vertical scroll bar, which appears only when the page is
        taller than the tab. The page's height does not depend on its width,
        so one adjustment settles the layout. */
    class ScrollingPage : public juce::Viewport
    {
    public:
        explicit ScrollingPage (juce::Component& page)
        {
            setViewedComponent (&page, false);
            setScrollBarsShown (true, false);
        }

        void visibleAreaChanged (const juce::Rectangle<int>&) override
        {
            if (auto* page = getViewedComponent(); page != nullptr && page->getWidth() != getMaximumVisibleWidth())
                page->setSize (getMaximumVisibleWidth(), page->getHeight());
        }
    };
}

SettingsDialog::SettingsDialog (std::shared_ptr<TorvexEngine> theEngine) : engine (std::move (theEngine))
{
    audioSettings = std::make_unique<juce::AudioDeviceSelectorComponent> (*engine->deviceManager, 0, maximumChannels, 0, maximumChannels,
                                                                          false, false, false, false);
    audioSettings->setSize (audioPageWidth, audioPageHeight);
    audioPage = std::make_unique<ScrollingPage> (*audioSettings);

    auto& preferences = TorvexApplication::getPreferences();
    projectPage = std::make_unique<ProjectSettingsComponent> (preferences);
    analysisPage = std::make_unique<AnalysisSettingsComponent> (engine, preferences);
    autoEditPage = std::make_unique<AutoEditSettingsComponent> (preferences);
    separationPage = std::make_unique<SeparationSettingsComponent> (preferences);
    privacyPage = std::make_unique<PrivacySettingsComponent> (preferences, setUsageStatistics);

    tabs = std::make_unique<juce::TabbedComponent> (juce::TabbedButtonBar::TabsAtTop);
    tabs->setOutline (0);
    const auto tabColour = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);

    // The dialog owns the pages; the tab component only shows them.
    const std::pair<const char*, juce::Component*> pages[] = {
        { "Audio", audioPage.get() },              { "Project", projectPage.get() },
        { "Analysis", analysisPage.get() },        { "Auto Edit", autoEditPage.get() },
        { "Separation", separationPage.get() },    { "Privacy", privacyPage.get() },
    };

    for (const auto& [name, page] : pages)
        tabs->addTab (name, tabColour, page, false);

    tabs->setSize (tabsWidth, tabsHeight);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::invokeInternal (juce::Component* parent)
{
    parentComponent = parent;
    // Replacing the window deletes the previous opening's one, which only
    // lent the tab component a place.
    alertWindow = std::make_unique<juce::AlertWindow> ("Settings", juce::String(), juce::MessageBoxIconType::NoIcon, parent);

    projectPage->load();
    analysisPage->load();
    autoEditPage->load();
    separationPage->load();
    privacyPage->load();

    alertWindow->addCustomComponent (tabs.get());
    alertWindow->addButton ("Close", closeResult, juce::KeyPress (juce::KeyPress::returnKey));

    // Close, Return and Escape only hide the window: every value was stored
    // when it changed.
    alertWindow->enterModalState (true, juce::ModalCallbackFunction::create ([dialog = juce::WeakReference<SettingsDialog> (this)] (int result)
    {
        if (dialog == nullptr || dialog->alertWindow == nullptr)
            return;

        dialog->alertWindow->exitModalState (result);
        dialog->alertWindow->setVisible (false);
    }), false);
}

} // namespace torvex
