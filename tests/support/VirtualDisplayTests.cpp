#include "tests/support/SkipOrFail.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The display the `ui` tests run on: a window opens on it, on the screen the test script
// asks for, so an editor test that fails there fails for its own reasons.
TEST (VirtualDisplay, AWindowOpensOnTheTestScreen)
{
    if (! Zenket::Testing::hasDisplay())
        ZENKET_SKIP_OR_FAIL() << "DISPLAY is not set (scripts/run-tests.sh starts a virtual X server)";

    const auto* screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (screen, nullptr);
    EXPECT_EQ (screen->totalArea, juce::Rectangle<int> (0, 0, 1920, 1080));

    juce::Component window;
    window.setBounds (10, 20, 320, 200);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);

    ASSERT_NE (window.getPeer(), nullptr);
    EXPECT_EQ (window.getScreenBounds(), juce::Rectangle<int> (10, 20, 320, 200));
    window.removeFromDesktop();
}
