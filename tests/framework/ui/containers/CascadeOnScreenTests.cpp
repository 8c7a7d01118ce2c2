/*
 * Drives the cascade on a real desktop window and checks focus order, screen reader roles and
 * titles, key presses and pop-up lists. SetUp puts the cascade built by the base fixture on the
 * desktop and TearDown takes it off again. Tests that need a certain arrangement store an order
 * first, then send input to the components and compare the stored order with what they began with.
 * Pop-ups and key presses are followed by pumping the message queue, so that pending work is done
 * before the next check.
 */
#include "framework/ui/controls/RadioButtonControls.h"
#include "tests/framework/ui/containers/ContainerTestSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Zenket::Testing
{
namespace
{

/** The cascade on a desktop window: JUCE gives components accessibility handlers and
    key presses only there. */
struct CascadeOnScreen : CascadeFixture
{
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";

        cascade->setTopLeftPosition (100, 500);
        cascade->addToDesktop (0);
        cascade->setVisible (true);
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp stopped early for want of a display, and then the cascade
        // never reached the desktop.
        if (cascade->isOnDesktop())
            cascade->removeFromDesktop();
    }
};

TEST_F (CascadeOnScreen, FocusGoesFromEachSlotToItsBlockAndScreenReadersSkipHeldSlots)
{
    store ({ 3, none, 12, 0, none });
    std::vector<juce::Component*> expected;
    // The same order as stored above, kept to work out which slots hold a block.
    const std::vector<std::int64_t> held { 3, none, 12, 0, none };

    for (std::size_t s = 0; s < 5; ++s)
    {
        // Each slot comes first and the block it holds right after it. This order gives slot 0,
        // block 3, slot 1, slot 2, block 12, slot 3, block 0, slot 4.
        expected.push_back (cascade->getSlots()[s].get());

        if (held[s] != none)
            expected.push_back (&block (held[s]));
    }

    std::vector<juce::Component*> order;

    // The traverser can also return the lists and buttons inside; only slots and containers count
    // for this order.
    for (auto* c : cascade->createFocusTraverser()->getAllComponents (cascade.get()))
        if (dynamic_cast<UI::UISlot*> (c) != nullptr || dynamic_cast<UI::UIContainer*> (c) != nullptr)
            order.push_back (c);

    EXPECT_EQ (order, expected);

    for (std::size_t s = 0; s < 5; ++s)
    {
        auto& slot = *cascade->getSlots()[s];
        auto* handler = slot.getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::group);
        // A held slot is ignored because its block speaks for it; an empty one stays reachable so
        // that its list can be found.
        EXPECT_EQ (handler->getCurrentState().isIgnored(), held[s] != none) << "slot " << s;
        // Names count from 1, so slot 0 is "Slot number 1".
        EXPECT_EQ (slot.getName(), "Slot number " + juce::String (s + 1));
        EXPECT_EQ (slot.getDropdown().getTitle(), slot.getName() + ". Block selection dropdown list");
    }

    auto& gate = block (3);
    EXPECT_EQ (gate.getAccessibilityHandler()->getRole(), juce::AccessibilityRole::unspecified);
    EXPECT_EQ (gate.getBlockDropdown()->getTitle(), gate.getName() + " block selection dropdown list");
    EXPECT_EQ (gate.getActivationButton()->getTitle(), gate.getName() + " block activation button");
}

TEST_F (CascadeOnScreen, ArrowKeysOnABlockListLeaveTheCascadeAsItWas)
{
    store ({ 3, none, 12, none, none });
    auto& box = block (3).getBlockDropdown()->getComboBox();
    // The peer passes keys to whichever component has the focus, so without this the presses would
    // not test the list.
    box.grabKeyboardFocus();
    ASSERT_TRUE (box.hasKeyboardFocus (false));
    auto* peer = cascade->getPeer();
    ASSERT_NE (peer, nullptr);

    for (const int key : { juce::KeyPress::downKey, juce::KeyPress::upKey, juce::KeyPress::rightKey })
        peer->handleKeyPress (juce::KeyPress (key));

    // A combo box reports a changed selection asynchronously by default; pumping lets such a
    // change arrive before the order is checked.
    MessagePump::runUntilIdle();
    EXPECT_EQ (storedOrder(), (Order { 3, none, 12, none, none }));
    // Id 0 is JUCE's value for no selected item.
    EXPECT_EQ (box.getSelectedId(), 0);
}

