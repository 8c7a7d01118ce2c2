#pragma once

#include "framework/dsp/ParameterId.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

enum class VisualizableState : std::int32_t
{
    inactive = 0,
    active = 1,
    stopRequested = 2,

    /** The hand-over has told the receiver of the stop; the owner's end of block may now
        complete it. */
    stopReported = 3
};

/** The record a display reads: the hand-over state, the range and the three value vectors.

    The state, the changed flag, the count and the range are the fields shared between
    threads. The vectors belong to the audio thread, which posts and hands over; they only
    grow, so a count never points past them.
*/
struct VisualizerData
{
    VisualizerData() = default;

    VisualizerData (const VisualizerData&) = delete;
    VisualizerData& operator= (const VisualizerData&) = delete;

    /** The number of values that can be handed over, never beyond the vectors. */
    std::size_t getNumValues() const noexcept
    {
        const auto count = numValues.load();
        return count <= 0 ? 0 : std::min ((std::size_t) count, postedValues.size());
    }

    /** One step of the end-of-block hand-over: an active record with posted changes gives
        its values to receiver.visualizerDataReady (id, values, count, minimum, maximum,
        centre); a record that asked to stop is reported with receiver.visualizerStopped (id).
        The values stay valid until the next hand-over of the same record. */
    template <typename Receiver>
    void handOver (const ParameterId& id, Receiver& receiver)
    {
        const auto current = state.load();

        if (current == VisualizableState::active)
        {
            if (changed.exchange (0) == 0)
                return;

            // Bounded by what the receiving vector holds as well as by what was posted.
            const auto count = std::min (getNumValues(), handedOverValues.size());
            std::copy (postedValues.begin(), postedValues.begin() + (std::ptrdiff_t) count, handedOverValues.begin());
            receiver.visualizerDataReady (id, handedOverValues.data(), count, minimum.load(), maximum.load(), centre.load());
        }
        else if (current == VisualizableState::stopRequested)
        {
            receiver.visualizerStopped (id);
            reachStopPoint (StopPoint::told);

            // Marked only after the report: a stop that lands after this hand-over waits
            // for the next one instead of completing unreported.
            markStopReported();
        }
    }

    /** Where a start from another thread may land while the audio thread handles a stop:
        after the hand-over told the receiver and before it marks the stop told, and after
        the owner's end of block removed the object from its registry and before it returns
        it to 0. */
    enum class StopPoint { told, removed };
    using StopHook = void (*) (void* context, StopPoint point);

    /** Runs on the audio thread at each stop point. Set while no block runs; tests force
        interleavings here. */
    void setStopHook (StopHook hook, void* context) noexcept
    {
        stopHook = hook;
        stopHookContext = context;
    }

    void reachStopPoint (StopPoint point) noexcept
    {
        if (stopHook != nullptr)
            stopHook (stopHookContext, point);
    }

    /** A requested stop counts as told (a start meanwhile wins): for a hand-over, or for
        a core that has nobody to tell. */
    void markStopReported() noexcept
    {
        auto expected = VisualizableState::stopRequested;
        state.compare_exchange_strong (expected, VisualizableState::stopReported);
    }

    std::atomic<VisualizableState> state { VisualizableState::inactive };
    std::atomic<std::uint8_t> changed { 0 };
    std::atomic<std::int64_t> numValues { 0 };
    std::atomic<float> minimum { 0.0f };
    std::atomic<float> maximum { 1.0f };
    std::atomic<float> centre { 0.5f };
    std::vector<float> lastValues = std::vector<float> (1, 0.0f);
    std::vector<float> postedValues = std::vector<float> (1, 0.0f);
    std::vector<float> handedOverValues = std::vector<float> (1, 0.0f);
    StopHook stopHook = nullptr;
    void* stopHookContext = nullptr;
};

