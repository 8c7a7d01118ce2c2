/*
 * Drives trigger, toggle, on/off and arrow buttons without a window by calling their mouse and key
 * handlers directly. Most tests install a control on a named host parameter, act through press(),
 * release() or keyPressed(), and then look at what arrived: the ValueLog holds each reported value
 * in order, valueOf() the present one, and the undo history its position. The symbol tests need no
 * parameter; small subclasses write hover and press amounts into the paint state, and the path and
 * colour are compared with figures worked out by hand.
 */
#include "framework/ui/controls/ButtonControls.h"

#include "tests/framework/ui/controls/ControlTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Zenket::Testing
{
namespace
{

using Trigger = Exposed<UI::TriggerButtonControl>;
using Toggle = Exposed<UI::ToggleButtonControl>;

struct ButtonControls : ControlFixture
{
    void press (UI::ButtonControl& control, juce::ModifierKeys mods, juce::Point<float> at = { 10.0f, 10.0f })
    {
        auto& button = control.getButton();
        button.mouseDown (mouseEvent (button, at, mods));
        // What JUCE does after the component's own handler: its mouse listeners hear it.
        if (auto* trigger = dynamic_cast<juce::MouseListener*> (&control))
            trigger->mouseDown (mouseEvent (button, at, mods));
    }

    // The modifiers name the button reported with the mouse-up, which need not be the one that was
    // pressed: one test pairs a left press with a right release. The position may also lie outside
    // the control.
    void release (UI::ButtonControl& control, juce::ModifierKeys mods, juce::Point<float> at = { 10.0f, 10.0f })
    {
        auto& button = control.getButton();
        button.mouseUp (mouseEvent (button, at, mods));
        if (auto* trigger = dynamic_cast<juce::MouseListener*> (&control))
            trigger->mouseUp (mouseEvent (button, at, mods));
    }
};

TEST_F (ButtonControls, ATriggerSendsOneOnPressAndZeroOnRelease)
{
    struct Case
    {
        const char* name;
        juce::Point<float> releaseAt;
    };

    // The second case lets go far outside the 40 x 20 button. The zero must still be sent there,
    // or the parameter would stay at 1 after the mouse is up.
    for (const auto& c : { Case { "inside", { 10.0f, 10.0f } }, Case { "outside", { 500.0f, 500.0f } } })
    {
        SCOPED_TRACE (c.name);
        Trigger control;
        install (control, "Kill", { 0, 0, 40, 20 });
        // Created after install(), so values reported during setup stay out of the log.
        ValueLog log (host ("Kill"));

        press (control, leftButton);
        // Checked before the release, to show that the 1 goes out on the press itself and not
        // together with the 0.
        EXPECT_EQ (log.values, std::vector<float> ({ 1.0f }));
        EXPECT_FLOAT_EQ (valueOf ("Kill"), 1.0f);

        release (control, leftButton, c.releaseAt);
        EXPECT_EQ (log.values, std::vector<float> ({ 1.0f, 0.0f }));
    }
}

// JUCE sends no mouse-up when the left button goes up while the right one is held: the one
// mouse-up comes when the right goes up, and names only the right button.
TEST_F (ButtonControls, ATriggerReleasedWhileTheRightButtonIsHeldSendsZeroWhenTheRightGoesUp)
{
    Trigger control;
    install (control, "Kill", { 0, 0, 40, 20 });
    ValueLog log (host ("Kill"));

    press (control, leftButton);
    release (control, rightButton);
    // Fatal when empty, because front() and back() need an element. Only the first and last values
    // are checked here, which leaves open whether others come between them.
    ASSERT_FALSE (log.values.empty());
    EXPECT_EQ (log.values.front(), 1.0f);
    EXPECT_EQ (log.values.back(), 0.0f);
    EXPECT_FLOAT_EQ (valueOf ("Kill"), 0.0f);
    EXPECT_FALSE (control.getButton().isDown()) << "the button does not stay shown pressed";

    // The next press and release are whole again.
    log.values.clear();
    press (control, leftButton);
    release (control, leftButton);
    EXPECT_EQ (log.values, std::vector<float> ({ 1.0f, 0.0f }));
}

// The mouse path: a left press opens a transaction of its own, so a click never merges into
// the edit before it. A toggle's click is one step; a trigger's press is one while it is
// held and leaves none once released (it ends where it began).
TEST_F (ButtonControls, EachLeftClickOnAToggleOrATriggerIsAnUndoStepOfItsOwn)
{
    struct Row
    {
        const char* name;
        bool trigger;
    };

    for (const auto& row : { Row { "PingPongState", false }, Row { "SyncMode", false }, Row { "Kill", true } })
    {
        SCOPED_TRACE (row.name);
        // Held through the base class, since the row decides at run time which of the two kinds is
        // made.
        std::unique_ptr<UI::ButtonControl> control;

        if (row.trigger)
            control = std::make_unique<Trigger>();
        else
            control = std::make_unique<Toggle>();

        install (*control, row.name, { 0, 0, 40, 20 });

        // An edit of another parameter just before, still open for merging.
        history().beginNewTransaction();
        auto& feedback = host ("Feedback");
        // Jumps to the other side of the middle, so that the value really changes whatever it was:
        // 0.2 goes to 0.7, and 0.8 goes to 0.3.
        feedback.setValueNotifyingHost (feedback.getValue() < 0.5f ? 0.7f : 0.3f);
        const auto feedbackEdited = feedback.getValue();
        // Taken after the Feedback edit, so the counts below cover the clicks alone.
        const auto position = history().getPosition();
        const auto before = valueOf (row.name);

        for (int click = 1; click <= 2; ++click)
        {
            press (*control, leftButton);

            if (row.trigger)
            {
                // The same figure holds for both clicks: the first release has already taken the
                // trigger's step away again, so the second press starts from the old position.
                EXPECT_EQ (history().getPosition(), position + 1) << "held, click " << click;
            }

            release (*control, leftButton);

            if (! row.trigger)
            {
                // Steps add up for a toggle, one for each click. Two clicks also show that they
                // don't merge with each other.
                EXPECT_EQ (history().getPosition(), position + click) << "click " << click;
            }
        }

        if (row.trigger)
        {
            EXPECT_EQ (history().getPosition(), position);
        }
        else
        {
            EXPECT_EQ (history().getPosition(), position + 2);
            // With a start value of 0, the clicks give 1 and then 0. The first undo must return to
            // 1; had the clicks merged, it would land on 0 straight away.
            ASSERT_TRUE (history().undo());
            EXPECT_NE (valueOf (row.name), before) << "one undo takes back the second click only";
            ASSERT_TRUE (history().undo());
            EXPECT_EQ (valueOf (row.name), before);
        }

        EXPECT_EQ (feedback.getValue(), feedbackEdited) << "the edit before the clicks is a step of its own";
    }
}

TEST_F (ButtonControls, SpaceAndReturnOnATriggerSendOneThenZero)
{
    for (const auto key : { juce::KeyPress::spaceKey, juce::KeyPress::returnKey })
    {
        Trigger control;
        install (control, "Kill", { 0, 0, 40, 20 });
        ValueLog log (host ("Kill"));

        // One key press has to deliver both values, as no key release is simulated. The true
        // result tells JUCE that the key was used, which stops it from being offered to parent
        // components.
        EXPECT_TRUE (control.getButton().keyPressed (juce::KeyPress (key)));
        EXPECT_EQ (log.values, std::vector<float> ({ 1.0f, 0.0f }));
    }
}

TEST_F (ButtonControls, SpaceOnAToggleIsOneUndoStep)
{
    Toggle control;
    install (control, "PingPongState", { 0, 0, 40, 20 });
    const auto before = valueOf ("PingPongState");

    control.getButton().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_FLOAT_EQ (valueOf ("PingPongState"), 1.0f - before);
    control.getButton().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_FLOAT_EQ (valueOf ("PingPongState"), before);

    // The two presses must undo separately: from a start of 0 the values run 0, 1, 0, so the first
    // undo gives 1 and the second 0. A merged step would skip the 1.
    processor.undo();
    EXPECT_FLOAT_EQ (valueOf ("PingPongState"), 1.0f - before);
    processor.undo();
    EXPECT_FLOAT_EQ (valueOf ("PingPongState"), before);
}

TEST_F (ButtonControls, ATwoChoiceParameterShowsItsNamesAndClicksAlternate)
{
    Toggle control;
    install (control, "SyncMode", { 0, 0, 60, 20 });
    EXPECT_EQ (control.getPaintState().texts, std::vector<juce::String> ({ "Free", "Sync" }));
    // The 1024 is the longest name the caller accepts, large enough here that the parameter's name
    // isn't cut short.
    EXPECT_EQ (control.getButton().getName(), host ("SyncMode").getName (1024));

    const auto first = valueOf ("SyncMode");
    // Odd presses land on the other choice and even ones on the first. The choices have the values
    // 0 and 1, so 1 - first is the other one, and the button's own state must agree with the
    // parameter after every press.
    for (int k = 1; k <= 3; ++k)
    {
        control.getButton().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
        EXPECT_FLOAT_EQ (valueOf ("SyncMode"), k % 2 == 1 ? 1.0f - first : first);
        EXPECT_EQ (control.getToggleState(), valueOf ("SyncMode") >= 0.5f);
    }
}

TEST_F (ButtonControls, RightAndMiddleClicksChangeNothingAndOpenNoTransaction)
{
    Toggle control;
    install (control, "PingPongState", { 0, 0, 40, 20 });
    // Makes an edit first, so that a transaction is open and the flag is false. Only from that
    // state can the loop show that a right or middle click begins no new one.
    control.getButton().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    ASSERT_FALSE (history().isStartingNewTransaction());
    const auto value = valueOf ("PingPongState");

    for (const auto mods : { rightButton, middleButton })
    {
        press (control, mods);
        release (control, mods);
        EXPECT_FLOAT_EQ (valueOf ("PingPongState"), value);
        EXPECT_FALSE (history().isStartingNewTransaction());
    }

    // The right click must not have opened a control editor either.
    EXPECT_EQ (control.getControlEditorMode(), UI::UIControl::noControlEditor);
}

TEST_F (ButtonControls, VisualiserValuesAreCopiedUpToTheCapacity)
{
    Toggle control;
    install (control, "PingPongState", { 0, 0, 40, 20 });
    // Longer than the capacity, so the copy has to stop early.
    std::vector<float> values (40, 0.5f);

    control.visualizerDataReady (DSP::ParameterId::of (1), values.data(), values.size(), 0.0f, 1.0f, 0.0f);
    // Overwrites the source after the call. If the control had kept the pointer instead of
    // copying, the drawn values would now read 0 and not 0.5.
    values.assign (values.size(), 0.0f);
    paint (control);
    // Reads the values from the state handed to the skin, which covers the way from the callback
    // to the drawing and not just the stored copy.
    const auto& drawn = skin.findLast ("drawButtonOverlay")->as<UI::ButtonPaintState>().visualizerValues;
    EXPECT_EQ (drawn.getCount(), UI::VisualizerValues::capacity);
    EXPECT_FLOAT_EQ (drawn[15], 0.5f);

    control.visualizerStopped (DSP::ParameterId::of (1));
    EXPECT_TRUE (control.getPaintState().visualizerValues.isEmpty());
}

//==============================================================================
struct OnOff : UI::OnOffButtonControl
{
    // Puts the amounts straight into the paint state, so no animation has to run. The toggle state
    // changes without a notification, which keeps button listeners out of a test that is only
    // about drawing.
    void set (float hover, float press, bool on)
    {
        paintState.hoverAmount = hover;
        paintState.pressAmount = press;
        button->setToggleState (on, juce::dontSendNotification);
    }
};

struct Arrow : UI::ArrowButtonControl
{
    using UI::ArrowButtonControl::ArrowButtonControl;
    void set (float hover, float press)
    {
        paintState.hoverAmount = hover;
        paintState.pressAmount = press;
    }
};

// Takes x1, y1 of every path element, which is the end point of a move or a line. For a curve it
// would be a control point, so the result is the true outline only where the path consists of
// moves and lines.
std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator i (path); i.next();)
        points.push_back ({ i.x1, i.y1 });
    return points;
}

