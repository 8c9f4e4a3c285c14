#include "app/FileBrowserView.h"

namespace torvex
{

FileBrowserView::FileBrowserView() = default;
FileBrowserView::~FileBrowserView() = default;
void FileBrowserView::paint (juce::Graphics&) {}
void FileBrowserView::resized() {}
void FileBrowserView::timerCallback() {}

} // namespace torvex
