#include "tools/host/EditorCapture.h"
#include "tools/host/EditorCost.h"
#include "tools/host/PluginHost.h"
#include "tests/plugin/BuiltBundle.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Zenket::Host;

// A DAW's view of the editor: the bundle's own editor in a window of the host's, drawn
// with OpenGL, captured as the X server shows it.
TEST (EditorHost, TheBundlesEditorOpensAtTheDesignSizeAndDraws)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        ZENKET_SKIP_OR_FAIL() << "no X display: run this under Xvfb (DISPLAY set)";

    juce::String error;
    auto host = PluginHost::load (Zenket::Tests::builtBundle(), 48000.0, 512, error);
    ASSERT_NE (host, nullptr) << error;
    host->prepare (48000.0, 512);
    ASSERT_TRUE (host->instance().hasEditor());

    const auto shot = captureEditor (host->instance(), 800, error, showsDrawnEditor);
    ASSERT_TRUE (shot.isValid()) << error;
    EXPECT_EQ (shot.getWidth(), 1200);
    EXPECT_EQ (shot.getHeight(), 640);
    EXPECT_GT (drawnShare (shot, { 0, 0, 1200, 40 }), 0.05);
    EXPECT_GT (drawnShare (shot, { 0, 90, 1200, 290 }), 0.05);
    EXPECT_GT (drawnShare (shot, { 0, 430, 1200, 180 }), 0.05);
    EXPECT_GT (drawnShare (shot, visualiserDiscArea), 0.05) << "the visualiser's discs are drawn";
    EXPECT_EQ (host->instance().getActiveEditor(), nullptr) << "the editor is gone again";
}

// The editor cost's probe: a message that waited while the editor opened, before the
// measurement began, is not the measurement's; one that waits within it is.
TEST (MessageDelayProbe, CountsOnlyTheMessagesPostedSinceItsReset)
{
    MessageDelayProbe probe;

    // The message thread busy for 400 ms: the probe's first message waits meanwhile.
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    probe.reset();
    pumpMessagesUntil (juce::Time::getMillisecondCounterHiRes() + 100.0);
    EXPECT_LT (probe.getMaxDelayMs(), 300.0) << "the message posted before the reset is left out";

    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    pumpMessagesUntil (juce::Time::getMillisecondCounterHiRes() + 100.0);
    EXPECT_GE (probe.getMaxDelayMs(), 300.0) << "a wait after the reset counts";
}
