#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace torvex
{

/** An exclusive lock on a project package, held by one process for a whole
    load, edit and save, so that two programs changing one project at once
    take turns instead of each saving over what the other did.

    The lock is the kernel's (flock) on the package folder itself: nothing is
    added to the package, the atomic save that replaces "Project.json" leaves
    it alone, and it goes when its process ends, however that ends. Programs
    that only read the project take no lock and never wait. */
class PackageLock
{
public:
    enum class Outcome
    {
        locked,
        /** Another process held the lock for the whole wait. */
        busy,
        /** The folder could not be locked at all (the text says why). */
        failed
    };

    /** Takes the lock on the folder, waiting at most `wait` for another
        holder to let go; `onWait` (may be empty) is called once, when the
        lock is held elsewhere at the first try. Null unless locked; the
        outcome and, when it failed, the reason are set either way. */
    static std::unique_ptr<PackageLock> acquire (const juce::File& packageFolder, std::chrono::milliseconds wait,
                                                 const std::function<void()>& onWait, Outcome& outcome,
                                                 std::string& reason);

    ~PackageLock();

    PackageLock (const PackageLock&) = delete;
    PackageLock& operator= (const PackageLock&) = delete;

private:
    explicit PackageLock (int descriptor) : fd (descriptor) {}

    int fd = -1;
};

} // namespace torvex
