/*
 * Presses, drags and attaches radio button controls to check how a pointer position becomes a
 * choice, how choices enter the undo history and how the highlight moves. A position is divided by
 * the segment size along the control's axis and held within the first and last choice. The choice
 * itself changes at once, while the drawn selection position follows over time, so tests of the
 * glide step a manual clock.
 */
#include "framework/ui/controls/RadioButtonControls.h"

#include "framework/ui/FrameClock.h"
#include "tests/framework/ui/controls/ControlTestSupport.h"

#include <gtest/gtest.h>

namespace Zenket::Testing
{
namespace
{

using Horizontal = Exposed<UI::HorizontalRadioButtonControl>;
using Vertical = Exposed<UI::VerticalRadioButtonControl>;

struct RadioButtonControls : ControlFixture
{
    // Changes the choice from the host's side, by index: 2 of three choices is normalised to 1.0
    // before it is sent.
    void setChoice (const std::string& name, int index)
    {
        auto& parameter = host (name);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (static_cast<float> (index)));
    }

    // Press and release at one point, without a drag between; the release closes what the press
    // began.
    void click (UI::RadioButtonControl& control, juce::Point<float> at)
    {
        control.mouseDown (mouseEvent (control, at, leftButton));
        control.mouseUp (mouseEvent (control, at, leftButton));
    }

