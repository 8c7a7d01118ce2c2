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
        std::uint32_t state = 0;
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
        local.state = startValue.load (std::memory_order_relaxed);
        local.started = true;
    }

    local.state = local.state * 214013u + 2531011u;
    return (int) ((local.state >> 16) & 0x7fffu);
}

void Random::seed (unsigned value) noexcept
{
    startValue.store ((std::uint32_t) value, std::memory_order_relaxed);
    threadState.state = (std::uint32_t) value;
    threadState.started = true;
}

} // namespace Zenket::DSP
