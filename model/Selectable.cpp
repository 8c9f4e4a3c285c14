/*
 * Keeps each object's selected flag in step with the manager's ordered list and tells listeners
 * about changes. setSelected does the list editing, deselectAll calls it on each listed object,
 * and getSelectionType judges by the front entry alone. Without a manager, an object changes just
 * its own flag.
 */
#include "model/Selectable.h"

#include "model/AudioChannel.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/PlayListItem.h"
#include "model/ResourceGroup.h"

#include <algorithm>

namespace torvex
{

Selectable::Selectable (std::shared_ptr<SelectionManager> manager)
    : selectionManager (std::move (manager))
{
}

Selectable::~Selectable()
{
    selectionManager.reset();
}

void Selectable::setSelected (bool state)
{
    // An unchanged state ends here, so selecting an object again neither moves it in the list nor
    // sends a message.
    if (state == selected)
        return;

    selected = state;
    // Throws unless a shared_ptr owns the object.
    auto self = shared_from_this();

    if (selectionManager == nullptr)
        return;

    auto& list = selectionManager->selected;
    const auto it = std::find (list.begin(), list.end(), self);

    if (it != list.end())
        list.erase (it);

    if (state)
        list.push_back (self);

    selectionManager->sendChangeMessage();
}

bool Selectable::isSelected() const
{
    return selected;
}

void Selectable::detach()
{
}

void SelectionManager::deselectAll()
{
    // Loops over a copy, because setSelected erases from the live list and would invalidate the
    // iterators.
    const auto copy = selected;

    for (const auto& object : copy)
        if (object != nullptr)
            object->setSelected (false);
}

int SelectionManager::getSelectionType() const
{
    if (selected.empty() || selected.front() == nullptr)
        return selectionNone;

    auto* first = selected.front().get();

    if (dynamic_cast<AudioTrack*> (first) != nullptr)
        return selectionAudioTrack;
    if (dynamic_cast<ResourceGroup*> (first) != nullptr)
        return selectionResourceGroup;
    if (dynamic_cast<AudioChannel*> (first) != nullptr)
        return selectionAudioChannel;
    if (dynamic_cast<AudioRegion*> (first) != nullptr)
        return selectionAudioRegion;
    if (dynamic_cast<PlayListItem*> (first) != nullptr)
        return selectionPlayListItem;

    return selectionNone;
}

} // namespace torvex
