#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace Zenket::Host
{

/** The plug-in's editor in a desktop window of the host's, as a DAW shows it; closed with
    this object. Message thread. */
class EditorWindow
{
public:
    explicit EditorWindow (juce::AudioPluginInstance& plugin);
    ~EditorWindow();

    /** Null when the plug-in opened no editor. */
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }
    /** The window's X window, 0 without one. */
    unsigned long getNativeWindow() const;

    EditorWindow (const EditorWindow&) = delete;
    EditorWindow& operator= (const EditorWindow&) = delete;

private:
    juce::Component window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** Runs the message loop until the high-resolution millisecond counter reaches endMs. With
    waitForMessages it sleeps until a message comes rather than polling every millisecond (a
    measurement's own wake-ups would weigh on its figures); something must then post at
    least as often as endMs needs to be checked. */
void pumpMessagesUntil (double endMs, bool waitForMessages = false);

/** The share of the area's pixels that differ from its top-left pixel by more than a few
    levels in some channel. */
double drawnShare (const juce::Image& image, juce::Rectangle<int> area);

/** A band of the cascade visualiser's disc field, one row of discs high, in the product's
    editor at its design size: without its discs the band is one colour (the panel's
    gradient runs from top to bottom). */
inline const juce::Rectangle<int> visualiserDiscArea { 340, 165, 626, 10 };

/** Whether a capture shows the product's editor drawn at its design size: the header, the
    delay section, the modulation section and the visualiser's first GL frame (its discs),
    which may come after everything else is drawn. */
bool showsDrawnEditor (const juce::Image& image);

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
