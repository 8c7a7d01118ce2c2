#pragma once

#include <memory>
#include <vector>

/*  Undo participation.

    Objects that record changes reach the one history of the DSP core through the
    HistoryUser mix-in. The history itself (transactions, merging, depth) is built on the
    HistoryManager interface below; a recorder only needs addEvent.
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
};

//==============================================================================
/** Performs and records events. */
class HistoryManager
{
public:
    virtual ~HistoryManager() = default;

    /** Performs the event and records it; false, with the event discarded, when it was
        null or changed nothing. */
    virtual bool addEvent (std::unique_ptr<UndoableEvent> event) = 0;

    /** The next event opens a new transaction. */
    virtual void beginNewTransaction() = 0;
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
