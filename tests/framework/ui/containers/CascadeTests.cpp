/*
 * Tests the row of five slots into which thirteen blocks can be placed, without a window. A test
 * usually stores an order in the order parameter, which the fixture then shows, and acts through a
 * list choice or mouse events. storedOrder() tells what was written, while shown() and
 * getSlotIndex() tell what the cascade displays. Where the display after a write matters, show()
 * must be called first, since it plays the part of the editor's drain. Positions in the history,
 * read before and after, count the undo steps an action made.
 */
#include "framework/ui/FrameClock.h"
#include "framework/ui/controls/ButtonControls.h"

#include "tests/framework/ui/containers/ContainerTestSupport.h"

#include <gtest/gtest.h>

namespace Zenket::Testing
{
namespace
{

using UI::Container;
using Cascade = CascadeFixture;

TEST_F (Cascade, ThirteenBlocksOfWhichFiveAreWeightedGiveFiveEqualSlotsAcrossTheRow)
{
    ASSERT_EQ (cascade->getChildren().size(), 13u);
    ASSERT_EQ (cascade->getSlots().size(), 5u);

    // The fixture's row is 1000 wide, so each slot takes 1000 / 5 = 200 and slot 3, for example,
    // starts at 600.
    for (std::size_t s = 0; s < 5; ++s)
        EXPECT_EQ (cascade->getSlotBounds()[s], juce::Rectangle<int> (200 * (int) s, 0, 200, 200)) << "slot " << s;

    // Sorted by block index; the product's default order places the first five blocks.
    for (std::size_t k = 0; k < 13; ++k)
        EXPECT_EQ (cascade->getChildren()[k]->getNode().blockIndex, (std::int64_t) k);

    EXPECT_EQ (shown(), (Order { 0, 1, 2, 3, 4 }));
}

TEST_F (Cascade, StoredOrdersAreShownByTheCollectRule)
{
    struct Row
    {
        std::vector<UI::UIContainer::OrderEntry> entries;
        Order expected;
    };

    // In the first row block 3 takes slot 0 and its repeats in slots 1 and 4 leave those empty,
    // giving 3, none, none, 12, none. A list shorter than the row leaves the remaining slots
    // empty.
    const std::vector<Row> rows {
        { { 3, 3, std::nullopt, 12, 3 }, { 3, none, none, 12, none } },
        // Unknown blocks and entries past the slots are left out, never read past a list.
        { { 99, -4, 0, 1, 2, 4, 5, 6 }, { none, none, 0, 1, 2 } },
        { {}, { none, none, none, none, none } },
        { { 7 }, { 7, none, none, none, none } },
    };

    for (const auto& row : rows)
    {
        // Goes straight to the cascade, so the order parameter and the history play no part here.
        cascade->setSlotContents (row.entries);
        EXPECT_EQ (shown(), row.expected);

        for (const auto& child : cascade->getChildren())
        {
            const auto slot = child->getSlotIndex();
            // A block without a slot has index -1 and must be hidden; its bounds then have no
            // meaning and are not checked.
            EXPECT_EQ (child->isVisible(), slot >= 0);

            if (slot >= 0)
            {
                EXPECT_EQ (child->getBounds(), cascade->getSlotBounds()[(std::size_t) slot]);
            }
        }
    }
}

TEST_F (Cascade, EveryListOffersNoneThenTheBlocksAndDisablesThePlacedOnes)
{
    store ({ 3, none, 12, none, none });
    auto& box = block (3).getBlockDropdown()->getComboBox();
    // Thirteen blocks and the "- None -" entry.
    ASSERT_EQ (box.getNumItems(), 14);
    // getItemText takes an index from 0 but isItemEnabled below takes an id from 1, so index 13
    // and id 14 are the same item.
    EXPECT_EQ (box.getItemText (0), "- None -");
    EXPECT_EQ (box.getItemText (1), juce::String (block (0).getNode().title));
    EXPECT_EQ (box.getItemText (13), juce::String (block (12).getNode().title));

    // Block 3 is item 5 and block 12 item 14: disabled everywhere, in block 3's own list too.
    std::vector<juce::ComboBox*> lists { &box, &block (5).getBlockDropdown()->getComboBox() };

    for (const auto& slot : cascade->getSlots())
        lists.push_back (&slot->getDropdown().getComboBox());

    for (auto* list : lists)
        for (int id = 1; id <= 14; ++id)
            EXPECT_EQ (list->isItemEnabled (id), id != 5 && id != 14) << "item " << id;

    // An empty slot shows its list strip; a held one hides it.
    EXPECT_FALSE (cascade->getSlots()[0]->getDropdown().isVisible());
    EXPECT_TRUE (cascade->getSlots()[1]->getDropdown().isVisible());
    // With no block to take a colour from, the slot reports a fully transparent one.
    EXPECT_EQ (cascade->getSlots()[1]->getBlockColour(), juce::Colour (0x00000000));
}

TEST_F (Cascade, NoneInABlockListEmptiesItsSlotInOneUndoStep)
{
    store ({ 3, 0, 12, none, none });
    // Read after store(), which opens a transaction of its own, so the difference counts just the
    // choice below.
    const auto before = history().getPosition();

    // Choices are numbered from 0: 0 is "- None -" and k + 1 is block k.
    block (0).blockChoiceMade (0);
    EXPECT_EQ (storedOrder(), (Order { 3, none, 12, none, none }));
    EXPECT_EQ (history().getPosition(), before + 1);

    // Hands the written order back to the cascade, as the drain would, before the display is
    // checked.
    show();
    EXPECT_EQ (shown(), (Order { 3, none, 12, none, none }));
    EXPECT_FALSE (block (0).isVisible());

    ASSERT_TRUE (history().undo());
    EXPECT_EQ (storedOrder(), (Order { 3, 0, 12, none, none }));
}

TEST_F (Cascade, ChoosingAnUnplacedBlockSwapsItInAndHandsOverTheOnOffStates)
{
    store ({ 3, 0, none, none, none });
    // The two blocks start with opposite states, otherwise an exchange of the states could not be
    // seen.
    block (0).getActivationButton()->setToggleState (true);
    block (7).getActivationButton()->setToggleState (false);
    const auto before = history().getPosition();

    // In block 0's list, item k + 1 is block k: choosing 8 takes block 7.
    block (0).blockChoiceMade (8);
    EXPECT_EQ (storedOrder(), (Order { 3, 7, none, none, none }));
    EXPECT_TRUE (isOn (7));
    EXPECT_FALSE (isOn (0));

    // The order and both switches are one step.
    EXPECT_EQ (history().getPosition(), before + 1);
    ASSERT_TRUE (history().undo());
    EXPECT_EQ (storedOrder(), (Order { 3, 0, none, none, none }));
    EXPECT_TRUE (isOn (0));
    EXPECT_FALSE (isOn (7));
}

TEST_F (Cascade, ChoosingTwoPlacedBlocksExchangesTheirSlots)
{
    store ({ 3, 0, 12, none, none });
    // Both blocks are placed, so slots 0 and 2 trade contents and block 0 in slot 1 stays where it
    // is.
    block (3).blockChoiceMade (13);     // block 12
    EXPECT_EQ (storedOrder(), (Order { 12, 0, 3, none, none }));

    // The block's own item only switches it on and writes nothing.
    block (12).getActivationButton()->setToggleState (false);
    // Read after the block was switched off, so the one step counted below is the switching on.
    const auto before = history().getPosition();
    block (12).blockChoiceMade (13);
    EXPECT_TRUE (isOn (12));
    EXPECT_EQ (storedOrder(), (Order { 12, 0, 3, none, none }));
    EXPECT_EQ (history().getPosition(), before + 1);
}

TEST_F (Cascade, ASlotListPlacesTheChosenBlockAndSwitchesItOn)
{
    store ({ 3, none, none, none, none });
    // Switched off beforehand so that the switching on by the slot's list shows.
    block (5).getActivationButton()->setToggleState (false);
    const auto before = history().getPosition();

    // Slot lists number their choices as block lists do, so 6 is block 5.
    cascade->getSlots()[2]->choose (6);     // block 5
    EXPECT_EQ (storedOrder(), (Order { 3, none, 5, none, none }));
    EXPECT_TRUE (isOn (5));
    EXPECT_EQ (history().getPosition(), before + 1);

    cascade->getSlots()[0]->choose (0);
    EXPECT_EQ (storedOrder(), (Order { none, none, 5, none, none }));

    // The first undo puts block 3 back into slot 0; the second takes block 5 out of slot 2 and
    // restores its off state with it.
    ASSERT_TRUE (history().undo());
    ASSERT_TRUE (history().undo());
    EXPECT_EQ (storedOrder(), (Order { 3, none, none, none, none }));
    EXPECT_FALSE (isOn (5));
}

TEST_F (Cascade, ADragToTheNearestSlotWritesOnceAndUndoesOnce)
{
    // Time moves by advanceTo here, so the glide can be examined at exact moments.
    UI::FrameClock::Manual clock { 0.0 };
    store ({ 3, 0, 12, none, none });
    auto& dragged = block (3);
    auto& displaced = block (12);
    const auto before = history().getPosition();

    // Mouse positions are relative to the block; with blocks of 200 x 200 this is its centre.
    const juce::Point<float> down (100.0f, 100.0f);
    dragged.mouseDown (mouseEvent (dragged, down, leftButton));

    // Over slot 2's centre (500, 100): the blocks exchange slots at once, nothing written yet.
    dragged.mouseDrag (mouseEvent (dragged, down + juce::Point<float> (400.0f, 0.0f), leftButton, down));
    EXPECT_TRUE (dragged.isDragging());
    EXPECT_EQ (dragged.getSlotIndex(), 2);
    EXPECT_EQ (displaced.getSlotIndex(), 0);
    EXPECT_EQ (storedOrder(), (Order { 3, 0, 12, none, none }));

    // The first exchange jumps; the next one glides the displaced block within 100 ms.
    EXPECT_EQ (displaced.getBounds(), cascade->getSlotBounds()[0]);
    auto& second = block (0);
    // The block has moved under the pointer, so the new position is measured from its present
    // centre: 200 to the left is one slot, from slot 2 to slot 1.
    dragged.mouseDrag (mouseEvent (dragged, dragged.getLocalBounds().getCentre().toFloat() + juce::Point<float> (-200.0f, 0.0f),
                                   leftButton, down));
    EXPECT_EQ (dragged.getSlotIndex(), 1);
    EXPECT_EQ (second.getSlotIndex(), 2);
    clock.advanceTo (50.0);
    // The glide runs from x = 200 (slot 1) to x = 400 (slot 2), and halfway through the time the
    // block must lie strictly between them.
    EXPECT_GT (second.getX(), 200);
    EXPECT_LT (second.getX(), 400);
    clock.advanceTo (100.0);
    EXPECT_EQ (second.getBounds(), cascade->getSlotBounds()[2]);

    // Released: one write, one undo step.
    dragged.mouseUp (mouseEvent (dragged, dragged.getLocalBounds().getCentre().toFloat(), leftButton, down));
    EXPECT_FALSE (dragged.isDragging());
    // From 3, 0, 12 the first exchange gives 12, 0, 3 and the second 12, 3, 0; only this final
    // order is written.
    EXPECT_EQ (storedOrder(), (Order { 12, 3, 0, none, none }));
    EXPECT_EQ (history().getPosition(), before + 1);

    show();
    EXPECT_EQ (dragged.getBounds(), cascade->getSlotBounds()[1]);

    ASSERT_TRUE (history().undo());
    EXPECT_EQ (storedOrder(), (Order { 3, 0, 12, none, none }));
    EXPECT_EQ (history().getPosition(), before);
}

TEST_F (Cascade, ReleasingOverItsOwnSlotKeepsTheOrderAndSnapsBack)
{
    store ({ 3, 0, none, none, none });
    auto& dragged = block (0);
    const juce::Point<float> down (100.0f, 100.0f);
    dragged.mouseDown (mouseEvent (dragged, down, leftButton));
    // 30 to the right moves the centre from 300 to 330, still far nearer to slot 1 than to slot 2,
    // whose centre is at 500.
    dragged.mouseDrag (mouseEvent (dragged, down + juce::Point<float> (30.0f, 0.0f), leftButton, down));
    dragged.mouseUp (mouseEvent (dragged, down, leftButton, down));

    EXPECT_EQ (storedOrder(), (Order { 3, 0, none, none, none }));
    EXPECT_EQ (dragged.getBounds(), cascade->getSlotBounds()[1]);
}

TEST_F (Cascade, ADraggedBlockStaysInsideTheRow)
{
    store ({ 3, none, none, none, none });
    auto& dragged = block (3);
    const juce::Point<float> down (100.0f, 100.0f);
    dragged.mouseDown (mouseEvent (dragged, down, leftButton));
    // Aims beyond the left edge and below the bottom at once, so both directions have to be
    // limited.
    dragged.mouseDrag (mouseEvent (dragged, down + juce::Point<float> (-500.0f, 900.0f), leftButton, down));
    EXPECT_TRUE (cascade->getContent().getLocalBounds().contains (dragged.getBounds()));
}

TEST_F (Cascade, OnlyTheLeftButtonDragsABlock)
{
    store ({ 3, none, none, none, none });
    auto& dragged = block (3);
    const juce::Point<float> down (100.0f, 100.0f);
    dragged.mouseDown (mouseEvent (dragged, down, rightButton));
    // The same 400 that carries a block two slots along with the left button, so an unchanged slot
    // is down to the button.
    dragged.mouseDrag (mouseEvent (dragged, down + juce::Point<float> (400.0f, 0.0f), rightButton, down));
    dragged.mouseUp (mouseEvent (dragged, down, rightButton, down));
    EXPECT_EQ (dragged.getSlotIndex(), 0);
    EXPECT_EQ (storedOrder(), (Order { 3, none, none, none, none }));
}

} // namespace
} // namespace Zenket::Testing

