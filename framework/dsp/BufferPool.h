#pragma once

#include "framework/dsp/Buffer.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zenket::DSP
{

/** An object a pool can lend: it knows the list that takes it back and its place there. */
class SharedObject
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Takes the object at index back. */
        virtual void release (std::size_t index) = 0;
    };

    SharedObject (Listener* ownerToUse, std::size_t indexToUse) noexcept
        : owner (ownerToUse), index (indexToUse)
    {
    }

    virtual ~SharedObject() = default;

    SharedObject (const SharedObject&) = delete;
    SharedObject& operator= (const SharedObject&) = delete;

    Listener* getOwner() const noexcept { return owner; }
    std::size_t getIndex() const noexcept { return index; }

private:
    Listener* owner = nullptr;
    std::size_t index = 0;
};

/** The longest pooled buffer, and the largest block the DSP core is ever handed at once. A
    pool's buffers are as long as the calls of its tree: a core handed shorter blocks builds
    shorter ones (PoolSizes::bufferLength). */
inline constexpr std::size_t bufferPoolBufferSize = 4096;

// Pooled objects are scratch memory: a loan holds what the last borrower left, so every
// borrower writes before it reads, and clearing megabytes of them when a pool is built
// would buy nothing.
template <typename T>
class SharedBuffer : public SharedObject,
                     public Buffer<T>
{
public:
    SharedBuffer (SharedObject::Listener* ownerToUse, std::size_t indexToUse, std::size_t length = bufferPoolBufferSize)
        : SharedObject (ownerToUse, indexToUse), Buffer<T> (length, BufferMemory::scratch)
    {
    }
};

template <typename T>
class SharedBufferArray : public SharedObject,
                          public BufferArray<T>
{
public:
    SharedBufferArray (SharedObject::Listener* ownerToUse, std::size_t indexToUse, std::size_t channelCount,
                       std::size_t length = bufferPoolBufferSize)
        : SharedObject (ownerToUse, indexToUse), BufferArray<T> (channelCount, length, BufferMemory::scratch)
    {
    }
};

/** {single work buffers, buffer arrays} borrowed at most at once. */
using BufferRequirements = std::pair<std::size_t, std::size_t>;

/** The sizes of a pool, published and read as one value: an update never pairs the arrays
    of one publication with the channel count or length of another. */
struct PoolSizes
{
    std::size_t buffers = 0;
    std::size_t bufferArrays = 0;
    std::size_t numChannels = 0;

    /** Samples in every buffer and array channel: the longest call of the pool's tree. */
    std::size_t bufferLength = bufferPoolBufferSize;

    /** The largest value each field can carry through the packed word (the length is held
        to 1 to bufferPoolBufferSize). */
    static constexpr std::size_t maxBuffers = (1u << 20) - 1;
    static constexpr std::size_t maxBufferArrays = (1u << 20) - 1;
    static constexpr std::size_t maxNumChannels = (1u << 11) - 1;

    /** Larger values are held to the largest a field carries. */
    std::uint64_t pack() const noexcept
    {
        return (std::uint64_t) std::min (buffers, maxBuffers)
             | (std::uint64_t) std::min (bufferArrays, maxBufferArrays) << 20
             | (std::uint64_t) std::min (numChannels, maxNumChannels) << 40
             | (std::uint64_t) std::clamp<std::size_t> (bufferLength, 1, bufferPoolBufferSize) << 51;
    }

    static PoolSizes unpack (std::uint64_t word) noexcept
    {
        return { (std::size_t) (word & maxBuffers), (std::size_t) ((word >> 20) & maxBufferArrays),
                 (std::size_t) ((word >> 40) & maxNumChannels), (std::size_t) (word >> 51) };
    }

    bool operator== (const PoolSizes&) const = default;
};

/** What a pool does when a block borrows more than the published sizes allow. */
enum class ShortagePolicy
{
    /** Lend from a small spare stock (and, once that is gone too, one shared scratch
        object), counting every such loan: the audio thread never throws. */
    lendSpare,

    /** Raise std::out_of_range, as a sizing error: for tests that check declarations. */
    throwError
};

