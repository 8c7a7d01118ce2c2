#pragma once

#include <atomic>

namespace Zenket::Tests
{
/** Every malloc, calloc, realloc and memalign of the process, the loader's included. */
extern std::atomic<long> allocationCount;
}
