#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

/** The File Browser's content: a tree of the file system below a root
    folder, whose selected files drag onto the arrangement's lanes (the drag
    description is "FileTreeComponent"). Root folder and open folders are
    kept in the settings store across runs; the open folders are restored a
    few times after the first second, as the tree reads folders in the
    background.

    Message thread only. */
class FileBrowserView : public juce::Component,
                        public juce::DragAndDropContainer,
                        public juce::Timer
{
public:
    /** Builds the browser at the stored root (the music folder when none). */
    FileBrowserView();
    /** Writes the root and the tree's open folders (not saved here). */
    ~FileBrowserView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    juce::FileBrowserComponent* getBrowser() const noexcept { return browser.get(); }

private:
    std::unique_ptr<juce::FileBrowserComponent> browser;
    std::unique_ptr<juce::WildcardFileFilter> fileFilter;
    int restoreAttemptsLeft = 10;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FileBrowserView)
};

} // namespace torvex