//==============================================================================
/** Work buffers and buffer arrays for one processing tree, rebuilt only by update(). */
template <typename T>
class BufferPool
{
public:
    /** A stock of pooled objects and the stack of those that can be lent. */
    template <typename U>
    class BufferList : public SharedObject::Listener
    {
    public:
        BufferList() = default;

        BufferList (const BufferList&) = delete;
        BufferList& operator= (const BufferList&) = delete;

        /** Lends the object on top of the stack; lending from an empty stack is a sizing error. */
        U& lend()
        {
            if (auto* object = tryLend())
                return *object;

            throw std::out_of_range ("invalid vector subscript");
        }

        /** The object on top of the stack, or null when every object is lent. */
        U* tryLend() noexcept
        {
            if (top < 0 || static_cast<std::size_t> (top) >= free.size())
                return nullptr;

            auto* object = free[static_cast<std::size_t> (top)];
            --top;
            mostLent = std::max (mostLent, objects.size() - static_cast<std::size_t> (top + 1));
            return object;
        }

        void release (std::size_t index) override
        {
            const auto position = static_cast<std::size_t> (top + 1);

            // Both positions are checked before anything moves, so a bad return leaves the stack intact.
            if (index >= objects.size() || position >= free.size())
                throw std::out_of_range ("invalid vector subscript");

            free[position] = objects[index].get();
            ++top;
        }

        /** Replaces every object by count new ones built with (this list, index, args...). */
        template <typename... Args>
        void rebuild (std::size_t count, const Args&... args)
        {
            free.clear();
            objects.clear();
            top = -1;

            objects.reserve (count);
            free.reserve (count);

            for (std::size_t i = 0; i < count; ++i)
            {
                objects.push_back (std::make_unique<U> (this, i, args...));
                free.push_back (objects.back().get());
            }

            top = static_cast<std::int32_t> (count) - 1;
            mostLent = 0;
        }

        std::size_t size() const noexcept { return objects.size(); }
        std::int32_t getTop() const noexcept { return top; }
        std::size_t getNumLendable() const noexcept { return static_cast<std::size_t> (top + 1); }

        /** The most objects lent at once since the last rebuild: what the tree borrowed. */
        std::size_t getMostLent() const noexcept { return mostLent; }

        U& getObject (std::size_t index) const { return *objects.at (index); }
        U* getFreeEntry (std::size_t position) const { return free.at (position); }

    private:
        std::vector<std::unique_ptr<U>> objects;
        std::vector<U*> free;
        std::int32_t top = -1;
        std::size_t mostLent = 0;
    };

    /** Told on the audio thread before and after a rebuild; loans kept across calls go back
        in bufferPoolWillUpdate and are taken again in bufferPoolUpdated. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void bufferPoolWillUpdate() {}
        virtual void bufferPoolUpdated() {}
    };

    BufferPool() = default;
    virtual ~BufferPool() = default;

    BufferPool (const BufferPool&) = delete;
    BufferPool& operator= (const BufferPool&) = delete;

    /** Publishes new sizes from any thread, as one value; the next update() applies them. */
    void publishSizes (std::size_t numBuffers, std::size_t numBufferArrays, std::size_t numChannels,
                       std::size_t bufferLength = bufferPoolBufferSize) noexcept
    {
        publishSizes (PoolSizes { numBuffers, numBufferArrays, numChannels, bufferLength });
    }

    void publishSizes (const PoolSizes& sizes) noexcept
    {
        requestedSizes.store (sizes.pack(), std::memory_order_release);
        needsUpdate.store (true, std::memory_order_release);
    }

    /** The sizes last published (each held to what PoolSizes carries). */
    PoolSizes getPublishedSizes() const noexcept
    {
        return PoolSizes::unpack (requestedSizes.load (std::memory_order_acquire));
    }

