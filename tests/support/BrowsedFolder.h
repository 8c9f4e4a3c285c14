#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex::test
{

/** A folder shown in a file tree the way the file browser window shows it,
    with its audio files selected: the source of a drop from the browser.
    Message thread only. */
struct BrowsedFolder
{
    explicit BrowsedFolder (const juce::File& folder)
    {
        thread.startThread();
        list.setDirectory (folder, false, true);
        tree.setSize (300, 300);
    }

    ~BrowsedFolder() { thread.stopThread (2000); }

    /** Waits until the folder's files are listed and selects them all;
        false when fewer than that many showed in time. */
    bool selectFiles (int count)
    {
        const auto listed = [&] { return ! list.isStillLoading() && tree.getNumRowsInTree() == count; };

        for (int i = 0; i < 500 && ! listed(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        if (! listed())
            return false;

        for (int row = 0; row < count; ++row)
            tree.getItemOnRow (row)->setSelected (true, false);

        return tree.getNumSelectedFiles() == count;
    }

    juce::TimeSliceThread thread { "browsed folder" };
    juce::WildcardFileFilter filter { "*.wav", "*", "audio" };
    juce::DirectoryContentsList list { &filter, thread };
    juce::FileTreeComponent tree { list };
};

} // namespace torvex::test
