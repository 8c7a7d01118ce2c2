#pragma once

#include "framework/ui/MouseInteractionAnimator.h"
#include "framework/ui/PaintState.h"
#include "framework/ui/Skin.h"
#include "framework/ui/controls/UIControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace Zenket::UI
{

/** Lays a slider out in the area its skin draws: the margin inside its bounds, no text
    box, and nothing at all until it has a skin. */
class SliderLookAndFeel : public juce::LookAndFeel_V4,
                          public SkinUser
{
public:
    juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;
};

//==============================================================================
/** The inner slider: keeps the value and does the dragging, keys, wheel and
    accessibility, and draws nothing. Every change a user makes (a left press, a wheel
    tick, an arrow key, an accessibility action) begins a new undo transaction first, so
    it never merges with the gesture before it. Other buttons do nothing. */
class UISlider : public juce::Slider,
                 public SkinUser,
                 public DSP::HistoryUser
{
public:
    UISlider();
    ~UISlider() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics&) override {}

protected:
    /** The start of every drag, wheel tick and accessibility change. */
    void startedDragging() override;

    void skinChanged() override { resized(); }

private:
    SliderLookAndFeel lookAndFeel;
    LeftPress leftPress;
};

//==============================================================================
/** A parameter slider drawn through the skin: the body into the cached image, the live
    modulated values (copied in as they arrive) into the overlay. */
class SliderControl : public UIControl,
                      public juce::Slider::Listener
{
public:
    /** The skin operation a kind of slider draws with. */
    using DrawOperation = void (Skin::*) (juce::Graphics&, const SliderPaintState&);

    ~SliderControl() override;

    /** A picture drawn in place of the value text; null removes it. */
    void setIcon (IconPtr icon);

    void resized() override;
    void setTitleAndDescription (const juce::String& title, const juce::String& description) override;
    void visualizerDataReady (DSP::ParameterId id, const float* values, std::size_t count, float minimum,
                              float maximum, float origin) override;
    void visualizerStopped (DSP::ParameterId id) override;
    void attachParameters (const Container& node, const DSP::ParametersData& data) override;
    void sliderValueChanged (juce::Slider*) override;

    UISlider& getSlider() noexcept { return *slider; }
    const SliderPaintState& getPaintState() const noexcept { return paintState; }

protected:
    /** The three kinds differ only in their style and skin operations. */
    SliderControl (juce::Slider::SliderStyle style, DrawOperation body, DrawOperation overlay);

    /** The body, in the margin of the area. */
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
    /** The modulation indicators, in the whole-pixel margin the mouse area has. */
    void paintOverlay (juce::Graphics& g) override;

    std::unique_ptr<UISlider> slider;
    SliderPaintState paintState;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    std::unique_ptr<MouseInteractionAnimator> animator;

private:
    DrawOperation drawBody;
    DrawOperation drawOverlay;
};

class KnobSliderControl : public SliderControl
{
public:
    KnobSliderControl();
};

class VerticalSliderControl : public SliderControl
{
public:
    VerticalSliderControl();
};

class HorizontalSliderControl : public SliderControl
{
public:
    HorizontalSliderControl();
};

} // namespace Zenket::UI