    // Time stands still until a test calls advanceTo, so the points along a glide can be checked
    // exactly. Values are milliseconds, counted on through a test.
    UI::FrameClock::Manual clock { 0.0 };
};

TEST_F (RadioButtonControls, APressPicksTheSegmentUnderThePointer)
{
    // DistortionType has three choices; the control is 90 wide, 30 per segment, and
    // stacked 60 high, 20 per segment.
    struct Case
    {
        bool vertical;
        juce::Point<float> at;
        int expected;
    };

    // The left edge belongs to its segment: 29.9 / 30 gives 0 and 30.0 / 30 gives 1. Past the ends
    // the result is held, so 90 and 300 give 2 and -40 gives 0. Stacked, y counts instead of x: 45
    // / 20 is 2.25, which gives 2, and x = 80 outside the width changes nothing.
    for (const auto& c : { Case { false, { 0.0f, 5.0f }, 0 }, Case { false, { 29.9f, 5.0f }, 0 },
                           Case { false, { 30.0f, 5.0f }, 1 }, Case { false, { 89.9f, 5.0f }, 2 },
                           Case { false, { 90.0f, 5.0f }, 2 }, Case { false, { 300.0f, 5.0f }, 2 },
                           Case { false, { -40.0f, 5.0f }, 0 }, Case { true, { 5.0f, 0.0f }, 0 },
                           Case { true, { 5.0f, 45.0f }, 2 }, Case { true, { 80.0f, 25.0f }, 1 } })
    {
        SCOPED_TRACE (testing::Message() << (c.vertical ? "vertical " : "horizontal ") << c.at.x << ", " << c.at.y);
        std::unique_ptr<UI::RadioButtonControl> control;
        if (c.vertical)
            control = std::make_unique<Vertical>();
        else
            control = std::make_unique<Horizontal>();

        install (*control, "DistortionType", c.vertical ? juce::Rectangle<int> (0, 0, 30, 60) : juce::Rectangle<int> (0, 0, 90, 30));
        // Start from a choice none of the cases picks twice in a row.
        setChoice ("DistortionType", c.expected == 1 ? 0 : 1);
        click (*control, c.at);
        EXPECT_EQ (control->getCurrentChoice(), c.expected);
    }
}

// With segments 30 wide the pointer visits choices 1, 2, 0 and 1 again. One undo goes back to the
// initial 0 and leaves nothing more to undo, so the choices in between were not recorded as steps.
TEST_F (RadioButtonControls, ADragLeftOfTheControlPicksTheFirstAndTheWholeDragIsOneUndoStep)
{
    Horizontal control;
    install (control, "DistortionType", { 0, 0, 90, 30 });
    const juce::Point<float> start (45.0f, 5.0f);

    control.mouseDown (mouseEvent (control, start, leftButton));
    EXPECT_EQ (control.getCurrentChoice(), 1);
    control.mouseDrag (mouseEvent (control, { 80.0f, 5.0f }, leftButton, start));
    EXPECT_EQ (control.getCurrentChoice(), 2);
    control.mouseDrag (mouseEvent (control, { -20.0f, 5.0f }, leftButton, start));
    EXPECT_EQ (control.getCurrentChoice(), 0);
    control.mouseDrag (mouseEvent (control, { 45.0f, 5.0f }, leftButton, start));
    control.mouseUp (mouseEvent (control, { 45.0f, 5.0f }, leftButton, start));

    processor.undo();
    EXPECT_EQ (control.getCurrentChoice(), 0);
    EXPECT_FALSE (history().canUndo());
}

TEST_F (RadioButtonControls, ClickingTheCurrentChoiceSendsNoGesture)
{
    Horizontal control;
    install (control, "DistortionType", { 0, 0, 90, 30 });
    // The log starts after install, with choice 0 current. The click at x = 5 picks 0 again and
    // must stay silent; the one at x = 50 picks 1.
    ValueLog log (host ("DistortionType"));

    click (control, { 5.0f, 5.0f });
    EXPECT_EQ (log.gestures, 0);
    EXPECT_TRUE (log.values.empty());

    click (control, { 50.0f, 5.0f });
    EXPECT_EQ (log.gestures, 1);
}

// Each change restarts the 100 ms from the position reached so far. The glide from 0 to 2 is
// turned back at 50 ms near position 1, so it arrives at 0 at 150 ms; the next one starts there
// and arrives at 250 ms.
TEST_F (RadioButtonControls, TheHighlightGlidesInOneHundredMillisecondsWithoutJumping)
{
    Horizontal control;
    install (control, "DistortionType", { 0, 0, 90, 30 });
    ASSERT_FLOAT_EQ (control.getSelectionPosition(), 0.0f);

    setChoice ("DistortionType", 2);
    EXPECT_FLOAT_EQ (control.getSelectionPosition(), 0.0f);

    clock.advanceTo (50.0);
    const auto halfway = control.getSelectionPosition();
    // The curve is symmetric about its middle: half the time is half the way.
    EXPECT_NEAR (halfway, 1.0f, 1e-3f);

    // A second change from the middle starts where the highlight is.
    setChoice ("DistortionType", 0);
    EXPECT_FLOAT_EQ (control.getSelectionPosition(), halfway);
    clock.advanceTo (100.0);
    EXPECT_GT (control.getSelectionPosition(), 0.0f);
    EXPECT_LT (control.getSelectionPosition(), halfway);
    clock.advanceTo (150.0);
    EXPECT_FLOAT_EQ (control.getSelectionPosition(), 0.0f);

    setChoice ("DistortionType", 1);
    // One millisecond before the end the highlight must still be short of its target, which pins
    // the duration from below.
    clock.advanceTo (249.0);
    EXPECT_LT (control.getSelectionPosition(), 1.0f);
    clock.advanceTo (250.0);
    EXPECT_FLOAT_EQ (control.getSelectionPosition(), 1.0f);

    paint (control);
    EXPECT_FLOAT_EQ (skin.findLast ("drawRadioButtons")->as<UI::RadioButtonPaintState>().selectionPosition, 1.0f);
}

// Without a bound choice parameter there are no segments for a press to fall in, so the choice
// count is 0 and no undo step may appear. Painting must still work, with an empty list of texts.
TEST_F (RadioButtonControls, AnUnattachedControlIgnoresClicksAndRefusesOtherParameters)
{
    Horizontal control;
    control.setSkin (&skin);
    control.setHistoryManager (&history());
    control.setBounds (0, 0, 90, 30);

    click (control, { 50.0f, 5.0f });
    EXPECT_EQ (control.getChoiceCount(), 0);
    EXPECT_FALSE (history().canUndo());

    // A float parameter is no choice parameter: nothing is bound.
    control.setup (nullptr, UI::Container(), bind ("Feedback"));
    EXPECT_EQ (control.getChoiceParameter(), nullptr);
    click (control, { 50.0f, 5.0f });
    EXPECT_FALSE (history().canUndo());
    paint (control);
    EXPECT_TRUE (skin.findLast ("drawRadioButtons")->as<UI::RadioButtonPaintState>().texts.empty());
}

TEST_F (RadioButtonControls, ReattachingReplacesTheSegmentTexts)
{
    Horizontal control;
    install (control, "DistortionType", { 0, 0, 90, 30 });
    // Two choices make each segment 45 wide, so the click at x = 80 below falls in the second and
    // sets SyncMode to 1.
    control.attachParameters (UI::Container(), bind ("SyncMode"));

    EXPECT_EQ (control.getPaintState().texts, std::vector<juce::String> ({ "Free", "Sync" }));
    EXPECT_EQ (control.getChoiceCount(), 2);

    // The old parameter no longer follows.
    const auto distortion = valueOf ("DistortionType");
    click (control, { 80.0f, 5.0f });
    EXPECT_FLOAT_EQ (valueOf ("SyncMode"), 1.0f);
    EXPECT_FLOAT_EQ (valueOf ("DistortionType"), distortion);
}

} // namespace
} // namespace Zenket::Testing
