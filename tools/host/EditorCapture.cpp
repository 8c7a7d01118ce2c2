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

juce::Image captureEditor (juce::AudioPluginInstance& plugin, int pumpMs, juce::String& error)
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

    const auto end = juce::Time::getMillisecondCounterHiRes() + (double) pumpMs;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

    juce::Image result;
    WindowPixels pixels;
    std::string reason;
    auto* peer = window.getPeer();

    if (peer != nullptr && captureX11Window ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), pixels, reason))
    {
        result = juce::Image (juce::Image::ARGB, pixels.width, pixels.height, false);
        const juce::Image::BitmapData data (result, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                data.setPixelColour (x, y, juce::Colour (pixels.argb[(std::size_t) (y * pixels.width + x)]));
    }
    else
    {
        error = peer == nullptr ? juce::String ("the editor's window has no peer") : juce::String (reason);
    }

    window.removeChildComponent (editor.get());
    editor.reset();
    window.removeFromDesktop();
    return result;
}

} // namespace Zenket::Host
