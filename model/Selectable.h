#pragma once

#include <juce_events/juce_events.h>
#include <memory>
#include <vector>

namespace torvex
{

class SelectionManager;

/** Base of every document object the user can select: channels, tracks,
    resource groups, regions and clips. Must be owned by a shared_ptr before
    it can be selected. */
class Selectable : public std::enable_shared_from_this<Selectable>
{
public:
    explicit Selectable (std::shared_ptr<SelectionManager> manager);
    virtual ~Selectable();

    virtual void setSelected (bool state);
    virtual bool isSelected() const;

    /** Called by the owner just before it drops the object. */
    virtual void detach();

protected:
    bool selected = false;
    std::shared_ptr<SelectionManager> selectionManager;
};

/** What the first selected object is. */
enum SelectionType
{
    selectionNone = 0,
    selectionPlayListItem = 1,
    selectionAudioRegion = 2,
    selectionAudioTrack = 3,
    selectionAudioChannel = 4,
    selectionResourceGroup = 5
};

/** The engine-wide ordered list of selected document objects. */
class SelectionManager : public juce::ChangeBroadcaster
{
public:
    void deselectAll();
    int getSelectionType() const;

    /** Selected objects in selection order; the list keeps them alive. */
    std::vector<std::shared_ptr<Selectable>> selected;
};

} // namespace torvex
