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
    /** A released block: where it starts, its length, and how many bytes from its start may
        hold other than 0 (for the mapped ones, which are handed out zeroed). */
    struct KeptBlock
    {
        void* start = nullptr;
        std::size_t length = 0;
        std::size_t written = 0;
    };

    /** Released blocks kept, up to a count and a number of bytes, for the next block of the
        same length. Its callers hold recycleLock. */
    template <std::size_t capacity>
    struct KeptBlocks
    {
        std::array<KeptBlock, capacity> blocks {};
        std::size_t count = 0;
        std::size_t bytes = 0;

        KeptBlock take (std::size_t length) noexcept
        {
            for (std::size_t i = count; i-- > 0;)
            {
                if (blocks[i].length != length)
                    continue;

                const auto block = blocks[i];
                blocks[i] = blocks[--count];
                bytes -= length;
                return block;
            }

            return {};
        }

        bool keep (const KeptBlock& block, std::size_t maxBytes) noexcept
        {
            if (count == capacity || bytes + block.length > maxBytes)
                return false;

            blocks[count++] = block;
            bytes += block.length;
            return true;
        }

        template <typename Release>
        void releaseAll (Release&& release) noexcept
        {
            for (std::size_t i = 0; i < count; ++i)
                release (blocks[i]);

            count = 0;
            bytes = 0;
        }
    };

    constinit std::mutex recycleLock;
    constinit bool recycling = true;
    constinit std::atomic<bool> poisonScratch { false };

    // Released mapped blocks kept for the next block of the same length, as malloc keeps
    // small ones: a host that scans, validates or rebuilds instances one after another gets
    // the stores of the last one, cleared in place (about a quarter of what mapping and
    // populating fresh pages costs), instead of giving the pages back and faulting them in
    // again. Bounded, and emptied when the module unloads.
    constinit KeptBlocks<16> recycledBlocks {};

    // Released scratch blocks from the heap, kept in the same way for the next scratch block
    // of their size: an instance's work buffers (some hundreds of 16 KB blocks) then come
    // from the last instance's without the allocator's search, and stay in memory rather
    // than go back to the system with the heap's top and fault in again. Their header's
    // second word is their size, shifted up and marked by its lowest bit (mapped lengths
    // are even, and 0 stands for a zeroed heap block).
    constinit KeptBlocks<512> keptScratch {};
    constexpr std::size_t maxKeptScratchBytes = 8 * 1024 * 1024;

    void releaseKeptLocked() noexcept
    {
        recycledBlocks.releaseAll ([] (const KeptBlock& block) { ::munmap (block.start, block.length); });
        keptScratch.releaseAll ([] (const KeptBlock& block) { std::free (block.start); });
    }

    void* takeScratch (std::size_t bytes) noexcept
    {
        const std::lock_guard<std::mutex> guard (recycleLock);
        return keptScratch.take (bytes).start;
    }

    bool keepScratch (void* start, std::size_t bytes) noexcept
    {
        const std::lock_guard<std::mutex> guard (recycleLock);
        return recycling && keptScratch.keep ({ start, bytes, bytes }, maxKeptScratchBytes);
    }

    struct ReleaseRecycledAtUnload
    {
        ~ReleaseRecycledAtUnload()
        {
            const std::lock_guard<std::mutex> guard (recycleLock);
            recycling = false;
            releaseKeptLocked();
        }
    } releaseRecycledAtUnload;

    KeptBlock takeRecycled (std::size_t length) noexcept
    {
        const std::lock_guard<std::mutex> guard (recycleLock);
        return recycledBlocks.take (length);
    }

    bool recycle (const KeptBlock& block) noexcept
    {
        const std::lock_guard<std::mutex> guard (recycleLock);
        return recycling && recycledBlocks.keep (block, maxRecycledBytes);
    }
}

std::size_t getRecycledBytes() noexcept
{
    const std::lock_guard<std::mutex> guard (recycleLock);
    return recycledBlocks.bytes;
}

void releaseRecycled() noexcept
{
    const std::lock_guard<std::mutex> guard (recycleLock);
    releaseKeptLocked();
}

void setScratchPoison (bool on) noexcept
{
    poisonScratch.store (on);
}

namespace
{
void* allocateBytes (std::size_t bytes, bool clear, bool populate = true)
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

            // It may have been made on demand and never brought in whole.
            if (populate)
                populateBytes (start, mappedLength);
        }
        else
        {
            start = ::mmap (nullptr, mappedLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0),
                            -1, 0);

            if (start == MAP_FAILED)
                throw std::bad_alloc();
        }

        address = reinterpret_cast<std::uintptr_t> (start) + alignment;
    }
    else if (start = clear ? nullptr : takeScratch (bytes); start != nullptr)
    {
        // A kept scratch block, in memory since it was first made.
        address = (reinterpret_cast<std::uintptr_t> (start) + alignment) & ~(std::uintptr_t) (alignment - 1);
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
    header[1] = mappedLength != 0 || clear ? mappedLength : (std::uintptr_t) bytes << 1 | 1;

    if (! clear && poisonScratch.load (std::memory_order_relaxed))
        std::memset (reinterpret_cast<void*> (address), 0xff, bytes);

    return reinterpret_cast<void*> (address);
}
} // namespace

void* allocateZeroedBytes (std::size_t bytes, bool populate)
{
    return allocateBytes (bytes, true, populate);
}

void populateBytes (void* start, std::size_t bytes) noexcept
{
    if (start == nullptr || bytes == 0)
        return;

    const auto pageSize = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    const auto first = reinterpret_cast<std::uintptr_t> (start) & ~(pageSize - 1);
    const auto end = reinterpret_cast<std::uintptr_t> (start) + bytes;

   #if defined (MADV_POPULATE_WRITE)
    // Faults the pages in writable without touching what they hold.
    if (::madvise (reinterpret_cast<void*> (first), end - first, MADV_POPULATE_WRITE) == 0)
        return;
   #endif

    // Older kernels: a write of each page's own first byte, which nothing else writes meanwhile
    // (by the caller's word), brings it in as the memory's first write would.
    auto* const bytesStart = reinterpret_cast<volatile unsigned char*> (start);

    for (std::uintptr_t page = first; page < end; page += pageSize)
    {
        const auto offset = page < reinterpret_cast<std::uintptr_t> (start) ? 0 : page - reinterpret_cast<std::uintptr_t> (start);
        bytesStart[offset] = bytesStart[offset];
    }
}

void* allocateScratchBytes (std::size_t bytes)
{
    return allocateBytes (bytes, false);
}

void releaseZeroedBytes (void* samples, std::size_t writtenBytes) noexcept
{
    const auto* header = static_cast<const std::uintptr_t*> (samples) - headerWords;
    auto* start = reinterpret_cast<void*> (header[0]);

    if (const auto tag = (std::size_t) header[1]; (tag & 1) != 0)
    {
        if (! keepScratch (start, tag >> 1))
            std::free (start);
    }
    else if (const auto mappedLength = tag; mappedLength != 0)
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
