/*
 * Checks that AllocationCounter adds one for a single allocation by each route tried, and nothing
 * for another thread's. Each test does its own set-up first, then opens a counter in a narrow
 * scope around the calls under test and reads it before that scope ends.
 */
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using Zenket::Testing::AllocationCounter;

// Called through volatile pointers, so the optimiser cannot drop an allocation it can
// see is freed again.
void* (*volatile mallocFunction) (std::size_t) = std::malloc;
void* (*volatile callocFunction) (std::size_t, std::size_t) = std::calloc;
void* (*volatile reallocFunction) (void*, std::size_t) = std::realloc;
void* (*volatile alignedAllocFunction) (std::size_t, std::size_t) = std::aligned_alloc;
int (*volatile posixMemalignFunction) (void**, std::size_t, std::size_t) = posix_memalign;

TEST (AllocationCounter, CountsEveryWayOfAllocating)
{
    struct Case
    {
        const char* name;
        // Must allocate exactly once when run, as the loop expects a count of 1 for every case;
        // frees are not counted.
        std::function<void()> allocateAndFree;
    };
    const std::vector<Case> cases {
        { "operator new", [] { auto value = std::make_unique<int> (1); EXPECT_EQ (*value, 1); } },
        { "vector growth", [] { std::vector<float> values (64); EXPECT_EQ (values.size(), 64u); } },
        { "malloc", [] { std::free (mallocFunction (16)); } },
        { "calloc", [] { std::free (callocFunction (4, 4)); } },
        { "aligned_alloc", [] { std::free (alignedAllocFunction (64, 256)); } },
        { "posix_memalign",
          [] {
              void* memory = nullptr;
              ASSERT_EQ (posixMemalignFunction (&memory, 64, 256), 0);
              std::free (memory);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Made after the trace, so that nothing the trace allocates is counted.
        AllocationCounter counter;
        c.allocateAndFree();
        EXPECT_EQ (counter.getCount(), 1u);
    }
}

TEST (AllocationCounter, CountsAReallocThatMovesOrGrows)
{
    // Allocated before the counter exists, so only the realloc from 8 bytes to 1 MiB counts.
    void* memory = std::malloc (8);
    {
        AllocationCounter counter;
        memory = reallocFunction (memory, 1 << 20);
        EXPECT_EQ (counter.getCount(), 1u);
    }
    std::free (memory);
}

TEST (AllocationCounter, CountsOnlyItsOwnThread)
{
    std::atomic<bool> go { false }, done { false };
    // Started before the counter, since creating a thread can itself allocate on this one; it
    // waits for go so that its malloc falls within the counter's lifetime.
    std::thread other ([&]
    {
        while (! go.load())
            std::this_thread::yield();
        std::free (mallocFunction (16));
        done = true;
    });

    {
        AllocationCounter counter;
        go = true;
        while (! done.load())
            std::this_thread::yield();
        EXPECT_EQ (counter.getCount(), 0u);
    }
    other.join();
}

} // namespace