// Allows a thousandth of a pixel, because the expected points go through float sines and
// divisions.
void expectNear (juce::Point<float> actual, juce::Point<float> expected)
{
    EXPECT_NEAR (actual.x, expected.x, 1e-3f);
    EXPECT_NEAR (actual.y, expected.y, 1e-3f);
}

TEST_F (ButtonControls, TheOnOffSymbolGrowsWithHoverDimsWhenOffAndDarkensWhenPressed)
{
    // 640 high: line 1.5 / 360 x 640 = 2.667, half line 1.333.
    const auto halfLine = std::max (1.0f, 0.5f * 1.5f / 360.0f * 640.0f);
    const auto pi = juce::MathConstants<float>::pi;

    struct Case
    {
        float hover, press;
        bool on;
        // Off gives 0x66, which is 102 or 0.4 x 255. Hover alters the size but neither of these
        // two channels.
        juce::uint8 alpha, red;
    };

    // 0xF8 / 1.2 = 206.7, truncated.
    for (const auto& c : { Case { 0.0f, 0.0f, true, 0xFF, 0xF8 }, Case { 1.0f, 0.0f, false, 0x66, 0xF8 },
                           Case { 0.0f, 1.0f, true, 0xFF, 206 } })
    {
        OnOff control;
        control.setSkin (&skin);
        control.set (c.hover, c.press, c.on);

        // The symbol is 20 wide at rest and gains half of halfLine at full hover: 1.333 x 0.5 + 20
        // = 20.667.
        const auto s = halfLine * 0.5f * c.hover + 20.0f;
        // Centres the symbol's square in the 40 x 60 area. At rest x0 is 10, y0 is 20 and r is 10,
        // so the stem runs from (20, 26.667) up to (20, 20).
        const auto x0 = (40.0f - s) / 2.0f, y0 = (60.0f - s) / 2.0f, r = s / 2.0f;
        const auto points = pointsOf (control.getSymbolPath (40.0f, 60.0f));
        // Two points for the stem and at least the two ends of the arc. How many segments the arc
        // is divided into is left open.
        ASSERT_GE (points.size(), 4u);

        expectNear (points[0], { x0 + r, y0 + s / 3.0f });
        expectNear (points[1], { x0 + r, y0 });
        // The arc starts 0.2 pi clockwise from twelve o'clock and ends at 1.8 pi.
        expectNear (points[2], { x0 + r + r * std::sin (0.2f * pi), y0 + r - r * std::cos (0.2f * pi) });
        expectNear (points.back(), { x0 + r + r * std::sin (1.8f * pi), y0 + r - r * std::cos (1.8f * pi) });

        EXPECT_EQ (control.getSymbolColour().getAlpha(), c.alpha);
        EXPECT_EQ (control.getSymbolColour().getRed(), c.red);
    }
}

