#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace torvex
{

/** Worker threads that render the bus renderer's voice tasks of one block
    beside the consumer thread (the audio callback, or the exporting thread of
    an offline render).

    The threads are made once, when the renderer is first prepared: one per
    core that the process's CPU affinity allows, less one, because the
    consumer renders tasks too. Between blocks they look for the next block
    for 0.2 ms, then sleep on an atomic word (a futex: no mutex, nothing the
    message thread could hold).

    A block's work is a numbered list of tasks, published in one atomic
    claim word that holds the block's generation, whether the block is still
    open and the task count. Each task has a claim mark of its own, which
    workers and the consumer take by compare-and-swap with the generation, so
    each task runs exactly once. An executor takes its own tasks first (task
    t belongs to executor t modulo the executor count), so that while a
    block's tasks stay the same from block to block each voice keeps its
    core and the state in that core's cache; then it takes others' tasks not
    yet begun, from the end of the list, where their owners reach last. Each
    finished task is marked with its generation. The consumer waits
    for the last task while helping: without a deadline (offline) until every
    task is done; with one (live) at most until the deadline, after which it
    closes the block. Closing is a single store: no task of that block can be
    claimed after it, and a task function asks isOpen before each step that
    must not start late. A task still running after the close is "late": the
    consumer does not use its result, and its worker finishes the step in hand
    and drops the rest. Nothing a late task writes is read by a later block:
    each executor's results live in storage of its own, and an executor runs
    one task at a time.

    run, isOpen and the task functions neither allocate nor lock. The
    constructor and destructor run while no block is rendered. */
class VoiceRenderPool
{
public:
    /** Renders task 'task' of block 'generation' on executor 'executor'
        (0 .. getNumExecutors() - 1; the consumer is the last one). False
        when it stopped part-way because the block had closed: the task then
        does not count as done. */
    using TaskFunction = bool (*) (void* context, int task, int executor, uint32_t generation);

    /** The most tasks one block can hold. */
    static constexpr int maxTasks = 0x7fff;

    /** Starts numWorkers threads (none for 0 or less). */
    explicit VoiceRenderPool (int numWorkers);
    ~VoiceRenderPool();

    VoiceRenderPool (const VoiceRenderPool&) = delete;
    VoiceRenderPool& operator= (const VoiceRenderPool&) = delete;

    /** The cores this process may run on (its CPU affinity), at least 1. */
    static int countUsableCores() noexcept;

    int getNumWorkers() const noexcept { return (int) workers.size(); }
    /** Workers and the consumer. */
    int getNumExecutors() const noexcept { return getNumWorkers() + 1; }
    int getConsumerExecutor() const noexcept { return getNumWorkers(); }

    /** Consumer thread: runs tasks 0 .. numTasks - 1 through the function,
        on the workers and on this thread. With a deadline (ticks of
        juce::Time::getHighResolutionTicks, 0 for none) it returns at the
        latest then; tasks not done by then are abandoned. Returns the
        block's generation, for isDone. */
    uint32_t run (int numTasks, TaskFunction function, void* context, int64_t deadlineTicks) noexcept;

    /** The executor that finished the task within the block run returned,
        or -1 when it did not finish in that block. Read once per task after
        run: a late task may finish after it. */
    int finishedBy (int task, uint32_t generation) const noexcept
    {
        const auto mark = doneMarks[(size_t) task].load (std::memory_order_acquire);
        return generationOf (mark) == generation ? (int) (uint32_t) mark : -1;
    }

    /** True when the task finished within the block run returned. */
    bool isDone (int task, uint32_t generation) const noexcept { return finishedBy (task, generation) >= 0; }

    /** Any executor: true while the block may still use work that starts
        now. Sequentially consistent, so that a step marked as started
        before this answers true is seen by the consumer after its close. */
    bool isOpen (uint32_t generation) const noexcept;

    /** Consumer side, while no block runs: waits until no late task is
        running any more (a device stop or restart, an offline render's start). */
    void waitUntilIdle() const noexcept;

private:
    static uint64_t pack (uint32_t generation, bool open, int numTasks) noexcept;

    void workerLoop (int executor) noexcept;
    /** Claims and runs tasks of the generation until none is left; false
        when none could be claimed. */
    bool runTasks (uint32_t generation, int executor) noexcept;
    /** Where an executor's search for tasks of a block stands: its own
        next task, and the next task of others it would take, counting down. */
    struct Cursor
    {
        int own;
        int stolen;
    };

    bool claim (uint32_t generation, int executor, Cursor& cursor, int& task) noexcept;
    bool claimTask (uint32_t generation, int task) noexcept;

    /** How long a worker looks for the next block before it sleeps. */
    static constexpr double spinSeconds = 0.0002;
    int64_t spinTicks = 0;
    std::vector<std::thread> workers;
    std::atomic<uint64_t> claimWord { 0 };
    /** Bumped (and waited on) to wake the workers for a block. */
    std::atomic<uint32_t> wakeCounter { 0 };
    std::atomic<bool> quitting { false };
    /** Executors inside a block's tasks (a late one included). */
    mutable std::atomic<int> busyExecutors { 0 };
    /** The generation (high half) and the number of its tasks done. */
    std::atomic<uint64_t> doneWord { 0 };
    uint32_t generation = 0;
    /** The block's function; written before the claim word is published. */
    std::atomic<TaskFunction> function { nullptr };
    std::atomic<void*> context { nullptr };
    std::atomic<uint32_t> floatControl { 0 };
    static uint32_t generationOf (uint64_t mark) noexcept { return (uint32_t) (mark >> 32); }

    /** Per task, the block in which it was last finished (high half) and
        the executor that finished it (low half), written in one store so
        that the two always belong together. A mark only moves on to a later
        block: a late task finishing after its block ended cannot overwrite
        a later block's mark. */
    std::vector<std::atomic<uint64_t>> doneMarks;
    /** The generation of the block in which each task was last claimed. */
    std::vector<std::atomic<uint32_t>> claimed;
};

} // namespace torvex
