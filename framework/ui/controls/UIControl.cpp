/*
 * Supplies what parameter controls share: binding to a design node, colour and enablement,
 * filtering of mouse buttons, and margin geometry. setup registers the control editor, stores the
 * node and bindings, and then calls the virtual setTitleAndDescription and attachParameters, so
 * overrides can already read that state. The colour and enablement setters discard the cached
 * picture, store the value, tell the subclass and ask for a repaint. The mouse handlers pass
 * left-button events on to controlMouseDown, controlMouseDrag and controlMouseUp.
 */
#include "framework/ui/controls/UIControl.h"

#include "framework/parameters/Parameter.h"
#include "framework/ui/JuceColour.h"
#include "framework/ui/controls/ControlEditorManager.h"

#include <algorithm>

namespace Zenket::UI
{

UIControl::UIControl() = default;

UIControl::~UIControl()
{
    // The pointer is set together with the registration in setup, so a non-null value means there
    // is a listener to remove.
    if (controlEditorListener != nullptr)
        removeMouseListener (controlEditorListener);
}

void UIControl::setup (ControlEditorManager* controlEditor, const Container& nodeToUse,
                       const DSP::ParametersData& data)
{
    const auto* main = data.getMainParameter();
    const auto* numeric = main != nullptr ? dynamic_cast<const DSP::Parameter*> (main->parameter) : nullptr;

    // Only what the host can automate has a control editor.
    if (controlEditor != nullptr && numeric != nullptr && numeric->exposed)
    {
        controlEditorListener = controlEditor;
        // True also delivers events from nested children, so a click on the inner widget reaches
        // the control editor.
        addMouseListener (controlEditor, true);
    }

    parametersData = data;
    node = nodeToUse;

    if (node.color.isSet())
        setColour (toJuceColour (node.color));

    juce::String title;

    // A title from the design wins over the host's name; with neither, the title stays empty.
    if (! node.title.empty())
        title = juce::String::fromUTF8 (node.title.c_str());
    else if (main != nullptr && main->hostParameter != nullptr)
        title = main->hostParameter->getName (50);

    setTitleAndDescription (title, {});
    attachParameters (node, data);
}

void UIControl::setColour (juce::Colour newColour)
{
    invalidate (false);
    colour = newColour;
    controlColourChanged (newColour);
    repaint();
}

void UIControl::setEnabledAmount (float amount)
{
    if (amount == enabledAmount)
        return;

    invalidate (false);
    // The value is stored before the hook runs, so an override that calls getEnabledAmount sees
    // the new amount.
    enabledAmount = amount;
    enabledAmountChanged (amount);
    repaint();
}

juce::String UIControl::getMainParameterName() const
{
    const auto* main = parametersData.getMainParameter();

    if (main == nullptr || main->hostParameter == nullptr)
        return {};

    return main->hostParameter->getName (50);
}

void UIControl::setTitleAndDescription (const juce::String& title, const juce::String& description)
{
    setTitle (title);
    setDescription (description);
}

void UIControl::visualizerDataReady (DSP::ParameterId, const float*, std::size_t, float, float, float) {}
void UIControl::visualizerStopped (DSP::ParameterId) {}
void UIControl::attachParameters (const Container&, const DSP::ParametersData&) {}

//==============================================================================
bool UIControl::isLeftButtonOnly (const juce::MouseEvent& event) noexcept
{
    return event.mods.isLeftButtonDown() && ! event.mods.isRightButtonDown();
}

void UIControl::mouseDown (const juce::MouseEvent& event)
{
    if (leftPress.begins (isLeftButtonOnly (event)))
        controlMouseDown (event);
}

void UIControl::mouseDrag (const juce::MouseEvent& event)
{
    // Unlike the release, a drag is judged by the buttons held now, so adding the right button
    // pauses it without ending the press.
    if (isLeftButtonOnly (event))
        controlMouseDrag (event);
}

void UIControl::mouseUp (const juce::MouseEvent& event)
{
    // A press ends here even when the left button went up while another was held.
    if (leftPress.ends())
        controlMouseUp (event);
}

std::unique_ptr<juce::AccessibilityHandler> UIControl::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
}

//==============================================================================
float UIControl::getScaledMargin() const
{
    const auto* sizes = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;
    return sizes != nullptr ? sizes->getMargin() : 1.0f;
}

juce::Rectangle<float> UIControl::insetBy (juce::Rectangle<float> area, float margin)
{
    return { area.getX() + margin, area.getY() + margin, std::max (0.0f, area.getWidth() - 2.0f * margin),
             std::max (0.0f, area.getHeight() - 2.0f * margin) };
}

juce::Rectangle<float> UIControl::getOverlayBounds() const
{
    // With a margin of 1.8, mi is 1: a control 100 wide gives 98, and one 2 wide gives 0.
    const auto mi = static_cast<int> (getScaledMargin());
    const auto w = getWidth() - 2 * mi;
    const auto h = getHeight() - 2 * mi;
    return juce::Rectangle<int> (mi, mi, w < 1 ? 0 : w, h < 1 ? 0 : h).toFloat();
}

juce::RangedAudioParameter* UIControl::findHostParameter (const DSP::ParametersData& data)
{
    const auto* main = data.getMainParameter();

    if (main == nullptr || main->hostParameter == nullptr || main->tree == nullptr)
        return nullptr;

    // The lookup goes by ID through the tree, so a parameter the tree does not hold gives null
    // even though the binding names it.
    return main->tree->getParameter (main->hostParameter->getParameterID());
}

} // namespace Zenket::UI
