#pragma once

#include "framework/dsp/StateListener.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

/*  Undo history.

    A change that should be undoable is wrapped in an event; the history performs it, keeps
    it in the current transaction and merges it with an earlier change of the same target
    there, so that one gesture or one randomise run is one step of undo. Objects that record
    changes reach the one history of the DSP core through the HistoryUser mix-in.
*/

namespace Zenket::DSP
{

/** One recorded change: performs its new state or brings back its old one. */
class UndoableEvent
{
public:
    virtual ~UndoableEvent() = default;

    /** Applies the new state; true when it differs from the old one. */
    virtual bool redo() = 0;

    /** Applies the old state; the same answer as redo. */
    virtual bool undo() = 0;

    /** A new event covering this one followed by other, or null when the two do not merge. */
    virtual std::unique_ptr<UndoableEvent> mergeWith (const UndoableEvent& other) const
    {
        (void) other;
        return nullptr;
    }

    /** True when the new state equals the old one, so the event can be dropped unseen.
        Asked of merged events: a gesture that returns to where it started leaves nothing
        to undo. */
    virtual bool changesNothing() const { return false; }
};

//==============================================================================
/** One transaction: its events in the order they were recorded. */
class UndoableEventSet
{
public:
    virtual ~UndoableEventSet() = default;

    std::vector<std::unique_ptr<UndoableEvent>> events;
};

//==============================================================================
/** Performs, records, undoes and redoes events, keeping at most maxDepth transactions.

    Performing, recording, undoing, redoing and clearing all happen under one lock, so the
    order in which changes are recorded is the order in which they were applied, and every
    recorded event undoes to the state it found. The lock is re-entrant: whatever reacts to
    an applied change on the same thread may record again. Transactions are shared, so one
    that is being applied survives a change that discards it from the history.

    Only changes a user makes are recorded (on the message thread); host automation sets
    its values without an event and never waits here.
*/
class HistoryManager
{
public:
    static constexpr std::int32_t defaultMaxDepth = 50;

    explicit HistoryManager (std::int32_t maxDepthToUse = defaultMaxDepth) noexcept;
    virtual ~HistoryManager() = default;

    HistoryManager (const HistoryManager&) = delete;
    HistoryManager& operator= (const HistoryManager&) = delete;

    /** Performs the event and records it; false, with the event discarded, when it was
        null or changed nothing. */
    virtual bool addEvent (std::unique_ptr<UndoableEvent> event);

    /** The next event opens a new transaction. */
    virtual void beginNewTransaction();

    /** Undoes the transaction before the position, its events last first; false, telling
        nobody, when nothing is done. */
    bool undo();

    /** Redoes the transaction at the position, its events first first; false, telling
        nobody, when nothing is undone. */
    bool redo();

    bool canUndo() const;
    bool canRedo() const;

    /** The transaction undo or redo would apply, or null. */
    std::shared_ptr<const UndoableEventSet> getUndoTransaction() const;
    std::shared_ptr<const UndoableEventSet> getRedoTransaction() const;

    /** Deletes every transaction; the new-transaction flag keeps its value. */
    void clear();

    /** Told (false, false) after every undo and redo. */
    void setStateListener (StateListener* listener) noexcept { stateListener.store (listener); }
    StateListener* getStateListener() const noexcept { return stateListener.load(); }

    std::int32_t getPosition() const;
    std::size_t getNumTransactions() const;
    std::int32_t getMaxDepth() const noexcept { return maxDepth; }
    bool isStartingNewTransaction() const;

protected:
    /** Runs at the start of addEvent, before the event is performed or recorded: the point
        where another thread's change may come first. Empty; tests force interleavings here. */
    virtual void eventArriving() {}

private:
    enum class Direction
    {
        backwards,
        forwards
    };

    bool step (Direction direction);

    mutable std::recursive_mutex mutex;
    std::atomic<StateListener*> stateListener { nullptr };
    std::vector<std::shared_ptr<UndoableEventSet>> transactions;
    const std::int32_t maxDepth;
    std::int32_t position = 0;
    bool startNew = true;
};

//==============================================================================
/** Gives an object, and the objects it hands the manager on to, the history manager. */
class HistoryUser
{
public:
    virtual ~HistoryUser() = default;

    /** The child receives this user's manager now and whenever it changes. */
    void addHistoryUser (HistoryUser* child)
    {
        if (child == nullptr)
            return;

        children.push_back (child);
        child->setHistoryManager (historyManager);
    }

    void setHistoryManager (HistoryManager* manager)
    {
        historyManager = manager;

        for (auto* child : children)
            child->setHistoryManager (manager);
    }

    HistoryManager* getHistoryManager() const noexcept { return historyManager; }

    /** A gesture starts: its changes become one transaction. */
    void beginNewTransaction()
    {
        if (historyManager != nullptr)
            historyManager->beginNewTransaction();
    }

private:
    HistoryManager* historyManager = nullptr;
    std::vector<HistoryUser*> children;
};

} // namespace Zenket::DSP
