/*
 * Routes the plain global operator new and delete through malloc and free and counts the
 * allocations a thread makes while a counter object is alive on it. The operators and the counter
 * objects share two thread-local variables, so allocations on other threads do not show up in a
 * test's count.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t count = 0;

void* allocate (std::size_t size)
{
    if (counting)
        ++count;

    // malloc (0) may return null, which would look like a failure here, so a size of 0 asks for 1
    // byte.
    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}
} // namespace

// Replaces the plain global allocation functions for this test executable. The aligned
// forms are left to the library; they are not used by the code under test.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }

namespace Zenket::Testing
{

// The shared count is not reset, so counters can nest: one started at 5 and read at 8 reports 3.
AllocationCounter::AllocationCounter() noexcept
    : startCount (count), wasCounting (counting)
{
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    // Restores the earlier state instead of false, so an outer counter goes on counting.
    counting = wasCounting;
}

std::size_t AllocationCounter::getCount() const noexcept
{
    return count - startCount;
}

} // namespace Zenket::Testing
