#pragma once

#include <memory>
#include <vector>

namespace torvex
{

/** The plain holder in which a track keeps its channels and resource groups. */
template <typename ElementType>
class SelectableObjectContainer
{
public:
    /** Detaches every item in order, then releases them all. */
    void clear()
    {
        for (auto& item : items)
            if (item != nullptr)
                item->detach();

        items.clear();
    }

    std::vector<std::shared_ptr<ElementType>> items;
};

} // namespace torvex
