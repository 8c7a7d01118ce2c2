#pragma once

#include <cstddef>

namespace Zenket::Testing
{

/** Counts the heap allocations made by this thread while it is alive (operator new, and
    malloc, calloc, realloc, aligned_alloc and posix_memalign from any code linked into
    the test), so a test can show that an audio-thread call allocates nothing. Every test
    executable has it; a test only includes this header. */
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    std::size_t getCount() const noexcept;

private:
    std::size_t startCount = 0;
    bool wasCounting = false;
};

} // namespace Zenket::Testing
