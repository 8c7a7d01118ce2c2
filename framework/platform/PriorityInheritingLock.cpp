#include "framework/platform/PriorityInheritingLock.h"

#include <cerrno>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
 #include <sanitizer/tsan_interface.h>
#endif

namespace Zenket::Platform
{

namespace
{
    static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t)
                   && std::atomic<std::uint32_t>::is_always_lock_free, "the kernel reads the word in place");

    // The holder's id bits of the word; the others are the kernel's flags.
    constexpr std::uint32_t holderMask = FUTEX_TID_MASK;

    // 0 until the thread first asks: the kernel numbers threads from 1. The initial-exec
    // model puts it in the block every thread is born with: in a library a host opens with
    // dlopen, the default model has glibc make a thread's copy with malloc at its first use,
    // which on a new audio thread is its first block. (glibc keeps room in that block for a
    // few bytes of libraries loaded later.) Asking the kernel at every enter instead would
    // cost a system call per lock.
    __attribute__ ((tls_model ("initial-exec"))) thread_local std::uint32_t threadId = 0;

    // A forked child's one thread has an id of its own but inherits the forking thread's
    // copy of the one above: with the parent's id in the word, a waiter in the child would
    // lend its priority to a thread of the parent and sleep on, as the child's unlock is
    // refused by the kernel. The child asks again.
    const bool forgetsIdInForkedChild = pthread_atfork (nullptr, nullptr, [] { threadId = 0; }) == 0;

    long futex (std::atomic<std::uint32_t>& word, int operation) noexcept
    {
        return syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), operation, 0, nullptr, nullptr, 0);
    }

   #if defined(__SANITIZE_THREAD__)
    // The sanitizer sees the futex calls only as system calls: it is told of the lock itself,
    // so what the lock orders counts as ordered.
    void noteCreate (const void* lock) noexcept { __tsan_mutex_create (const_cast<void*> (lock), 0); }
    void noteDestroy (const void* lock) noexcept { __tsan_mutex_destroy (const_cast<void*> (lock), 0); }
    void notePreLock (const void* lock, unsigned flags) noexcept { __tsan_mutex_pre_lock (const_cast<void*> (lock), flags); }
    void notePostLock (const void* lock, unsigned flags) noexcept { __tsan_mutex_post_lock (const_cast<void*> (lock), flags, 0); }
    void notePreUnlock (const void* lock) noexcept { __tsan_mutex_pre_unlock (const_cast<void*> (lock), 0); }
    void notePostUnlock (const void* lock) noexcept { __tsan_mutex_post_unlock (const_cast<void*> (lock), 0); }
    constexpr unsigned tryLockFlag = __tsan_mutex_try_lock;
    constexpr unsigned tryLockFailedFlag = __tsan_mutex_try_lock_failed;
   #else
    void noteCreate (const void*) noexcept {}
    void noteDestroy (const void*) noexcept {}
    void notePreLock (const void*, unsigned) noexcept {}
    void notePostLock (const void*, unsigned) noexcept {}
    void notePreUnlock (const void*) noexcept {}
    void notePostUnlock (const void*) noexcept {}
    constexpr unsigned tryLockFlag = 0;
    constexpr unsigned tryLockFailedFlag = 0;
   #endif
}

PriorityInheritingLock::PriorityInheritingLock() noexcept
{
    noteCreate (this);
}

PriorityInheritingLock::~PriorityInheritingLock()
{
    noteDestroy (this);
}

std::uint32_t PriorityInheritingLock::currentThreadId() noexcept
{
    (void) forgetsIdInForkedChild;

    if (threadId == 0)
        threadId = (std::uint32_t) syscall (SYS_gettid);

    return threadId;
}

bool PriorityInheritingLock::isHeldByCurrentThread() const noexcept
{
    // Only the holder can find its own id here, so a relaxed load answers for this thread.
    return (word.load (std::memory_order_relaxed) & holderMask) == currentThreadId();
}

void PriorityInheritingLock::enter() const noexcept
{
    // The usual enter (this thread's id known, the lock free or its own) needs no stack
    // frame: what asks the kernel is in calls of their own, which it reaches by a jump.
    if (const auto self = threadId; self != 0)
        return enterAs (self);

    enterAsNewThread();
}

__attribute__ ((noinline)) void PriorityInheritingLock::enterAsNewThread() const noexcept
{
    enterAs (currentThreadId());
}

__attribute__ ((always_inline)) inline void PriorityInheritingLock::enterAs (std::uint32_t self) const noexcept
{
    if ((word.load (std::memory_order_relaxed) & holderMask) == self)
    {
        ++depth;
        return;
    }

    notePreLock (this, 0);

    if (auto expected = 0u; ! word.compare_exchange_strong (expected, self, std::memory_order_acquire))
        return waitAndTake();

    depth = 1;
    notePostLock (this, 0);
}

__attribute__ ((noinline)) void PriorityInheritingLock::waitAndTake() const noexcept
{
    waitInKernel();
    depth = 1;
    notePostLock (this, 0);
}

bool PriorityInheritingLock::tryEnter() const noexcept
{
    const auto self = currentThreadId();

    if ((word.load (std::memory_order_relaxed) & holderMask) == self)
    {
        ++depth;
        return true;
    }

    notePreLock (this, tryLockFlag);
    auto expected = 0u;
    const auto taken = word.compare_exchange_strong (expected, self, std::memory_order_acquire);

    if (taken)
        depth = 1;

    notePostLock (this, taken ? tryLockFlag : tryLockFlag | tryLockFailedFlag);
    return taken;
}

void PriorityInheritingLock::exit() const noexcept
{
    if (--depth > 0)
        return;

    notePreUnlock (this);

    // The word holds this thread's id alone unless a waiter has raised the kernel's flag:
    // then the kernel hands the lock to the waiter of highest priority. (The holder's id is
    // read from the word itself, which is cheaper than asking for this thread's.)
    if (auto expected = word.load (std::memory_order_relaxed) & holderMask;
        ! word.compare_exchange_strong (expected, 0u, std::memory_order_release))
        releaseInKernel();

    notePostUnlock (this);
}

void PriorityInheritingLock::waitInKernel() const noexcept
{
    for (;;)
    {
        // On success the kernel has written this thread's id (and the waiters flag, if
        // others wait) into the word.
        if (futex (word, FUTEX_LOCK_PI_PRIVATE) == 0)
            return;

        // A holder that is just ending (EAGAIN) or a signal: ask again. Anything else (no
        // priority-inheriting futexes here) leaves the lock to be taken in user space.
        if (errno == EAGAIN || errno == EINTR)
            continue;

        for (;;)
        {
            if (auto expected = 0u; word.compare_exchange_weak (expected, currentThreadId(), std::memory_order_acquire))
                return;

            sched_yield();
        }
    }
}

void PriorityInheritingLock::releaseInKernel() const noexcept
{
    if (futex (word, FUTEX_UNLOCK_PI_PRIVATE) == 0)
        return;

    // Only reached where the kernel refused the lock too: it was taken in user space.
    word.store (0u, std::memory_order_release);
}

} // namespace Zenket::Platform
