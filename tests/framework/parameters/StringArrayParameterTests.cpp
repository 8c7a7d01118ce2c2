/*
 * Drives a five-slot array parameter with lists of tagged items and checks which items end up in
 * the slots, what the listener hears and what the history records. The apply calls change the
 * value and notify at once, while the set calls go through a history when one is attached. Both
 * forms turn their input into a full list of five slots, padded with empty items, before it
 * becomes the value. Each test builds its own parameter, so no state passes between them. A
 * listener or history has to be attached before the change that it should observe.
 */
#include "framework/parameters/StringArrayParameter.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using Item = StringArrayParameter::Item;

// Fewer slots than the thirteen blocks, so a list of valid, distinct items can still be too long.
constexpr std::size_t numSlots = 5;

/** Thirteen blocks, tagged 0 to 12, as the feedback cascade offers them. */
std::vector<Item> makeBlocks()
{
    std::vector<Item> blocks;

    for (std::int64_t i = 0; i < 13; ++i)
        blocks.push_back ({ i, "Block" + std::to_string (i) });

    return blocks;
}

// Builds the same tag and text pair as makeBlocks, so block (5) equals the sixth available item.
Item block (std::int64_t tag) { return { tag, "Block" + std::to_string (tag) }; }
// An empty slot has no tag but does have a text, which is why "- None -" can appear among the
// texts.
Item empty() { return { std::nullopt, "- None -" }; }

StringArrayParameter makeCascade()
{
    // No default list is passed here, so every slot of the new parameter starts empty.
    return StringArrayParameter (ParameterId::of (65), "FeedbackEffects", makeBlocks(), numSlots);
}

// Keeps each notification as an id and a list pushed together, so the same index in both vectors
// belongs to the same call.
struct RecordingListener : ArrayParameter<std::string>::Listener
{
    void stringArrayParameterChanged (ParameterId id, std::vector<Item> items) override
    {
        ids.push_back (id);
        changes.push_back (std::move (items));
    }

    std::vector<ParameterId> ids;
    std::vector<std::vector<Item>> changes;
};

//==============================================================================
TEST (StringArrayParameter, StartsWithEveryDefaultSlotEmpty)
{
    const auto cascade = makeCascade();

    EXPECT_EQ (cascade.getNumSlots(), numSlots);
    EXPECT_EQ (cascade.getItems(), std::vector<Item> (numSlots, empty()));
    EXPECT_EQ (cascade.getAvailableItems().size(), 13u);
    EXPECT_EQ (cascade.name, "FeedbackEffects");
}

TEST (StringArrayParameter, ADefaultLongerThanTheSlotsKeepsItsFirstItems)
{
    // Available items and default items are both the full thirteen here, which makes the default
    // eight items too long for the slots.
    const StringArrayParameter cascade (ParameterId::of (65), "FeedbackEffects", makeBlocks(), makeBlocks(), numSlots);

    EXPECT_EQ (cascade.getItems(), (std::vector<Item> { block (0), block (1), block (2), block (3), block (4) }));
    // Only the value is cut to five; the default list itself keeps its full length.
    EXPECT_EQ (cascade.getDefaultItems().size(), 13u);
}

