#pragma once

#include "framework/ui/Skin.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Zenket::UI
{

/** The framework's look: dark panels, controls standing out of the surface with a dark
    shadow to the lower right and a light one to the upper left, faces shaded by a vertical
    gradient of the control colour, toggled buttons and slider tracks pressed in, and all
    text and icons in one light foreground colour. Every dimension is a scaled size of the
    size reference, so the drawing follows the editor's height and the display scale.

    A record whose geometry would divide by zero (a radio with no items, a linear slider
    whose widget has no length, a knob smaller than twice the margin) draws only its
    background: NaN geometry must never reach an integer rectangle.
*/
class DefaultSkin : public Skin
{
public:
    explicit DefaultSkin (SizeReference* sizeReference);

    juce::Font getLightFont() const override;
    juce::Font getRegularFont() const override;
    juce::Font getBoldFont() const override;

    void drawEditorBackground (juce::Graphics&, juce::Rectangle<float> area) override;
    void drawPanelBackground (juce::Graphics&, const ControlPaintState&) override;
    void drawBlockPanel (juce::Graphics&, const ControlPaintState&) override;
    void drawSlot (juce::Graphics&, const SlotDrawInfo&) override;
    void drawBoxPanel (juce::Graphics&, const ControlPaintState&) override;
    void drawButton (juce::Graphics&, ButtonPaintState&) override;
    void drawToggleButton (juce::Graphics&, ButtonPaintState&) override;
    void drawIncrementButton (juce::Graphics&, ButtonPaintState&) override;
    void drawButtonOverlay (juce::Graphics&, const ButtonPaintState&) override;
    void drawRadioButtons (juce::Graphics&, const RadioButtonPaintState&) override;
    void drawKnob (juce::Graphics&, const SliderPaintState&) override;
    void drawKnobOverlay (juce::Graphics&, const SliderPaintState&) override;
    void drawVerticalSlider (juce::Graphics&, const SliderPaintState&) override;
    void drawVerticalSliderOverlay (juce::Graphics&, const SliderPaintState&) override;
    void drawHorizontalSlider (juce::Graphics&, const SliderPaintState&) override;
    void drawHorizontalSliderOverlay (juce::Graphics&, const SliderPaintState&) override;
    void drawDropdownList (juce::Graphics&, const DropdownListPaintState&) override;
    void drawPopupBackground (juce::Graphics&, const ControlPaintState&) override;
    void drawPopupMenuItem (juce::Graphics&, const PopupMenuItemPaintState&) override;
    void drawFilterPoint (juce::Graphics&, const ControlPaintState&) override;
    void drawValueVisualizer (juce::Graphics&, const ValueVisualizerPaintState&) override;
    void drawValueVisualizerOverlay (juce::Graphics&, const ValueVisualizerPaintState&) override;
    void drawKeyboardKey (juce::Graphics&, KeyboardKeyPaintState) override;
    void drawWheel (juce::Graphics&, WheelPaintState) override;

    juce::Colour getForegroundColour() const noexcept { return foregroundColour; }

    //==============================================================================
    // The look's shared rules, public so that tests check them against hand-computed
    // values.

    /** A (e) = 0.4 + 0.6 e, within 0..1. */
    static float enabledAlpha (float enabledAmount) noexcept;
    /** Red, green and blue times k, truncated; alpha unchanged. */
    static juce::Colour multiplied (juce::Colour colour, float k) noexcept;
    /** Each channel 255 - (255 - channel) x 0.952381, truncated; alpha unchanged. */
    static juce::Colour brightened (juce::Colour colour) noexcept;
    /** The lower-right shadow of a raised element; flatter when pressed, weaker when disabled. */
    static juce::DropShadow darkShadow (float margin, float enabledAmount, float pressAmount);
    /** The upper-left highlight of a raised element. */
    static juce::DropShadow lightShadow (float margin, float enabledAmount, float pressAmount);
    /** The vertical face gradient over an area: the top darkens as the face is pressed. */
    static juce::ColourGradient faceGradient (juce::Colour colour, float enabledAmount, float pressAmount,
                                              juce::Rectangle<float> area);
    /** The integer rectangle of a float one, truncated; empty when any part is not finite. */
    static juce::Rectangle<int> truncated (juce::Rectangle<float> area) noexcept;

private:
    float line() const;
    float halfLine() const;
    float margin() const;
    float point() const;
    float text() const;
    float corner() const;

    void drawShadows (juce::Graphics&, const juce::Path&, float enabledAmount, float pressAmount) const;
    void drawInnerShadow (juce::Graphics&, const juce::Path&, float enabledAmount) const;
    void fillFace (juce::Graphics&, const juce::Path&, const ControlPaintState&, juce::Rectangle<float> area) const;
    void drawDot (juce::Graphics&, const ControlPaintState&) const;
    void drawPanelShape (juce::Graphics&, const ControlPaintState&) const;
    void drawRaisedBar (juce::Graphics&, const ControlPaintState&, juce::Rectangle<float> bar, float cornerSize) const;
    void drawLinearSlider (juce::Graphics&, const SliderPaintState&, bool horizontal);
    void drawLinearSliderOverlay (juce::Graphics&, const SliderPaintState&, bool horizontal);

    juce::Font lightFont;
    juce::Font regularFont;
    juce::Font boldFont;
    juce::Colour foregroundColour;
};

} // namespace Zenket::UI
