#include "engine/LockFreeCommander.h"

#include <algorithm>

namespace torvex
{

/*  Memory ordering, in short:

    - A producer stores its reservation (release) before the release CAS that
      hands out the number, so a consumer that sees writeIndex past the number
      also sees the reservation, or a later value of it.
    - Every later value of a reservation is a release store made after the
      slot was written, and the consumer loads reservations with acquire, so
      whatever value lets it pass a number also makes that slot's contents
      visible.
    - The consumer empties a slot before its release store of readIndex, and
      producers load readIndex with acquire before reusing that slot.
    - A deferred command is linked (release) after its turn was read from
      writeIndex. The consumer looks for it only after its acquire load of
      writeIndex, so a deferred command that was linked before a ring command
      the consumer can see is seen as well, and runs first.
    - The consumer publishes the last deferred node it took (release) before
      running it and never touches the nodes before it again; producers free
      only those.
*/

LockFreeCommander::LockFreeCommander (uint32_t firstCommandNumber)
    : readIndex (firstCommandNumber), writeIndex (firstCommandNumber)
{
    auto* first = new DeferredCommand();
    deferredOldest = first;
    deferredNewest = first;
    deferredTaken.store (first, std::memory_order_relaxed);
}

LockFreeCommander::~LockFreeCommander()
{
    // Deferred commands that never got their turn are destroyed unrun, like
    // the ones still in the ring.
    for (auto* node = deferredOldest; node != nullptr;)
    {
        auto* following = node->next.load (std::memory_order_relaxed);
        delete node;
        node = following;
    }
}

uint32_t LockFreeCommander::numRecordsInUse() const noexcept
{
    return std::min (producerCount.load (std::memory_order_acquire), maxProducers);
}

LockFreeCommander::ProducerRecord* LockFreeCommander::findOrClaimRecord() noexcept
{
    const auto self = pthread_self();
    const auto known = numRecordsInUse();

    // A record being claimed by another new thread may be counted before its
    // thread is set; it cannot be ours, so it is skipped.
    for (uint32_t i = 0; i < known; ++i)
    {
        auto& record = producers[i];

        if (record.threadKnown.load (std::memory_order_acquire) && pthread_equal (record.thread, self))
            return &record;
    }

    // The count is only ever raised while it is below the table size, so it
    // never runs past 64 however often a surplus thread tries to push.
    auto count = producerCount.load (std::memory_order_relaxed);

    do
    {
        if (count >= maxProducers)
            return nullptr;
    }
    while (! producerCount.compare_exchange_weak (count, count + 1, std::memory_order_relaxed));

    auto& record = producers[count];
    record.thread = self;
    record.threadKnown.store (true, std::memory_order_release);
    return &record;
}

bool LockFreeCommander::tryPush (Command& command)
{
    const auto taken = readIndex.load (std::memory_order_acquire);

    auto* record = findOrClaimRecord();

    if (record == nullptr)
        return false;

    // writeIndex never falls behind a readIndex we have already seen, so
    // (number - taken) is the true distance even across the 32-bit wrap.
    auto number = writeIndex.load (std::memory_order_relaxed);
    bool reserved = false;

    for (;;)
    {
        if (number - taken >= capacity)
        {
            if (reserved)
                record->reservation.store (betweenPushes, std::memory_order_release);

            return false;
        }

        record->reservation.store (publishedReservation (number), std::memory_order_release);
        reserved = true;

        if (writeIndex.compare_exchange_weak (number, number + 1,
                                              std::memory_order_release,
                                              std::memory_order_relaxed))
            break;
    }

    slots[number & slotMask] = std::move (command);
    record->reservation.store (betweenPushes, std::memory_order_release);
    return true;
}

bool LockFreeCommander::push (Command command)
{
    if (tryPush (command))
        return true;

    refusedCount.fetch_add (1, std::memory_order_relaxed);
    command = nullptr;
    return false;
}

bool LockFreeCommander::pushOrDefer (Command command)
{
    if (tryPush (command))
        return true;

    defer (std::move (command));
    return false;
}

void LockFreeCommander::defer (Command command)
{
    const std::lock_guard<std::mutex> lock (deferredLock);

    freePassedDeferredCommands();

    auto* node = new DeferredCommand();
    node->command = std::move (command);
    node->turn = writeIndex.load (std::memory_order_acquire);

    deferredCount.fetch_add (1, std::memory_order_release);
    deferredNewest->next.store (node, std::memory_order_release);
    deferredNewest = node;
}

void LockFreeCommander::freePassedDeferredCommands()
{
    auto* const taken = deferredTaken.load (std::memory_order_acquire);

    while (deferredOldest != taken)
    {
        auto* done = deferredOldest;
        deferredOldest = done->next.load (std::memory_order_relaxed);
        delete done;
    }
}

void LockFreeCommander::drainCommands()
{
    for (;;)
    {
        const auto next = readIndex.load (std::memory_order_relaxed);

        // How many numbers from 'next' on are handed out, then cut down to the
        // first one a producer may still be filling. A reservation at or
        // behind 'next' (stale, or published one below a marker-valued
        // number) stops the drain for now.
        auto ready = writeIndex.load (std::memory_order_acquire) - next;
        const auto known = numRecordsInUse();

        for (uint32_t i = 0; i < known && ready > 0; ++i)
        {
            const auto reservation = producers[i].reservation.load (std::memory_order_acquire);

            if (isIdle (reservation))
                continue;

            const auto ahead = static_cast<int32_t> (reservation - next);
            ready = ahead <= 0 ? 0u : std::min (ready, static_cast<uint32_t> (ahead));
        }

        // A deferred command runs as soon as the ring has run every command
        // handed out before it was deferred. It stays in its node (producers
        // free it later), so nothing is freed here.
        auto* const taken = deferredTaken.load (std::memory_order_relaxed);

        if (auto* waiting = taken->next.load (std::memory_order_acquire);
            waiting != nullptr && static_cast<int32_t> (waiting->turn - next) <= 0)
        {
            deferredTaken.store (waiting, std::memory_order_release);

            if (waiting->command)
                waiting->command();

            deferredRun.fetch_add (1, std::memory_order_release);
            continue;
        }

        if (ready == 0)
            return;

        auto& slot = slots[next & slotMask];
        auto command = std::move (slot);
        slot = nullptr;
        readIndex.store (next + 1, std::memory_order_release);

        if (command)
            command();
    }
}

} // namespace torvex
