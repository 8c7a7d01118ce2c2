#include "framework/platform/PriorityInheritingLock.h"
#include "framework/processor/PluginProcessor.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Zenket::Platform::PriorityInheritingLock;

/** Polls until done holds, for at most 5 s. */
template <typename Condition>
bool eventually (Condition done)
{
    for (int k = 0; k < 5000; ++k)
    {
        if (done())
            return true;

        std::this_thread::sleep_for (1ms);
    }

    return done();
}

/** The kernel's priority of a thread of this process (field 18 of its stat line): 20 for a
    plain thread at nice 0, -1 - p for a real-time thread at priority p. */
int kernelPriorityOf (std::uint32_t threadId)
{
    std::ifstream file ("/proc/self/task/" + std::to_string (threadId) + "/stat");
    std::string line;
    std::getline (file, line);

    // The command name in parentheses may hold spaces: count from its end.
    std::istringstream rest (line.substr (line.rfind (')') + 2));
    std::string field;

    for (int k = 3; k <= 18 && rest >> field; ++k)
        if (k == 18)
            return std::atoi (field.c_str());

    return 0;
}

/** The state letter of a thread of this process (field 3 of its stat line). */
char kernelStateOf (std::uint32_t threadId)
{
    std::ifstream file ("/proc/self/task/" + std::to_string (threadId) + "/stat");
    std::string line;
    std::getline (file, line);
    const auto end = line.rfind (')');
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

//==============================================================================
// Each test runs on the framework's lock and on juce::CriticalSection, which in this
// executable, as in the plug-in module, is that lock (cmake/ZenketJuce.cmake).
template <typename Lock>
class PriorityInheritingLocks : public ::testing::Test
{
};

struct LockNames
{
    template <typename Lock>
    static std::string GetName (int)
    {
        return std::is_same_v<Lock, PriorityInheritingLock> ? "Framework" : "JuceCriticalSection";
    }
};

using Locks = ::testing::Types<PriorityInheritingLock, juce::CriticalSection>;
TYPED_TEST_SUITE (PriorityInheritingLocks, Locks, LockNames);

TYPED_TEST (PriorityInheritingLocks, TheHoldingThreadEntersAgainAndOthersWaitForTheLastExit)
{
    TypeParam lock;
    lock.enter();
    lock.enter();
    EXPECT_TRUE (lock.tryEnter());

    if constexpr (std::is_same_v<TypeParam, PriorityInheritingLock>)
    {
        EXPECT_TRUE (lock.isHeldByCurrentThread());
    }

    const auto triedElsewhere = [&]
    {
        auto taken = true;
        std::thread other ([&]
        {
            taken = lock.tryEnter();

            if (taken)
                lock.exit();
        });
        other.join();
        return taken;
    };

    lock.exit();
    lock.exit();
    EXPECT_FALSE (triedElsewhere()) << "another thread took the lock while it was still entered once";

    lock.exit();

    if constexpr (std::is_same_v<TypeParam, PriorityInheritingLock>)
    {
        EXPECT_FALSE (lock.isHeldByCurrentThread());
    }

    EXPECT_TRUE (triedElsewhere());
}

TYPED_TEST (PriorityInheritingLocks, AWaiterEntersOnlyAfterTheHolderLeaves)
{
    // The waiter is made to block in the kernel while the holder keeps the lock, then the
    // holder's exit must hand the lock over to it.
    TypeParam lock;
    std::atomic<bool> waiting { false }, entered { false };
    lock.enter();

    std::thread waiter ([&]
    {
        waiting = true;
        lock.enter();
        entered = true;
        lock.exit();
    });

    ASSERT_TRUE (eventually ([&] { return waiting.load(); }));
    std::this_thread::sleep_for (50ms);
    EXPECT_FALSE (entered.load()) << "the waiter entered while the lock was held";

    lock.exit();
    EXPECT_TRUE (eventually ([&] { return entered.load(); }));
    waiter.join();

    // Free again, for this thread as for any.
    EXPECT_TRUE (lock.tryEnter());
    lock.exit();
}

TYPED_TEST (PriorityInheritingLocks, AWaiterAsleepInTheKernelIsWokenByTheHoldersLastExitAlone)
{
    // The waiter is let to sleep in the kernel on the held lock before the holder leaves, so
    // the word carries the kernel's waiters flag: the holder's exit must then go through the
    // kernel, and only its last exit of a nested hold. Kept on the heap and left behind if the
    // waiter never wakes, so a failure ends the test instead of hanging it.
    struct Shared
    {
        TypeParam lock;
        std::atomic<std::uint32_t> waiterId { 0 };
        std::atomic<bool> entered { false };
    };

    auto* shared = new Shared;
    shared->lock.enter();
    shared->lock.enter();

    std::thread waiter ([shared]
    {
        shared->waiterId = PriorityInheritingLock::currentThreadId();
        shared->lock.enter();
        shared->entered = true;
        shared->lock.exit();
    });

    ASSERT_TRUE (eventually ([&] { return shared->waiterId.load() != 0 && kernelStateOf (shared->waiterId) == 'S'; }));

    shared->lock.exit();
    std::this_thread::sleep_for (20ms);
    EXPECT_FALSE (shared->entered.load()) << "the waiter entered while the lock was still entered once";

    shared->lock.exit();
    const auto woken = eventually ([&] { return shared->entered.load(); });
    EXPECT_TRUE (woken) << "the holder's exit did not wake the waiter asleep in the kernel";

    if (! woken)
    {
        waiter.detach();
        return;
    }

    waiter.join();
    EXPECT_TRUE (shared->lock.tryEnter());
    shared->lock.exit();
    delete shared;
}

TYPED_TEST (PriorityInheritingLocks, ThreadsThatContendNeverOverlap)
{
    TypeParam lock;
    int inside = 0, overlaps = 0;
    long total = 0;
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back ([&]
        {
            for (int k = 0; k < 20000; ++k)
            {
                lock.enter();
                overlaps += inside++ != 0 ? 1 : 0;
                ++total;

                // Nested as the audio thread nests it when a display stops inside a block.
                if (k % 7 == 0)
                {
                    lock.enter();
                    ++total;
                    lock.exit();
                }

                --inside;
                lock.exit();
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (overlaps, 0);
    EXPECT_EQ (total, 4L * (20000 + 20000 / 7 + 1));
}

TYPED_TEST (PriorityInheritingLocks, AWaitingRealTimeThreadRaisesTheHolder)
{
    // A plain thread holds the lock; a real-time thread then waits for it. Until the holder
    // leaves, it runs at the waiter's priority.
    TypeParam lock;
    std::atomic<std::uint32_t> holderId { 0 };
    std::atomic<bool> release { false }, waiterStarted { false }, waiterEntered { false };

    std::thread holder ([&]
    {
        lock.enter();
        holderId = PriorityInheritingLock::currentThreadId();

        while (! release.load())
            std::this_thread::sleep_for (1ms);

        lock.exit();
    });

    ASSERT_TRUE (eventually ([&] { return holderId.load() != 0; }));
    const auto plainPriority = kernelPriorityOf (holderId);

    std::thread waiter ([&]
    {
        waiterStarted = true;
        lock.enter();
        waiterEntered = true;
        lock.exit();
    });

    sched_param realTime {};
    realTime.sched_priority = 10;
    const auto raised = pthread_setschedparam (waiter.native_handle(), SCHED_FIFO, &realTime) == 0;

    auto heldAt = plainPriority;

    if (raised)
        eventually ([&] { return (heldAt = kernelPriorityOf (holderId)) == -1 - realTime.sched_priority; });

    release = true;
    holder.join();
    waiter.join();
    EXPECT_TRUE (waiterEntered.load());

    if (! raised)
        ZENKET_SKIP_OR_FAIL() << "this machine lets no thread run at a real-time priority";

    EXPECT_EQ (plainPriority, 20);
    EXPECT_EQ (heldAt, -1 - realTime.sched_priority) << "the holder did not take the waiting real-time thread's priority";
}

TYPED_TEST (PriorityInheritingLocks, AForkedChildHoldsItUnderItsOwnThreadId)
{
    // The parent's thread has asked for its id before the fork, as the audio and message
    // threads have long before a host forks. In the child, the lock must record the child's
    // own id: else a waiter there is attached to a thread of the parent, and the child's
    // unlock, refused by the kernel, never wakes it.
    ASSERT_EQ (PriorityInheritingLock::currentThreadId(), (std::uint32_t) syscall (SYS_gettid));

    const auto child = fork();
    ASSERT_NE (child, -1);

    if (child == 0)
    {
        int failures = PriorityInheritingLock::currentThreadId() == (std::uint32_t) syscall (SYS_gettid) ? 0 : 1;

       #if ! defined(__SANITIZE_THREAD__) // the sanitizer starts no threads in a forked child
        TypeParam lock;
        std::atomic<std::uint32_t> waiterId { 0 };
        std::atomic<bool> entered { false };
        lock.enter();

        std::thread waiter ([&]
        {
            waiterId = PriorityInheritingLock::currentThreadId();
            lock.enter();
            entered = true;
            lock.exit();
        });

        // Released only once the waiter sleeps in the kernel on the held lock.
        eventually ([&] { return waiterId.load() != 0 && kernelStateOf (waiterId) == 'S'; });
        lock.exit();

        if (! eventually ([&] { return entered.load(); }))
            _exit (failures | 2); // the waiter sleeps on: leave it behind

        waiter.join();
       #endif

        _exit (failures);
    }

    int status = 0;
    // Longer than the child's own waits, so its answer arrives.
    const auto exited = [&] { return waitpid (child, &status, WNOHANG) == child; };
    const auto ended = eventually (exited) || eventually (exited) || eventually (exited);

    if (! ended)
    {
        kill (child, SIGKILL);
        waitpid (child, &status, 0);
    }

    ASSERT_TRUE (ended) << "the forked child hung";
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status) & 1, 0) << "the child's lock records the parent's thread id";
    EXPECT_EQ (WEXITSTATUS (status) & 2, 0) << "the child's waiter was never woken by the child's unlock";
}

//==============================================================================
/** One block as JUCE's VST3 wrapper runs it: under the callback lock, silent while processing
    is suspended. The hook runs inside the block. Whether the processor ran. */
bool runBlockAsTheWrapperDoes (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                               const std::function<void()>& duringBlock = {})
{
    juce::MidiBuffer midi;
    const juce::ScopedLock lock (processor.getCallbackLock());

    if (processor.isSuspended())
    {
        buffer.clear();
        return false;
    }

    if (duringBlock)
        duringBlock();

    processor.processBlock (buffer, midi);
    return true;
}

TEST (JuceCallbackLock, SuspendingWaitsForTheRunningBlockAndTheNextBlockIsSilent)
{
    // The block is stopped inside the processor; a thread that suspends processing must not
    // return before that block has ended, and every block after it must be silence.
    Zenket::DSP::DummyProcessor processor;
    juce::AudioBuffer<float> buffer (2, 64);
    std::atomic<bool> inBlock { false }, release { false }, suspended { false }, ran { false };
    std::atomic<std::uint32_t> suspenderId { 0 };

    std::thread audio ([&]
    {
        ran = runBlockAsTheWrapperDoes (processor, buffer, [&]
        {
            inBlock = true;

            while (! release.load())
                std::this_thread::sleep_for (1ms);
        });
    });
    ASSERT_TRUE (eventually ([&] { return inBlock.load(); }));

    std::thread suspender ([&]
    {
        suspenderId = PriorityInheritingLock::currentThreadId();
        processor.suspendProcessing (true);
        suspended = true;
    });

    // Asleep on the lock the running block holds.
    EXPECT_TRUE (eventually ([&] { return suspenderId.load() != 0 && kernelStateOf (suspenderId) == 'S'; }));
    std::this_thread::sleep_for (20ms);
    EXPECT_FALSE (suspended.load()) << "suspending returned while a block was still running";

    release = true;
    audio.join();
    EXPECT_TRUE (ran.load()) << "the running block did not reach the processor";
    EXPECT_TRUE (eventually ([&] { return suspended.load(); }));
    suspender.join();

    buffer.setSample (0, 0, 1.0f);
    EXPECT_FALSE (runBlockAsTheWrapperDoes (processor, buffer)) << "a block ran while processing was suspended";
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);

    processor.suspendProcessing (false);
    buffer.setSample (0, 0, 1.0f);
    EXPECT_TRUE (runBlockAsTheWrapperDoes (processor, buffer));
    EXPECT_EQ (buffer.getSample (0, 0), 1.0f);
}

} // namespace
