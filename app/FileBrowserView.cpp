#include "app/FileBrowserView.h"

#include "app/Preferences.h"
#include "app/TorvexApplication.h"

namespace torvex
{

namespace
{
    constexpr int browserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::canSelectMultipleItems
                                 | juce::FileBrowserComponent::useTreeView;

    /** The stored root, or the user's music folder when none is stored. */
    juce::File storedRoot()
    {
        const auto path = TorvexApplication::getPreferences().getValue (settingskeys::BrowserRoot, {});

        if (path.empty())
            return juce::File::getSpecialLocation (juce::File::userMusicDirectory);

        return juce::File (juce::String (path));
    }
}

FileBrowserView::FileBrowserView()
{
    // "*.*" also matches names without an extension: JUCE reads it as "*".
    fileFilter = std::make_unique<juce::WildcardFileFilter> ("*.*", juce::String(), "All files");
    browser = std::make_unique<juce::FileBrowserComponent> (browserFlags, storedRoot(), fileFilter.get(), nullptr);
    addAndMakeVisible (*browser);

    // The lanes accept drags whose source is a file tree; the view is the
    // tree's nearest drag container.
    if (auto* tree = getTree())
        tree->setDragAndDropDescription ("FileTreeComponent");

    juce::Timer::callAfterDelay (restoreDelayMs, [view = juce::Component::SafePointer<FileBrowserView> (this)]
    {
        if (view != nullptr)
            view->startTimer (restoreIntervalMs);
    });
}

FileBrowserView::~FileBrowserView()
{
    auto& preferences = TorvexApplication::getPreferences();
    preferences.setValue (settingskeys::BrowserRoot, browser->getRoot().getFullPathName().toStdString());

    if (auto* tree = getTree())
        if (const auto state = tree->getOpennessState (true))
            preferences.setValue (settingskeys::FileTreeState, state->toString().toStdString());

    // The browser's thread reads through the filter until the browser has
    // gone.
    browser.reset();
    fileFilter.reset();
}

juce::FileTreeComponent* FileBrowserView::getTree() const
{
    for (auto* child : browser->getChildren())
        if (auto* tree = dynamic_cast<juce::FileTreeComponent*> (child))
            return tree;

    return nullptr;
}

void FileBrowserView::paint (juce::Graphics&)
{
}

void FileBrowserView::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

void FileBrowserView::timerCallback()
{
    const auto complete = restoreOpenFolders();

    if (restoreAttemptsLeft > 0)
    {
        --restoreAttemptsLeft;
        return;
    }

    if (complete || --lateAttemptsLeft <= 0)
        stopTimer();
}

bool FileBrowserView::restoreOpenFolders()
{
    // Each attempt opens what the tree has read so far; a folder's
    // sub-folders can open only once the folder itself has been read.
    auto* tree = getTree();
    const auto text = TorvexApplication::getPreferences().getValue (settingskeys::FileTreeState, {});
    const auto stored = tree != nullptr && ! text.empty() ? juce::parseXML (juce::String (text)) : nullptr;

    if (stored == nullptr)
        return true;

    tree->restoreOpennessState (*stored, true);

    // The scroll position is no part of what has to be shown.
    stored->removeAttribute ("scrollPos");
    const auto shown = tree->getOpennessState (false);
    return shown != nullptr && shown->isEquivalentTo (stored.get(), false);
}

} // namespace torvex
