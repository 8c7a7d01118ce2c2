#pragma once

#include "framework/dsp/Buffer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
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

/** Length of every pooled buffer; also the largest block the DSP core is handed at once. */
inline constexpr std::size_t bufferPoolBufferSize = 4096;

template <typename T>
class SharedBuffer : public SharedObject,
                     public Buffer<T>
{
public:
    SharedBuffer (SharedObject::Listener* ownerToUse, std::size_t indexToUse)
        : SharedObject (ownerToUse, indexToUse), Buffer<T> (bufferPoolBufferSize)
    {
    }
};

template <typename T>
class SharedBufferArray : public SharedObject,
                          public BufferArray<T>
{
public:
    SharedBufferArray (SharedObject::Listener* ownerToUse, std::size_t indexToUse, std::size_t channelCount)
        : SharedObject (ownerToUse, indexToUse), BufferArray<T> (channelCount, bufferPoolBufferSize)
    {
    }
};

/** {single work buffers, buffer arrays} borrowed at most at once. */
using BufferRequirements = std::pair<std::size_t, std::size_t>;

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
            if (top < 0 || static_cast<std::size_t> (top) >= free.size())
                throw std::out_of_range ("invalid vector subscript");

            auto* object = free[static_cast<std::size_t> (top)];
            --top;
            return *object;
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
        }

        std::size_t size() const noexcept { return objects.size(); }
        std::int32_t getTop() const noexcept { return top; }
        std::size_t getNumLendable() const noexcept { return static_cast<std::size_t> (top + 1); }

        U& getObject (std::size_t index) const { return *objects.at (index); }
        U* getFreeEntry (std::size_t position) const { return free.at (position); }

    private:
        std::vector<std::unique_ptr<U>> objects;
        std::vector<U*> free;
        std::int32_t top = -1;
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

    /** Publishes new sizes from any thread; the next update() applies them. */
    void publishSizes (std::size_t numBuffers, std::size_t numBufferArrays, std::size_t numChannels) noexcept
    {
        requestedBuffers.exchange (numBuffers, std::memory_order_acq_rel);
        requestedBufferArrays.exchange (numBufferArrays, std::memory_order_acq_rel);
        requestedNumChannels.exchange (numChannels, std::memory_order_acq_rel);
        needsUpdate.store (true, std::memory_order_release);
    }

    /** Rebuilds what the published sizes changed. Runs on the audio thread between calls. */
    void update()
    {
        // Taking the flag before reading the sizes means a publish that lands during this
        // rebuild sets it again and is applied by the next update rather than lost. The plain
        // load first keeps the usual case (nothing published) free of a locked exchange.
        if (! needsUpdate.load (std::memory_order_relaxed) || ! needsUpdate.exchange (false, std::memory_order_acq_rel))
            return;

        const auto numBuffers = requestedBuffers.load (std::memory_order_acquire);
        const auto numBufferArrays = requestedBufferArrays.load (std::memory_order_acquire);
        const auto numChannels = requestedNumChannels.load (std::memory_order_acquire);

        // Indexed loops: a listener may register or unregister while being told.
        for (std::size_t i = 0; i < listeners.size(); ++i)
            listeners[i]->bufferPoolWillUpdate();

        if (buffers.size() != numBuffers)
            buffers.rebuild (numBuffers);

        if (bufferArrays.size() != numBufferArrays || currentNumChannels != numChannels)
        {
            bufferArrays.rebuild (numBufferArrays, numChannels);
            currentNumChannels = numChannels;
        }

        for (std::size_t i = 0; i < listeners.size(); ++i)
            listeners[i]->bufferPoolUpdated();
    }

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

private:
    BufferList<SharedBuffer<T>> buffers;
    BufferList<SharedBufferArray<T>> bufferArrays;
    std::vector<Listener*> listeners;
    std::size_t currentNumChannels = 0;
    std::atomic<std::size_t> requestedBuffers { 0 };
    std::atomic<std::size_t> requestedBufferArrays { 0 };
    std::atomic<std::size_t> requestedNumChannels { 0 };
    std::atomic<bool> needsUpdate { false };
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
    }

    bool isReleased() const noexcept { return released; }

    Shared& getShared() const noexcept { return *shared; }
    BufferPoolUser<T>& getUser() const noexcept { return *user; }

protected:
    Shared* shared = nullptr;

private:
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

    /** Creates and sizes a pool for this tree when it has none. */
    void ensureBufferPool()
    {
        if (pool != nullptr)
            return;

        setBufferPool (std::make_shared<BufferPool<T>>());

        const auto totals = getTotalBufferRequirements();
        pool->publishSizes (totals.first, totals.second, 2);
        pool->update();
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
        return WorkBuf<T> (pool->getBuffers().lend(), *this);
    }

    WorkArrayBuf<T> takeBufferArray()
    {
        ensureBufferPool();
        return WorkArrayBuf<T> (pool->getBufferArrays().lend(), *this);
    }

    const std::shared_ptr<BufferPool<T>>& getBufferPool() const noexcept { return pool; }
    const std::vector<BufferPoolUser*>& getDependents() const noexcept { return dependents; }

private:
    std::shared_ptr<BufferPool<T>> pool;
    std::vector<BufferPoolUser*> dependents;
};

} // namespace Zenket::DSP
