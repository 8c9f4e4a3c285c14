#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvex
{

/** The window's drag-and-drop container: JUCE's own, unchanged, so that
    every drag between the window's lists, lanes and panels runs through one
    class of the program's. The main component is its one subclass. */
class DragAndDropContainer : public juce::DragAndDropContainer
{
public:
    DragAndDropContainer() = default;
    ~DragAndDropContainer() override;
};

inline DragAndDropContainer::~DragAndDropContainer() = default;

} // namespace torvex
