#pragma once

#include <cstddef>

namespace Zenket::Testing
{

/** Counts the heap allocations (operator new) made by this thread while it is alive, so a
    test can show that an audio-thread call allocates nothing. */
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
