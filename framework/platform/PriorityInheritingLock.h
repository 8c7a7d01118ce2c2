#pragma once

#include <atomic>
#include <cstdint>

namespace Zenket::Platform
{

/** A recursive lock whose waiters lend their priority to its holder: the kernel's
    priority-inheriting futex, as under a priority-inheriting pthread mutex, but taken and
    released without the generic mutex code around it.

    Free (or already held by the calling thread), it is taken with one atomic operation in
    user space and released with another; only a thread that finds it held by another enters
    the kernel, which then raises the holder to the waiter's priority until it lets go. So a
    real-time thread that meets it held by a thread of lower priority waits for that
    holder's critical section alone, never for whatever else would preempt the holder.

    The same interface as juce::CriticalSection (enter, tryEnter, exit), so JUCE's scoped
    locks take it. A thread must not end while it holds the lock.
*/
class PriorityInheritingLock
{
public:
    PriorityInheritingLock() noexcept;
    ~PriorityInheritingLock();

    PriorityInheritingLock (const PriorityInheritingLock&) = delete;
    PriorityInheritingLock& operator= (const PriorityInheritingLock&) = delete;

    /** Waits while another thread holds it; returns at once on the holding thread. */
    void enter() const noexcept;

    /** Takes it only when it is free or this thread holds it already. */
    bool tryEnter() const noexcept;

    /** Once per enter or successful tryEnter, on the same thread. */
    void exit() const noexcept;

    /** Whether the calling thread holds it. */
    bool isHeldByCurrentThread() const noexcept;

    /** The kernel's number of the calling thread, as the lock records its holder. */
    static std::uint32_t currentThreadId() noexcept;

private:
    /** enter by the thread of this id; the same for a thread that has not asked for its id
        yet; the rest of an enter that meets the lock held by another thread. */
    void enterAs (std::uint32_t self) const noexcept;
    void enterAsNewThread() const noexcept;
    void waitAndTake() const noexcept;
    void waitInKernel() const noexcept;
    void releaseInKernel() const noexcept;

    // 0 when free, else the holder's thread id (with the kernel's waiters flag while some
    // thread waits): the layout the kernel reads.
    mutable std::atomic<std::uint32_t> word { 0 };

    // Touched only by the holder.
    mutable std::uint32_t depth = 0;
};

} // namespace Zenket::Platform
