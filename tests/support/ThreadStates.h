#pragma once

// What this process's threads are doing, as the kernel shows it in
// /proc/self/task: a test that must not run the code it waits for (the
// message loop it holds back, say) can still see a thread arrive where it
// blocks.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace torvex::test
{

/** The ids of the threads of this process. */
inline std::set<int> threadIds()
{
    std::set<int> ids;
    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        const auto name = entry.path().filename().string();

        if (! name.empty() && name.find_first_not_of ("0123456789") == std::string::npos)
            ids.insert (std::stoi (name));
    }

    return ids;
}

/** The threads in the first set that are not in the second. */
inline std::set<int> threadsNotIn (const std::set<int>& threads, const std::set<int>& others)
{
    std::set<int> left;

    for (const auto id : threads)
        if (others.count (id) == 0)
            left.insert (id);

    return left;
}

/** The number of the system call the thread sleeps in (SYS_poll, say), or
    -1 when it runs, sleeps otherwise or has ended. */
inline long sleepingCall (int threadId)
{
    const auto task = "/proc/self/task/" + std::to_string (threadId);
    std::ifstream status (task + "/stat");
    std::string stat;

    if (! std::getline (status, stat))
        return -1;

    // The state follows the name, which is in parentheses and may hold spaces.
    const auto close = stat.rfind (')');

    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
        return -1;

    std::ifstream call (task + "/syscall");
    long number = -1;
    return call >> number ? number : -1;
}

/** Whether the thread sleeps in a futex wait: on a lock or a condition
    variable, as a thread that has handed work to another and waits for it
    does. */
inline bool isWaitingOnFutex (int threadId)
{
    return sleepingCall (threadId) == SYS_futex;
}

/** Looks at a state every millisecond until it holds or the bound has
    passed; whether it held. For states no event announces, such as what
    another thread is blocked in. */
inline bool pollState (const std::function<bool()>& holds, int boundMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);

    while (! holds())
    {
        if (std::chrono::steady_clock::now() > end)
            return holds();

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** The id of the calling thread, as the other functions take it. */
inline int currentThreadId()
{
    return (int) ::syscall (SYS_gettid);
}

} // namespace torvex::test
