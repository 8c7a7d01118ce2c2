/*
 * Drives an undo history with small fake events and checks the parameter values, stored
 * transactions and listener calls that result. An event is performed as it is added, then joins
 * the open transaction, where it may merge with an earlier event of the same parameter; undo and
 * redo move over whole transactions. A table of scripts covers the rules on a single thread.
 * Further tests cover the limit of fifty, clearing, an event that contradicts itself, two threads
 * at once, and how users in a tree reach the manager.
 */
#include "framework/dsp/HistoryManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Zenket::DSP
{
namespace
{

/** A target with one value; atomic so the two-thread test can share it. */
struct FakeParameter
{
    // Decides whether two events may merge; the addresses of the parameters are not compared.
    int id = 0;
    std::atomic<float> value { 0.0f };
};

/** A change of one fake parameter; merges with later changes of the same parameter. */
class FakeEvent : public UndoableEvent
{
public:
    FakeEvent (FakeParameter& p, float newValueToUse, float oldValueToUse, bool mergesToUse = true)
        : parameter (p), newValue (newValueToUse), oldValue (oldValueToUse), merges (mergesToUse)
    {
    }

    // Reads the old value at construction, which is right only if nobody changes the parameter
    // before the event is added.
    FakeEvent (FakeParameter& p, float newValueToUse, bool mergesToUse = true)
        : FakeEvent (p, newValueToUse, p.value.load(), mergesToUse)
    {
    }

    /** Takes its old value when first performed, as a parameter's own event does. */
    static std::unique_ptr<FakeEvent> takingOldWhenPerformed (FakeParameter& p, float newValueToUse)
    {
        // The old value of 0 is overwritten by the first redo, because oldTaken is cleared next.
        auto event = std::make_unique<FakeEvent> (p, newValueToUse, 0.0f);
        event->oldTaken = false;
        return event;
    }

    // Runs when the event is added as well as on a later redo. False means the value did not
    // change and makes addEvent reject the event, as when 0 is set on a parameter that is already
    // 0.
    bool redo() override
    {
        // The exchange lets only the first run read the parameter. A later redo must keep the old
        // value, since that is what undo has to restore.
        if (! std::exchange (oldTaken, true))
            oldValue = parameter.value.load();

        parameter.value.store (newValue);
        return newValue != oldValue;
    }

    bool undo() override
    {
        parameter.value.store (oldValue);
        return newValue != oldValue;
    }

    // This event is the earlier one and the argument the later: 0 to 1 merged with 1 to 2 becomes
    // 0 to 2. Null means that both events stay. The merged event is built with oldTaken true, so a
    // redo of it does not read the old value again.
    std::unique_ptr<UndoableEvent> mergeWith (const UndoableEvent& other) const override
    {
        const auto* later = dynamic_cast<const FakeEvent*> (&other);

        if (! merges || later == nullptr || ! later->merges || later->parameter.id != parameter.id)
            return nullptr;

        return std::make_unique<FakeEvent> (parameter, later->newValue, oldValue);
    }

    // Merging 0 to 1 with 1 to 0 leaves 0 to 0. Such an event is dropped from its transaction, and
    // the transaction goes too if nothing else is in it.
    bool changesNothing() const override { return newValue == oldValue; }

    // Not owned: the parameter must still exist whenever the event is undone, redone or merged.
    FakeParameter& parameter;
    float newValue;
    float oldValue;
    bool merges;
    bool oldTaken = true;
};

struct CountingStateListener : StateListener
{
    void stateChanged (bool valuesReplaced, bool presetChanged) override
    {
        ++calls;
        lastValuesReplaced = valuesReplaced;
        lastPresetChanged = presetChanged;
    }

    int calls = 0;
    // Both flags start as true, so the false expected after an undo or redo can only come from a
    // call.
    bool lastValuesReplaced = true;
    bool lastPresetChanged = true;
};

//==============================================================================
struct Step
{
    enum Kind
    {
        set,          // a merging change of parameter `target` to `value`
        setUnmerged,  // a change that never merges (as string-array changes)
        begin,
        undo,
        redo
    };

    Kind kind;
    // Index of the parameter; only the two set kinds read it and the value.
    int target = 0;
    float value = 0.0f;
    bool expected = true;   // the answer of addEvent, undo or redo
};

Step set (int target, float value, bool expected = true) { return { Step::set, target, value, expected }; }
Step setUnmerged (int target, float value) { return { Step::setUnmerged, target, value, true }; }
Step begin() { return { Step::begin }; }
Step undo (bool expected = true) { return { Step::undo, 0, 0.0f, expected }; }
Step redo (bool expected = true) { return { Step::redo, 0, 0.0f, expected }; }

/** One event of the transaction undo would apply next: {parameter, old, new}. */
struct ExpectedEvent
{
    int target;
    float oldValue;
    float newValue;
};

// Serve both as indexes into the parameters and as their ids.
constexpr int A = 0;
constexpr int B = 1;

// One script of steps together with the state it must leave behind.
struct Scenario
{
    const char* name;
    std::vector<Step> steps;
    std::vector<float> values;            // A, B afterwards
    // Counts the transactions currently applied, while the next field also counts those undone but
    // still open to redo. Two changes undone twice and redone once give 1 and 2.
    std::int32_t position;
    std::size_t transactions;
    std::vector<ExpectedEvent> undoEvents; // empty: nothing to undo
    // Each successful undo or redo counts once; adding an event tells the listener nothing.
    int notifications;
};

TEST (HistoryManager, UndoScenarios)
{
    // A change after an undo must open its own transaction: once B is undone, A from 1 to 2 stays
    // apart from A from 0 to 1 instead of merging into 0 to 2. Likewise, when B returns to its
    // start its transaction vanishes, and the following B = 2 must not slip into the transaction
    // of A. Unmerged events 0 to 1 and 1 to 2 have to be undone backwards; in forward order A
    // would end at 1 rather than 0.
    const std::vector<Scenario> scenarios {
        { "changes of one parameter merge into one event",
          { set (A, 1), set (A, 2), set (A, 3) },
          { 3, 0 }, 1, 1, { { A, 0, 3 } }, 0 },
        { "undo of a merged event restores the start",
          { set (A, 1), set (A, 2), set (A, 3), undo() },
          { 0, 0 }, 0, 1, {}, 1 },
        { "a merged parameter moves to the end of its transaction",
          { set (A, 1), set (B, 1), set (A, 2) },
          { 2, 1 }, 1, 1, { { B, 0, 1 }, { A, 0, 2 } }, 0 },
        { "a new transaction does not merge with the one before",
          { set (A, 1), begin(), set (A, 2) },
          { 2, 0 }, 2, 2, { { A, 1, 2 } }, 0 },
        { "setting the value it already has records nothing",
          { set (A, 0, false) },
          { 0, 0 }, 0, 0, {}, 0 },
        { "a gesture back to its start leaves no transaction and nothing to undo",
          { set (A, 1), set (A, 0), undo (false) },
          { 0, 0 }, 0, 0, {}, 0 },
        { "a parameter back to its start leaves the rest of the transaction",
          { set (B, 1), set (A, 1), set (A, 0) },
          { 0, 1 }, 1, 1, { { B, 0, 1 } }, 0 },
        { "a gesture going on after returning to its start opens its own transaction",
          { set (A, 1), begin(), set (B, 1), set (B, 0), set (B, 2) },
          { 1, 2 }, 2, 2, { { B, 0, 2 } }, 0 },
        { "a change after undo drops the redo tail",
          { set (A, 1), begin(), set (A, 2), undo(), set (B, 1), redo (false) },
          { 1, 1 }, 2, 2, { { B, 0, 1 } }, 1 },
        { "a change after undo opens a new transaction",
          { set (A, 1), begin(), set (B, 1), undo(), set (A, 2) },
          { 2, 0 }, 2, 2, { { A, 1, 2 } }, 1 },
        { "undo twice and redo once",
          { set (A, 1), begin(), set (A, 2), undo(), undo(), redo() },
          { 1, 0 }, 1, 2, { { A, 0, 1 } }, 3 },
        { "undo and redo with nothing to do answer false and tell nobody",
          { undo (false), redo (false) },
          { 0, 0 }, 0, 0, {}, 0 },
        { "redo right after a change has nothing to do",
          { set (A, 1), redo (false) },
          { 1, 0 }, 1, 1, { { A, 0, 1 } }, 0 },
        { "unmerged changes both stay and undo reverts the later first",
          { setUnmerged (A, 1), setUnmerged (A, 2), undo() },
          { 0, 0 }, 0, 1, {}, 1 },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);

        // Parameters, history and listener are new for each scenario, so no row depends on the one
        // before.
        FakeParameter parameters[2];
        parameters[A].id = A;
        parameters[B].id = B;

        HistoryManager history;
        CountingStateListener listener;
        history.setStateListener (&listener);

        for (const auto& step : scenario.steps)
        {
            switch (step.kind)
            {
                case Step::set:
                    // The event reads its old value here, after the earlier steps were applied, so
                    // the second step of set (A, 1), set (A, 2) arrives as 1 to 2.
                    EXPECT_EQ (history.addEvent (std::make_unique<FakeEvent> (parameters[step.target], step.value)), step.expected);
                    break;
                case Step::setUnmerged:
                    EXPECT_EQ (history.addEvent (std::make_unique<FakeEvent> (parameters[step.target], step.value, false)), step.expected);
                    break;
                case Step::begin:
                    history.beginNewTransaction();
                    break;
                case Step::undo:
                    EXPECT_EQ (history.undo(), step.expected);
                    break;
                case Step::redo:
                    EXPECT_EQ (history.redo(), step.expected);
                    break;
            }
        }

        EXPECT_EQ (parameters[A].value.load(), scenario.values[0]);
        EXPECT_EQ (parameters[B].value.load(), scenario.values[1]);
        EXPECT_EQ (history.getPosition(), scenario.position);
        EXPECT_EQ (history.getNumTransactions(), scenario.transactions);
        EXPECT_EQ (history.canUndo(), ! scenario.undoEvents.empty());
        EXPECT_EQ (listener.calls, scenario.notifications);

        if (listener.calls > 0)
        {
            EXPECT_FALSE (listener.lastValuesReplaced);
            EXPECT_FALSE (listener.lastPresetChanged);
        }

        // The transaction that undo would revert next, which is null once everything has been
        // undone.
        const auto transaction = history.getUndoTransaction();

        if (scenario.undoEvents.empty())
        {
            EXPECT_EQ (transaction, nullptr);
            continue;
        }

        // Fatal checks, because the lines below dereference the transaction and index its events.
        // A failure also ends the scenarios that follow.
        ASSERT_NE (transaction, nullptr);
        ASSERT_EQ (transaction->events.size(), scenario.undoEvents.size());

        for (std::size_t i = 0; i < scenario.undoEvents.size(); ++i)
        {
            // The reference form of dynamic_cast throws for another type, so a wrong event is
            // never read as a FakeEvent.
            const auto& event = dynamic_cast<const FakeEvent&> (*transaction->events[i]);
            EXPECT_EQ (event.parameter.id, scenario.undoEvents[i].target) << "event " << i;
            EXPECT_EQ (event.oldValue, scenario.undoEvents[i].oldValue) << "event " << i;
            EXPECT_EQ (event.newValue, scenario.undoEvents[i].newValue) << "event " << i;
        }
    }
}

TEST (HistoryManager, KeepsTheNewestFiftyTransactions)
{
    FakeParameter parameter;
    HistoryManager history;

    for (int i = 1; i <= 51; ++i)
    {
        // Without a transaction for each change, the 51 changes of this one parameter would merge
        // into a single event from 0 to 51.
        history.beginNewTransaction();
        ASSERT_TRUE (history.addEvent (std::make_unique<FakeEvent> (parameter, (float) i)));
    }

    EXPECT_EQ (history.getNumTransactions(), 50u);
    EXPECT_EQ (history.getPosition(), 50);

    int undone = 0;

    while (history.undo())
        ++undone;

    // The first change (0 to 1) fell out of the history, so undo stops at 1.
    EXPECT_EQ (undone, 50);
    EXPECT_EQ (parameter.value.load(), 1.0f);
    EXPECT_EQ (history.getPosition(), 0);
}

TEST (HistoryManager, NullEventIsRejected)
{
    HistoryManager history;
    EXPECT_FALSE (history.addEvent (nullptr));
    EXPECT_EQ (history.getNumTransactions(), 0u);
}

TEST (HistoryManager, ClearKeepsTheNewTransactionFlag)
{
    FakeParameter parameter;
    HistoryManager history;
    history.addEvent (std::make_unique<FakeEvent> (parameter, 1.0f));
    ASSERT_FALSE (history.isStartingNewTransaction());

    // Adding the event used up the flag, so it is false at this point and clear must not raise it
    // again.
    history.clear();

    EXPECT_EQ (history.getNumTransactions(), 0u);
    EXPECT_EQ (history.getPosition(), 0);
    EXPECT_FALSE (history.isStartingNewTransaction());
    EXPECT_FALSE (history.canUndo());
}

/** Claims to change something when recorded, then finds nothing to undo. */
class InconsistentEvent : public UndoableEvent
{
public:
    bool redo() override { return true; }
    bool undo() override { return false; }
};

TEST (HistoryManager, AnEventThatFindsNothingToUndoEmptiesTheHistory)
{
    FakeParameter parameter;
    HistoryManager history;
    CountingStateListener listener;
    history.setStateListener (&listener);

    history.addEvent (std::make_unique<FakeEvent> (parameter, 1.0f));
    history.beginNewTransaction();
    history.addEvent (std::make_unique<InconsistentEvent>());

    // undo still answers true and notifies once, although the event reported nothing to revert.
    // The earlier transaction is discarded as well, not just the failing one.
    EXPECT_TRUE (history.undo());
    EXPECT_EQ (history.getNumTransactions(), 0u);
    EXPECT_FALSE (history.canUndo());
    EXPECT_EQ (listener.calls, 1);
}

/** Records from one thread while another undoes and redoes. Meant to be run under
    ThreadSanitizer as well; in a plain build it checks that the history stays consistent. */
TEST (HistoryManager, RecordingAndUndoOnTwoThreads)
{
    FakeParameter parameters[4];

    for (int i = 0; i < 4; ++i)
        parameters[i].id = i;

    HistoryManager history;
    CountingStateListener listener;
    history.setStateListener (&listener);

    std::atomic<bool> recorderDone { false };

    std::thread recorder ([&]
    {
        for (int i = 0; i < 4000; ++i)
        {
            // A transaction takes in at most seven changes, spread over four parameters and the
            // values 0 to 12. Changes to a value already held are rejected along the way.
            if (i % 7 == 0)
                history.beginNewTransaction();

            // The old value has to be read when the event is performed; read at construction, it
            // could be outdated by an undo on the other thread.
            history.addEvent (FakeEvent::takingOldWhenPerformed (parameters[i % 4], (float) (i % 13)));
        }

        recorderDone.store (true);
    });

    int steps = 0;

    // Goes on for at least 100 steps even if the recorder finishes first. Two undos to one redo
    // pull the position down while the recorder pushes it up.
    while (! recorderDone.load() || steps < 100)
    {
        if (steps % 3 == 2)
            history.redo();
        else
            history.undo();

        (void) history.canRedo();
        (void) history.getUndoTransaction();
        ++steps;
    }

    // After the join only this thread uses the history, so the checks below see a settled state.
    recorder.join();

    EXPECT_LE (history.getNumTransactions(), 50u);
    EXPECT_GE (history.getPosition(), 0);
    EXPECT_LE ((std::size_t) history.getPosition(), history.getNumTransactions());

    // Whatever interleaving happened, every stored event still undoes to its own start:
    // before each undo the parameters hold what the transaction's events set last, after it
    // what its events found first.
    while (history.canUndo())
    {
        // Fetched before the undo, which makes another transaction the next one.
        const auto transaction = history.getUndoTransaction();
        ASSERT_NE (transaction, nullptr);

        // newest keeps the last write for each parameter and oldest the first: events 1 to 2 and 2
        // to 5 of one parameter give 5 and 1.
        std::map<int, float> newest, oldest;

        for (const auto& event : transaction->events)
        {
            const auto& change = dynamic_cast<const FakeEvent&> (*event);
            newest[change.parameter.id] = change.newValue;

            if (oldest.count (change.parameter.id) == 0)
                oldest[change.parameter.id] = change.oldValue;
        }

        for (const auto& [id, value] : newest)
            ASSERT_EQ (parameters[id].value.load(), value) << "parameter " << id;

        ASSERT_TRUE (history.undo());

        for (const auto& [id, value] : oldest)
            ASSERT_EQ (parameters[id].value.load(), value) << "parameter " << id;
    }

    EXPECT_EQ (history.getPosition(), 0);
}

/** A history that runs a step of its own at the race point of the next recording. */
class InterleavingHistory : public HistoryManager
{
public:
    std::function<void()> onArrival;

protected:
    void eventArriving() override
    {
        // The job is taken out before it runs, because it adds an event to this same history and
        // so arrives here again. With onArrival still set, it would start itself without end.
        if (auto job = std::exchange (onArrival, nullptr))
            job();
    }
};

TEST (HistoryManager, AChangeFromAnotherThreadAtTheRacePointIsRecordedInTheOrderApplied)
{
    FakeParameter parameter;
    InterleavingHistory history;

    // The user's change arrives; before it is performed, another thread changes the same
    // parameter (in its own transaction) and is recorded.
    history.onArrival = [&]
    {
        std::thread other ([&]
        {
            history.beginNewTransaction();
            history.addEvent (FakeEvent::takingOldWhenPerformed (parameter, 2.0f));
            // Without this second call the user's change would join the other thread's transaction
            // and merge with its event into 0 to 1.
            history.beginNewTransaction();
        });
        // The wait puts the other change wholly inside the user's addEvent. It can only end if
        // eventArriving is called without holding a lock that addEvent needs.
        other.join();
    };

    ASSERT_TRUE (history.addEvent (FakeEvent::takingOldWhenPerformed (parameter, 1.0f)));

    // Applied last, recorded last: the value is what the newest event set.
    EXPECT_EQ (parameter.value.load(), 1.0f);
    ASSERT_EQ (history.getNumTransactions(), 2u);

    const auto& newest = dynamic_cast<const FakeEvent&> (*history.getUndoTransaction()->events.at (0));
    EXPECT_EQ (newest.oldValue, 2.0f);
    EXPECT_EQ (newest.newValue, 1.0f);

    // Undo walks back from 1 to 2 to 0, the reverse of the order in which the changes were
    // applied.
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (parameter.value.load(), 2.0f);
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (parameter.value.load(), 0.0f);
}

//==============================================================================
TEST (HistoryUser, TheManagerReachesGrandchildrenAddedBeforeAndAfter)
{
    HistoryUser root, child, grandchild, lateChild;
    // The grandchild is attached before there is a manager, so setHistoryManager has to pass it
    // down two levels. lateChild comes after root has its manager and must receive it on being
    // added.
    child.addHistoryUser (&grandchild);
    root.addHistoryUser (&child);

    HistoryManager history;
    root.setHistoryManager (&history);
    root.addHistoryUser (&lateChild);

    EXPECT_EQ (grandchild.getHistoryManager(), &history);
    EXPECT_EQ (lateChild.getHistoryManager(), &history);

    FakeParameter parameter;
    history.addEvent (std::make_unique<FakeEvent> (parameter, 1.0f));
    // Recording the event lowered the flag, so it can only be true again through the grandchild's
    // call.
    grandchild.beginNewTransaction();
    EXPECT_TRUE (history.isStartingNewTransaction());
}

} // namespace
} // namespace Zenket::DSP
