#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zenket
{

/** A job for the request queue. perform does the work and finish follows it on the same
    thread; cancel may arrive from another thread while perform runs (or just before it
    starts) and must make a blocking perform return early. */
class Action
{
public:
    virtual ~Action() = default;

    /** Called from the stopping thread while it holds the queue's lock: only signal,
        never wait for the queue or for perform. */
    virtual void cancel() {}
    virtual void perform() = 0;
    virtual void finish() {}

    void run()
    {
        perform();
        finish();
    }
};

/** First-in-first-out job queue with one worker thread. Stopping cancels the job in
    progress, joins the worker and leaves the jobs that never started to be discarded. */
class Queue
{
public:
    /** Starts the worker; throws std::system_error when the thread cannot start. */
    Queue();

    /** Stops, then drops the jobs that never started. Not to be run by one of its own jobs. */
    virtual ~Queue();

    /** Takes the job and queues it; a job pushed after stop is never performed. */
    void push(std::unique_ptr<Action> action);

    /** Cancels the job in progress, waits for it and joins the worker. Returns at once when
        already stopped. Throws std::system_error (resource_deadlock_would_occur) when called
        from the worker itself, which could never wait for its own job. */
    void stop();

private:
    void run();
    bool isCalledFromWorker();
    static void performGuarded(Action& action);

    std::vector<std::unique_ptr<Action>> actions;
    std::thread worker;
    bool running = true;
    std::condition_variable actionAdded;
    Action* currentAction = nullptr;
    std::condition_variable actionFinished;
    std::mutex mutex;
    std::mutex joinMutex; // guards worker once the constructor has started it

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
};

} // namespace Zenket
