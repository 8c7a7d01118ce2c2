/*
 * Checks a text parameter's start value, its change notifications and its undo recording. A set
 * call goes through the attached history, where successive edits merge into one event, or changes
 * the text directly when there is none. The listener hears each change, including the one made by
 * an undo. A system parameter takes the new text but bypasses both listener and history.
 */
#include "framework/parameters/StringParameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// Stores id and text at the same index for each call, so the order of notifications can be
// compared as a whole.
struct RecordingListener : StringParameter::Listener
{
    void stringParameterChanged (ParameterId id, std::string text) override
    {
        ids.push_back (id);
        texts.push_back (std::move (text));
    }

    std::vector<ParameterId> ids;
    std::vector<std::string> texts;
};

TEST (StringParameter, StartsAtItsDefaultText)
{
    const StringParameter parameter (ParameterId::of (2), "Scope::Title", "Untitled");

    EXPECT_EQ (parameter.getValue(), "Untitled");
    EXPECT_EQ (parameter.defaultText, "Untitled");
    // The name drops the scope in front of the colons: "Scope::Title" becomes "Title".
    EXPECT_EQ (parameter.name, "Title");
    EXPECT_TRUE (parameter.randomisable);
}

TEST (StringParameter, ChangesAreRecordedMergedAndUndone)
{
    StringParameter parameter (ParameterId::of (2), "Title", "a");
    HistoryManager history;
    RecordingListener listener;
    parameter.setHistoryManager (&history);
    parameter.setListener (&listener);

    parameter.setValue ("b");
    parameter.setValue ("c");

    EXPECT_EQ (parameter.getValue(), "c");
    ASSERT_EQ (history.getNumTransactions(), 1u);
    // A single event is left for two edits, and the cast below relies on it being there.
    ASSERT_EQ (history.getUndoTransaction()->events.size(), 1u);

    // A cast to a reference throws std::bad_cast if the event has another type, so the test cannot
    // go on with a wrong one.
    const auto& event = dynamic_cast<const StringParameterUndoableEvent&> (*history.getUndoTransaction()->events[0]);
    // The merged event spans both edits, from the first old text to the last new one; the "b"
    // between them is gone.
    EXPECT_EQ (event.getOldValue(), "a");
    EXPECT_EQ (event.getNewValue(), "c");

    EXPECT_TRUE (history.undo());
    EXPECT_EQ (parameter.getValue(), "a");
    // Merging affects the history only: the listener still hears "b" and "c", then "a" from the
    // undo.
    EXPECT_EQ (listener.texts, (std::vector<std::string> { "b", "c", "a" }));
    EXPECT_EQ (listener.ids.back(), ParameterId::of (2));
}

TEST (StringParameter, ATextBackToItsStartLeavesNothingToUndo)
{
    StringParameter parameter (ParameterId::of (2), "Title", "a");
    HistoryManager history;
    parameter.setHistoryManager (&history);

    parameter.setValue ("b");
    // Merging a to b with b to a gives an event that changes nothing, and the transaction
    // disappears with it.
    parameter.setValue ("a");

    EXPECT_EQ (history.getNumTransactions(), 0u);
    EXPECT_FALSE (history.undo());
}

TEST (StringParameter, ASystemParameterNeitherRecordsNorNotifies)
{
    StringParameter parameter (ParameterId::of (2), "Title", "a");
    // Set before the change, since it decides how setValue treats it.
    parameter.isSystem = true;

    HistoryManager history;
    RecordingListener listener;
    parameter.setHistoryManager (&history);
    parameter.setListener (&listener);

    parameter.setValue ("b");

    EXPECT_EQ (parameter.getValue(), "b");
    EXPECT_EQ (history.getNumTransactions(), 0u);
    EXPECT_TRUE (listener.texts.empty());
}

TEST (StringParameter, WithoutAHistoryTheTextIsAppliedDirectly)
{
    StringParameter parameter (ParameterId::of (2), "Title", "a");
    RecordingListener listener;
    parameter.setListener (&listener);

    parameter.setValue ("b");

    EXPECT_EQ (parameter.getValue(), "b");
    EXPECT_EQ (listener.texts, std::vector<std::string> { "b" });
}

} // namespace
} // namespace Zenket::DSP
