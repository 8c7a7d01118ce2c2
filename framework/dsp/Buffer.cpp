#include "framework/dsp/Buffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace Zenket::DSP::BufferMemory
{

namespace
{
    // Released mapped blocks kept for the next block of the same length, as malloc keeps
    // small ones: a host that scans, validates or rebuilds instances one after another gets
    // the stores of the last one, cleared in place (about a quarter of what mapping and
    // populating fresh pages costs), instead of giving the pages back and faulting them in
    // again. Bounded, and emptied when the module unloads.
    struct RecycledBlock
    {
        void* start = nullptr;
        std::size_t length = 0;
        std::size_t written = 0; // bytes from the start that may hold other than 0
    };

    constinit std::mutex recycleLock;
    constinit std::array<RecycledBlock, 16> recycledBlocks {};
    constinit std::size_t numRecycled = 0;
    constinit std::size_t bytesRecycled = 0;
    constinit bool recycling = true;
    constinit std::atomic<bool> poisonScratch { false };

    void unmapRecycledLocked() noexcept
    {
        for (std::size_t i = 0; i < numRecycled; ++i)
            ::munmap (recycledBlocks[i].start, recycledBlocks[i].length);

        numRecycled = 0;
        bytesRecycled = 0;
    }

    struct ReleaseRecycledAtUnload
    {
        ~ReleaseRecycledAtUnload()
        {
            const std::lock_guard<std::mutex> guard (recycleLock);
            recycling = false;
            unmapRecycledLocked();
        }
    } releaseRecycledAtUnload;

    RecycledBlock takeRecycled (std::size_t length) noexcept
    {
        const std::lock_guard<std::mutex> guard (recycleLock);

        for (std::size_t i = numRecycled; i-- > 0;)
        {
            if (recycledBlocks[i].length != length)
                continue;

            const auto block = recycledBlocks[i];
            recycledBlocks[i] = recycledBlocks[--numRecycled];
            bytesRecycled -= length;
            return block;
        }

        return {};
    }

    bool recycle (const RecycledBlock& block) noexcept
    {
        const std::lock_guard<std::mutex> guard (recycleLock);

        if (! recycling || numRecycled == recycledBlocks.size() || bytesRecycled + block.length > maxRecycledBytes)
            return false;

        recycledBlocks[numRecycled++] = block;
        bytesRecycled += block.length;
        return true;
    }
}

std::size_t getRecycledBytes() noexcept
{
    const std::lock_guard<std::mutex> guard (recycleLock);
    return bytesRecycled;
}

void releaseRecycled() noexcept
{
    const std::lock_guard<std::mutex> guard (recycleLock);
    unmapRecycledLocked();
}

void setScratchPoison (bool on) noexcept
{
    poisonScratch.store (on);
}

namespace
{
void* allocateBytes (std::size_t bytes, bool clear)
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

        // A recycled block's pages are in memory already. Only what was written since it
        // was last zeroed needs clearing; the rest still reads as 0.
        if (const auto recycled = takeRecycled (mappedLength); recycled.start != nullptr)
        {
            start = recycled.start;

            if (clear)
                std::memset (start, 0, recycled.written);
        }
        else
        {
            start = ::mmap (nullptr, mappedLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);

            if (start == MAP_FAILED)
                throw std::bad_alloc();
        }

        address = reinterpret_cast<std::uintptr_t> (start) + alignment;
    }
    else
    {
        start = clear ? std::calloc (1, bytes + alignment) : std::malloc (bytes + alignment);

        if (start == nullptr)
            throw std::bad_alloc();

        // Fresh heap pages calloc knows to read as zero it hands out unwritten (malloc
        // always may), and the audio thread would take their page faults: one write per
        // page brings them in (volatile, so the compiler cannot drop a store of the zero
        // already there).
        const auto pageSize = (std::size_t) ::sysconf (_SC_PAGESIZE);
        auto* const bytesStart = static_cast<volatile unsigned char*> (start);

        for (std::size_t offset = 0; offset < bytes + alignment; offset += pageSize)
            bytesStart[offset] = 0;

        bytesStart[bytes + alignment - 1] = 0;

        // calloc aligns to 16 bytes, so the header's two words always fit before the samples.
        address = (reinterpret_cast<std::uintptr_t> (start) + alignment) & ~(std::uintptr_t) (alignment - 1);
    }

    auto* header = reinterpret_cast<std::uintptr_t*> (address) - headerWords;
    header[0] = reinterpret_cast<std::uintptr_t> (start);
    header[1] = mappedLength;

    if (! clear && poisonScratch.load (std::memory_order_relaxed))
        std::memset (reinterpret_cast<void*> (address), 0xff, bytes);

    return reinterpret_cast<void*> (address);
}
} // namespace

void* allocateZeroedBytes (std::size_t bytes)
{
    return allocateBytes (bytes, true);
}

void* allocateScratchBytes (std::size_t bytes)
{
    return allocateBytes (bytes, false);
}

void releaseZeroedBytes (void* samples, std::size_t writtenBytes) noexcept
{
    const auto* header = static_cast<const std::uintptr_t*> (samples) - headerWords;
    auto* start = reinterpret_cast<void*> (header[0]);

    if (const auto mappedLength = (std::size_t) header[1]; mappedLength != 0)
    {
        // The header lies in the bytes before the samples, so those count as written too.
        const auto offset = (std::size_t) (static_cast<const unsigned char*> (samples) - static_cast<const unsigned char*> (start));
        const auto written = writtenBytes < mappedLength - offset ? offset + writtenBytes : mappedLength;

        if (! recycle ({ start, mappedLength, written }))
            ::munmap (start, mappedLength);
    }
    else
        std::free (start);
}

} // namespace Zenket::DSP::BufferMemory
