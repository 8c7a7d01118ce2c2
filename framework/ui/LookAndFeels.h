#pragma once

#include "framework/ui/SkinUser.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Zenket::UI
{

/** The editor's own look-and-feel: JUCE's, with an invisible corner resizer (the footer
    draws the resize mark in its place). */
class DummyLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawCornerResizer (juce::Graphics&, int, int, bool, bool) override {}
};

/** Text fields of the dialogs, the preset browser and the control editor: a dark grey
    rounded background the size of the field, and no outline. */
class TextEditorLookAndFeel : public juce::LookAndFeel_V4,
                              public SkinUser
{
public:
    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) override {}
};

} // namespace Zenket::UI
