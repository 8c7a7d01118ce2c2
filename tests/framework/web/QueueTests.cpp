/*
 * Checks a job queue with one worker thread by having its jobs write down what happens to them.
 * Each action adds an entry to a shared journal when it is performed, cancelled, finished or
 * destroyed. The test waits for a particular entry and then compares the order or the counts.
 * Special actions block, throw or stop the queue from inside to reach the harder paths. The
 * journal is declared before the queue in each test, because jobs still write to it while the
 * queue is being destroyed.
 */
#include "framework/web/Queue.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/** What the jobs of one test did, in order, with a way to await it. */
struct Journal
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;

    // Called from the worker and also from the test thread, which is where a stop delivers its
    // cancel.
    void add(const std::string& entry)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            entries.push_back(entry);
        }

        changed.notify_all();
    }

    // Matches the whole entry, and also finds one that was added before the call.
    bool waitFor(const std::string& entry, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count(entry) > 0; });
    }

    // Takes no lock, because waitFor calls it with the mutex already held and a std::mutex cannot
    // be locked twice by one thread. Anyone else may call it once no job can write any more.
    int count(const std::string& entry) const
    {
        return (int) std::count(entries.begin(), entries.end(), entry);
    }

    std::vector<std::string> snapshot()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

class RecordingAction : public Zenket::Action
{
public:
    RecordingAction(Journal& j, std::string n) : journal(j), name(std::move(n)) {}
    // The last trace a job leaves, so waiting for the final job's entry means that everything
    // before it is in the journal as well.
    ~RecordingAction() override { journal.add("destroy " + name); }

    void cancel() override { journal.add("cancel " + name); }
    void perform() override { journal.add("perform " + name); }
    void finish() override { journal.add("finish " + name); }

protected:
    Journal& journal;
    std::string name;
};

/** Blocks in perform until cancelled; gives up after a while so a broken queue fails
    the test instead of hanging it. */
class BlockingAction : public RecordingAction
{
public:
    using RecordingAction::RecordingAction;

    // Comes from the stopping thread while perform waits on the worker. The journal entry is made
    // before the flag is set, which guarantees that "cancel" stands before "returned".
    void cancel() override
    {
        RecordingAction::cancel();

        {
            const std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
        }

        wake.notify_all();
    }

