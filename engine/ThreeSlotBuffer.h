#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

namespace torvex
{

/** Hands a vector of records from one writer thread to one reader thread
    without locks.

    Three slot vectors rotate between the writer, the reader and the middle.
    The writer fills the staging vector, copies it into its own slot and
    swaps that slot into the middle; the reader swaps its slot with the
    middle only when the middle holds a publication it has not taken yet.
    The state word holds the middle slot's index in its low two bits and
    newDataBit while that publication is unread.

    Every slot keeps its reserved memory: copying into a slot reallocates
    only when the slot is smaller than the staging vector, and taking a
    publication is a single atomic exchange, so the reader never allocates.
    The element type should own no heap memory of its own (plain records),
    otherwise copying elements into a slot may still allocate on the writer
    side; the reader side is unaffected either way. */
template <typename Element>
class ThreeSlotBuffer
{
public:
    static constexpr int newDataBit = 4;
    static constexpr int slotMask = 3;

    /** Reserves room for that many records in every slot and in the
        staging vector. */
    explicit ThreeSlotBuffer (size_t reservedRecords = 1)
    {
        reserve (reservedRecords);
    }

    ThreeSlotBuffer (const ThreeSlotBuffer&) = delete;
    ThreeSlotBuffer& operator= (const ThreeSlotBuffer&) = delete;

    /** Writer side, or before both sides run: grows every slot and the
        staging vector to hold at least that many records. Never call it
        while the reader may hold a slot. */
    void reserve (size_t records)
    {
        staging.reserve (records);

        for (auto& slot : slots)
            slot.reserve (records);
    }

    //==============================================================================
    /** Writer side: the vector that the next publish() hands over. */
    std::vector<Element>& getStaging() noexcept { return staging; }

    /** Writer side: copies the staging vector into the writer's slot and
        makes that slot the middle one, marked unread. A publication the
        reader has not taken yet is replaced. */
    void publish()
    {
        auto& slot = slots[(size_t) writerSlot];
        slot.assign (staging.begin(), staging.end());

        const auto old = state.exchange (writerSlot | newDataBit, std::memory_order_acq_rel);
        writerSlot = old & slotMask;
    }

    /** Writer side: publishes exactly one record. */
    void publish (const Element& record)
    {
        staging.clear();
        staging.push_back (record);
        publish();
    }

    //==============================================================================
    /** Reader side: takes the newest publication when there is one not
        taken yet. Returns true when the reader's slot changed. Never
        allocates and never waits. */
    bool take() noexcept
    {
        if ((state.load (std::memory_order_acquire) & newDataBit) == 0)
            return false;

        const auto old = state.exchange (readerSlot, std::memory_order_acq_rel);
        readerSlot = old & slotMask;
        return true;
    }

    /** Reader side: the records of the publication taken last (empty
        before the first one). */
    const std::vector<Element>& read() const noexcept { return slots[(size_t) readerSlot]; }

    /** Reader side: whether a publication is waiting to be taken. */
    bool hasUnreadPublication() const noexcept { return (state.load (std::memory_order_acquire) & newDataBit) != 0; }

private:
    std::array<std::vector<Element>, 3> slots;
    std::vector<Element> staging;
    int writerSlot = 0;
    int readerSlot = 1;
    std::atomic<int> state { 2 };
};

} // namespace torvex
