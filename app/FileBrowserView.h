#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace torvex
{

/** The File Browser's content: a tree of the file system below a root
    folder, whose selected files drag onto the arrangement's lanes (the drag
    description is "FileTreeComponent"). Root folder and open folders are
    kept in the settings store across runs; the open folders are restored
    every 50 ms from the first second on, eleven times, and beyond that
    while the tree does not show them all yet (at most five seconds), as the
    tree reads folders in the background.

    Message thread only; the browser reads folders on a thread of its own,
    which ends with the browser, before the filter it uses goes. */
class FileBrowserView : public juce::Component,
                        public juce::DragAndDropContainer,
                        public juce::Timer
{
public:
    /** Builds the browser at the stored root (the music folder when none)
        and schedules the restoring of the open folders one second later. */
    FileBrowserView();
    /** Writes the root and the tree's open folders (not saved here). */
    ~FileBrowserView() override;

    /** Draws nothing: the browser covers the view. */
    void paint (juce::Graphics& g) override;
    void resized() override;
    /** One attempt to restore the tree's open folders and selection. */
    void timerCallback() override;

    juce::FileBrowserComponent* getBrowser() const noexcept { return browser.get(); }
    /** The browser's tree, or null when it shows none. */
    juce::FileTreeComponent* getTree() const;

    /** Interval of the restoring timer, and the wait before it starts. */
    static constexpr int restoreIntervalMs = 50;
    static constexpr int restoreDelayMs = 1000;

private:
    std::unique_ptr<juce::FileBrowserComponent> browser;
    std::unique_ptr<juce::WildcardFileFilter> fileFilter;
    /** Restores the stored open folders and selection; true when there is
        nothing (more) to restore. */
    bool restoreOpenFolders();

    int restoreAttemptsLeft = 10;
    /** Attempts after the first eleven, while the folders are still being
        read: a busy machine or a slow disk reads them later. */
    int lateAttemptsLeft = 89;
};

} // namespace torvex
