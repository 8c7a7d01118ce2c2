#pragma once

#include "framework/dsp/Buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>

namespace Zenket::DSP
{

/** A circular sample store that hands its contents to a consumer every interval of samples.

    Not thread-safe: the owner sets it up and writes to it from one thread at a time.
*/
template <typename T>
class RingBuffer
{
public:
    /** (storage, write position, length, samples since the last call, input samples consumed
        so far in the current write). The newest sample sits just before the write position. */
    using Consumer = std::function<void (const T* samples, std::size_t writePosition, std::size_t length,
                                         std::size_t filled, std::size_t consumed)>;

    RingBuffer() : RingBuffer (Buffer<T>::defaultSize) {}

    explicit RingBuffer (std::size_t capacity)
        : storage (std::max<std::size_t> (capacity, 1))
    {
        setSize (storage.getSize());
    }

    virtual ~RingBuffer() = default;

    RingBuffer (const RingBuffer&) = delete;
    RingBuffer& operator= (const RingBuffer&) = delete;

    void setConsumer (Consumer newConsumer) { consumer = std::move (newConsumer); }

    /** Takes effect at the next setInterval or setSize. */
    void setSampleRate (float newSampleRate) noexcept { sampleRate = newSampleRate; }

    /** Sets the length, growing the storage when it is too small, and restarts writing at 0. */
    void setSize (std::size_t n)
    {
        // A zero length would make every wrap a division by zero.
        n = std::max<std::size_t> (n, 1);

        if (storage.getSize() < n)
            storage = Buffer<T> (n);

        length = n;
        writePosition = 0;
        recomputeInterval();
    }

    /** The consumer runs every ms milliseconds of samples, or once per length when ms <= 0. */
    void setInterval (float ms) noexcept
    {
        intervalMs = ms;
        recomputeInterval();
    }

    void write (const T* samples, std::size_t count)
    {
        std::size_t consumed = 0;

        while (consumed < count)
        {
            // filled may exceed a newly shortened interval; the pending samples are then handed on at once.
            const auto room = filled < intervalSamples ? intervalSamples - filled : 0;
            const auto chunk = std::min (count - consumed, room);

            copyIn (samples + consumed, chunk);
            consumed += chunk;
            filled += chunk;

            if (filled >= intervalSamples)
            {
                if (consumer)
                    consumer (storage.getData(), writePosition, length, filled, consumed);

                filled = 0;
            }
        }
    }

    const Buffer<T>& getStorage() const noexcept { return storage; }
    std::size_t getLength() const noexcept { return length; }
    std::size_t getWritePosition() const noexcept { return writePosition; }
    std::size_t getFilled() const noexcept { return filled; }
    std::size_t getIntervalSamples() const noexcept { return intervalSamples; }
    float getIntervalMs() const noexcept { return intervalMs; }
    float getSampleRate() const noexcept { return sampleRate; }

private:
    void recomputeInterval() noexcept
    {
        std::size_t samples = length;

        if (intervalMs > 0.0f)
        {
            const float exact = intervalMs * 0.001f * sampleRate;

            // Guards the conversion against values no size can hold (and NaN).
            constexpr float largest = 9007199254740992.0f;
            samples = exact >= 0.0f ? static_cast<std::size_t> (std::min (exact, largest)) : 0;
        }

        // An interval of zero samples would make write spin without consuming anything.
        intervalSamples = std::max<std::size_t> (samples, 1);
    }

    void copyIn (const T* source, std::size_t count) noexcept
    {
        // More samples than the length wrap more than once; the last ones written win.
        while (count > 0)
        {
            const auto run = std::min (count, length - writePosition);
            std::memcpy (storage.getData() + writePosition, source, run * sizeof (T));
            source += run;
            count -= run;
            writePosition = (writePosition + run) % length;
        }
    }

    Consumer consumer;
    Buffer<T> storage;
    float sampleRate = 0.0f;
    std::size_t length = 1;
    std::size_t writePosition = 0;
    std::size_t filled = 0;
    float intervalMs = 0.0f;
    std::size_t intervalSamples = 1;
};

} // namespace Zenket::DSP
