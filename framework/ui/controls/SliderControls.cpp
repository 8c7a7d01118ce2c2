/*
 * Puts an invisible JUCE slider inside a control that paints through the skin. UISlider takes the
 * input and begins an undo transaction before a user changes the value. SliderControl listens to
 * it, discards its cached body when the value changes, and hands paintState to the skin operations
 * its constructor was given. The look-and-feel reserves the same whole-pixel margin as the
 * overlay, so the mouse range matches the drawn one. The inner slider must exist before parameters
 * are attached and must outlive the attachment.
 */
#include "framework/ui/controls/SliderControls.h"

#include "framework/ui/Skin.h"

#include <algorithm>

namespace Zenket::UI
{

juce::Slider::SliderLayout SliderLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    juce::Slider::SliderLayout layout;
    const auto* sizes = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;

    // Without a skin nothing is drawn, so nothing may react either.
    if (getSkin() == nullptr)
        return layout;

    // The whole-pixel margin, so the area that maps the mouse is the one the skin draws.
    const auto mi = static_cast<int> (sizes != nullptr ? sizes->getMargin() : 1.0f);
    // The cast drops the fraction: a margin of 2.6 becomes 2, so a slider 100 wide gets bounds 96
    // wide from x = 2. A slider narrower than both margins gets width 0 instead of a negative one.
    layout.sliderBounds = { mi, mi, std::max (0, slider.getWidth() - 2 * mi), std::max (0, slider.getHeight() - 2 * mi) };
    return layout;
}

//==============================================================================
UISlider::UISlider()
{
    addSkinUser (&lookAndFeel);
    setLookAndFeel (&lookAndFeel);
}

UISlider::~UISlider()
{
    // lookAndFeel is a member, so it is gone before the juce::Slider base is destroyed; the
    // pointer the base holds must be cleared first.
    setLookAndFeel (nullptr);
}

void UISlider::mouseDown (const juce::MouseEvent& event)
{
    // Other buttons stop here, before juce::Slider can start a drag. leftPress then holds no
    // press, so the matching mouseUp is not passed on either.
    if (! leftPress.begins (event.mods.isLeftButtonDown()))
        return;

    beginNewTransaction();
    juce::Slider::mouseDown (event);
}

void UISlider::mouseUp (const juce::MouseEvent& event)
{
    // Ends the drag (and its host gesture) also when another button went up last.
    if (leftPress.ends())
        juce::Slider::mouseUp (event);
}

void UISlider::mouseDoubleClick (const juce::MouseEvent& event)
{
    // JUCE's double-click sets the default value, whichever button clicked.
    if (event.mods.isLeftButtonDown())
        juce::Slider::mouseDoubleClick (event);
}

bool UISlider::keyPressed (const juce::KeyPress& key)
{
    const auto steps = key == juce::KeyPress::leftKey || key == juce::KeyPress::rightKey
                       || key == juce::KeyPress::upKey || key == juce::KeyPress::downKey;

    // The transaction has to begin before the base class changes the value. A disabled slider or
    // another key begins none here.
    if (steps && isEnabled())
        beginNewTransaction();

    return juce::Slider::keyPressed (key);
}

void UISlider::startedDragging()
{
    // A left press has begun its transaction already; a second call changes nothing.
    beginNewTransaction();
}

//==============================================================================
SliderControl::SliderControl (juce::Slider::SliderStyle style, DrawOperation body, DrawOperation overlay)
    : drawBody (body), drawOverlay (overlay)
{
    animator = std::make_unique<MouseInteractionAnimator> (this, &paintState);
    animator->setCacheInvalidation ([this] { invalidate (false); });

    slider = std::make_unique<UISlider>();
    slider->addListener (this);
    addSkinUser (slider.get());
    addHistoryUser (slider.get());
    slider->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    addAndMakeVisible (*slider);
    slider->setWantsKeyboardFocus (true);
    paintState.slider = slider.get();
    slider->setSliderStyle (style);
}

SliderControl::~SliderControl()
{
    // The animator holds pointers to this control and to paintState, and the attachment refers to
    // the slider, so both go while those still exist.
    animator.reset();
    attachment.reset();
    slider->removeListener (this);
    removeSkinUser (slider.get());
}

void SliderControl::setIcon (IconPtr icon)
{
    paintState.icon = std::move (icon);
    invalidate (false);
    repaint();
}

void SliderControl::resized()
{
    slider->setBounds (getLocalBounds());
}

void SliderControl::setTitleAndDescription (const juce::String& title, const juce::String& description)
{
    // The description goes to the inner slider alone, since the outer control is ignored by
    // accessibility.
    UIControl::setTitleAndDescription (title, {});
    slider->setTitle (title);
    slider->setDescription (description);
}

void SliderControl::visualizerDataReady (DSP::ParameterId, const float* values, std::size_t count, float, float, float)
{
    // A copy: the DSP side may rewrite its array after the hand-over.
    paintState.visualizerValues.assign (values, count);
    repaint();
}

void SliderControl::visualizerStopped (DSP::ParameterId)
{
    paintState.visualizerValues.clear();
    repaint();
}

void SliderControl::attachParameters (const Container&, const DSP::ParametersData& data)
{
    replaceAttachment (attachment, *slider, data);
}

void SliderControl::sliderValueChanged (juce::Slider*)
{
    // The body is a cached image, so a repaint alone would show the old value.
    invalidate (false);
    repaint();
}

void SliderControl::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (getSkin() == nullptr)
        return;

    // The body keeps the fractional margin while paintOverlay uses the whole-pixel one: a margin
    // of 2.6 insets the body by 2.6 and the overlay by 2.
    paintState.bounds = insetBy (area, getScaledMargin());
    paintState.colour = getColour();
    paintState.enabledAmount = getEnabledAmount();
    (getSkin()->*drawBody) (g, paintState);
}

void SliderControl::paintOverlay (juce::Graphics& g)
{
    if (getSkin() == nullptr)
        return;

    paintState.bounds = getOverlayBounds();
    paintState.colour = getColour();
    paintState.enabledAmount = getEnabledAmount();
    (getSkin()->*drawOverlay) (g, paintState);
}

//==============================================================================
KnobSliderControl::KnobSliderControl()
    : SliderControl (juce::Slider::RotaryHorizontalVerticalDrag, &Skin::drawKnob, &Skin::drawKnobOverlay)
{
}

VerticalSliderControl::VerticalSliderControl()
    : SliderControl (juce::Slider::LinearVertical, &Skin::drawVerticalSlider, &Skin::drawVerticalSliderOverlay)
{
}

HorizontalSliderControl::HorizontalSliderControl()
    : SliderControl (juce::Slider::LinearHorizontal, &Skin::drawHorizontalSlider, &Skin::drawHorizontalSliderOverlay)
{
}

} // namespace Zenket::UI