    /** Rebuilds what the published sizes changed. Runs on the audio thread between calls. */
    void update()
    {
        // Taking the flag before reading the sizes means a publish that lands during this
        // rebuild sets it again and is applied by the next update rather than lost. The plain
        // load first keeps the usual case (nothing published) free of a locked exchange.
        if (! needsUpdate.load (std::memory_order_relaxed) || ! needsUpdate.exchange (false, std::memory_order_acq_rel))
            return;

        const auto sizes = getPublishedSizes();

        // Indexed loops: a listener may register or unregister while being told.
        for (std::size_t i = 0; i < listeners.size(); ++i)
            listeners[i]->bufferPoolWillUpdate();

        const auto newLength = currentBufferLength != sizes.bufferLength;
        currentBufferLength = sizes.bufferLength;

        if (buffers.size() != sizes.buffers || newLength)
            buffers.rebuild (sizes.buffers, currentBufferLength);

        if (bufferArrays.size() != sizes.bufferArrays || currentNumChannels != sizes.numChannels || newLength)
        {
            bufferArrays.rebuild (sizes.bufferArrays, sizes.numChannels, currentBufferLength);
            currentNumChannels = sizes.numChannels;
        }

        rebuildSpares (newLength);

        for (std::size_t i = 0; i < listeners.size(); ++i)
            listeners[i]->bufferPoolUpdated();
    }

    //==============================================================================
    void setShortagePolicy (ShortagePolicy policy) noexcept { shortagePolicy = policy; }
    ShortagePolicy getShortagePolicy() const noexcept { return shortagePolicy; }

    /** Loans the published sizes could not serve since the pool was made; any number above 0
        means some block borrows more than it declares. Readable from any thread. */
    std::uint64_t getNumShortages() const noexcept { return shortages.load (std::memory_order_relaxed); }

    /** A buffer from the stock; past it, by the shortage policy. */
    SharedBuffer<T>& lendBuffer()
    {
        if (auto* buffer = buffers.tryLend())
            return *buffer;

        return lendShortfall (spareBuffers, overflowBuffer);
    }

    SharedBufferArray<T>& lendBufferArray()
    {
        if (auto* array = bufferArrays.tryLend())
            return *array;

        return lendShortfall (spareArrays, overflowArray);
    }

    /** Spare objects a pool keeps against a short declaration. */
    static constexpr std::size_t spareBufferCount = 4;
    static constexpr std::size_t spareArrayCount = 1;

    bool isUpdatePending() const noexcept { return needsUpdate.load (std::memory_order_acquire); }

    void addListener (Listener* listener)
    {
        listeners.push_back (listener);
    }

    /** Removes every entry equal to listener. */
    void removeListener (Listener* listener)
    {
        listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
    }

    const std::vector<Listener*>& getListeners() const noexcept { return listeners; }

    BufferList<SharedBuffer<T>>& getBuffers() noexcept { return buffers; }
    const BufferList<SharedBuffer<T>>& getBuffers() const noexcept { return buffers; }

    BufferList<SharedBufferArray<T>>& getBufferArrays() noexcept { return bufferArrays; }
    const BufferList<SharedBufferArray<T>>& getBufferArrays() const noexcept { return bufferArrays; }

    std::size_t getNumChannels() const noexcept { return currentNumChannels; }

    /** Samples in every buffer and array channel since the last rebuild. */
    std::size_t getBufferLength() const noexcept { return currentBufferLength; }

private:
    /** Takes the scratch object back without a stack: it may be lent to several at once. */
    class ScratchOwner final : public SharedObject::Listener
    {
    public:
        void release (std::size_t) override {}
    };

    template <typename U>
    U& lendShortfall (BufferList<U>& spares, std::unique_ptr<U>& overflow)
    {
        if (shortagePolicy == ShortagePolicy::throwError)
            throw std::out_of_range ("invalid vector subscript");

        shortages.fetch_add (1, std::memory_order_relaxed);

        if (auto* spare = spares.tryLend())
            return *spare;

        // Every spare is out too: the shared scratch keeps the call from failing, though
        // its result may be wrong. The count above tells.
        return *overflow;
    }

    void rebuildSpares (bool newLength)
    {
        if (spareBuffers.size() != spareBufferCount || newLength)
        {
            spareBuffers.rebuild (spareBufferCount, currentBufferLength);
            overflowBuffer = std::make_unique<SharedBuffer<T>> (&scratchOwner, 0, currentBufferLength);
        }

        if (spareArrays.size() != spareArrayCount || overflowArray == nullptr || overflowArray->getNumChannels() != currentNumChannels
            || newLength)
        {
            spareArrays.rebuild (spareArrayCount, currentNumChannels, currentBufferLength);
            overflowArray = std::make_unique<SharedBufferArray<T>> (&scratchOwner, 0, currentNumChannels, currentBufferLength);
        }
    }

