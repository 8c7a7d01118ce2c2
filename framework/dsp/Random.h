#pragma once

#include <cstdint>

namespace Zenket::DSP
{

/** One sequence of the 15-bit generator (the classic linear congruential step), 0 to 32767.

    Random keeps one per thread; a unit that needs its own sequence (one per channel, so
    that the values a channel draws do not depend on how calls interleave) holds one and
    seeds it from Random.
*/
class RandomSequence
{
public:
    constexpr explicit RandomSequence (std::uint32_t seed = 1) noexcept : state (seed) {}

    int next() noexcept
    {
        state = state * 214013u + 2531011u;
        return (int) ((state >> 16) & 0x7fffu);
    }

private:
    std::uint32_t state;
};

/** Per-thread 15-bit pseudo-random generator.

    Each thread keeps its own state, so the audio thread draws without a lock and without
    disturbing other threads' sequences. A thread that has not drawn yet starts from the
    value of the latest `seed` (1 before any seed), so the audio thread's sequence follows
    the seed taken when the DSP core was built.
*/
class Random
{
public:
    static constexpr int maxValue = 32767;

    /** The next value of the calling thread's sequence, 0 to maxValue. */
    static int next() noexcept;

    /** Sets the calling thread's state and the start value of threads that have not drawn yet. */
    static void seed (unsigned value) noexcept;

    /** A uniform value from 0 to 1, both included. */
    static float uniform() noexcept { return (float) next() / (float) maxValue; }
};

} // namespace Zenket::DSP
