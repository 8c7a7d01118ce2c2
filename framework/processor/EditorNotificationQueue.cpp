/*
 * Producer calls leave either a raised flag per index or a record in a bounded list, then set a
 * shared pending hint. One drain collects the flags into index lists, swaps the record list out
 * under the lock and appends a stop record for each stop that found the list full. Two record
 * buffers therefore circulate between the queue and the caller's Drained.
 */
#include "framework/processor/EditorNotificationQueue.h"

#include <algorithm>

namespace Zenket::DSP
{

EditorNotificationQueue::EditorNotificationQueue (std::size_t parameterCount, std::size_t pageGroupCount,
                                                  std::size_t capacity)
    : parameterFlags (parameterCount),
      pageFlags (pageGroupCount),
      lostStopFlags (parameterCount),
      visualizerCapacity (std::max<std::size_t> (1, capacity))
{
    filling.reserve (visualizerCapacity);
    // One collect adds an index at most once, so this capacity keeps the drain from allocating
    // while it holds the lock.
    lostStops.reserve (parameterCount);
}

bool EditorNotificationQueue::raise (std::vector<std::atomic<bool>>& flags, ParameterId id) noexcept
{
    if (! id.isValid() || id.index < 0 || (std::uint64_t) id.index >= flags.size())
        return false;

    flags[(std::size_t) id.index].store (true, std::memory_order_release);
    return true;
}

void EditorNotificationQueue::parameterChanged (ParameterId id) noexcept
{
    // The flag goes up before pending: in the other order a drain could clear pending in between
    // and leave a raised flag unannounced.
    if (raise (parameterFlags, id))
        pending.store (true, std::memory_order_release);
}

void EditorNotificationQueue::pageSelectorChanged (ParameterId id) noexcept
{
    if (raise (pageFlags, id))
        pending.store (true, std::memory_order_release);
}

void EditorNotificationQueue::append (const VisualizerRecord& record) noexcept
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (hookWhileAppending)
            hookWhileAppending();

        if (filling.size() < visualizerCapacity)
        {
            filling.push_back (record);
        }
        else
        {
            // Full: a stop must survive (it is newer than every record in the list), data
            // need not (the next block brings new values). Under the lock, so the drain
            // knows which list a kept stop follows.
            if (record.stopped && raise (lostStopFlags, record.id))
                anyLostStop.store (true, std::memory_order_release);

            // Counts stops too, even those kept as a flag.
            dropped.fetch_add (1, std::memory_order_relaxed);
        }
    }

    pending.store (true, std::memory_order_release);
}

void EditorNotificationQueue::visualizerDataReady (ParameterId id, const float* values, std::size_t count,
                                                   float minimum, float maximum, float origin) noexcept
{
    VisualizerRecord record;
    record.id = id;
    // A count of 20 is cut to 16; null values give 0, and the copy below then takes the record's
    // own array as its source.
    record.count = values == nullptr ? 0 : std::min (count, VisualizerRecord::capacity);
    std::copy_n (values == nullptr ? record.values.data() : values, record.count, record.values.begin());
    record.minimum = minimum;
    record.maximum = maximum;
    record.origin = origin;
    append (record);
}

void EditorNotificationQueue::visualizerStopped (ParameterId id) noexcept
{
    VisualizerRecord record;
    record.id = id;
    record.stopped = true;
    append (record);
}

void EditorNotificationQueue::collect (std::vector<std::atomic<bool>>& flags, std::vector<std::size_t>& out)
{
    // The plain load spares untouched flags a write; the exchange reads and clears in one step, so
    // no raise falls between the two.
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i].load (std::memory_order_relaxed) && flags[i].exchange (false, std::memory_order_acq_rel))
            out.push_back (i);
}

void EditorNotificationQueue::drain (Drained& out)
{
    out.parameters.clear();
    out.pageGroups.clear();
    out.visualizers.clear();
    // This buffer becomes the producers' list at the swap, so it needs its full capacity now or
    // their push_back would allocate.
    out.visualizers.reserve (visualizerCapacity);

    // Cleared before the flags are read: a change raised after this is seen either now or
    // at the next drain, never lost.
    pending.store (false, std::memory_order_release);

    collect (parameterFlags, out.parameters);
    collect (pageFlags, out.pageGroups);

    lostStops.clear();

    {
        const std::lock_guard<std::mutex> guard (lock);
        std::swap (filling, out.visualizers);

        if (anyLostStop.exchange (false, std::memory_order_acq_rel))
            collect (lostStopFlags, lostStops);
    }

    // With room for 2, records A and B followed by a stop come out as A, B, stop.
    for (auto index : lostStops)
    {
        VisualizerRecord record;
        record.id = ParameterId::of ((std::int64_t) index);
        record.stopped = true;
        out.visualizers.push_back (record);
    }
}

} // namespace Zenket::DSP