TEST (StringArrayParameter, ApplyItemsTable)
{
    struct Case
    {
        const char* name;
        std::vector<Item> given;
        std::vector<Item> expectedItems;
        // Holds no padding: three given items yield three texts even though the value has five
        // slots. Empty slots that were given explicitly do count, so an empty slot, block 5 and an
        // empty slot give three texts.
        std::vector<std::string> expectedTexts;
    };

    const auto E = empty();

    // Dropped items leave no gap. For 3, 3, 4 the second 3 is skipped, 4 moves up to the second
    // slot and three empty slots follow. Repeated empty slots are not duplicates: five of them
    // fill the value and push block 0 out.
    const std::vector<Case> cases {
        { "fewer items than slots are followed by empty slots",
          { block (2), block (0), block (7) },
          { block (2), block (0), block (7), E, E },
          { "Block2", "Block0", "Block7" } },
        { "a duplicate keeps the first and frees its slot at the end",
          { block (3), block (3), block (4) },
          { block (3), block (4), E, E, E },
          { "Block3", "Block4" } },
        { "more items than slots keep the first five",
          { block (0), block (1), block (2), block (3), block (4), block (5), block (6) },
          { block (0), block (1), block (2), block (3), block (4) },
          { "Block0", "Block1", "Block2", "Block3", "Block4" } },
        { "an unavailable tag is dropped",
          { block (1), { 99, "Elsewhere" }, block (2) },
          { block (1), block (2), E, E, E },
          { "Block1", "Block2" } },
        { "a tag is matched by value and keeps the available item's own text",
          { { 5, "Renamed" } },
          { block (5), E, E, E, E },
          { "Block5" } },
        { "explicit empty slots stay where they were put",
          { E, block (5), E },
          { E, block (5), E, E, E },
          { "- None -", "Block5", "- None -" } },
        { "empty slots count against the limit",
          { E, E, E, E, E, block (0) },
          { E, E, E, E, E },
          { "- None -", "- None -", "- None -", "- None -", "- None -" } },
        { "nothing given leaves every slot empty",
          {},
          { E, E, E, E, E },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto cascade = makeCascade();
        RecordingListener listener;
        cascade.setListener (&listener);

        // Notifies exactly once in each case, even for the empty list, where the slots were
        // already empty before the call.
        cascade.applyItems (c.given);

        EXPECT_EQ (cascade.getItems(), c.expectedItems);
        EXPECT_EQ (cascade.getTexts(), c.expectedTexts);
        // Must stop the case on failure, because the next lines read the first entry of both
        // vectors.
        ASSERT_EQ (listener.changes.size(), 1u);
        // The listener receives the finished five-slot list, not the list that was given.
        EXPECT_EQ (listener.changes[0], c.expectedItems);
        EXPECT_EQ (listener.ids[0], ParameterId::of (65));
    }
}

TEST (StringArrayParameter, TextsWrittenOutFindTheirItemsAgain)
{
    // A preset stores the texts and reads each back by text among the available items.
    auto cascade = makeCascade();
    // The texts given for tags 4 and 9 are deliberately wrong. The tag picks the available item
    // and its own text is kept, so the texts written out are Block4, Block9 and Block1.
    cascade.applyItems ({ { 4, "block four" }, { 9, "" }, block (1) });

    std::vector<Item> readBack;

    for (const auto& text : cascade.getTexts())
        for (const auto& available : cascade.getAvailableItems())
            if (available.text == text)
                readBack.push_back (available);

    EXPECT_EQ (readBack, (std::vector<Item> { block (4), block (9), block (1) }));
}

TEST (StringArrayParameter, ApplyItemPositionsTable)
{
    struct Case
    {
        // A position indexes the available items, 0 to 12, and nullopt asks for an empty slot.
        std::vector<std::optional<std::size_t>> positions;
        std::vector<Item> expected;
    };

    const auto E = empty();

    const std::vector<Case> cases {
        { { 0, std::nullopt, 12 }, { block (0), E, block (12), E, E } },
        { { 13 }, { E, E, E, E, E } },    // one past the available items is an empty slot
        { { 4, 4, 1 }, { block (4), block (1), E, E, E } },
    };

    for (const auto& c : cases)
    {
        auto cascade = makeCascade();
        // Positions follow the same rules as items: 4, 4, 1 drops the second 4 and gives blocks 4
        // and 1.
        cascade.applyItemPositions (c.positions);
        EXPECT_EQ (cascade.getItems(), c.expected);
    }
}

TEST (StringArrayParameter, APositionPastTheEndThrowsAndChangesNothing)
{
    auto cascade = makeCascade();
    // Gives the first slot a block other than 0, so a call that applied position 0 before
    // rejecting 14 would show.
    cascade.applyItems ({ block (8) });

    // Attached after the first change, so that any recorded notification must come from the
    // failing call.
    RecordingListener listener;
    cascade.setListener (&listener);

    // With thirteen items, 13 still means an empty slot and 14 is the first position that throws.
    EXPECT_THROW (cascade.applyItemPositions ({ 0, 14 }), std::out_of_range);
    EXPECT_EQ (cascade.getItems()[0], block (8));
    EXPECT_TRUE (listener.changes.empty());

    HistoryManager history;
    cascade.setHistoryManager (&history);
    // The undoable form throws too, and before any transaction is left in the history.
    EXPECT_THROW (cascade.setItemPositions ({ 14 }), std::out_of_range);
    EXPECT_EQ (history.getNumTransactions(), 0u);
}

TEST (StringArrayParameter, ItemsWithNewItemEndWithAnEmptyItem)
{
    const auto cascade = makeCascade();
    const auto choices = cascade.getItemsWithNewItem();

    // Thirteen blocks plus the empty item, which sits at index 13, the same position that the
    // apply calls read as an empty slot.
    ASSERT_EQ (choices.size(), 14u);
    EXPECT_EQ (choices.front(), block (0));
    EXPECT_EQ (choices.back(), empty());
}

//==============================================================================
TEST (StringArrayParameter, ChangesAreUndoableAndNeverMerge)
{
    auto cascade = makeCascade();
    HistoryManager history;
    cascade.setHistoryManager (&history);

    // No new transaction is begun between the two calls, so both events land in the same one.
    cascade.setItems ({ block (1), block (2) });
    cascade.setItemPositions ({ 9 });

    EXPECT_EQ (cascade.getItems()[0], block (9));
    ASSERT_EQ (history.getNumTransactions(), 1u);
    // Two events remain because consecutive array changes are kept apart, unlike the text changes
    // of a StringParameter.
    EXPECT_EQ (history.getUndoTransaction()->events.size(), 2u);

    // Undone later first, back to the value before both.
    EXPECT_TRUE (history.undo());
    // The order matters: undoing the first change and then the second would end with blocks 1 and
    // 2 in the slots.
    EXPECT_EQ (cascade.getItems(), std::vector<Item> (numSlots, empty()));

    EXPECT_TRUE (history.redo());
    EXPECT_EQ (cascade.getItems()[0], block (9));
}

TEST (StringArrayParameter, SettingTheCurrentItemsRecordsNothing)
{
    auto cascade = makeCascade();
    HistoryManager history;
    cascade.setHistoryManager (&history);

    cascade.setItems ({ block (1) });
    // Without this, a wrongly recorded second change would join the first transaction and the
    // count would still be 1.
    history.beginNewTransaction();
    // The given list differs from the value, but once the duplicate is dropped and the slots are
    // padded it is equal, so the comparison must use the finished list.
    cascade.setItems ({ block (1), block (1) });

    EXPECT_EQ (history.getNumTransactions(), 1u);
}

TEST (StringArrayParameter, ASystemParameterChangesWithoutUndoOrNotification)
{
    auto cascade = makeCascade();
    cascade.isSystem = true;

    HistoryManager history;
    RecordingListener listener;
    cascade.setHistoryManager (&history);
    cascade.setListener (&listener);

    cascade.setItems ({ block (3) });
    // The nullopt empties the first slot, which held block 3, and puts block 4 in the second.
    cascade.setItemPositions ({ std::nullopt, 4 });

    EXPECT_EQ (cascade.getItems()[1], block (4));
    EXPECT_EQ (history.getNumTransactions(), 0u);
    EXPECT_TRUE (listener.changes.empty());
}

TEST (StringArrayParameter, WithoutAHistoryChangesApplyDirectly)
{
    auto cascade = makeCascade();
    RecordingListener listener;
    cascade.setListener (&listener);

    cascade.setItems ({ block (6) });

    EXPECT_EQ (cascade.getItems()[0], block (6));
    // The direct path still notifies, once for the one call.
    EXPECT_EQ (listener.changes.size(), 1u);
}

} // namespace
} // namespace Zenket::DSP
