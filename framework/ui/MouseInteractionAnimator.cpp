/*
 * Turns mouse events on a control into timed changes of the two amounts in its paint state. The
 * enter, exit, down and up handlers choose a target of 0 or 1 and pass the current amount as the
 * start to a shared routine, which builds an animator and hands it to the updater. Each later step
 * writes the amount and repaints the component. Hover and press have separate animators, so both
 * can run at once.
 */
#include "framework/ui/MouseInteractionAnimator.h"

namespace Zenket::UI
{

MouseInteractionAnimator::MouseInteractionAnimator (juce::Component* componentIn, ControlPaintState* stateIn)
    : component (componentIn), state (stateIn)
{
    jassert (component != nullptr && state != nullptr);
    component->addMouseListener (this, true);
}

MouseInteractionAnimator::~MouseInteractionAnimator()
{
    // Uses the raw pointer, so the component must still be alive when this object is destroyed.
    component->removeMouseListener (this);
}

void MouseInteractionAnimator::setCacheInvalidation (std::function<void()> invalidate)
{
    invalidateCache = std::move (invalidate);
}

bool MouseInteractionAnimator::isActive() const
{
    // Disabled by its own flag or through a disabled parent.
    return component->isEnabled();
}

void MouseInteractionAnimator::mouseEnter (const juce::MouseEvent&)
{
    if (isActive())
        animateHover (state->hoverAmount, 1.0f);
}

void MouseInteractionAnimator::mouseExit (const juce::MouseEvent&)
{
    if (isActive())
        animateHover (state->hoverAmount, 0.0f);
}

void MouseInteractionAnimator::mouseDown (const juce::MouseEvent& event)
{
    if (isActive() && event.mods.isLeftButtonDown())
        animatePress (state->pressAmount, 1.0f);
}

void MouseInteractionAnimator::mouseUp (const juce::MouseEvent& event)
{
    // A release event still carries the button it releases.
    if (isActive() && event.mods.isLeftButtonDown())
        animatePress (state->pressAmount, 0.0f);
}

void MouseInteractionAnimator::animateHover (float from, float to)
{
    animate (state->hoverAmount, hoverAnimator, hoverDurationMs, from, to);
}

void MouseInteractionAnimator::animatePress (float from, float to)
{
    animate (state->pressAmount, pressAnimator, pressDurationMs, from, to);
}

// The step callback keeps a reference to the amount, so the paint state must outlive the
// animation.
void MouseInteractionAnimator::animate (float& amount, juce::Animator& animator, double durationMs, float from,
                                        float to)
{
    if (updater == nullptr)
        updater = std::make_unique<juce::VBlankAnimatorUpdater> (component);

    // Replacing the handle releases the animation of the same kind still running; the
    // updater holds it weakly and never calls it again.
    animator = juce::ValueAnimatorBuilder {}
                   .withEasing (juce::Easings::createEaseInOutCubic())
                   .withDurationMs (durationMs)
                   .withValueChangedCallback (
                       [this, &amount, from, to] (float progress)
                       {
                           // An exit and enter before any step leave 1 to 1, which needs no
                           // redraw.
                           if (amount == to)
                               return;

                           if (invalidateCache)
                               invalidateCache();

                           // Leaving at 0.4 gives 0.4 + (0 - 0.4) * 0.5 = 0.2 at eased progress
                           // 0.5; a shorter distance still takes the full duration.
                           amount = from + (to - from) * progress;
                           component->repaint();
                       })
                   .build();

    updater->addAnimator (animator);
    animator.start();
}

} // namespace Zenket::UI
