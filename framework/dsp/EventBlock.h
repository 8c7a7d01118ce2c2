#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Zenket
{

/** A stretch [start, end) of a host block, with the events that take effect at its start. */
template <typename T>
class EventBlock
{
public:
    EventBlock() = default;
    virtual ~EventBlock() = default;

    EventBlock (const EventBlock&) = default;
    EventBlock& operator= (const EventBlock&) = default;

    std::uint64_t getLength() const noexcept { return end - start; }
    bool isEmpty() const noexcept { return end <= start; }

    std::uint64_t start = 0;
    std::uint64_t end = 0;

    /** Views into the owning list's storage, valid until its next reset. */
    std::span<const T> events;
};

//==============================================================================
/** Splits a host block at the positions of its events.

    It starts as one block over the whole length; each event at a new position ends the
    current block there and opens the next one, so the blocks always partition the host
    block and every block's events sit at its start.

    Storage is sized by the constructor (or setCapacity, outside the audio thread); reset
    and addEvent never allocate. An event that arrives earlier than the current block, or at
    or past the end of the host block, is moved to the nearest position that keeps the order
    (the current block's start, or the last sample), so no block ever gets a negative length.
    Events beyond the capacity are dropped and counted.
*/
template <typename T>
class EventBlockList
{
public:
    static constexpr std::size_t defaultCapacity = 1024;

    explicit EventBlockList (std::size_t maxEvents = defaultCapacity)
    {
        setCapacity (maxEvents);
    }

    virtual ~EventBlockList() = default;

    // Blocks point into this list's storage.
    EventBlockList (const EventBlockList&) = delete;
    EventBlockList& operator= (const EventBlockList&) = delete;

    /** Allocates room for maxEvents events, and for the blocks they can open, then resets
        to an empty list of the current length. */
    void setCapacity (std::size_t maxEvents)
    {
        storage.assign (maxEvents, T {});
        blocks.assign (maxEvents + 1, EventBlock<T> {});
        reset (length);
    }

    std::size_t getCapacity() const noexcept { return storage.size(); }

    /** One block [0, newLength) without events. */
    void reset (std::uint64_t newLength) noexcept
    {
        length = newLength;
        numEvents = 0;
        numBlocks = 1;
        dropped = 0;

        auto& first = blocks.front();
        first.start = 0;
        first.end = length;
        first.events = std::span<const T> (storage.data(), 0);
    }

    /** Appends event at position (clamped as described above); false when it was dropped. */
    bool addEvent (const T& event, std::uint64_t position) noexcept
    {
        if (numEvents >= storage.size())
        {
            ++dropped;
            return false;
        }

        auto* current = &blocks[numBlocks - 1];
        position = clampPosition (position);

        if (position != current->start)
        {
            current->end = position;
            current = &blocks[numBlocks++];
            current->start = position;
            current->end = length;
            current->events = std::span<const T> (storage.data() + numEvents, 0);
        }

        // A block's events are the latest ones appended, so they stay one contiguous run.
        storage[numEvents++] = event;
        current->events = std::span<const T> (current->events.data(), current->events.size() + 1);
        return true;
    }

    /** The position an event at position would be given now. */
    std::uint64_t clampPosition (std::uint64_t position) const noexcept
    {
        const auto last = length > 0 ? length - 1 : 0;
        return std::max (std::min (position, last), blocks[numBlocks - 1].start);
    }

    std::uint64_t getLength() const noexcept { return length; }
    std::size_t size() const noexcept { return numBlocks; }
    std::size_t getNumEvents() const noexcept { return numEvents; }
    std::size_t getNumDropped() const noexcept { return dropped; }

    const EventBlock<T>& operator[] (std::size_t index) const noexcept { return blocks[index]; }
    const EventBlock<T>& getCurrent() const noexcept { return blocks[numBlocks - 1]; }

    const EventBlock<T>* begin() const noexcept { return blocks.data(); }
    const EventBlock<T>* end() const noexcept { return blocks.data() + numBlocks; }

private:
    std::vector<T> storage;
    std::vector<EventBlock<T>> blocks;
    std::uint64_t length = 0;
    std::size_t numEvents = 0;
    std::size_t numBlocks = 1;
    std::size_t dropped = 0;
};

} // namespace Zenket
