#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Zenket::Host
{

/** Opens the plug-in's editor in a desktop window as a DAW does, runs the message loop for
    at least `pumpMs` (the editor lays out 0.2 s after it opens, then its first vertical
    blank and OpenGL frame follow) and captures the window with XGetImage. Message thread.
    Returns an invalid image, with a reason, when the plug-in has no editor or there is no
    display. */
juce::Image captureEditor (juce::AudioPluginInstance& plugin, int pumpMs, juce::String& error);

} // namespace Zenket::Host
