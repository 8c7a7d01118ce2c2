#include "tools/host/EditorCapture.h"
#include "tools/host/PluginHost.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

using namespace Zenket::Host;

namespace
{

/** The share of the area's pixels that differ from its top-left pixel by more than a few
    levels in some channel. */
double drawnShare (const juce::Image& image, juce::Rectangle<int> area)
{
    const auto reference = image.getPixelAt (area.getX(), area.getY());
    int drawn = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getRed() - reference.getRed()) + std::abs (c.getGreen() - reference.getGreen())
                    + std::abs (c.getBlue() - reference.getBlue())
                > 24)
                ++drawn;
        }
    }

    return (double) drawn / (double) (area.getWidth() * area.getHeight());
}

} // namespace

// A DAW's view of the editor: the bundle's own editor in a window of the host's, drawn
// with OpenGL, captured as the X server shows it.
TEST (EditorHost, TheBundlesEditorOpensAtTheDesignSizeAndDraws)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        ZENKET_SKIP_OR_FAIL() << "no X display: run this under Xvfb (DISPLAY set)";

    juce::String error;
    auto host = PluginHost::load (juce::File (ZENKET_VST3_BUNDLE), 48000.0, 512, error);
    ASSERT_NE (host, nullptr) << error;
    host->prepare (48000.0, 512);
    ASSERT_TRUE (host->instance().hasEditor());

    // The header, the delay section and the modulation section are all drawn.
    const auto allDrawn = [] (const juce::Image& image)
    {
        return image.getWidth() >= 1200 && image.getHeight() >= 640
            && drawnShare (image, { 0, 0, 1200, 40 }) > 0.05
            && drawnShare (image, { 0, 90, 1200, 290 }) > 0.05
            && drawnShare (image, { 0, 430, 1200, 180 }) > 0.05;
    };

    const auto shot = captureEditor (host->instance(), 800, error, allDrawn);
    ASSERT_TRUE (shot.isValid()) << error;
    EXPECT_EQ (shot.getWidth(), 1200);
    EXPECT_EQ (shot.getHeight(), 640);
    EXPECT_GT (drawnShare (shot, { 0, 0, 1200, 40 }), 0.05);
    EXPECT_GT (drawnShare (shot, { 0, 90, 1200, 290 }), 0.05);
    EXPECT_GT (drawnShare (shot, { 0, 430, 1200, 180 }), 0.05);
    EXPECT_EQ (host->instance().getActiveEditor(), nullptr) << "the editor is gone again";
}