//==============================================================================
/** Publishes a handful of values (one per channel or voice) from the audio thread to the
    editor without locks, bound to the id of the display parameter that shows them.

    State: 0 inactive, 1 active (changed values are handed over), 2 stop requested (the
    next hand-over reports the stop and makes it 3), 3 stop reported (the owner's end of
    block returns it to 0). Only a reported stop completes, so no display is left frozen
    by a stop that arrived between the hand-over and the owner's end of block.
*/
class Visualizable
{
public:
    /** The registry of visualisers that currently display. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void addVisualizable (Visualizable* visualizable) = 0;
        virtual void removeVisualizable (Visualizable* visualizable) = 0;

        /** Told before addVisualizable on every start; a registry notes that its walk is
            needed again. */
        virtual void visualizableStarted (Visualizable* visualizable) { (void) visualizable; }

        /** Told after every stop request (any thread); a registry notes that a stop may wait
            to be counted as told. */
        virtual void visualizableStopRequested (Visualizable* visualizable) { (void) visualizable; }
    };

    Visualizable() = default;
    ~Visualizable() = default;

    Visualizable (const Visualizable&) = delete;
    Visualizable& operator= (const Visualizable&) = delete;

    /** Set once while the owner is built. */
    void setParameterId (ParameterId id) noexcept { parameterId = id; }
    ParameterId getParameterId() const noexcept { return parameterId; }

    /** Only an object bound to a display parameter takes a listener. */
    void setListener (Listener* listenerToUse) noexcept;
    Listener* getListener() const noexcept { return listener.load(); }

    void setRange (float minimum, float maximum, float centre) noexcept;

    /** Grows the vectors when n exceeds every earlier count (that allocates: owners set their
        largest count when they are bound or prepared), then uses n slots. Inline, as posting
        runs in every block whether or not a display is attached. */
    void setNumValues (std::size_t n)
    {
        if (data.postedValues.size() < n)
            growValues (n);

        if (data.numValues.load (std::memory_order_relaxed) != (std::int64_t) n)
            data.numValues.exchange ((std::int64_t) n);
    }

    /** Marks the record changed only when value differs from the one posted last in slot
        (NaN always differs). A slot beyond the vectors is ignored. */
    void postValue (std::size_t slot, float value) noexcept
    {
        if (storeValue (slot, value))
            markChanged();
    }

    /** postValue without the mark: true when the slot took a new value. An owner posting
        several slots marks the record once (each mark is a full barrier, after which
        everything it holds in registers is read again). */
    bool storeValue (std::size_t slot, float value) noexcept
    {
        // Written so that NaN, which equals nothing, always counts as a change.
        if (slot >= data.postedValues.size() || value == data.lastValues[slot])
            return false;

        data.lastValues[slot] = value;
        data.postedValues[slot] = value;
        return true;
    }

    void markChanged() noexcept { data.changed.exchange (1); }

    /** Activates an object that is bound to a display parameter and tells the listener.
        A start without a listener (nothing would ever hand its values over) is reported to
        the unregistered-start handler, which stops a debug build. */
    void startVisualizing() noexcept;

    using UnregisteredStartHandler = void (*) (const Visualizable&);

    /** Replaces the handler; null restores the default (an assertion in debug builds). */
    static void setUnregisteredStartHandler (UnregisteredStartHandler handler) noexcept;
    static void reportUnregisteredStart (const Visualizable& visualizable) noexcept;

    /** Asks an active object to stop; returns the state it replaced. An inactive object
        stays inactive, so it never reports a stop it did not start. A stop request also
        raises the stop notice, when there is one. */
    VisualizableState stopVisualizing() noexcept;

    /** A flag that every stop request raises, so an owner of many objects looks at them
        only after one. Set once while the owner is built; null for none. */
    void setStopNotice (std::atomic<bool>* notice) noexcept { stopNotice = notice; }

    /** In the owner's end of block: a reported stop leaves the registry and returns to 0
        (a stop not yet reported stays for the next hand-over). A start that arrives
        meanwhile wins and keeps the object active. Returns the state found. Inline for the
        common case, a block without a request: one load. */
    VisualizableState handleStopRequest() noexcept
    {
        const auto found = data.state.load();
        return found == VisualizableState::stopReported ? completeStopRequest() : found;
    }

    VisualizableState getState() const noexcept { return data.state.load(); }

    VisualizerData& getVisualizerData() noexcept { return data; }
    const VisualizerData& getVisualizerData() const noexcept { return data; }

