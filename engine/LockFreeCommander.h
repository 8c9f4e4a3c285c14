#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace torvex
{

/** A bounded queue of small commands from any number of threads (up to 64
    distinct ones) to a single consumer, usually the audio thread. Neither side
    ever blocks: a push into a full queue refuses the command, and the consumer
    only takes commands whose slots are completely written.

    Every command gets a free-running 32-bit command number from writeIndex and
    lives in slot (number & 255). Each producing thread owns a record that
    publishes the number it is filling at the moment, so the consumer never
    passes a slot that is still being written even when later slots are done.

    Counter wrap: the counters wrap after 2^32 commands, so every comparison is
    made on distances from readIndex rather than on raw numbers. A record's
    idle markers (0x7FFFFFFF, 0xFFFFFFFF) are also real command numbers once in
    a while, so the consumer recognises them by value, and a producer filling a
    number equal to a marker publishes the number one below it instead. That
    only makes the consumer stop one command earlier until the slot is done.
    Recognising the markers by value also matters for a thread whose first
    push met a full queue: its record keeps 0x7FFFFFFF for good, and must not
    stop the drain once the numbers pass that value.

    Commands that must never be lost (mixer settings, record arming) use
    pushOrDefer: when the ring refuses them they wait in a deferred list,
    stamped with the command number the ring would have given them, and the
    consumer runs each one exactly at that place in the command order. The
    list is linked and grown by producers only, under a lock the consumer
    never takes; the consumer only follows links and publishes how far it
    got, and producers free the nodes it has passed. */
class LockFreeCommander
{
public:
    using Command = std::function<void()>;

    static constexpr uint32_t capacity = 256;
    static constexpr uint32_t slotMask = capacity - 1;
    static constexpr uint32_t maxProducers = 64;

    /** The counters normally start at zero; another start number lets the
        wrap of the free-running counters be exercised without pushing 2^32
        commands first. */
    explicit LockFreeCommander (uint32_t firstCommandNumber = 0);
    ~LockFreeCommander();

    LockFreeCommander (const LockFreeCommander&) = delete;
    LockFreeCommander& operator= (const LockFreeCommander&) = delete;

    /** Queues a command for the consumer. When the queue is full, or the
        calling thread would be the 65th distinct producer, the command is
        destroyed without running, counted as refused and false is returned.
        Never blocks. A queued command is run and then destroyed on the
        consumer's thread. */
    bool push (Command command);

    /** Queues a command that must not be lost. When the ring has room it
        goes there as with push; otherwise (full queue, or a thread beyond
        the 64 producer records) it is deferred: kept in order and run by the
        consumer at the place the ring would have given it. Deferring takes a
        lock shared by deferring producers only, and allocates; the consumer
        neither locks nor allocates for it. Returns true when queued in the
        ring, false when deferred. */
    bool pushOrDefer (Command command);

    /** Runs, in push order, every queued command whose slot is completely
        written, including commands pushed while this runs, and every deferred
        command whose turn has come. Only one thread may drain at a time. */
    void drainCommands();

    /** Commands refused by push since construction (full queue or surplus
        producer thread); they never ran. */
    uint64_t getNumRefused() const noexcept { return refusedCount.load (std::memory_order_relaxed); }

    /** Commands that pushOrDefer had to defer since construction. */
    uint64_t getNumDeferred() const noexcept { return deferredCount.load (std::memory_order_relaxed); }

    /** True while deferred commands wait for the consumer. */
    bool hasDeferredCommands() const noexcept
    {
        return deferredCount.load (std::memory_order_acquire) != deferredRun.load (std::memory_order_acquire);
    }

private:
    /** Reservation of a record that has not pushed yet. */
    static constexpr uint32_t neverPushed = 0x7FFFFFFFu;
    /** Reservation of a record between pushes. */
    static constexpr uint32_t betweenPushes = 0xFFFFFFFFu;

    /** One per distinct producing thread. The thread is set once, before
        threadKnown is raised, and never changes; a later thread that happens
        to get the same pthread_t as an exited one simply inherits its record. */
    struct alignas (64) ProducerRecord
    {
        pthread_t thread {};
        std::atomic<bool> threadKnown { false };  // thread is valid once set
        std::atomic<uint32_t> reservation { neverPushed };
    };

    /** A command waiting outside the ring. It runs just before ring command
        number 'turn', i.e. after every command the ring had handed out when
        it was deferred. */
    struct DeferredCommand
    {
        Command command;
        uint32_t turn = 0;
        std::atomic<DeferredCommand*> next { nullptr };
    };

    ProducerRecord* findOrClaimRecord() noexcept;
    uint32_t numRecordsInUse() const noexcept;
    bool tryPush (Command& command);
    void defer (Command command);
    void freePassedDeferredCommands();

    static bool isIdle (uint32_t reservation) noexcept
    {
        return reservation == neverPushed || reservation == betweenPushes;
    }

    static uint32_t publishedReservation (uint32_t commandNumber) noexcept
    {
        return isIdle (commandNumber) ? commandNumber - 1 : commandNumber;
    }

    alignas (64) std::atomic<uint32_t> readIndex;
    alignas (64) std::atomic<uint32_t> writeIndex;
    alignas (64) std::atomic<uint32_t> producerCount { 0 };
    std::array<ProducerRecord, maxProducers> producers;
    std::array<Command, capacity> slots;

    // The deferred list starts with an empty node. The consumer owns
    // 'deferredTaken' (the last node it has run); everything before it is
    // done and freed by producers, under 'deferredLock', from 'deferredOldest'.
    alignas (64) std::atomic<DeferredCommand*> deferredTaken;
    std::mutex deferredLock;
    DeferredCommand* deferredOldest = nullptr;
    DeferredCommand* deferredNewest = nullptr;

    std::atomic<uint64_t> refusedCount { 0 };
    std::atomic<uint64_t> deferredCount { 0 };
    std::atomic<uint64_t> deferredRun { 0 };  // written by the consumer only
};

} // namespace torvex