    BufferList<SharedBuffer<T>> buffers;
    BufferList<SharedBufferArray<T>> bufferArrays;
    BufferList<SharedBuffer<T>> spareBuffers;
    BufferList<SharedBufferArray<T>> spareArrays;
    ScratchOwner scratchOwner;
    std::unique_ptr<SharedBuffer<T>> overflowBuffer;
    std::unique_ptr<SharedBufferArray<T>> overflowArray;
    std::vector<Listener*> listeners;
    std::size_t currentNumChannels = 0;
    std::size_t currentBufferLength = bufferPoolBufferSize;
    std::atomic<std::uint64_t> requestedSizes { PoolSizes {}.pack() };
    std::atomic<bool> needsUpdate { false };
    ShortagePolicy shortagePolicy = ShortagePolicy::lendSpare;
    std::atomic<std::uint64_t> shortages { 0 };
};

template <typename T>
class BufferPoolUser;

//==============================================================================
/** What both kinds of loan share: the lent object goes back to its list exactly once,
    when the loan is released early or goes out of scope. */
template <typename Shared, typename T>
class PoolLoan
{
public:
    PoolLoan (Shared& lent, BufferPoolUser<T>& borrower) noexcept
        : shared (&lent), user (&borrower)
    {
    }

    virtual ~PoolLoan()
    {
        release();
    }

    PoolLoan (const PoolLoan&) = delete;
    PoolLoan& operator= (const PoolLoan&) = delete;

    /** The moved-from loan no longer returns anything. */
    PoolLoan (PoolLoan&& other) noexcept
        : shared (other.shared), user (other.user), released (std::exchange (other.released, true))
    {
    }

    PoolLoan& operator= (PoolLoan&&) = delete;

    /** Gives the object back early; later calls (and the destructor) do nothing. */
    void release()
    {
        if (released)
            return;

        released = true;
        shared->getOwner()->release (shared->getIndex());
        user->loanReturned (isArrayLoan);
    }

    bool isReleased() const noexcept { return released; }

    Shared& getShared() const noexcept { return *shared; }
    BufferPoolUser<T>& getUser() const noexcept { return *user; }

protected:
    Shared* shared = nullptr;

private:
    static constexpr bool isArrayLoan = std::is_same_v<Shared, SharedBufferArray<T>>;

    BufferPoolUser<T>* user = nullptr;
    bool released = false;
};

/** A scoped loan of one pooled buffer. */
template <typename T>
class WorkBuf : public PoolLoan<SharedBuffer<T>, T>
{
public:
    using PoolLoan<SharedBuffer<T>, T>::PoolLoan;

    T* get() const noexcept { return this->shared->getData(); }
    T* data() const noexcept { return this->shared->getData(); }
    std::size_t size() const noexcept { return this->shared->getSize(); }
    T& operator[] (std::size_t i) const noexcept { return this->shared->getData()[i]; }

    Buffer<T>& getBuffer() const noexcept { return *this->shared; }
};

/** A scoped loan of one pooled buffer array (the pool's channel count × 4096 samples). */
template <typename T>
class WorkArrayBuf : public PoolLoan<SharedBufferArray<T>, T>
{
public:
    using PoolLoan<SharedBufferArray<T>, T>::PoolLoan;

    T** get() const noexcept { return this->shared->getChannels(); }
    T** data() const noexcept { return this->shared->getChannels(); }
    T** getChannels() const noexcept { return this->shared->getChannels(); }
    T* getChannel (std::size_t channel) const noexcept { return this->shared->getChannel (channel); }
    T* operator[] (std::size_t channel) const noexcept { return this->shared->getChannel (channel); }
    std::size_t getNumChannels() const noexcept { return this->shared->getNumChannels(); }
    std::size_t getNumSamples() const noexcept { return this->shared->getNumSamples(); }

    BufferArray<T>& getArray() const noexcept { return *this->shared; }
};

//==============================================================================
/** Something that borrows from the pool of its tree; shares that pool with its dependents. */
template <typename T>
class BufferPoolUser : public BufferPool<T>::Listener
{
public:
    BufferPoolUser() = default;

    ~BufferPoolUser() override
    {
        if (pool != nullptr)
            pool->removeListener (this);

        dependents.clear();
        pool.reset();
    }

