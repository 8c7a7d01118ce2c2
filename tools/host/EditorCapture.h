#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace Zenket::Host
{

/** Opens the plug-in's editor in a desktop window as a DAW does, runs the message loop for
    at least `pumpMs` (the editor lays out 0.2 s after it opens, then its first vertical
    blank and OpenGL frame follow) and captures the window with XGetImage. Given `ready`, it
    goes on reading the window until `ready` accepts what it shows, for up to 15 s more.
    Message thread.
    Returns an invalid image, with a reason, when the plug-in has no editor or there is no
    display. */
juce::Image captureEditor (juce::AudioPluginInstance& plugin, int pumpMs, juce::String& error,
                          const std::function<bool (const juce::Image&)>& ready = {});

} // namespace Zenket::Host
