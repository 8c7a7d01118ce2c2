#include "tools/host/EditorCapture.h"

#include "tools/host/WindowCapture.h"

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

juce::Image captureEditor (juce::AudioPluginInstance& plugin, int pumpMs, juce::String& error,
                          const std::function<bool (const juce::Image&)>& ready)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        error = "no display: run under a virtual display (Xvfb) with DISPLAY set";
        return {};
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());

    if (editor == nullptr)
    {
        error = "the plug-in opened no editor";
        return {};
    }

    juce::Component window;
    window.setOpaque (true);
    window.addAndMakeVisible (*editor);
    window.setBounds (40, 40, editor->getWidth(), editor->getHeight());
    window.addToDesktop (0);
    window.setVisible (true);

    const auto pumpUntil = [] (double end)
    {
        while (juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    const auto started = juce::Time::getMillisecondCounterHiRes();
    pumpUntil (started + (double) pumpMs);

    WindowPixels pixels;
    std::string reason;
    auto* peer = window.getPeer();
    const auto handle = peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0ul;

    const auto capture = [&]() -> juce::Image
    {
        if (peer == nullptr || ! captureX11Window (handle, pixels, reason))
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

    while (ready && result.isValid() && ! ready (result)
           && juce::Time::getMillisecondCounterHiRes() < started + (double) pumpMs + firstFrameWaitMs)
    {
        pumpUntil (juce::Time::getMillisecondCounterHiRes() + 100.0);
        result = capture();
    }

    if (! result.isValid())
        error = peer == nullptr ? juce::String ("the editor's window has no peer") : juce::String (reason);

    window.removeChildComponent (editor.get());
    editor.reset();
    window.removeFromDesktop();
    return result;
}

} // namespace Zenket::Host
