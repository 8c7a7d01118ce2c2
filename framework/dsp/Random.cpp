/*
 * Gives each thread its own sequence, started on its first draw from a shared atomic value.
 * Seeding restarts the calling thread at once, while other threads that have already drawn carry
 * on undisturbed.
 */
#include "framework/dsp/Random.h"

#include <atomic>
#include <cstdint>

namespace Zenket::DSP
{

namespace
{
    std::atomic<std::uint32_t> startValue { 1 };

    struct ThreadState
    {
        RandomSequence sequence;
        bool started = false;
    };

    // Constant-initialised, so access needs no per-call guard beyond the started flag.
    thread_local constinit ThreadState threadState;
}

int Random::next() noexcept
{
    auto& local = threadState;

    if (! local.started)
    {
        // Relaxed order is enough because no other data is published along with the start value.
        local.sequence = RandomSequence (startValue.load (std::memory_order_relaxed));
        local.started = true;
    }

    return local.sequence.next();
}

void Random::seed (unsigned value) noexcept
{
    startValue.store ((std::uint32_t) value, std::memory_order_relaxed);
    threadState.sequence = RandomSequence ((std::uint32_t) value);
    threadState.started = true;
}

} // namespace Zenket::DSP
