/*
 * Drives the animator that turns mouse events into hover and press amounts, and checks those
 * amounts at chosen times. Events go in by calling its handlers directly, a manual clock supplies
 * the frames, and the results are read from the paint state the animator writes to. Each change of
 * an amount should also invalidate a cache, which the fixture counts. The last test sends events
 * through a real window instead, to show that JUCE's dispatch reaches the animator too.
 */
#include "framework/ui/MouseInteractionAnimator.h"

#include "framework/ui/FrameClock.h"
#include "tests/support/MessagePump.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Zenket::UI
{
namespace
{

/** A synthetic mouse event at the centre of a component. */
juce::MouseEvent makeEvent (juce::Component& component, juce::ModifierKeys mods)
{
    // Takes the position from the component's local bounds, so the component needs its size before
    // an event is made.
    return Testing::mouseEvent (component, component.getLocalBounds().getCentre().toFloat(), mods);
}

const juce::ModifierKeys& left = Testing::leftButton;
const juce::ModifierKeys& right = Testing::rightButton;

/** A control with an inner widget, its paint record and its animator, on a manual clock. */
struct Control : testing::Test
{
    // Comes first, so the clock exists before the animator and is destroyed after it. The control
    // and the state also precede the animator, which holds pointers to both.
    FrameClock::Manual clock { 0.0 };
    juce::Component parent;
    juce::Component control;
    juce::Component inner;
    ControlPaintState state;
    MouseInteractionAnimator animator { &control, &state };
    int invalidations = 0;

    void SetUp() override
    {
        parent.addAndMakeVisible (control);
        // The inner widget covers the whole control and is the source of the fixture's events, so
        // these tests rely on the animator accepting events from a child.
        control.addAndMakeVisible (inner);
        parent.setBounds (0, 0, 100, 100);
        control.setBounds (10, 10, 40, 40);
        inner.setBounds (0, 0, 40, 40);
        animator.setCacheInvalidation ([this] { ++invalidations; });
    }

    void enter() { animator.mouseEnter (makeEvent (inner, {})); }
    void exit() { animator.mouseExit (makeEvent (inner, {})); }
    void down (juce::ModifierKeys mods = left) { animator.mouseDown (makeEvent (inner, mods)); }
    void up (juce::ModifierKeys mods = left) { animator.mouseUp (makeEvent (inner, mods)); }
};

TEST_F (Control, HoverFadesInOverExactlyOneHundredMilliseconds)
{
    enter();
    EXPECT_EQ (state.hoverAmount, 0.0f);

    clock.advanceTo (50.0);
    EXPECT_NEAR (state.hoverAmount, 0.5f, 1.0e-5f);
    clock.advanceTo (99.0);
    EXPECT_LT (state.hoverAmount, 1.0f);
    // The last step must land on exactly 1, not merely near it, hence the comparison without a
    // tolerance.
    clock.advanceTo (100.0);
    EXPECT_EQ (state.hoverAmount, 1.0f);
    EXPECT_EQ (state.pressAmount, 0.0f);
    EXPECT_GT (invalidations, 0);

    // Idle at the target: further frames change nothing and invalidate nothing.
    const auto before = invalidations;
    clock.advanceTo (200.0);
    EXPECT_EQ (state.hoverAmount, 1.0f);
    EXPECT_EQ (invalidations, before);
}

TEST_F (Control, PressAndReleaseWithinFiftyMillisecondsEndsAtZero)
{
    down();
    clock.advanceTo (20.0);
    const auto pressed = state.pressAmount;
    EXPECT_GT (pressed, 0.0f);
    EXPECT_LT (pressed, 1.0f);

    up();
    clock.advanceTo (40.0);
    EXPECT_LT (state.pressAmount, pressed);
    // 50 ms after the release at 20, which is time enough for the fall to end at exactly zero.
    clock.advanceTo (70.0);
    EXPECT_EQ (state.pressAmount, 0.0f);
}

TEST_F (Control, RetargetingStartsFromTheCurrentAmount)
{
    enter();
    clock.advanceTo (50.0);
    const auto midway = state.hoverAmount;

    exit();
    // A frame at the same time as the change of direction: no time has passed, so the amount must
    // not jump.
    clock.advanceTo (50.0);
    EXPECT_EQ (state.hoverAmount, midway);
    clock.advanceTo (60.0);
    EXPECT_LT (state.hoverAmount, midway);
    // At the first fade's pace, 10 ms would cost 0.1, which this strict bound rules out. Spreading
    // the remaining 0.5 over a fresh 100 ms costs 0.05 and gives 0.45.
    EXPECT_GT (state.hoverAmount, midway - 0.1f);
    clock.advanceTo (150.0);
    EXPECT_EQ (state.hoverAmount, 0.0f);
}

TEST_F (Control, HoverAndPressAnimateIndependently)
{
    enter();
    clock.advanceTo (30.0);
    down();
    clock.advanceTo (80.0);
    // The press began at 30, so it is complete 50 ms later, while the hover begun at 0 is still on
    // its way.
    EXPECT_EQ (state.pressAmount, 1.0f);
    clock.advanceTo (130.0);
    EXPECT_EQ (state.hoverAmount, 1.0f);
}

TEST_F (Control, RightButtonDoesNotPress)
{
    down (right);
    clock.advanceTo (100.0);
    EXPECT_EQ (state.pressAmount, 0.0f);

    // Set by hand, so that a fade towards zero started by the right button's release would be
    // visible.
    state.pressAmount = 1.0f;
    up (right);
    clock.advanceTo (200.0);
    EXPECT_EQ (state.pressAmount, 1.0f);
}

TEST_F (Control, EnteringWithAButtonHeldStillHovers)
{
    animator.mouseEnter (makeEvent (inner, right));
    clock.advanceTo (100.0);
    EXPECT_EQ (state.hoverAmount, 1.0f);
}

TEST_F (Control, DisabledControlNeitherHoversNorPresses)
{
    control.setEnabled (false);
    enter();
    down();
    clock.advanceTo (100.0);
    EXPECT_EQ (state.hoverAmount, 0.0f);
    EXPECT_EQ (state.pressAmount, 0.0f);
    // Not even one frame may have run: amounts of zero alone would not show that.
    EXPECT_EQ (invalidations, 0);
}

TEST_F (Control, DisabledParentCountsAsDisabled)
{
    // The control's own flag stays on; JUCE's isEnabled() also takes the parents into account.
    parent.setEnabled (false);
    enter();
    clock.advanceTo (100.0);
    EXPECT_EQ (state.hoverAmount, 0.0f);
}

TEST_F (Control, AnimationRunningWhenDisabledFinishes)
{
    enter();
    clock.advanceTo (50.0);
    control.setEnabled (false);
    // This exit is ignored because the control is now disabled, so the fade begun at 0 keeps its
    // target and reaches 1 at 100.
    exit();
    clock.advanceTo (100.0);
    EXPECT_EQ (state.hoverAmount, 1.0f);
}

TEST_F (Control, DestroyingTheControlMidAnimationIsSafe)
{
    auto other = std::make_unique<juce::Component>();
    ControlPaintState otherState;
    auto otherAnimator = std::make_unique<MouseInteractionAnimator> (other.get(), &otherState);
    otherAnimator->mouseEnter (makeEvent (*other, {}));
    clock.advanceTo (30.0);

    // The animator goes first, while the component it points to still exists, and its hover is
    // only 30 ms in.
    otherAnimator.reset();
    other.reset();
    // The fixture's own animator starts at 30 and must finish at 130, which shows that the clock
    // still serves it after another one left in mid-fade.
    enter();
    clock.advanceTo (130.0);
    EXPECT_EQ (state.hoverAmount, 1.0f);
}

//==============================================================================
/** Through JUCE's own event dispatch on a window: the inner widget's events count. */
TEST (MouseInteractionAnimatorOnScreen, MouseOverTheInnerWidgetHovers)
{
    if (std::getenv ("DISPLAY") == nullptr)
        ZENKET_SKIP_OR_FAIL() << "no X display (DISPLAY is not set)";

    FrameClock::Manual clock { 0.0 };
    juce::Component control;
    juce::Component inner;
    ControlPaintState state;
    MouseInteractionAnimator animator { &control, &state };
    control.addAndMakeVisible (inner);
    control.setBounds (100, 100, 60, 40);
    inner.setBounds (10, 10, 40, 20);
    control.addToDesktop (0);
    control.setVisible (true);

    auto* peer = control.getPeer();
    // Ends the test before the null peer would be used below.
    ASSERT_NE (peer, nullptr);
    // Lets the messages from opening the window run first, so they don't mix with the events sent
    // next.
    Testing::MessagePump::runUntilIdle();

    const auto time = juce::Time::getMillisecondCounter();
    // Inside the control but outside the inner widget, which begins at (10, 10). The times rise by
    // 1 ms per event to keep them in order.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 5.0f, 5.0f }, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    // Moves onto the inner widget, still with no button held.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 25.0f, 20.0f }, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 1);
    // Same place with the left button now down, which JUCE turns into a press.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 25.0f, 20.0f }, left,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 2);
    // Long enough for both fades, 100 ms for the hover and 50 ms for the press.
    clock.advanceTo (100.0);

    EXPECT_EQ (state.hoverAmount, 1.0f);
    EXPECT_EQ (state.pressAmount, 1.0f);

    // No buttons any more, so JUCE reports a release.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 25.0f, 20.0f }, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 3);
    clock.advanceTo (200.0);
    EXPECT_EQ (state.pressAmount, 0.0f);
    control.removeFromDesktop();
}

} // namespace
} // namespace Zenket::UI
