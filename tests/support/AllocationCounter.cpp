#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t count = 0;

void countOne() noexcept
{
    if (counting)
        ++count;
}
} // namespace

// The linker's --wrap (cmake/ZenketTesting.cmake) sends every C allocation call of the
// code linked into the executable here, JUCE's and the sample buffers' aligned_alloc
// included; the __real_ functions are the C library's.
extern "C"
{
void* __real_malloc (std::size_t size);
void* __real_calloc (std::size_t count, std::size_t size);
void* __real_realloc (void* memory, std::size_t size);
void* __real_aligned_alloc (std::size_t alignment, std::size_t size);
int __real_posix_memalign (void** memory, std::size_t alignment, std::size_t size);

void* __wrap_malloc (std::size_t size)
{
    countOne();
    return __real_malloc (size);
}

void* __wrap_calloc (std::size_t number, std::size_t size)
{
    countOne();
    return __real_calloc (number, size);
}

void* __wrap_realloc (void* memory, std::size_t size)
{
    countOne();
    return __real_realloc (memory, size);
}

void* __wrap_aligned_alloc (std::size_t alignment, std::size_t size)
{
    countOne();
    return __real_aligned_alloc (alignment, size);
}

int __wrap_posix_memalign (void** memory, std::size_t alignment, std::size_t size)
{
    countOne();
    return __real_posix_memalign (memory, alignment, size);
}
}

namespace
{
void* allocate (std::size_t size)
{
    countOne();

    if (auto* memory = __real_malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}
} // namespace

// Replaces the plain global allocation functions for this test executable; each counts
// once and takes its memory from the real malloc. The aligned forms are left to the
// library; they are not used by the code under test.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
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

AllocationCounter::AllocationCounter() noexcept
    : startCount (count), wasCounting (counting)
{
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = wasCounting;
}

std::size_t AllocationCounter::getCount() const noexcept
{
    return count - startCount;
}

} // namespace Zenket::Testing
