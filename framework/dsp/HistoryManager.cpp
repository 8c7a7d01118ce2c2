#include "framework/dsp/HistoryManager.h"

#include <algorithm>

namespace Zenket::DSP
{

HistoryManager::HistoryManager (std::int32_t maxDepthToUse) noexcept
    : maxDepth (maxDepthToUse < 1 ? 1 : maxDepthToUse)
{
}

bool HistoryManager::addEvent (std::unique_ptr<UndoableEvent> event)
{
    if (event == nullptr)
        return false;

    eventArriving();

    // Performed under the lock that records it: a change on another thread cannot land
    // between the two and be recorded before the change it followed.
    const std::lock_guard<std::recursive_mutex> lock (mutex);

    if (! event->redo())
        return false;

    const auto numTransactions = (std::int32_t) transactions.size();
    bool merged = false;

    if (position < 1 || position > numTransactions || startNew)
    {
        position = std::clamp (position, 0, numTransactions);
        transactions.insert (transactions.begin() + position, std::make_shared<UndoableEventSet>());
        ++position;
    }
    else
    {
        auto& events = transactions[(std::size_t) position - 1]->events;

        for (auto i = events.size(); i-- > 0;)
        {
            if (auto combined = events[i]->mergeWith (*event))
            {
                event = std::move (combined);
                events.erase (events.begin() + (std::ptrdiff_t) i);
                merged = true;
                break;
            }
        }
    }

    auto& current = *transactions[(std::size_t) position - 1];

    if (merged && event->changesNothing())
    {
        // The target is back where the transaction found it: nothing is left to undo for
        // it, and a transaction left empty would make undo report a step that does nothing.
        if (current.events.empty())
        {
            transactions.erase (transactions.begin() + (position - 1));
            --position;

            // The gesture may go on; its next change must not merge into the transaction
            // before this one.
            startNew = true;
        }
        else
        {
            startNew = false;
        }
    }
    else
    {
        current.events.push_back (std::move (event));
        startNew = false;
    }

    // A new change makes the undone transactions unreachable.
    transactions.erase (transactions.begin() + position, transactions.end());

    while (position > 0 && (std::int32_t) transactions.size() > maxDepth)
    {
        transactions.erase (transactions.begin());
        --position;
    }

    return true;
}

void HistoryManager::beginNewTransaction()
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    startNew = true;
}

bool HistoryManager::undo()
{
    return step (Direction::backwards);
}

bool HistoryManager::redo()
{
    return step (Direction::forwards);
}

bool HistoryManager::step (Direction direction)
{
    std::shared_ptr<UndoableEventSet> transaction;
    std::unique_lock<std::recursive_mutex> lock (mutex);

    {
        const auto numTransactions = (std::int32_t) transactions.size();

        if (direction == Direction::backwards)
        {
            if (position < 1 || position > numTransactions)
                return false;

            transaction = transactions[(std::size_t) position - 1];
            --position;
        }
        else
        {
            if (position < 0 || position >= numTransactions)
                return false;

            transaction = transactions[(std::size_t) position];
            ++position;
        }

        // A change recorded while this transaction is applied opens a new one instead of
        // merging into a transaction that is being walked.
        startNew = true;
    }

    bool consistent = true;
    auto& events = transaction->events;

    if (direction == Direction::backwards)
    {
        for (auto i = events.size(); i-- > 0;)
        {
            if (! events[i]->undo())
            {
                consistent = false;
                break;
            }
        }
    }
    else
    {
        for (auto& event : events)
        {
            if (! event->redo())
            {
                consistent = false;
                break;
            }
        }
    }

    // An event that found nothing to change means the history no longer matches the
    // values; keeping it would only replay further wrong steps.
    if (! consistent)
        clear();

    startNew = true;

    // Told outside the lock: the listener re-synchronises the host, which may wait on
    // other threads.
    lock.unlock();

    if (auto* listener = stateListener.load())
        listener->stateChanged (false, false);

    return true;
}

bool HistoryManager::canUndo() const
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    return position >= 1 && position <= (std::int32_t) transactions.size();
}

bool HistoryManager::canRedo() const
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    return position >= 0 && position < (std::int32_t) transactions.size();
}

std::shared_ptr<const UndoableEventSet> HistoryManager::getUndoTransaction() const
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);

    if (position < 1 || position > (std::int32_t) transactions.size())
        return nullptr;

    return transactions[(std::size_t) position - 1];
}

std::shared_ptr<const UndoableEventSet> HistoryManager::getRedoTransaction() const
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);

    if (position < 0 || position >= (std::int32_t) transactions.size())
        return nullptr;

    return transactions[(std::size_t) position];
}

void HistoryManager::clear()
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    transactions.clear();
    position = 0;
}

std::int32_t HistoryManager::getPosition() const
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    return position;
}

std::size_t HistoryManager::getNumTransactions() const
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    return transactions.size();
}

bool HistoryManager::isStartingNewTransaction() const
{
    const std::lock_guard<std::recursive_mutex> lock (mutex);
    return startNew;
}

} // namespace Zenket::DSP
