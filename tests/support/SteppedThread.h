#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

namespace Zenket::Testing
{

/** A second thread that runs only the steps handed to it, one at a time, while the caller
    waits for each: a thread test steps both sides where it chooses (a hook of the code under
    test may hand a step over from inside a call), so what it checks never depends on the
    scheduler, and neither side spins. Both wait on an atomic, which orders everything either
    side wrote before the hand-over. */
class SteppedThread
{
public:
    SteppedThread() = default;

    ~SteppedThread()
    {
        run ({});
        thread.join();
    }

    SteppedThread (const SteppedThread&) = delete;
    SteppedThread& operator= (const SteppedThread&) = delete;

    /** Runs step on the thread and returns once it has run. An empty step ends the thread. */
    void run (std::function<void()> step)
    {
        pending = std::move (step);
        busy.store (true);
        busy.notify_one();
        busy.wait (true);
    }

private:
    void loop()
    {
        for (;;)
        {
            busy.wait (false);
            const auto step = std::move (pending);

            if (step)
                step();

            busy.store (false);
            busy.notify_one();

            if (! step)
                return;
        }
    }

    std::function<void()> pending;
    std::atomic<bool> busy { false };

    // Last, so it starts once the members it reads are built.
    std::thread thread { [this] { loop(); } };
};

/** The points of a call at which a test may let its stepped thread act, one armed a round: a
    hook of the code under test reports each point it passes, and the armed one runs land
    once and counts it, so a test can show every point was taken as often as it meant. */
template <std::size_t numPoints>
struct LandingPoints
{
    std::function<void()> land;
    int armedAt = (int) numPoints;
    int landed[numPoints] {};

    void reached (int here)
    {
        if (here != armedAt)
            return;

        armedAt = (int) numPoints;
        ++landed[here];
        land();
    }
};

} // namespace Zenket::Testing
