#pragma once

#include <algorithm>
#include <array>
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

// What reading the clock twice costs: the median of many empty intervals (the median, as a
// preemption inside one of them must not count). A timed call takes it off again.
inline ThreadCpuClock::duration costOfATimedInterval()
{
    std::array<ThreadCpuClock::duration, 2001> intervals;
    for (auto& interval : intervals)
    {
        const auto started = ThreadCpuClock::now();
        interval = ThreadCpuClock::now() - started;
    }
    const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    return *middle;
}

// The CPU time a call took, less the clock's own cost, never below 0.
template <typename Call>
ThreadCpuClock::duration timeCall(ThreadCpuClock::duration clockCost, Call&& call)
{
    const auto started = ThreadCpuClock::now();
    call();
    return std::max(ThreadCpuClock::now() - started - clockCost, ThreadCpuClock::duration{});
}

} // namespace Zenket::Host
