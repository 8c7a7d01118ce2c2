/*
 * Turns clicks, drags and accessibility actions into values of a choice parameter, and the
 * parameter's changes into a gliding highlight. A mouse pick goes from position to segment index
 * to the attachment, which sets the parameter; the highlight moves only when the parameter reports
 * back through choiceChanged. The accessible press takes the same route through pickChoice, while
 * the accessible value interface writes to the parameter directly. The current choice is read from
 * the parameter, whereas selectionPosition is just where the highlight is drawn and may lie
 * between two choices. Callers open the undo transaction before they pick.
 */
#include "framework/ui/controls/RadioButtonControls.h"

#include "framework/ui/Skin.h"
#include "framework/ui/juce8/Easings.h"

#include <cmath>

namespace Zenket::UI
{

RadioParameterAttachment::RadioParameterAttachment (Listener& listenerToUse, juce::RangedAudioParameter& parameter,
                                                    juce::UndoManager* undoManager)
    : listener (listenerToUse),
      attachment (
          parameter,
          [this] (float value)
          {
              // While the listener runs, setChoice does nothing, so a listener that reacts by
              // setting a choice cannot write the reported value back. The setter restores the
              // flag on leaving the callback.
              const juce::ScopedValueSetter<bool> ignore (ignoreCallbacks, true);
              listener.choiceChanged (juce::roundToInt (value));
          },
          undoManager)
{
    // This can call the listener before the constructor returns, so the listener must have its own
    // state ready by then.
    attachment.sendInitialUpdate();
}

void RadioParameterAttachment::setChoice (std::int32_t index)
{
    if (! ignoreCallbacks)
        attachment.setValueAsCompleteGesture (static_cast<float> (index));
}

//==============================================================================
namespace
{

/** A slider from the first to the last choice; press steps to the next, wrapping. */
class RadioValueInterface final : public juce::AccessibilityValueInterface
{
public:
    explicit RadioValueInterface (RadioButtonControl& c) : control (c) {}

    bool isReadOnly() const override { return false; }
    double getCurrentValue() const override { return control.getCurrentChoice(); }

    juce::String getCurrentValueAsString() const override
    {
        // Without a parameter, or with an index outside its choices, the text is empty.
        const auto* parameter = control.getChoiceParameter();
        const auto index = control.getCurrentChoice();
        return parameter != nullptr && juce::isPositiveAndBelow (index, parameter->choices.size()) ? parameter->choices[index]
                                                                                                   : juce::String();
    }

    void setValue (double value) override
    {
        auto* parameter = control.getChoiceParameter();
        // The cast drops the fraction, so 1.9 means choice 1. An index equal to the current one
        // returns before a transaction is opened.
        const auto index = static_cast<std::int32_t> (value);

        if (parameter == nullptr || index == control.getCurrentChoice())
            return;

        control.beginNewTransaction();
        const auto& range = parameter->getNormalisableRange();
        // Snapping limits the index to the existing choices before it is normalised: with five
        // choices, 2 becomes 0.5, and 7 is first held to 4 and becomes 1.0.
        parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (static_cast<float> (index))));
    }

    void setValueAsString (const juce::String&) override {}

    AccessibleValueRange getRange() const override
    {
        // A range needs two ends: an unattached control, or one of one choice, has none.
        if (control.getChoiceCount() < 2)
            return {};

        // Four choices give the range 0 to 3 in steps of 1.
        return { { 0.0, static_cast<double> (control.getChoiceCount() - 1) }, 1.0 };
    }

private:
    RadioButtonControl& control;
};

} // namespace

//==============================================================================
RadioButtonControl::RadioButtonControl (std::int32_t layout)
{
    paintState.layout = layout;
    animator = std::make_unique<MouseInteractionAnimator> (this, &paintState);
    animator->setCacheInvalidation ([this] { invalidate (false); });
    setWantsKeyboardFocus (true);
    setControlEditorMode (noControlEditor);
}

RadioButtonControl::~RadioButtonControl()
{
    // The animator holds pointers to this control and its paintState, and the animation's callback
    // captures this, so all are released while the control's members still exist.
    animator.reset();
    selectionAnimation = {};
    selectionUpdater.reset();
    attachment.reset();
}

void RadioButtonControl::setIconSet (const IconSet& set)
{
    paintState.icons = set.getIcons();
    invalidate (false);
    repaint();
}

