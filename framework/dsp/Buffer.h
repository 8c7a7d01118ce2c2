#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace Zenket::DSP
{

namespace BufferMemory
{
    // Sample memory is 64-byte aligned so that loops over it vectorise with aligned loads.
    inline constexpr std::size_t alignment = 64;

    // Blocks from this size on are mapped from the system on their own, populated when they
    // are made (the kernel clears them), or reuse a released block of the same length, cleared
    // in place as far as it was written. Smaller ones come from calloc, with every page
    // written once.
    inline constexpr std::size_t mappedFrom = 64 * 1024;

    // Two words before the samples: the start of the allocation and, for a mapped block,
    // its length (0 for one from calloc).
    inline constexpr std::size_t headerWords = 2;

    // Released mapped blocks the process keeps for reuse, at most this many bytes of them.
    inline constexpr std::size_t maxRecycledBytes = 16 * 1024 * 1024;

    /** populate false: a mapped block (see mappedFrom) is left to come into memory as it is
        first written, or through populateBytes, for a store that may never be used. */
    void* allocateZeroedBytes (std::size_t bytes, bool populate = true);

    /** Brings the pages of bytes from start into memory, writable, keeping what they hold;
        nothing may write them meanwhile. Allocates (the system's pages): never on the audio
        thread. */
    void populateBytes (void* start, std::size_t bytes) noexcept;

    /** As allocateZeroedBytes, in memory when made, but not cleared: for work buffers that
        are written before they are read, whose old contents nobody hears. Freed as a zeroed
        block is. */
    void* allocateScratchBytes (std::size_t bytes);

    /** Selects scratch memory in the constructors that take it. */
    struct Scratch {};
    inline constexpr Scratch scratch {};

    /** Tests: scratch blocks made while this is on are filled with NaN, so that a read before
        a write shows in the output. */
    void setScratchPoison (bool on) noexcept;

    /** Frees what allocateZeroedBytes returned. Every byte from writtenBytes on still holds
        0 (by the caller's word), so a mapped block kept for reuse is cleared only up to
        there when it is handed out again. */
    void releaseZeroedBytes (void* samples, std::size_t writtenBytes) noexcept;

    /** The bytes of released mapped blocks kept for reuse. */
    std::size_t getRecycledBytes() noexcept;

    /** Gives every kept block back to the system. */
    void releaseRecycled() noexcept;

    /** count samples, zeroed, or (with clear false) as allocateScratchBytes makes them. */
    template <typename T>
    T* allocateSamples (std::size_t count, bool clear, bool populate = true)
    {
        static_assert (std::is_trivially_copyable_v<T>);

        if (count == 0)
            return nullptr;

        if (count > (static_cast<std::size_t> (-1) - 2 * alignment) / sizeof (T))
            throw std::bad_alloc();

        const auto bytes = (count * sizeof (T) + alignment - 1) / alignment * alignment;
        return static_cast<T*> (clear ? allocateZeroedBytes (bytes, populate) : allocateScratchBytes (bytes));
    }

    template <typename T>
    T* allocateZeroed (std::size_t count, bool populate = true)
    {
        return allocateSamples<T> (count, true, populate);
    }

    /** Frees what allocateZeroed returned (null is ignored); writtenBytes as for
        releaseZeroedBytes, every byte by default. */
    inline void releaseSamples (void* samples, std::size_t writtenBytes = static_cast<std::size_t> (-1)) noexcept
    {
        if (samples != nullptr)
            releaseZeroedBytes (samples, writtenBytes);
    }

    // Channel pointer tables start null so that an unfilled entry is never a wild pointer.
    template <typename T>
    T** allocatePointerArray (std::size_t count)
    {
        if (count == 0)
            return nullptr;

        if (count > static_cast<std::size_t> (-1) / sizeof (T*))
            throw std::bad_alloc();

        auto** pointers = static_cast<T**> (std::malloc (count * sizeof (T*)));

        if (pointers == nullptr)
            throw std::bad_alloc();

        for (std::size_t i = 0; i < count; ++i)
            pointers[i] = nullptr;

        return pointers;
    }

    inline void release (void* memory) noexcept
    {
        std::free (memory);
    }
}

//==============================================================================
/** A plain heap block of samples, zeroed on allocation. */
template <typename T>
class Buffer
{
public:
    static_assert (std::is_same_v<T, float> || std::is_same_v<T, double>);

    static constexpr std::size_t defaultSize = 4096;

    Buffer() : Buffer (defaultSize) {}

    explicit Buffer (std::size_t numSamples)
        : data (BufferMemory::allocateZeroed<T> (numSamples)), size (numSamples), zeroFrom (numSamples)
    {
    }

    /** numSamples of scratch memory: in memory, contents undefined until written. */
    Buffer (std::size_t numSamples, BufferMemory::Scratch)
        : data (BufferMemory::allocateSamples<T> (numSamples, false)), size (numSamples), zeroFrom (numSamples)
    {
    }

    virtual ~Buffer()
    {
        BufferMemory::releaseSamples (data, zeroFrom * sizeof (T));
    }

    Buffer (const Buffer&) = delete;
    Buffer& operator= (const Buffer&) = delete;

    Buffer (Buffer&& other) noexcept
        : data (std::exchange (other.data, nullptr)), size (std::exchange (other.size, 0)),
          zeroFrom (std::exchange (other.zeroFrom, 0))
    {
    }

    Buffer& operator= (Buffer&& other) noexcept
    {
        if (this != &other)
        {
            BufferMemory::releaseSamples (data, zeroFrom * sizeof (T));
            data = std::exchange (other.data, nullptr);
            size = std::exchange (other.size, 0);
            zeroFrom = std::exchange (other.zeroFrom, 0);
        }

        return *this;
    }

    /** Reallocates to n zeroed samples; keeps the contents when n is already the size. With
        populate false a large block comes into memory only as it is written, or by populate. */
    void setSize (std::size_t n, bool populate = true)
    {
        if (n == size)
            return;

        BufferMemory::releaseSamples (data, zeroFrom * sizeof (T));
        data = nullptr;
        size = 0;
        zeroFrom = 0;

        data = BufferMemory::allocateZeroed<T> (n, populate);
        size = n;
        zeroFrom = n;
    }

    /** Brings every sample's page into memory, keeping the contents (see populateBytes). */
    void populate() noexcept { BufferMemory::populateBytes (data, size * sizeof (T)); }

    /** The owner's word that every sample from index on holds 0. Releasing the memory passes
        it on, so that the next buffer made from it clears only the samples before index (a
        store that was prepared and never written costs no clearing when it is made again);
        clearWritten uses it too. Without a word (and whenever the memory changes) every
        sample counts as written. */
    void setZeroFrom (std::size_t index) noexcept { zeroFrom = index < size ? index : size; }

    /** Sets the samples before the zero mark to 0: then every sample reads as 0. */
    void clearWritten() noexcept
    {
        std::fill (data, data + zeroFrom, T (0));
    }

    T* getData() noexcept { return data; }
    const T* getData() const noexcept { return data; }
    std::size_t getSize() const noexcept { return size; }

    T& operator[] (std::size_t i) noexcept { return data[i]; }
    const T& operator[] (std::size_t i) const noexcept { return data[i]; }

    T* begin() noexcept { return data; }
    T* end() noexcept { return data + size; }
    const T* begin() const noexcept { return data; }
    const T* end() const noexcept { return data + size; }

private:
    T* data = nullptr;
    std::size_t size = 0;
    std::size_t zeroFrom = 0;
};

//==============================================================================
/** A table of channel pointers; owns the table, and in derived classes maybe the channels. */
template <typename T>
class BufferArrayBase
{
public:
    static_assert (std::is_same_v<T, float> || std::is_same_v<T, double>);

    BufferArrayBase() = default;

    virtual ~BufferArrayBase()
    {
        BufferMemory::release (channels);
    }

    BufferArrayBase (const BufferArrayBase&) = delete;
    BufferArrayBase& operator= (const BufferArrayBase&) = delete;

    /** Replaces the table by n entries, all null. */
    virtual void setNumChannels (std::size_t n)
    {
        replaceTable (n);
    }

    std::size_t getNumChannels() const noexcept { return numChannels; }

    T** getChannels() noexcept { return channels; }
    const T* const* getChannels() const noexcept { return channels; }

    T* getChannel (std::size_t channel) noexcept { return channels[channel]; }
    const T* getChannel (std::size_t channel) const noexcept { return channels[channel]; }

    T* operator[] (std::size_t channel) noexcept { return channels[channel]; }
    const T* operator[] (std::size_t channel) const noexcept { return channels[channel]; }

protected:
    BufferArrayBase (BufferArrayBase&& other) noexcept
        : channels (std::exchange (other.channels, nullptr)),
          numChannels (std::exchange (other.numChannels, 0))
    {
    }

    void swapTable (BufferArrayBase& other) noexcept
    {
        std::swap (channels, other.channels);
        std::swap (numChannels, other.numChannels);
    }

    void replaceTable (std::size_t n)
    {
        BufferMemory::release (channels);
        channels = nullptr;
        numChannels = 0;

        channels = BufferMemory::allocatePointerArray<T> (n);
        numChannels = n;
    }

    T** channels = nullptr;
    std::size_t numChannels = 0;
};

//==============================================================================
/** Channels of equal length, each a zeroed heap buffer owned by the array. */
template <typename T>
class BufferArray : public BufferArrayBase<T>
{
public:
    BufferArray() : BufferArray (0, Buffer<T>::defaultSize) {}

    BufferArray (std::size_t numChannelsToUse, std::size_t numSamplesToUse)
        : numSamples (numSamplesToUse)
    {
        allocateChannels (numChannelsToUse);
    }

    /** Channels of scratch memory: in memory, contents undefined until written (also after
        setNumChannels). */
    BufferArray (std::size_t numChannelsToUse, std::size_t numSamplesToUse, BufferMemory::Scratch)
        : numSamples (numSamplesToUse), cleared (false)
    {
        allocateChannels (numChannelsToUse);
    }

    ~BufferArray() override
    {
        freeChannels();
    }

    BufferArray (BufferArray&& other) noexcept
        : BufferArrayBase<T> (std::move (other)),
          numSamples (other.numSamples),
          cleared (other.cleared)
    {
    }

    BufferArray& operator= (BufferArray&& other) noexcept
    {
        if (this != &other)
        {
            freeChannels();
            BufferMemory::release (this->channels);
            this->channels = nullptr;
            this->numChannels = 0;
            this->swapTable (other);
            numSamples = other.numSamples;
            cleared = other.cleared;
        }

        return *this;
    }

    /** Frees every channel and allocates n zeroed (or scratch) channels of the current length. */
    void setNumChannels (std::size_t n) override
    {
        freeChannels();
        allocateChannels (n);
    }

    std::size_t getNumSamples() const noexcept { return numSamples; }

private:
    void allocateChannels (std::size_t n)
    {
        this->replaceTable (n);

        try
        {
            for (std::size_t c = 0; c < n; ++c)
                this->channels[c] = BufferMemory::allocateSamples<T> (numSamples, cleared);
        }
        catch (...)
        {
            // Entries not yet allocated are null, so freeing the whole table is safe.
            freeChannels();
            throw;
        }
    }

    void freeChannels() noexcept
    {
        for (std::size_t c = 0; c < this->numChannels; ++c)
        {
            BufferMemory::releaseSamples (this->channels[c]);
            this->channels[c] = nullptr;
        }
    }

    std::size_t numSamples = 0;
    bool cleared = true;
};

//==============================================================================
/** A table of channel pointers into buffers owned elsewhere (host channels, for example). */
template <typename T>
class BufferReferenceArray : public BufferArrayBase<T>
{
public:
    BufferReferenceArray() = default;

    explicit BufferReferenceArray (std::size_t numChannelsToUse)
    {
        this->replaceTable (numChannelsToUse);
    }

    BufferReferenceArray (BufferReferenceArray&& other) noexcept
        : BufferArrayBase<T> (std::move (other))
    {
    }

    BufferReferenceArray& operator= (BufferReferenceArray&& other) noexcept
    {
        if (this != &other)
        {
            BufferMemory::release (this->channels);
            this->channels = nullptr;
            this->numChannels = 0;
            this->swapTable (other);
        }

        return *this;
    }

    void setChannel (std::size_t channel, T* samples) noexcept
    {
        this->channels[channel] = samples;
    }
};

} // namespace Zenket::DSP