private:
    VisualizableState completeStopRequest() noexcept;
    void growValues (std::size_t n);

    std::atomic<Listener*> listener { nullptr };
    std::atomic<bool>* stopNotice = nullptr;
    ParameterId parameterId;
    VisualizerData data;
};

//==============================================================================
/** A fixed-capacity registry of visualisers that the audio thread walks without a lock and
    without allocating.

    The table is sized when its owner is built. Objects are registered and unregistered
    from any thread, the audio thread included, without locks: every slot is an atomic
    pointer claimed and freed by compare-exchange. Whether a member currently displays is its own state, so starting and stopping
    change nothing but that state, and a start that overlaps a stop cannot leave an active
    object outside the registry. A start reaches addVisualizable, which registers an object
    that is not yet a member (a display started after the graph was built).

    An object must be unregistered before it is destroyed, and not while a block runs.
*/
class VisualizableRegistry : public Visualizable::Listener
{
public:
    static constexpr std::size_t defaultCapacity = 256;

    explicit VisualizableRegistry (std::size_t capacityToUse = defaultCapacity);
    ~VisualizableRegistry() override;

    VisualizableRegistry (const VisualizableRegistry&) = delete;
    VisualizableRegistry& operator= (const VisualizableRegistry&) = delete;

    /** Any thread. Registering twice has no effect; false when the table is full (which is
        reported like a start without a registry). */
    bool registerVisualizable (Visualizable& visualizable);

    /** Any thread; false for an object that is not a member. */
    bool unregisterVisualizable (Visualizable& visualizable);

    /** A start: registers the object when it is not yet a member. */
    void addVisualizable (Visualizable* visualizable) override;

    /** A stop that has been reported: membership stays, the object's state says it is idle. */
    void removeVisualizable (Visualizable*) override {}

    /** Notes a start: the next walk looks at the members again, and at this one's slot. */
    void visualizableStarted (Visualizable* visualizable) override;

    /** Notes a stop request for takeStopRequests. Any thread. */
    void visualizableStopRequested (Visualizable*) override { stopRequested.store (true, std::memory_order_release); }

    /** Audio thread: whether a stop was requested since the last takeStopRequests, which a
        core that hands nothing over (no display attached) must still count as told, so
        that its owner completes it. */
    bool hasStopRequests() const noexcept { return stopRequested.load (std::memory_order_relaxed); }

    /** The same, and clears it: a request that lands after this call raises it again. */
    bool takeStopRequests() noexcept
    {
        return stopRequested.load (std::memory_order_relaxed) && stopRequested.exchange (false, std::memory_order_acq_rel);
    }

    /** Whether something started or registered since the last walk. Audio thread. */
    bool hasStartsSinceWalk() const noexcept
    {
        return starts.load (std::memory_order_acquire) != walkedAt.load (std::memory_order_relaxed);
    }

    /** Whether forEachActive would walk: false while every member stays idle since the
        last walk, so a caller may leave the walk out. Audio thread. */
    bool mayHaveActive() const noexcept
    {
        return starts.load (std::memory_order_acquire) != idleAfter.load (std::memory_order_relaxed);
    }

