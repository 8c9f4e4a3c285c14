#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace torvex
{

/** A bounded queue of small commands from any number of threads (up to 64
    distinct ones) to a single consumer, usually the audio thread. Neither side
    ever blocks: a push into a full queue drops the command, and the consumer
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
    stop the drain once the numbers pass that value. */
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
    explicit LockFreeCommander (uint32_t firstCommandNumber = 0) noexcept;

    LockFreeCommander (const LockFreeCommander&) = delete;
    LockFreeCommander& operator= (const LockFreeCommander&) = delete;

    /** Queues a command for the consumer. When the queue is full, or the
        calling thread would be the 65th distinct producer, the command is
        destroyed without running. Never blocks. A queued command is run and
        then destroyed on the consumer's thread. */
    void push (Command command);

    /** Runs, in push order, every queued command whose slot is completely
        written, including commands pushed while this runs. Only one thread may
        drain at a time. */
    void drainCommands();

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

    ProducerRecord* findOrClaimRecord() noexcept;
    uint32_t numRecordsInUse() const noexcept;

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
};

} // namespace torvex
