#pragma once

#include "framework/ui/PaintState.h"
#include "framework/ui/juce8/VBlankAnimatorUpdater.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Zenket::UI
{

/** Hover highlight (100 ms) and press feedback (50 ms) of a control.

    Watches the control's mouse events, its children's included (the inner JUCE widget
    receives them), and animates the hover and press amounts of the control's paint record
    with an ease-in-out cubic curve. Each new animation starts from the current amount, so
    a quick enter-exit-enter moves on from wherever the highlight was. Only the left button
    presses; a disabled control starts nothing (an animation already running finishes).
    The vertical-blank updater is made on first use, so a control never touched never
    attaches one.
*/
class MouseInteractionAnimator : public juce::MouseListener
{
public:
    static constexpr double hoverDurationMs = 100.0;
    static constexpr double pressDurationMs = 50.0;

    MouseInteractionAnimator (juce::Component* component, ControlPaintState* state);
    ~MouseInteractionAnimator() override;

    /** Called at each animation step before the amount changes, so that a control
        drawing the amounts into a cached image invalidates it (the control base points
        it at its cache). */
    void setCacheInvalidation (std::function<void()> invalidate);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    void animateHover (float from, float to);
    void animatePress (float from, float to);

    MouseInteractionAnimator (const MouseInteractionAnimator&) = delete;
    MouseInteractionAnimator& operator= (const MouseInteractionAnimator&) = delete;

private:
    void animate (float& amount, juce::Animator& animator, double durationMs, float from, float to);
    bool isActive() const;

    juce::Component* component;
    ControlPaintState* state;
    std::unique_ptr<juce::VBlankAnimatorUpdater> updater;
    juce::Animator hoverAnimator;
    juce::Animator pressAnimator;
    std::function<void()> invalidateCache;
};

} // namespace Zenket::UI
