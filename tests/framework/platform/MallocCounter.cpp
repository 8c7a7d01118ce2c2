#include "MallocCounter.h"

#include <cstddef>

// glibc's allocator under the names the program exports in place of its own, so that the
// loader's allocations (thread-local storage of a module, made in __tls_get_addr) are seen.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);

void* malloc (std::size_t size)
{
    Zenket::Tests::allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    Zenket::Tests::allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_calloc (count, size);
}

void* realloc (void* block, std::size_t size)
{
    Zenket::Tests::allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_realloc (block, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    Zenket::Tests::allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_memalign (alignment, size);
}
}

namespace Zenket::Tests
{
std::atomic<long> allocationCount { 0 };
}