TEST_F (CascadeOnScreen, ABlockAndAPageGroupOfferTheirOwnElementsFirst)
{
    // A block: its list, then its on/off button, then its content.
    auto& gate = block (2);
    std::vector<juce::Component*> order;

    // Keeps direct children only, so parts inside the list or the content do not shift the
    // positions checked below.
    for (auto* c : gate.createFocusTraverser()->getAllComponents (&gate))
        if (c->getParentComponent() == &gate)
            order.push_back (c);

    // Stops the test before the indexing below could run past the end.
    ASSERT_GE (order.size(), 3u);
    EXPECT_EQ (order[0], static_cast<juce::Component*> (gate.getBlockDropdown()));
    EXPECT_EQ (order[1], static_cast<juce::Component*> (gate.getActivationButton()));

    // A page group: its selector first, titled after the group, bound to its parameter.
    const auto* groupNode = findNode (processor.getDesign().getRootContainer(), [] (const UI::Container& node)
                                      { return node.hasPages() && node.pageParameter == UI::OptionalIndex (0); });
    ASSERT_NE (groupNode, nullptr);
    auto group = factory.createContainer (*groupNode, nullptr);
    group->setBounds (0, 0, 1200, 600);
    group->addToDesktop (0);
    group->setVisible (true);

    auto* selector = group->getPageSelector();
    ASSERT_NE (selector, nullptr);
    // Taken after the group is on the desktop and visible, as the traversal covers what can be
    // seen.
    const auto all = group->createFocusTraverser()->getAllComponents (group.get());
    ASSERT_FALSE (all.empty());
    EXPECT_EQ (all.front(), static_cast<juce::Component*> (selector));
    EXPECT_EQ (selector->getTitle(), group->getName() + " page selector");
    ASSERT_NE (selector->getParametersData().getMainParameter(), nullptr);
    EXPECT_EQ (selector->getParametersData().getMainParameter()->hostParameter->getParameterID(), "PageSelector0");
    // The fixture's factory files the group under page number 0 when it is created, and the newest
    // entry is the last.
    EXPECT_EQ (factory.getPageLists().at (0).back(), group.get());

    for (const auto& page : group->getPages())
        EXPECT_EQ (page->getAccessibilityHandler()->getRole(), juce::AccessibilityRole::ignored);

    // TearDown looks after the cascade only, so this test has to take down its own window.
    group->removeFromDesktop();
}

TEST_F (CascadeOnScreen, PlainClicksOnABlockAlternatelyOpenItsListAndDoNothing)
{
    store ({ 3, none, none, none, none });
    auto& gate = block (3);
    auto& box = gate.getBlockDropdown()->getComboBox();
    const juce::Point<float> p (100.0f, 100.0f);
    // Press and release at the same point with no drag between them, which a block takes as a
    // plain click.
    const auto click = [&]
    {
        gate.mouseDown (mouseEvent (gate, p, leftButton));
        gate.mouseUp (mouseEvent (gate, p, leftButton));
    };

    click();
    EXPECT_TRUE (box.isPopupActive());
    // Closing is finished by the message loop, so the queue is emptied before the next click.
    box.hidePopup();
    MessagePump::runUntilIdle();

    // The click that closed the list does not reopen it; the next one does.
    click();
    EXPECT_FALSE (box.isPopupActive());
    click();
    EXPECT_TRUE (box.isPopupActive());
    box.hidePopup();

    // An empty slot opens its own list; nothing is written by opening.
    auto& slot = *cascade->getSlots()[1];
    // For an empty slot the release alone opens the list.
    slot.mouseUp (mouseEvent (slot, p, leftButton));
    EXPECT_TRUE (slot.getDropdown().getComboBox().isPopupActive());
    slot.getDropdown().getComboBox().hidePopup();
    MessagePump::runUntilIdle();
    EXPECT_EQ (storedOrder(), (Order { 3, none, none, none, none }));
}

} // namespace
} // namespace Zenket::Testing
