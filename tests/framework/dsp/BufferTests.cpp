#include "framework/dsp/Buffer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace Zenket::DSP
{
namespace
{

bool isAligned (const void* p)
{
    return reinterpret_cast<std::uintptr_t> (p) % BufferMemory::alignment == 0;
}

template <typename T>
bool allZero (const T* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (samples[i] != T (0))
            return false;

    return true;
}

static_assert (! std::is_copy_constructible_v<Buffer<float>> && ! std::is_copy_assignable_v<Buffer<float>>);
static_assert (! std::is_copy_constructible_v<BufferArray<float>> && ! std::is_copy_assignable_v<BufferArray<float>>);
static_assert (! std::is_copy_constructible_v<BufferReferenceArray<float>>);
static_assert (std::is_nothrow_move_constructible_v<Buffer<double>>);
static_assert (std::is_nothrow_move_constructible_v<BufferArray<float>>);
// The DSP core keeps vectors of reference arrays and resizes them.
static_assert (std::is_nothrow_move_constructible_v<BufferReferenceArray<float>>);

/** The pages of count samples from data that are not in memory (-1: mincore failed). */
template <typename T>
std::ptrdiff_t pagesNotInMemory (const T* data, std::size_t count)
{
    const auto pageSize = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    const auto first = reinterpret_cast<std::uintptr_t> (data) & ~(pageSize - 1);
    const auto end = reinterpret_cast<std::uintptr_t> (data + count);
    std::vector<unsigned char> resident ((end - first + pageSize - 1) / pageSize);

    if (::mincore (reinterpret_cast<void*> (first), end - first, resident.data()) != 0)
        return -1;

    return std::count_if (resident.begin(), resident.end(), [] (unsigned char r) { return (r & 1) == 0; });
}

template <typename T>
class BufferTypedTest : public ::testing::Test
{
};

using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE (BufferTypedTest, SampleTypes);

TYPED_TEST (BufferTypedTest, DefaultHolds4096AlignedZeroedSamples)
{
    Buffer<TypeParam> buffer;

    ASSERT_EQ (buffer.getSize(), 4096u);
    ASSERT_NE (buffer.getData(), nullptr);
    EXPECT_TRUE (isAligned (buffer.getData()));
    EXPECT_TRUE (allZero (buffer.getData(), buffer.getSize()));
}

TYPED_TEST (BufferTypedTest, SetSizeReallocatesZeroedOnlyWhenTheSizeChanges)
{
    struct Case
    {
        std::size_t from, to;
    };

    for (const auto& c : std::vector<Case> { { 16, 16 }, { 16, 100 }, { 100, 3 }, { 5, 0 }, { 0, 7 } })
    {
        SCOPED_TRACE (::testing::Message() << c.from << " -> " << c.to);

        Buffer<TypeParam> buffer (c.from);

        for (auto& s : buffer)
            s = TypeParam (1.5);

        const auto* before = buffer.getData();
        buffer.setSize (c.to);

        ASSERT_EQ (buffer.getSize(), c.to);

        if (c.from == c.to)
        {
            EXPECT_EQ (buffer.getData(), before);

            for (std::size_t i = 0; i < c.to; ++i)
                EXPECT_EQ (buffer[i], TypeParam (1.5));
        }
        else if (c.to > 0)
        {
            ASSERT_NE (buffer.getData(), nullptr);
            EXPECT_TRUE (isAligned (buffer.getData()));
            EXPECT_TRUE (allZero (buffer.getData(), c.to));
        }
    }
}

// Memory is zeroed by the allocator where it can be: a block that held sound and is handed
// out again must still arrive silent, small (reused from the heap) or large (mapped), and
// aligned whatever the allocator returned.
TYPED_TEST (BufferTypedTest, ReusedMemoryArrivesZeroedAndAligned)
{
    using T = TypeParam;

    for (const std::size_t count : { std::size_t { 1 }, std::size_t { 17 }, std::size_t { 4096 }, std::size_t { 16384 }, std::size_t { 600000 } })
    {
        for (int round = 0; round < 3; ++round)
        {
            std::vector<Buffer<T>> dirty;

            for (int i = 0; i < 4; ++i)
            {
                dirty.emplace_back (count);
                std::fill (dirty.back().begin(), dirty.back().end(), T (0.75));
            }

            dirty.clear();

            Buffer<T> fresh (count);
            EXPECT_TRUE (isAligned (fresh.getData())) << count;
            EXPECT_TRUE (allZero (fresh.getData(), count)) << count << " samples, round " << round;

            BufferArray<T> channels (2, count);
            EXPECT_TRUE (isAligned (channels[0]) && isAligned (channels[1])) << count;
            EXPECT_TRUE (allZero (channels[0], count) && allZero (channels[1], count)) << count;
            std::fill (channels[1], channels[1] + count, T (-2));
        }
    }
}

// A large store is mapped from the system; its pages must be in memory when it is made
// (in prepare), or the audio thread would take a page fault at each first write to one.
TYPED_TEST (BufferTypedTest, ALargeStoreIsInMemoryWhenItIsMade)
{
    using T = TypeParam;
    const std::size_t count = 2 * 1024 * 1024 / sizeof (T);
    Buffer<T> store (count);

    const auto pageSize = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    const auto first = reinterpret_cast<std::uintptr_t> (store.getData()) & ~(pageSize - 1);
    const auto end = reinterpret_cast<std::uintptr_t> (store.getData() + count);
    std::vector<unsigned char> resident ((end - first + pageSize - 1) / pageSize);
    ASSERT_EQ (::mincore (reinterpret_cast<void*> (first), end - first, resident.data()), 0);

    const auto missing = std::count_if (resident.begin(), resident.end(), [] (unsigned char r) { return (r & 1) == 0; });
    EXPECT_EQ (missing, 0) << "of " << resident.size() << " pages";
}

TYPED_TEST (BufferTypedTest, ALargeStoreMadeOnDemandComesIntoMemoryWhenPopulatedKeepingItsSamples)
{
    // A store that may never play (a delay block never switched on) costs its address
    // space, not its memory, until it is populated; populating keeps what it holds. A length
    // no other test uses, so no released block of it is taken again.
    using T = TypeParam;
    const std::size_t count = 3 * 1024 * 1024 / sizeof (T) + 4096;
    Buffer<T> store (1);
    store.setSize (count, false);

    const auto missingAtFirst = pagesNotInMemory (store.getData(), count);
    ASSERT_GE (missingAtFirst, 0);
    EXPECT_GT (missingAtFirst, 0) << "a store made on demand is not brought in whole";
    EXPECT_EQ (store[count / 2], T (0));

    store[7] = T (3);
    store[count - 1] = T (-2);
    store.populate();

    EXPECT_EQ (pagesNotInMemory (store.getData(), count), 0);
    EXPECT_EQ (store[7], T (3));
    EXPECT_EQ (store[count - 1], T (-2));
    EXPECT_EQ (store[count / 2], T (0));
}

// A small store comes from the heap, whose fresh pages the allocator may hand out
// unwritten (it knows they read as zero): they too must be in memory when the store is made.
TYPED_TEST (BufferTypedTest, ASmallStoreIsInMemoryWhenItIsMade)
{
    using T = TypeParam;
    const std::size_t count = (BufferMemory::mappedFrom - 4096) / sizeof (T);
    const auto pageSize = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    std::vector<std::unique_ptr<Buffer<T>>> stores;

    // Enough of them that some come from heap the process has never written.
    for (int i = 0; i < 64; ++i)
        stores.push_back (std::make_unique<Buffer<T>> (count));

    std::size_t missing = 0;

    for (const auto& store : stores)
    {
        const auto first = reinterpret_cast<std::uintptr_t> (store->getData()) & ~(pageSize - 1);
        const auto end = reinterpret_cast<std::uintptr_t> (store->getData() + count);
        std::vector<unsigned char> resident ((end - first + pageSize - 1) / pageSize);
        ASSERT_EQ (::mincore (reinterpret_cast<void*> (first), end - first, resident.data()), 0);
        missing += (std::size_t) std::count_if (resident.begin(), resident.end(), [] (unsigned char r) { return (r & 1) == 0; });
    }

    EXPECT_EQ (missing, 0u) << "pages of " << stores.size() << " stores of " << count << " samples";
}

// A released store is kept for the next one of its length, which then reads as zeros and
// is in memory as a fresh one is; the kept stores stay within their bound, however many go.
TYPED_TEST (BufferTypedTest, AReleasedLargeStoreIsReusedClearedAndInMemory)
{
    using T = TypeParam;
    const std::size_t count = 300000;
    const void* released = nullptr;
    BufferMemory::releaseRecycled();

    {
        Buffer<T> store (count);
        std::fill (store.begin(), store.end(), T (0.5));
        released = store.getData();
    }

    EXPECT_GT (BufferMemory::getRecycledBytes(), count * sizeof (T));

    Buffer<T> store (count);
    EXPECT_EQ (store.getData(), released) << "the released store was not reused";
    EXPECT_TRUE (allZero (store.getData(), count));
    EXPECT_EQ (pagesNotInMemory (store.getData(), count), 0);

    {
        std::vector<Buffer<T>> many;

        for (int i = 0; i < 40; ++i)
            many.emplace_back (count);
    }

    EXPECT_LE (BufferMemory::getRecycledBytes(), BufferMemory::maxRecycledBytes);
}

// A store released with its owner's word of how far it was written is cleared only that far
// when it is handed out again: a value planted past the mark (breaking the word, which
// only a test does) survives, and everything before it reads as zero. Without a word, or
// once the memory changed, it is all cleared.
TYPED_TEST (BufferTypedTest, AReleasedLargeStoreIsClearedAsFarAsItsOwnerWroteIt)
{
    using T = TypeParam;
    const std::size_t count = 300000;
    const std::size_t mark = 1000;

    struct MarkCase
    {
        const char* name;
        bool marked;
        bool resized;
    };

    for (const auto& [name, marked, resized] : { MarkCase { "marked", true, false }, MarkCase { "no mark", false, false },
                                                 MarkCase { "marked, then new memory", true, true } })
    {
        SCOPED_TRACE (name);
        BufferMemory::releaseRecycled();

        {
            Buffer<T> store (count);
            std::fill (store.begin(), store.begin() + (std::ptrdiff_t) mark, T (0.5));
            store[count - 1] = T (0.25);

            if (marked)
                store.setZeroFrom (mark);

            if (resized)
            {
                store.setSize (count / 2);
                store.setSize (count);
                store[count - 1] = T (0.25);
            }
        }

        Buffer<T> store (count);
        EXPECT_TRUE (allZero (store.getData(), count - 1));
        EXPECT_EQ (store[count - 1], marked && ! resized ? T (0.25) : T (0));
    }
}

// A released scratch block from the heap is kept for the next scratch block of its size,
// which takes it as it is and in memory; a zeroed block of that size never does, and reads
// as zeros whatever the kept one held.
TYPED_TEST (BufferTypedTest, AReleasedScratchBlockIsTakenAgainByScratchOnly)
{
    using T = TypeParam;
    const std::size_t count = 4096;
    BufferMemory::releaseRecycled();
    const T* released = nullptr;

    {
        Buffer<T> work (count, BufferMemory::scratch);
        std::fill (work.begin(), work.end(), T (0.5));
        released = work.getData();
    }

    {
        Buffer<T> zeroed (count);
        EXPECT_NE (zeroed.getData(), released);
        EXPECT_TRUE (allZero (zeroed.getData(), count));
    }

    Buffer<T> work (count, BufferMemory::scratch);
    EXPECT_EQ (work.getData(), released) << "the kept block was not taken again";
    EXPECT_EQ (work[count - 1], T (0.5));
    EXPECT_EQ (pagesNotInMemory (work.getData(), count), 0);

    // Many at once: every one is its own, however many the bound keeps.
    std::vector<std::unique_ptr<Buffer<T>>> many;

    for (int i = 0; i < 1200; ++i)
        many.push_back (std::make_unique<Buffer<T>> (count, BufferMemory::scratch));

    many.clear();

    for (int i = 0; i < 1200; ++i)
        many.push_back (std::make_unique<Buffer<T>> (count, BufferMemory::scratch));

    std::vector<const T*> starts;

    for (const auto& buffer : many)
        starts.push_back (buffer->getData());

    std::sort (starts.begin(), starts.end());
    EXPECT_EQ (std::adjacent_find (starts.begin(), starts.end()), starts.end());
    BufferMemory::releaseRecycled();
}

TEST (BufferMemory, StoresMadeAndReleasedOnTwoThreadsAtOnceAreEachClearedAndTheirOwn)
{
    // Each thread fills its store and a work buffer with its own value while the other makes
    // and releases the same: a block handed to both would show the other's value.
    const std::size_t count = 100000;
    std::atomic<int> wrong { 0 };

    const auto run = [&] (float mark)
    {
        for (int round = 0; round < 50; ++round)
        {
            Buffer<float> store (count);

            if (! allZero (store.getData(), count))
                ++wrong;

            // Work buffers, kept and taken again from one stock by both threads.
            Buffer<float> work (4096, BufferMemory::scratch);
            std::fill (store.begin(), store.end(), mark);
            std::fill (work.begin(), work.end(), mark);
            std::this_thread::yield();

            if (std::any_of (store.begin(), store.end(), [mark] (float x) { return x != mark; })
                || std::any_of (work.begin(), work.end(), [mark] (float x) { return x != mark; }))
                ++wrong;
        }
    };

    std::thread a (run, 1.0f);
    std::thread b (run, 2.0f);
    a.join();
    b.join();
    EXPECT_EQ (wrong.load(), 0);
}

TYPED_TEST (BufferTypedTest, MoveHandsOverTheSamplesAndEmptiesTheSource)
{
    Buffer<TypeParam> a (8);
    a[3] = TypeParam (2);
    const auto* samples = a.getData();

    Buffer<TypeParam> b (std::move (a));
    EXPECT_EQ (b.getData(), samples);
    EXPECT_EQ (b.getSize(), 8u);
    EXPECT_EQ (a.getData(), nullptr);
    EXPECT_EQ (a.getSize(), 0u);

    Buffer<TypeParam> c (2);
    c = std::move (b);
    EXPECT_EQ (c.getData(), samples);
    EXPECT_EQ (c[3], TypeParam (2));
    EXPECT_EQ (b.getData(), nullptr);
}

TYPED_TEST (BufferTypedTest, ArrayOwnsDistinctZeroedChannelsOfTheGivenLength)
{
    BufferArray<TypeParam> array (3, 100);

    ASSERT_EQ (array.getNumChannels(), 3u);
    EXPECT_EQ (array.getNumSamples(), 100u);

    for (std::size_t c = 0; c < 3; ++c)
    {
        ASSERT_NE (array[c], nullptr);
        EXPECT_TRUE (isAligned (array[c]));
        EXPECT_TRUE (allZero (array[c], 100));

        for (std::size_t other = 0; other < c; ++other)
            EXPECT_NE (array[c], array[other]);

        // Writing the full length of each channel must stay in bounds (checked by the sanitizers).
        for (std::size_t i = 0; i < 100; ++i)
            array[c][i] = TypeParam (c + 1);
    }

    EXPECT_EQ (array.getChannels()[2][99], TypeParam (3));
}

TYPED_TEST (BufferTypedTest, ArraySetNumChannelsRebuildsZeroedChannelsOfTheCurrentLength)
{
    for (const std::size_t n : { 0u, 1u, 2u, 5u })
    {
        SCOPED_TRACE (n);

        BufferArray<TypeParam> array (2, 64);
        array[0][0] = TypeParam (1);
        array.setNumChannels (n);

        ASSERT_EQ (array.getNumChannels(), n);
        EXPECT_EQ (array.getNumSamples(), 64u);

        for (std::size_t c = 0; c < n; ++c)
        {
            ASSERT_NE (array[c], nullptr);
            EXPECT_TRUE (allZero (array[c], 64));
        }
    }
}

TYPED_TEST (BufferTypedTest, NewChannelTablesStartNull)
{
    BufferReferenceArray<TypeParam> defaulted;
    EXPECT_EQ (defaulted.getNumChannels(), 0u);
    EXPECT_EQ (defaulted.getChannels(), nullptr);

    for (const std::size_t n : { 1u, 2u, 8u })
    {
        SCOPED_TRACE (n);

        BufferReferenceArray<TypeParam> sized (n);
        BufferReferenceArray<TypeParam> resized;
        resized.setNumChannels (n);

        // The base operation, reached through the base class.
        BufferArrayBase<TypeParam>& base = resized;
        base.setNumChannels (n);

        ASSERT_EQ (sized.getNumChannels(), n);
        ASSERT_EQ (resized.getNumChannels(), n);

        for (std::size_t c = 0; c < n; ++c)
        {
            EXPECT_EQ (sized[c], nullptr);
            EXPECT_EQ (resized[c], nullptr);
        }
    }
}

TYPED_TEST (BufferTypedTest, ReferenceArrayPointsAtChannelsOwnedElsewhere)
{
    BufferArray<TypeParam> owner (2, 16);
    std::vector<BufferReferenceArray<TypeParam>> tables (1);
    tables[0].setNumChannels (2);
    tables[0].setChannel (0, owner[1]);
    tables[0].setChannel (1, owner[0]);

    // Growing the vector moves the tables without losing their entries.
    tables.resize (4);

    EXPECT_EQ (tables[0][0], owner[1]);
    EXPECT_EQ (tables[0][1], owner[0]);
    EXPECT_EQ (tables[3].getNumChannels(), 0u);

    // Destroying the tables must leave the owner's channels alone (checked by the sanitizers).
    tables.clear();
    owner[0][15] = TypeParam (1);
    EXPECT_EQ (owner[0][15], TypeParam (1));
}

} // namespace
} // namespace Zenket::DSP