    /** Calls visit (visualizable) for every member that is active or asked to stop, in the
        order of their slots. Audio thread; never allocates. A walk that found every member
        idle is not repeated until something starts or registers: a member only leaves the
        idle state through a start.

        Only the slots marked as possibly displaying are looked at: a start or a
        registration marks its slot, and the walk unmarks a slot it finds idle. Most members
        of a large table idle for good, and a walk over all of them would cost every block
        what the few that display cost. */
    template <typename Visitor>
    void forEachActive (Visitor&& visit) const
    {
        // Read before the states: a start that lands during the walk changes the count, so
        // a walk that misses it is repeated next time.
        const auto startsSeen = starts.load (std::memory_order_acquire);

        if (startsSeen == idleAfter.load (std::memory_order_relaxed))
            return;

        walkedAt.store (startsSeen, std::memory_order_relaxed);
        bool anyFound = false;

        for (std::size_t word = 0; word < numMarkWords; ++word)
        {
            auto& markWord = marks[word];
            auto pending = markWord.load();

            while (pending != 0)
            {
                const auto bit = (std::size_t) std::countr_zero (pending);
                const auto mask = std::uint64_t { 1 } << bit;

                if (auto* visualizable = displayingAt (word * 64 + bit, mask, markWord))
                {
                    anyFound = true;
                    visit (*visualizable);
                }

                // Marks set meanwhile further on are seen by this walk, as a plain walk over
                // the slots would reach a member that arrives ahead of it.
                pending = markWord.load() & ~((mask << 1) - 1);
            }
        }

        if (! anyFound)
            idleAfter.store (startsSeen, std::memory_order_relaxed);
    }

    bool isRegistered (const Visualizable& visualizable) const noexcept;

    /** A copy of the members in slot order; allocates, so not for the audio thread. */
    std::vector<Visualizable*> getRegistered() const;

    std::size_t getCapacity() const noexcept { return capacity; }

protected:
    /** Run by the walk between finding a marked slot idle and unmarking it (rarely: once
        after a member stops); nothing here. A test starts a member there. */
    virtual void beforeUnmarking (std::size_t slot) const noexcept { (void) slot; }

private:
    std::size_t findSlot (const Visualizable* visualizable) const noexcept;

    /** Marks slot as possibly displaying (after its member's state or the slot changed). */
    void mark (std::size_t slot) noexcept;

    /** The member of a marked slot when it displays; else unmarks the slot and looks once
        more, so that a start that set its state before the unmarking is never left out:
        either it marks again after the unmarking, or this second look finds it. */
    Visualizable* displayingAt (std::size_t slot, std::uint64_t mask, std::atomic<std::uint64_t>& markWord) const noexcept
    {
        const auto displaying = [this, slot]() noexcept -> Visualizable*
        {
            auto* visualizable = slots[slot].load (std::memory_order_acquire);
            return visualizable != nullptr && visualizable->getState() != VisualizableState::inactive ? visualizable : nullptr;
        };

        if (auto* visualizable = displaying())
            return visualizable;

        beforeUnmarking (slot);
        markWord.fetch_and (~mask);

        if (auto* visualizable = displaying())
        {
            markWord.fetch_or (mask);
            return visualizable;
        }

        return nullptr;
    }

    const std::size_t capacity;
    std::unique_ptr<std::atomic<Visualizable*>[]> slots;

    // One bit per slot: set while its member may display (bit i of word i / 64).
    const std::size_t numMarkWords;
    std::unique_ptr<std::atomic<std::uint64_t>[]> marks;

    // Slots at and beyond this index have never held a member; a search stops here.
    std::atomic<std::size_t> used { 0 };

    // Starts and registrations so far, and the count at which a walk last found no member
    // displaying (the walk's own record, written by the audio side only).
    std::atomic<std::uint64_t> starts { 0 };
    mutable std::atomic<std::uint64_t> idleAfter { ~std::uint64_t { 0 } };
    mutable std::atomic<std::uint64_t> walkedAt { ~std::uint64_t { 0 } };

    std::atomic<bool> stopRequested { false };
};
} // namespace Zenket::DSP
