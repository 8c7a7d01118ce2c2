#pragma once

#include "framework/dsp/ParameterId.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Zenket::DSP
{

/** What the processor's notifications leave for the editor until its next drain.

    Producers are the audio thread, the host's parameter thread and the message thread;
    none of them allocates or waits behind the editor. A parameter or page change only
    raises that index's atomic flag (lock-free, never lost, however many come between two
    drains); the drain reports each raised index once and the editor reads the current
    value from the parameter, so the last change always decides what is shown. Visualiser
    data goes into a bounded, preallocated list of records that carry copies of the
    values: when the list is full a record is dropped and counted (the next block brings
    fresh values), while a stop that finds no room is kept as a flag and applied after the
    list, so no display stays lit after its visualiser stopped.

    The drain swaps the filled list with an empty one under the lock and works off the
    copy outside it, so a producer waits at most for a swap.
*/
class EditorNotificationQueue
{
public:
    /** One copy of a visualiser's values, as the controls keep them. */
    struct VisualizerRecord
    {
        static constexpr std::size_t capacity = 16;

        ParameterId id;
        bool stopped = false;
        std::array<float, capacity> values {};
        std::size_t count = 0;
        float minimum = 0.0f, maximum = 0.0f, origin = 0.0f;
    };

    /** What one drain found, in arrival order for the visualiser records. */
    struct Drained
    {
        std::vector<std::size_t> parameters;
        std::vector<std::size_t> pageGroups;
        std::vector<VisualizerRecord> visualizers;

        bool empty() const noexcept { return parameters.empty() && pageGroups.empty() && visualizers.empty(); }
    };

    static constexpr std::size_t defaultVisualizerCapacity = 512;

    /** Flags for indices 0 to parameterCount - 1 and page groups 0 to pageGroupCount - 1. */
    EditorNotificationQueue (std::size_t parameterCount, std::size_t pageGroupCount,
                             std::size_t visualizerCapacity = defaultVisualizerCapacity);

    //==============================================================================
    // Producers: any thread, no allocation. An index outside the flags is ignored.

    void parameterChanged (ParameterId id) noexcept;
    void pageSelectorChanged (ParameterId id) noexcept;
    void visualizerDataReady (ParameterId id, const float* values, std::size_t count, float minimum, float maximum,
                              float origin) noexcept;
    void visualizerStopped (ParameterId id) noexcept;

    //==============================================================================
    /** Message thread: moves everything queued so far into `out` (cleared first); the
        vectors of `out` keep their capacity from drain to drain. */
    void drain (Drained& out);

    /** True when something is queued (a hint; the drain decides). */
    bool hasPending() const noexcept { return pending.load (std::memory_order_acquire); }

    /** Visualiser records dropped because the list was full, since construction. */
    std::uint64_t getDroppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

    std::size_t getParameterCount() const noexcept { return parameterFlags.size(); }
    std::size_t getPageGroupCount() const noexcept { return pageFlags.size(); }

    /** Tests only: called by a producer holding the lock, just before it appends. */
    std::function<void()> hookWhileAppending;

private:
    static bool raise (std::vector<std::atomic<bool>>& flags, ParameterId id) noexcept;
    void collect (std::vector<std::atomic<bool>>& flags, std::vector<std::size_t>& out);
    void append (const VisualizerRecord& record) noexcept;

    std::vector<std::atomic<bool>> parameterFlags, pageFlags, lostStopFlags;
    std::atomic<bool> pending { false }, anyLostStop { false };
    std::atomic<std::uint64_t> dropped { 0 };

    const std::size_t visualizerCapacity;
    std::mutex lock;
    std::vector<VisualizerRecord> filling;
    std::vector<std::size_t> lostStops;
};

} // namespace Zenket::DSP
