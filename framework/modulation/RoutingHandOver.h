#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>

/*  How routing (a source's node set, the running order, a node's destination and mapping)
    crosses from the threads that change it to the audio thread.

    Three slots take turns: the audio thread reads the active one, the pending one holds the
    latest publication, and writers fill the spare one. A writer fills the spare slot under
    the mutex and swaps it with the pending one; the audio thread, when the changed flag is
    set, try-locks, takes the flag with exchange (false) and swaps the pending slot with the
    active one. So the audio thread never waits (a busy mutex means it tries again at the
    next block), never copies and never allocates or frees: whatever a slot held is
    overwritten or destroyed by a writer, once that slot has come round as the spare one.
    A publication never gets lost: the flag is set under the mutex after the swap and only
    cleared under it together with the take-over.
*/

namespace Zenket::DSP
{

template <typename T>
class RoutingHandOver
{
public:
    RoutingHandOver() = default;

    RoutingHandOver (const RoutingHandOver&) = delete;
    RoutingHandOver& operator= (const RoutingHandOver&) = delete;

    /** Any writer thread: fill (T&) writes the new routing into the spare slot, which may
        hold an older publication. Writers serialise on the mutex. */
    template <typename Fill>
    void publish (Fill&& fill)
    {
        std::lock_guard<std::mutex> lock (mutex);
        fill (*spare);
        std::swap (spare, pending);
        changed.store (true, std::memory_order_release);
    }

    /** The same for a writer that must not wait (the audio thread routing a change at the
        start of a block): false, with nothing changed, when another writer holds the mutex. */
    template <typename Fill>
    bool tryPublish (Fill&& fill)
    {
        std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);

        if (! lock.owns_lock())
            return false;

        fill (*spare);
        std::swap (spare, pending);
        changed.store (true, std::memory_order_release);
        return true;
    }

    /** While the owner is built, before audio runs: prepare (T&) on every slot, e.g. to
        reserve room so that later publications allocate nothing. */
    template <typename Prepare>
    void prepareSlots (Prepare&& prepare)
    {
        std::lock_guard<std::mutex> lock (mutex);

        for (auto& slot : slots)
            prepare (slot);
    }

    /** Audio thread: makes the latest publication active. False when there was none, or
        when a writer holds the mutex right now (the publication is taken next time). */
    bool takeOver() noexcept
    {
        if (! changed.load (std::memory_order_acquire))
            return false;

        std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);

        if (! lock.owns_lock() || ! changed.exchange (false, std::memory_order_acq_rel))
            return false;

        std::swap (active, pending);
        return true;
    }

    /** Audio thread: the routing taken over last (a default T before the first). */
    const T& getActive() const noexcept { return *active; }

    bool isChangePending() const noexcept { return changed.load (std::memory_order_acquire); }

private:
    std::array<T, 3> slots {};

    // active belongs to the audio thread; pending and spare change only under the mutex.
    // Held as addresses, so the audio thread's reads of the active slot take no index
    // arithmetic. (The hand-over is neither copied nor moved, so they stay in slots.)
    T* active = &slots[0];
    T* pending = &slots[1];
    T* spare = &slots[2];

    std::mutex mutex;
    std::atomic<bool> changed { false };
};

} // namespace Zenket::DSP