    void perform() override
    {
        journal.add("perform " + name);
        std::unique_lock<std::mutex> lock(mutex);
        // The flag is the predicate, so a cancel that arrives before the wait begins is not lost.
        const auto woken = wake.wait_for(lock, 5s, [this] { return cancelled; });
        journal.add(woken ? "returned " + name : "gave up " + name);
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

class ThrowingAction : public RecordingAction
{
public:
    // True throws from perform, false from finish.
    ThrowingAction(Journal& j, std::string n, bool inPerform) : RecordingAction(j, std::move(n)), throwInPerform(inPerform) {}

    void perform() override
    {
        // Journals first, so the attempt is on record although the call does not return normally.
        RecordingAction::perform();

        if (throwInPerform)
            throw std::runtime_error("perform failed");
    }

    void finish() override
    {
        RecordingAction::finish();

        if (! throwInPerform)
            throw 42; // not even a std::exception
    }

private:
    bool throwInPerform;
};

// Rounds down to whole milliseconds, which does not matter against limits of a second or more.
template <typename Function>
std::chrono::milliseconds timed(Function&& function)
{
    const auto start = Clock::now();
    function();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(Queue, PerformsJobsInPushOrderEachFinishRightAfterItsPerform)
{
    Journal journal;
    Zenket::Queue queue;

    for (const auto* name : { "a", "b", "c" })
        queue.push(std::make_unique<RecordingAction>(journal, name));

    ASSERT_TRUE(journal.waitFor("destroy c"));

    // Each job is destroyed before the next one is performed, so the queue does not hold on to
    // finished jobs.
    const std::vector<std::string> expected {
        "perform a", "finish a", "destroy a",
        "perform b", "finish b", "destroy b",
        "perform c", "finish c", "destroy c"
    };
    EXPECT_EQ(journal.snapshot(), expected);
}

TEST(Queue, StopDuringABlockingJobCancelsItOnceAndDropsTheRest)
{
    Journal journal;

    {
        Zenket::Queue queue;
        queue.push(std::make_unique<BlockingAction>(journal, "slow"));
        queue.push(std::make_unique<RecordingAction>(journal, "next"));
        queue.push(std::make_unique<RecordingAction>(journal, "last"));
        // Without this wait, stop could come before the first job was taken up, and that job would
        // be dropped like the other two.
        ASSERT_TRUE(journal.waitFor("perform slow"));

        const auto took = timed([&] { queue.stop(); });
        EXPECT_LT(took, 2s);

        // The job in progress has completed by the time stop returns.
        const auto afterStop = journal.snapshot();
        const std::vector<std::string> expected {
            "perform slow", "cancel slow", "returned slow", "finish slow"
        };
        // The journal may already hold "destroy" entries at this point. Their timing is left open,
        // so just the first four entries are compared.
        ASSERT_GE(afterStop.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(afterStop.begin(), afterStop.begin() + 4), expected);

        // A second stop must be harmless. The count of one "cancel slow" below covers both calls
        // and the destructor.
        const auto secondStop = timed([&] { queue.stop(); });
        EXPECT_LT(secondStop, 1s);
    }

    EXPECT_EQ(journal.count("cancel slow"), 1);
    EXPECT_EQ(journal.count("destroy slow"), 1);

    for (const auto* name : { "next", "last" })
    {
        // Jobs that never ran are destroyed without a cancel or a finish, since there was nothing
        // to interrupt or complete.
        const std::string job(name);
        EXPECT_EQ(journal.count("perform " + job), 0) << job;
        EXPECT_EQ(journal.count("cancel " + job), 0) << job;
        EXPECT_EQ(journal.count("finish " + job), 0) << job;
        EXPECT_EQ(journal.count("destroy " + job), 1) << job;
    }
}

TEST(Queue, DestroyingAnIdleQueueReturnsAtOnceAndDropsJobsPushedAfterStop)
{
    Journal journal;

    // The queue lives inside the timed function, so its destructor is measured too. A push after
    // stop still takes ownership: the job is destroyed unperformed.
    const auto took = timed([&]
    {
        Zenket::Queue queue;
        queue.stop();
        queue.push(std::make_unique<RecordingAction>(journal, "late"));
    });

    EXPECT_LT(took, 2s);
    EXPECT_EQ(journal.snapshot(), std::vector<std::string> { "destroy late" });
}

TEST(Queue, WorkerSurvivesJobsThatThrow)
{
    Journal journal;
    Zenket::Queue queue;
    // Both throwing jobs stand ahead of the good one, so its entries prove that the worker
    // outlived each exception.
    queue.push(std::make_unique<ThrowingAction>(journal, "bad perform", true));
    queue.push(std::make_unique<ThrowingAction>(journal, "bad finish", false));
    queue.push(std::make_unique<RecordingAction>(journal, "good"));

    ASSERT_TRUE(journal.waitFor("destroy good"));

    // A job whose perform threw is not finished; the ones behind it still run.
    EXPECT_EQ(journal.count("finish bad perform"), 0);
    EXPECT_EQ(journal.count("destroy bad perform"), 1);
    EXPECT_EQ(journal.count("finish bad finish"), 1);
    EXPECT_EQ(journal.count("finish good"), 1);
}

TEST(Queue, StopFromTheWorkerFailsInsteadOfWaitingForItself)
{
    class SelfStoppingAction : public Zenket::Action
    {
    public:
        SelfStoppingAction(Zenket::Queue& q, Journal& j) : queue(q), journal(j) {}

        void perform() override
        {
            try
            {
                // Runs on the worker, which cannot join itself. The refusal has to arrive as an
                // exception, or this job would never end.
                queue.stop();
                journal.add("stopped");
            }
            catch (const std::system_error& error)
            {
                journal.add(error.code() == std::errc::resource_deadlock_would_occur ? "deadlock refused" : "other error");
            }
        }

    private:
        Zenket::Queue& queue;
        Journal& journal;
    };

    Journal journal;
    Zenket::Queue queue;
    queue.push(std::make_unique<SelfStoppingAction>(queue, journal));
    // Queued behind the refused stop to show that the attempt leaves the queue running.
    queue.push(std::make_unique<RecordingAction>(journal, "after"));

    ASSERT_TRUE(journal.waitFor("destroy after"));
    EXPECT_EQ(journal.count("deadlock refused"), 1);
    EXPECT_EQ(journal.count("perform after"), 1);
}

TEST(Queue, AThreadGivenTheJoinedWorkersIdMayStillStopIt)
{
    class IdAction : public Zenket::Action
    {
    public:
        IdAction(std::thread::id& i, Journal& j) : id(i), journal(j) {}

        void perform() override
        {
            // Written before the journal entry. The journal's mutex makes the value visible to the
            // test once it has seen "seen".
            id = std::this_thread::get_id();
            journal.add("seen");
        }

    private:
        std::thread::id& id;
        Journal& journal;
    };

    Journal journal;
    std::thread::id workerId;
    Zenket::Queue queue;
    queue.push(std::make_unique<IdAction>(workerId, journal));
    ASSERT_TRUE(journal.waitFor("seen"));
    // Joins the worker, which frees its id for a later thread.
    queue.stop();

    // The C library hands a joined thread's id to the next thread it starts, as a rule;
    // such a thread is not the worker and must be able to stop (and destroy) the queue.
    bool idReused = false;
    bool refused = false;

    // Each thread is joined before the next one starts, so its id is free again, and the plain
    // flags can be read here without a lock.
    for (int attempt = 0; attempt < 20 && ! idReused; ++attempt)
    {
        std::thread other([&]
        {
            idReused = std::this_thread::get_id() == workerId;

            if (! idReused)
                return;

            try
            {
                queue.stop();
            }
            catch (const std::system_error&)
            {
                refused = true;
            }
        });
        other.join();
    }

    if (! idReused)
        ZENKET_SKIP_OR_FAIL() << "this C library gave no new thread the joined worker's id";

    EXPECT_FALSE(refused);
}

} // namespace