TEST_F (ButtonControls, AnArrowPointsByItsRotation)
{
    struct Case
    {
        float rotation, hover;
        float tipX;   // the chevron's tip, relative to the centre
    };

    const auto halfLine = std::max (1.0f, 0.5f * 1.5f / 360.0f * 640.0f);
    // The tip lies a quarter of the symbol's size from the centre: 20 / 4 = 5 at rest, 20.667 / 4
    // = 5.167 when hovered. A rotation of 0.5 moves it to the opposite side.
    const auto hovered = halfLine * 0.5f + 20.0f;

    for (const auto& c : { Case { 0.0f, 0.0f, 20.0f / 4.0f }, Case { 0.5f, 0.0f, -20.0f / 4.0f },
                           Case { 0.0f, 1.0f, hovered / 4.0f } })
    {
        Arrow control (c.rotation);
        control.setSkin (&skin);
        control.set (c.hover, 0.0f);

        const auto points = pointsOf (control.getSymbolPath (40.0f, 40.0f));
        // One end, the tip, the other end, in that order, so the tip is always at index 1. An end
        // on the far side of the centre has the opposite sign to tipX, which makes the product
        // below negative for either direction.
        ASSERT_EQ (points.size(), 3u);
        expectNear (points[1], { 20.0f + c.tipX, 20.0f });
        // Both ends lie on the side the arrow points away from.
        EXPECT_LT ((points[0].x - 20.0f) * c.tipX, 0.0f);
    }

    // Disabled and pressed at once: disabling lowers the alpha and pressing darkens the colour, so
    // both effects must show together. Only the colour is read, so this arrow gets no skin or
    // bounds.
    Arrow control (0.0f);
    control.setEnabledAmount (0.0f);
    control.set (0.0f, 1.0f);
    EXPECT_EQ (control.getSymbolColour().getAlpha(), static_cast<juce::uint8> (255.0f * 0.4f));
    EXPECT_EQ (control.getSymbolColour().getGreen(), 206);
}

} // namespace
} // namespace Zenket::Testing
