#include "engine/VoiceRenderPool.h"

#include <juce_core/juce_core.h>

#include <algorithm>

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

#if defined (__linux__)
 #include <pthread.h>
 #include <sched.h>
#endif

namespace torvex
{

namespace
{
    constexpr uint64_t openBit = uint64_t { 1 } << 31;
    constexpr uint64_t fieldMask = 0x7fff;

    bool isOpenWord (uint64_t word) noexcept { return (word & openBit) != 0; }
    int numTasksOf (uint64_t word) noexcept { return (int) ((word >> 16) & fieldMask); }

    /** The consumer's floating-point mode (denormal flushing above all), so
        that a voice renders the same bits on whichever thread runs it. */
    uint32_t readFloatControl() noexcept
    {
       #if defined (__SSE__)
        return _mm_getcsr();
       #else
        return 0;
       #endif
    }

    void applyFloatControl (uint32_t control) noexcept
    {
       #if defined (__SSE__)
        // The exception flags are not part of the mode.
        if ((_mm_getcsr() & ~0x3fu) != (control & ~0x3fu))
            _mm_setcsr (control & ~0x3fu);
       #else
        juce::ignoreUnused (control);
       #endif
    }
}

VoiceRenderPool::VoiceRenderPool (int numWorkers)
    : doneMarks ((size_t) maxTasks), claimed ((size_t) maxTasks)
{
    numWorkers = std::max (0, numWorkers);
    spinTicks = juce::Time::secondsToHighResolutionTicks (spinSeconds);
    workers.reserve ((size_t) numWorkers);

    for (int i = 0; i < numWorkers; ++i)
    {
        workers.emplace_back ([this, i] { workerLoop (i); });

       #if defined (__linux__)
        pthread_setname_np (workers.back().native_handle(), "voice render");
       #endif
    }
}

VoiceRenderPool::~VoiceRenderPool()
{
    quitting.store (true);
    wakeCounter.fetch_add (1);
    wakeCounter.notify_all();

    for (auto& worker : workers)
        worker.join();
}

int VoiceRenderPool::countUsableCores() noexcept
{
   #if defined (__linux__)
    cpu_set_t set;
    CPU_ZERO (&set);

    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        return std::max (1, CPU_COUNT (&set));
   #endif

    return std::max (1, (int) std::thread::hardware_concurrency());
}

uint64_t VoiceRenderPool::pack (uint32_t blockGeneration, bool open, int numTasks) noexcept
{
    return ((uint64_t) blockGeneration << 32) | (open ? openBit : 0) | ((uint64_t) std::clamp (numTasks, 0, maxTasks) << 16);
}

bool VoiceRenderPool::isOpen (uint32_t blockGeneration) const noexcept
{
    const auto word = claimWord.load (std::memory_order_seq_cst);
    return generationOf (word) == blockGeneration && isOpenWord (word);
}

bool VoiceRenderPool::claimTask (uint32_t blockGeneration, int task) noexcept
{
    auto& mark = claimed[(size_t) task];
    auto seen = mark.load (std::memory_order_relaxed);

    // A mark only moves on to a later generation: an executor still looking
    // at an earlier block must not hand a task of the current one out again.
    // Sequentially consistent with the close, so that a claim that then sees
    // the block open is ordered before the consumer's close.
    while ((int32_t) (blockGeneration - seen) > 0)
        if (mark.compare_exchange_weak (seen, blockGeneration, std::memory_order_seq_cst, std::memory_order_relaxed))
            return isOpen (blockGeneration);

    return false;
}

bool VoiceRenderPool::claim (uint32_t blockGeneration, int executor, Cursor& cursor, int& task) noexcept
{
    const auto word = claimWord.load (std::memory_order_acquire);

    if (generationOf (word) != blockGeneration || ! isOpenWord (word))
        return false;

    const auto numTasks = numTasksOf (word);
    const auto stride = getNumExecutors();

    // The executor's own tasks first, in ascending order: a task keeps its
    // executor from block to block while the tasks stay the same, and with
    // it the voice's state in that core's cache.
    for (; cursor.own < numTasks; cursor.own += stride)
    {
        if (claimTask (blockGeneration, cursor.own))
        {
            task = cursor.own;
            cursor.own += stride;
            return true;
        }

        if (! isOpen (blockGeneration))
            return false;
    }

    // Then other executors' tasks not yet begun, from the end, where their
    // owners reach last.
    for (; cursor.stolen >= 0; --cursor.stolen)
    {
        if (cursor.stolen % stride == executor)
            continue;

        if (claimTask (blockGeneration, cursor.stolen))
        {
            task = cursor.stolen--;
            return true;
        }

        if (! isOpen (blockGeneration))
            return false;
    }

    return false;
}

bool VoiceRenderPool::runTasks (uint32_t blockGeneration, int executor) noexcept
{
    bool ranAny = false;
    int task = 0;
    Cursor cursor { executor, numTasksOf (claimWord.load (std::memory_order_acquire)) - 1 };

    while (claim (blockGeneration, executor, cursor, task))
    {
        // Read after the claim, which acquired the block's publication.
        const auto taskFunction = function.load (std::memory_order_relaxed);
        auto* taskContext = context.load (std::memory_order_relaxed);
        applyFloatControl (floatControl.load (std::memory_order_relaxed));

        ranAny = true;

        if (! taskFunction (taskContext, task, executor, blockGeneration))
            continue;

        auto& mark = doneMarks[(size_t) task];
        const auto finished = ((uint64_t) blockGeneration << 32) | (uint32_t) executor;
        auto seen = mark.load (std::memory_order_relaxed);

        while ((int32_t) (blockGeneration - generationOf (seen)) > 0
               && ! mark.compare_exchange_weak (seen, finished, std::memory_order_release, std::memory_order_relaxed))
        {
        }

        // Counted only while the block is still the current one.
        auto count = doneWord.load (std::memory_order_relaxed);

        while (generationOf (count) == blockGeneration
               && ! doneWord.compare_exchange_weak (count, count + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
        {
        }
    }

    return ranAny;
}

void VoiceRenderPool::workerLoop (int executor) noexcept
{
    auto seen = wakeCounter.load (std::memory_order_acquire);

    for (;;)
    {
        // Checked before each wait too: a worker that starts after the pool
        // began to quit has already seen its last wake-up.
        if (quitting.load())
            return;

        // Blocks of an offline render follow each other closely: a worker
        // looks for the next one a little while before it sleeps, since a
        // wake-up from the futex takes about as long as a block's voices.
        const auto spinUntil = juce::Time::getHighResolutionTicks() + spinTicks;

        for (int spins = 0; wakeCounter.load (std::memory_order_acquire) == seen; ++spins)
        {
            if ((spins & 63) == 63 && juce::Time::getHighResolutionTicks() >= spinUntil)
                break;

           #if defined (__SSE2__)
            _mm_pause();
           #endif
        }

        wakeCounter.wait (seen, std::memory_order_acquire);
        seen = wakeCounter.load (std::memory_order_acquire);

        if (quitting.load())
            return;

        busyExecutors.fetch_add (1);
        runTasks (generationOf (claimWord.load (std::memory_order_acquire)), executor);
        busyExecutors.fetch_sub (1);
    }
}

uint32_t VoiceRenderPool::run (int numTasks, TaskFunction taskFunction, void* taskContext, int64_t deadlineTicks) noexcept
{
    numTasks = std::clamp (numTasks, 0, maxTasks);

    // 0 marks tasks never done, so it is never a block's generation.
    if (++generation == 0)
        ++generation;

    const auto blockGeneration = generation;

    function.store (taskFunction, std::memory_order_relaxed);
    context.store (taskContext, std::memory_order_relaxed);
    floatControl.store (readFloatControl(), std::memory_order_relaxed);
    doneWord.store ((uint64_t) blockGeneration << 32, std::memory_order_relaxed);

    // Every task's marks one generation behind, however long it went unused:
    // claimable and finishable in this block, never by an executor still in
    // an earlier one.
    for (int t = 0; t < numTasks; ++t)
    {
        claimed[(size_t) t].store (blockGeneration - 1, std::memory_order_relaxed);
        doneMarks[(size_t) t].store ((uint64_t) (blockGeneration - 1) << 32, std::memory_order_relaxed);
    }

    claimWord.store (pack (blockGeneration, true, numTasks), std::memory_order_seq_cst);

    if (! workers.empty() && numTasks > 1)
    {
        wakeCounter.fetch_add (1, std::memory_order_release);
        wakeCounter.notify_all();
    }

    const auto ownControl = readFloatControl();
    runTasks (blockGeneration, getConsumerExecutor());
    applyFloatControl (ownControl);

    const auto allDone = ((uint64_t) blockGeneration << 32) | (uint64_t) numTasks;

    for (int spins = 0; doneWord.load (std::memory_order_acquire) != allDone; ++spins)
    {
        if (deadlineTicks > 0 && juce::Time::getHighResolutionTicks() >= deadlineTicks)
            break;

        if (spins > 64)
            std::this_thread::yield();
    }

    // No task of this block can be claimed from here on.
    claimWord.store (pack (blockGeneration, false, numTasks), std::memory_order_seq_cst);
    return blockGeneration;
}

void VoiceRenderPool::waitUntilIdle() const noexcept
{
    while (busyExecutors.load() > 0)
        std::this_thread::yield();
}

} // namespace torvex
