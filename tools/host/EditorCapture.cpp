/*
 * Opens a plug-in's editor in a real desktop window, keeps the message loop turning so the editor
 * can lay out and paint, and reads the window's pixels back into an image. captureEditor drives
 * the rest: it builds an EditorWindow, pumps messages for the requested time, captures, and
 * repeats until the caller's predicate accepts the picture or the time is up. drawnShare and
 * showsDrawnEditor judge such a picture by how much of some fixed areas departs from a corner
 * pixel. The editor's message-thread work advances only while pumpMessagesUntil runs.
 */
#include "tools/host/EditorCapture.h"

#include "tools/host/WindowCapture.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace juce
{
// JUCE's Linux message loop step (juce_linux_Messaging.cpp), not in its public headers;
// the harness runs without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace Zenket::Host
{

// How much longer than asked a capture waits for a window's first frame.
constexpr double firstFrameWaitMs = 15000.0;

EditorWindow::EditorWindow (juce::AudioPluginInstance& plugin) : editor (plugin.createEditorIfNeeded())
{
    if (editor == nullptr)
        return;

    window.setOpaque (true);
    window.addAndMakeVisible (*editor);
    window.setBounds (40, 40, editor->getWidth(), editor->getHeight());
    window.addToDesktop (0);
    window.setVisible (true);
}

EditorWindow::~EditorWindow()
{
    if (editor == nullptr)
        return;

    // The editor is detached and deleted while the window still has its peer; only then does the
    // window leave the desktop.
    window.removeChildComponent (editor.get());
    editor.reset();
    window.removeFromDesktop();
}

unsigned long EditorWindow::getNativeWindow() const
{
    auto* peer = window.getPeer();
    // The handle comes as a pointer but holds an X window number, so it goes through an integer of
    // pointer size first.
    return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0ul;
}

void pumpMessagesUntil (double endMs, bool waitForMessages)
{
    // The clock is read only between dispatches, so a slow message, or a wait for one, can carry
    // the loop past endMs.
    while (juce::Time::getMillisecondCounterHiRes() < endMs)
        if (! juce::dispatchNextMessageOnSystemQueue (! waitForMessages))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

double drawnShare (const juce::Image& image, juce::Rectangle<int> area)
{
    const auto reference = image.getPixelAt (area.getX(), area.getY());
    int drawn = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // The three channel differences are added up: 8 + 8 + 8 = 24 still counts as
            // background, 25 counts as drawn.
            if (std::abs (c.getRed() - reference.getRed()) + std::abs (c.getGreen() - reference.getGreen())
                    + std::abs (c.getBlue() - reference.getBlue())
                > 24)
                ++drawn;
        }
    }

    return (double) drawn / (double) (area.getWidth() * area.getHeight());
}

bool showsDrawnEditor (const juce::Image& image)
{
    // The size test comes first so that the areas below lie inside the image. The header has 1200
    // x 40 = 48000 pixels, so more than 2400 of them must differ from its corner.
    return image.getWidth() >= 1200 && image.getHeight() >= 640 && drawnShare (image, { 0, 0, 1200, 40 }) > 0.05
        && drawnShare (image, { 0, 90, 1200, 290 }) > 0.05 && drawnShare (image, { 0, 430, 1200, 180 }) > 0.05
        && drawnShare (image, visualiserDiscArea) > 0.05;
}

juce::Image captureEditor (juce::AudioPluginInstance& plugin, int pumpMs, juce::String& error,
                          const std::function<bool (const juce::Image&)>& ready)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        error = "no display: run under a virtual display (Xvfb) with DISPLAY set";
        return {};
    }

    EditorWindow shown (plugin);

    if (shown.getEditor() == nullptr)
    {
        error = "the plug-in opened no editor";
        return {};
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();
    pumpMessagesUntil (started + (double) pumpMs);

    WindowPixels pixels;
    std::string reason;
    const auto handle = shown.getNativeWindow();

    const auto capture = [&]() -> juce::Image
    {
        if (handle == 0 || ! captureX11Window (handle, pixels, reason))
            return {};

        juce::Image image (juce::Image::ARGB, pixels.width, pixels.height, false);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                data.setPixelColour (x, y, juce::Colour (pixels.argb[(std::size_t) (y * pixels.width + x)]));

        return image;
    };

    // Under a sanitizer or on a busy machine the editor's first full frame can come seconds
    // later than usual: the window is read again until the caller finds what it waits for.
    auto result = capture();

    // With pumpMs at 800 the last retry starts before 15800 ms. A failed capture ends the loop at
    // once, and without a predicate the first capture stands.
    while (ready && result.isValid() && ! ready (result)
           && juce::Time::getMillisecondCounterHiRes() < started + (double) pumpMs + firstFrameWaitMs)
    {
        pumpMessagesUntil (juce::Time::getMillisecondCounterHiRes() + 100.0);
        result = capture();
    }

    // Without a handle the capture is not attempted and reason stays empty, so that case brings
    // its own text.
    if (! result.isValid())
        error = handle == 0 ? juce::String ("the editor's window has no peer") : juce::String (reason);

    return result;
}

} // namespace Zenket::Host