    BufferPoolUser (const BufferPoolUser&) = delete;
    BufferPoolUser& operator= (const BufferPoolUser&) = delete;

    /** What this object borrows at most at once, on its own. */
    virtual BufferRequirements getBufferRequirements() const = 0;

    /** Gives other and its dependents this user's pool and records it as a dependent. */
    void addBufferPoolUser (BufferPoolUser& other)
    {
        other.setBufferPool (pool);
        dependents.push_back (&other);
    }

    /** Forgets other as a dependent and takes this tree's pool away from it (and its own
        dependents), so it leaves the pool's listeners. Nothing happens for a stranger. */
    void removeBufferPoolUser (BufferPoolUser& other)
    {
        const auto found = std::find (dependents.begin(), dependents.end(), &other);

        if (found == dependents.end())
            return;

        dependents.erase (found);
        other.setBufferPool (nullptr);
    }

    /** Shares newPool with this user's tree; dependents register as listeners before their parent. */
    void setBufferPool (std::shared_ptr<BufferPool<T>> newPool)
    {
        // Leaving the old list first keeps a user from being told twice by one pool, or
        // from staying in the list of a pool it no longer uses.
        if (pool != nullptr)
            pool->removeListener (this);

        pool = std::move (newPool);

        for (auto* dependent : dependents)
            dependent->setBufferPool (pool);

        if (pool != nullptr)
            pool->addListener (this);
    }

    /** Creates and sizes a pool for this tree when it has none. The look is inline, as
        every loan of every block makes it; the making, once, is out of the way. */
    void ensureBufferPool()
    {
        if (pool == nullptr) [[unlikely]]
            makeBufferPool();
    }

    /** Own requirements plus the largest totals among the dependents, which borrow one after another. */
    BufferRequirements getTotalBufferRequirements() const
    {
        BufferRequirements largest { 0, 0 };

        for (const auto* dependent : dependents)
        {
            const auto total = dependent->getTotalBufferRequirements();
            largest.first = std::max (largest.first, total.first);
            largest.second = std::max (largest.second, total.second);
        }

        const auto own = getBufferRequirements();
        return { own.first + largest.first, own.second + largest.second };
    }

    WorkBuf<T> takeBuffer()
    {
        ensureBufferPool();
        WorkBuf<T> loan (pool->lendBuffer(), *this);
        loanTaken (false);
        return loan;
    }

    WorkArrayBuf<T> takeBufferArray()
    {
        ensureBufferPool();
        WorkArrayBuf<T> loan (pool->lendBufferArray(), *this);
        loanTaken (true);
        return loan;
    }

    /** The most loans this user held at once since it was made: {buffers, arrays}. A block
        whose peak exceeds its getBufferRequirements() leaves its tree's pool short. */
    BufferRequirements getPeakLoans() const noexcept { return peakLoans; }
    BufferRequirements getCurrentLoans() const noexcept { return currentLoans; }

    const std::shared_ptr<BufferPool<T>>& getBufferPool() const noexcept { return pool; }
    const std::vector<BufferPoolUser*>& getDependents() const noexcept { return dependents; }

private:
    template <typename, typename>
    friend class PoolLoan;

    [[gnu::noinline]] void makeBufferPool()
    {
        setBufferPool (std::make_shared<BufferPool<T>>());

        const auto totals = getTotalBufferRequirements();
        pool->publishSizes (totals.first, totals.second, 2);
        pool->update();
    }

    void loanTaken (bool array) noexcept
    {
        auto& count = array ? currentLoans.second : currentLoans.first;
        auto& peak = array ? peakLoans.second : peakLoans.first;
        peak = std::max (peak, ++count);

        // A declaration that is too small is a bug of the block; in a release build the
        // pool's spare stock covers it and counts it.
        assert (peak <= (array ? getBufferRequirements().second : getBufferRequirements().first));
    }

    void loanReturned (bool array) noexcept
    {
        auto& count = array ? currentLoans.second : currentLoans.first;

        if (count > 0)
            --count;
    }

    std::shared_ptr<BufferPool<T>> pool;
    std::vector<BufferPoolUser*> dependents;
    BufferRequirements currentLoans { 0, 0 };
    BufferRequirements peakLoans { 0, 0 };
};

} // namespace Zenket::DSP
