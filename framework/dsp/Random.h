#pragma once

namespace Zenket::DSP
{

/** Per-thread 15-bit pseudo-random generator (the classic linear congruential step).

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
