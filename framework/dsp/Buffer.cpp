#include "framework/dsp/Buffer.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace Zenket::DSP::BufferMemory
{

void* allocateZeroedBytes (std::size_t bytes)
{
    void* start = nullptr;
    std::size_t mappedLength = 0;
    std::uintptr_t address = 0;

    if (bytes >= mappedFrom)
    {
        // Page-aligned, so the samples start one alignment step in, after the header. The
        // pages are populated here, zeroed by the kernel: left to fault in as the first
        // writes reach them, a delay store would take its page faults on the audio thread.
        mappedLength = bytes + alignment;
        start = ::mmap (nullptr, mappedLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);

        if (start == MAP_FAILED)
            throw std::bad_alloc();

        address = reinterpret_cast<std::uintptr_t> (start) + alignment;
    }
    else
    {
        start = std::calloc (1, bytes + alignment);

        if (start == nullptr)
            throw std::bad_alloc();

        // calloc aligns to 16 bytes, so the header's two words always fit before the samples.
        address = (reinterpret_cast<std::uintptr_t> (start) + alignment) & ~(std::uintptr_t) (alignment - 1);
    }

    auto* header = reinterpret_cast<std::uintptr_t*> (address) - headerWords;
    header[0] = reinterpret_cast<std::uintptr_t> (start);
    header[1] = mappedLength;
    return reinterpret_cast<void*> (address);
}

void releaseZeroedBytes (void* samples) noexcept
{
    const auto* header = static_cast<const std::uintptr_t*> (samples) - headerWords;
    auto* start = reinterpret_cast<void*> (header[0]);

    if (const auto mappedLength = (std::size_t) header[1]; mappedLength != 0)
        ::munmap (start, mappedLength);
    else
        std::free (start);
}

} // namespace Zenket::DSP::BufferMemory
