#pragma once

#include <algorithm>
#include <vector>

namespace torvex
{

/** Puts the item at 'source' before the one at 'insertion' (which may be
    the end): source < insertion rotates [source, insertion) left by one,
    else [insertion, source + 1) right by one. Indices outside the list
    leave it as it is. Used for tracks and for a track's channels. */
template <typename T>
void moveBefore (std::vector<T>& items, int source, int insertion)
{
    const auto n = (int) items.size();

    if (source < 0 || source >= n || insertion < 0 || insertion > n)
        return;

    const auto begin = items.begin();

    if (source < insertion)
        std::rotate (begin + source, begin + source + 1, begin + insertion);
    else if (source > insertion)
        std::rotate (begin + insertion, begin + source, begin + source + 1);
}

} // namespace torvex
