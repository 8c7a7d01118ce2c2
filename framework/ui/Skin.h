#pragma once

#include "framework/ui/PaintState.h"
#include "framework/ui/SizeReference.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Zenket::UI
{

/** Everything the editor draws, and the fonts and heights it lays text out with.

    Controls never draw their own chrome: they fill a paint record and hand it to one of
    these operations. Sizes come from the skin's size reference, so one skin draws the
    whole editor at any height and display scale.
*/
class Skin : public SizeReferenceUser
{
public:
    using SizeReferenceUser::SizeReferenceUser;
    ~Skin() override = default;

    //==============================================================================
    // Fonts at the text size T, and the heights derived from the regular font.
    virtual juce::Font getLightFont() const = 0;
    virtual juce::Font getRegularFont() const = 0;
    virtual juce::Font getBoldFont() const = 0;

    /** Title bands of sections, draggable blocks and boxes. */
    virtual float getTitleHeight() const { return getRegularFont().getHeight() * 1.5f; }
    /** Title bands of other containers. */
    virtual float getTextHeight() const { return getRegularFont().getHeight(); }
    /** A container's page selector row. */
    virtual float getTextHeight18() const { return getRegularFont().getHeight() * 1.8f; }
    /** The editor's header. */
    virtual float getTextHeight22() const { return getRegularFont().getHeight() * 2.2f; }
    /** The on-screen keyboard. */
    virtual float getTextHeight35() const { return getRegularFont().getHeight() * 3.5f; }

    //==============================================================================
    virtual void drawEditorBackground (juce::Graphics& g, juce::Rectangle<float> area) = 0;
    virtual void drawPanelBackground (juce::Graphics& g, const ControlPaintState& state) = 0;
    virtual void drawBlockPanel (juce::Graphics& g, const ControlPaintState& state) = 0;
    virtual void drawSlot (juce::Graphics& g, const SlotDrawInfo& slot) = 0;
    virtual void drawBoxPanel (juce::Graphics& g, const ControlPaintState& state) = 0;

    // The button operations take the record by non-constant reference: the increment
    // button writes its style into it.
    virtual void drawButton (juce::Graphics& g, ButtonPaintState& state) = 0;
    virtual void drawToggleButton (juce::Graphics& g, ButtonPaintState& state) = 0;
    virtual void drawIncrementButton (juce::Graphics& g, ButtonPaintState& state) = 0;
    virtual void drawButtonOverlay (juce::Graphics& g, const ButtonPaintState& state) = 0;

    virtual void drawRadioButtons (juce::Graphics& g, const RadioButtonPaintState& state) = 0;

    virtual void drawKnob (juce::Graphics& g, const SliderPaintState& state) = 0;
    virtual void drawKnobOverlay (juce::Graphics& g, const SliderPaintState& state) = 0;
    virtual void drawVerticalSlider (juce::Graphics& g, const SliderPaintState& state) = 0;
    virtual void drawVerticalSliderOverlay (juce::Graphics& g, const SliderPaintState& state) = 0;
    virtual void drawHorizontalSlider (juce::Graphics& g, const SliderPaintState& state) = 0;
    virtual void drawHorizontalSliderOverlay (juce::Graphics& g, const SliderPaintState& state) = 0;

    virtual void drawDropdownList (juce::Graphics& g, const DropdownListPaintState& state) = 0;
    virtual void drawPopupBackground (juce::Graphics& g, const ControlPaintState& state) = 0;
    virtual void drawPopupMenuItem (juce::Graphics& g, const PopupMenuItemPaintState& state) = 0;

    virtual void drawFilterPoint (juce::Graphics& g, const ControlPaintState& state) = 0;
    virtual void drawValueVisualizer (juce::Graphics& g, const ValueVisualizerPaintState& state) = 0;
    virtual void drawValueVisualizerOverlay (juce::Graphics& g, const ValueVisualizerPaintState& state) = 0;

    virtual void drawKeyboardKey (juce::Graphics& g, KeyboardKeyPaintState key) = 0;
    virtual void drawWheel (juce::Graphics& g, WheelPaintState wheel) = 0;
};

} // namespace Zenket::UI
