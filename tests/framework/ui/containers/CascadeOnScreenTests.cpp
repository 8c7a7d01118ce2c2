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
        if (cascade->isOnDesktop())
            cascade->removeFromDesktop();
    }
};

TEST_F (CascadeOnScreen, FocusGoesFromEachSlotToItsBlockAndScreenReadersSkipHeldSlots)
{
    store ({ 3, none, 12, 0, none });
    std::vector<juce::Component*> expected;
    const std::vector<std::int64_t> held { 3, none, 12, 0, none };

    for (std::size_t s = 0; s < 5; ++s)
    {
        expected.push_back (cascade->getSlots()[s].get());

        if (held[s] != none)
            expected.push_back (&block (held[s]));
    }

    std::vector<juce::Component*> order;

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
        EXPECT_EQ (handler->getCurrentState().isIgnored(), held[s] != none) << "slot " << s;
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
    box.grabKeyboardFocus();
    ASSERT_TRUE (box.hasKeyboardFocus (false));
    auto* peer = cascade->getPeer();
    ASSERT_NE (peer, nullptr);

    for (const int key : { juce::KeyPress::downKey, juce::KeyPress::upKey, juce::KeyPress::rightKey })
        peer->handleKeyPress (juce::KeyPress (key));

    MessagePump::runUntilIdle();
    EXPECT_EQ (storedOrder(), (Order { 3, none, 12, none, none }));
    EXPECT_EQ (box.getSelectedId(), 0);
}

} // namespace
} // namespace Zenket::Testing
