#include "framework/web/Queue.h"

#include <juce_core/juce_core.h>

#include <system_error>

namespace Zenket
{

Queue::Queue()
{
    worker = std::thread([this] { run(); });
}

Queue::~Queue()
{
    stop();
    // Jobs still waiting are dropped without any callback.
    actions.clear();
}

void Queue::push(std::unique_ptr<Action> action)
{
    if (action == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock(mutex);
        actions.push_back(std::move(action));
    }

    actionAdded.notify_one();
}

bool Queue::isCalledFromWorker()
{
    // Only a worker not yet joined has an id of its own: once joined, the same id may be
    // handed to a new thread, which a comparison would then mistake for the worker.
    const std::lock_guard<std::mutex> joinLock(joinMutex);
    return worker.joinable() && worker.get_id() == std::this_thread::get_id();
}

void Queue::stop()
{
    // Checked first: the worker waiting for its own job to finish would hang for ever.
    if (isCalledFromWorker())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));

    {
        const std::lock_guard<std::mutex> lock(mutex);
        running = false;
    }

    actionAdded.notify_one();

    {
        std::unique_lock<std::mutex> lock(mutex);

        // The worker needs the lock to clear currentAction, so the job stays alive while
        // it is cancelled here.
        if (currentAction != nullptr)
            currentAction->cancel();

        actionFinished.wait(lock, [this] { return currentAction == nullptr; });
    }

    // Two threads may stop at once; only one of them may join.
    const std::lock_guard<std::mutex> joinLock(joinMutex);

    if (worker.joinable())
        worker.join();
}

void Queue::run()
{
    for (;;)
    {
        std::unique_ptr<Action> action;

        {
            std::unique_lock<std::mutex> lock(mutex);
            actionAdded.wait(lock, [this] { return ! actions.empty() || ! running; });

            if (! running)
                return;

            action = std::move(actions.front());
            actions.erase(actions.begin());
            currentAction = action.get();
        }

        performGuarded(*action);

        {
            const std::lock_guard<std::mutex> lock(mutex);
            currentAction = nullptr;
        }

        actionFinished.notify_all();
        action.reset();
    }
}

void Queue::performGuarded(Action& action)
{
    // The worker runs inside the host's process: an escaping exception would end it.
    // A job whose perform fails is not finished; a failing finish is simply dropped.
    try
    {
        action.perform();
    }
    catch (...)
    {
        DBG("Zenket::Queue: a job's perform threw; the job is dropped");
        return;
    }

    try
    {
        action.finish();
    }
    catch (...)
    {
        DBG("Zenket::Queue: a job's finish threw");
    }
}

} // namespace Zenket