void RadioButtonControl::attachParameters (const Container&, const DSP::ParametersData& data)
{
    // Both early returns come before any state is touched, so a refused parameter leaves an
    // earlier binding as it was.
    const auto* main = data.getMainParameter();

    if (main == nullptr)
        return;

    // Only a choice parameter has segments; anything else is refused.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (main->hostParameter);

    if (choice == nullptr)
        return;

    // The old attachment goes first, so the previous parameter can no longer report here while the
    // fields below change to the new one.
    attachment.reset();
    choiceParameter = choice;
    choiceCount = choice->choices.size();
    // Set before the attachment is made, because its first report starts an animation from this
    // position: start and target are then equal and the highlight stays still.
    selectionPosition = static_cast<float> (choice->getIndex());

    // The segments drawn are exactly the choices the mouse picks from.
    paintState.texts.clear();
    for (const auto& name : choice->choices)
        paintState.texts.push_back (name);

    attachment = std::make_unique<RadioParameterAttachment> (*this, *choice,
                                                             main->tree != nullptr ? main->tree->undoManager : nullptr);
    invalidate (false);
    repaint();
}

void RadioButtonControl::choiceChanged (std::int32_t index)
{
    if (selectionUpdater == nullptr)
        selectionUpdater = std::make_unique<juce::VBlankAnimatorUpdater> (this);

    const auto start = selectionPosition;
    const auto target = static_cast<float> (index);

    // The new animation starts from wherever the highlight is, so it never jumps.
    selectionAnimation = juce::ValueAnimatorBuilder {}
                             .withDurationMs (selectionDurationMs)
                             .withEasing (juce::Easings::createCubicBezier (0.65f, 0.0f, 0.35f, 1.0f))
                             .withValueChangedCallback (
                                 [this, start, target] (float progress)
                                 {
                                     // Going from choice 1 to 3, a progress of 0.25 gives 1.5,
                                     // halfway between the first two segments passed.
                                     selectionPosition = start + (target - start) * progress;
                                     invalidate (false);
                                     repaint();
                                 })
                             .build();

    selectionUpdater->addAnimator (selectionAnimation);
    selectionAnimation.start();
}

std::int32_t RadioButtonControl::getCurrentChoice() const
{
    return choiceParameter != nullptr ? choiceParameter->getIndex() : 0;
}

void RadioButtonControl::pickChoice (std::int32_t index)
{
    // Drag events within the segment already chosen stop here, so the parameter is set only when
    // the pointer reaches another one.
    if (attachment == nullptr || index == getCurrentChoice())
        return;

    attachment->setChoice (index);
}

std::int32_t RadioButtonControl::choiceAt (juce::Point<float> position) const
{
    const auto vertical = paintState.layout == RadioButtonPaintState::verticalLayout;
    const auto along = vertical ? position.y : position.x;
    const auto length = static_cast<float> (vertical ? getHeight() : getWidth());
    // Needs choiceCount of at least 1, which pickAt checks. With a width of 300 and four choices a
    // segment is 75 wide, so x = 160 gives index 2, x = -20 is limited to 0 and x = 300 to 3.
    const auto segment = length / static_cast<float> (choiceCount);

    // A zero-sized control or a position far outside still lands on an end.
    const auto index = segment > 0.0f ? std::floor (along / segment) : 0.0f;
    return static_cast<std::int32_t> (juce::jlimit (0.0f, static_cast<float> (choiceCount - 1), index));
}

void RadioButtonControl::pickAt (juce::Point<float> position)
{
    if (choiceParameter == nullptr || choiceCount < 1)
        return;

    pickChoice (choiceAt (position));
}

void RadioButtonControl::controlMouseDown (const juce::MouseEvent& event)
{
    // The press opens the transaction that the whole drag across the segments joins.
    beginNewTransaction();
    pickAt (event.position);
}

void RadioButtonControl::controlMouseDrag (const juce::MouseEvent& event)
{
    pickAt (event.position);
}

void RadioButtonControl::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (getSkin() == nullptr)
        return;

    paintState.bounds = insetBy (area, getScaledMargin());
    paintState.colour = getColour();
    paintState.enabledAmount = getEnabledAmount();
    paintState.selectionPosition = selectionPosition;
    getSkin()->drawRadioButtons (g, paintState);
}

std::unique_ptr<juce::AccessibilityHandler> RadioButtonControl::createAccessibilityHandler()
{
    auto next = [this]
    {
        if (choiceParameter == nullptr || choiceCount < 1)
            return;

        const auto index = getCurrentChoice() + 1;
        beginNewTransaction();
        // With four choices, the step after index 3 is 4, which wraps to 0. With a single choice
        // it wraps to the current one, and pickChoice ignores it.
        pickChoice (index >= choiceCount ? 0 : index);
    };

    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::slider,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, std::move (next)),
        juce::AccessibilityHandler::Interfaces { std::make_unique<RadioValueInterface> (*this) });
}

} // namespace Zenket::UI
