#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace Zenket::Host
{

// The calling thread's CPU time, as a std::chrono clock: what the thread's own work costs,
// its page faults and system calls included, however often the machine's load preempts it
// (a wall clock counts the time other threads ran as well).
struct ThreadCpuClock
{
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return time_point(duration(static_cast<rep>(now.tv_sec) * 1000000000 + now.tv_nsec));
    }
};

// The thread's CPU time that run(true) takes beyond run(false): a harness loop that calls the
// plug-in when told to, timed whole and once without the calls, so that neither the harness's
// copies nor a clock read per block (a system call, which leaves the caches and predictors
// cold for the code after it) weigh on the figure.
// An untimed harness pass goes first: the first touch of the harness's buffers (page faults)
// must count in neither.
template <typename Run>
ThreadCpuClock::duration timeWithoutHarness(Run&& run)
{
    run(false);
    const auto harnessStarted = ThreadCpuClock::now();
    run(false);
    const auto harness = ThreadCpuClock::now() - harnessStarted;

    const auto started = ThreadCpuClock::now();
    run(true);
    return std::max(ThreadCpuClock::now() - started - harness, ThreadCpuClock::duration{});
}

} // namespace Zenket::Host
