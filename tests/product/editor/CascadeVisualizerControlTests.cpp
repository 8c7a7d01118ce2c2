/*
 * Synthetic mouse events drive a 400 x 120 pad, and the results are read back from the host
 * parameters, from a listener's log and from the control's own model. A press maps the pointer's x
 * onto the shifter's -2000 to 2000 and turns the switch on, a drag moves the shifter, and a
 * release puts both back to 0. Most tests share a fixture that binds the control before each of
 * them. The colour test stands apart: it calls a static function and needs no control.
 */
#include "product/editor/CascadeVisualizerControl.h"

#include "framework/units/Spectrogram.h"
#include "tests/framework/ui/controls/ControlTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zenket;
using Testing::leftButton;
using Testing::mouseEvent;

namespace
{

/** Every value, gesture start and gesture end a host parameter reports, in order. */
struct HostLog : juce::AudioProcessorParameter::Listener
{
    // Listening lasts exactly as long as the log, so changes made before it is constructed are not
    // recorded, and the parameter must outlive it.
    explicit HostLog (juce::RangedAudioParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostLog() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float normalised) override
    {
        // The callback delivers a value in 0 to 1; it is converted so that tests can compare in
        // the parameter's own units, such as 1000.
        values.push_back (parameter.convertFrom0to1 (normalised));
    }

    void parameterGestureChanged (int, bool starting) override
    {
        (starting ? begins : ends) += 1;
        // Only gestures go in here, values have their own list, so the log cannot tell whether a
        // value fell inside a gesture.
        events.push_back (starting ? "begin" : "end");
    }

    juce::RangedAudioParameter& parameter;
    std::vector<float> values;
    std::vector<std::string> events;
    int begins = 0;
    int ends = 0;
};

/** The control bound as the product design binds it: slot 0 the shifter, slot 1 its switch. */
struct CascadeVisualizerPad : Testing::ControlFixture
{
    CascadeVisualizerPad()
    {
        DSP::ParametersData data;
        data.bindingMaps.resize (1);
        data.bindingMaps[0][DSP::ParameterId::of (0)] = *bind ("CascadeShifter").getMainParameter();
        data.bindingMaps[0][DSP::ParameterId::of (1)] = *bind ("CascadeShifterOnOff").getMainParameter();
        // The flat list repeats the map's entries, so both views of the bindings agree.
        for (const auto& entry : data.bindingMaps[0])
            data.bindings.push_back (entry.second);

        control.setSkin (&skin);
        control.setHistoryManager (&history());
        // At this width one pixel is 10 units of the shifter: x = 300 gives 300 / 400 x 4000 -
        // 2000 = 1000.
        control.setBounds (0, 0, 400, 120);
        control.setup (nullptr, UI::Container(), data);
    }

    void press (float x) { control.mouseDown (mouseEvent (control, { x, 60.0f }, leftButton)); }

    // fromX is where the press began, not the previous drag position, so successive drags of one
    // press pass the same value.
    void drag (float x, float fromX)
    {
        control.mouseDrag (mouseEvent (control, { x, 60.0f }, leftButton, { fromX, 60.0f }, juce::Time::getCurrentTime(), true));
    }

    void release (float x) { control.mouseUp (mouseEvent (control, { x, 60.0f }, leftButton)); }

    CascadeVisualizerControl control;
};

} // namespace

TEST_F (CascadeVisualizerPad, IsBoundToTheShifterAndItsSwitchAndOpensNoControlEditor)
{
    ASSERT_NE (control.getShifterParameter(), nullptr);
    ASSERT_NE (control.getOnOffParameter(), nullptr);
    EXPECT_EQ (control.getShifterParameter()->getParameterID(), "CascadeShifter");
    EXPECT_EQ (control.getOnOffParameter()->getParameterID(), "CascadeShifterOnOff");
    EXPECT_EQ (control.getControlEditorMode(), UI::UIControl::noControlEditor);
    EXPECT_TRUE (control.usesOpenGL());
}

TEST_F (CascadeVisualizerPad, APressSetsTheShifterFromThePointerAndSwitchesItOnForOneGestureEach)
{
    struct Row
    {
        float x;
        float shifter;
    };

    const std::vector<Row> table {
        { 0.0f, -2000.0f },
        { 200.0f, 0.0f },
        { 400.0f, 2000.0f },
        { 300.0f, 1000.0f },
        { -50.0f, -2000.0f },   // dragged outside: clamped
    };

    for (const auto& row : table)
    {
        // Fresh logs for each row start the counts at zero; the release of the row before has left
        // both parameters at 0.
        HostLog shifter (host ("CascadeShifter"));
        HostLog onOff (host ("CascadeShifterOnOff"));

        press (row.x);
        EXPECT_NEAR (valueOf ("CascadeShifter"), row.shifter, 0.5f) << row.x;
        EXPECT_EQ (valueOf ("CascadeShifterOnOff"), 1.0f) << row.x;
        EXPECT_TRUE (control.isPressed());

        release (row.x);
        EXPECT_EQ (valueOf ("CascadeShifter"), 0.0f) << row.x;
        EXPECT_EQ (valueOf ("CascadeShifterOnOff"), 0.0f) << row.x;
        EXPECT_FALSE (control.isPressed());

        for (auto* log : { &shifter, &onOff })
        {
            EXPECT_EQ (log->begins, 1) << row.x;
            EXPECT_EQ (log->ends, 1) << row.x;
            // Stops the test before front() and back() would read an empty list. With one begin
            // and one end counted, those two checks fix the order.
            ASSERT_FALSE (log->events.empty());
            EXPECT_EQ (log->events.front(), "begin");
            EXPECT_EQ (log->events.back(), "end");
        }

        // Only the switch has the same values in every row: the press at x = 200 leaves the
        // shifter at 0, so its list would differ there.
        EXPECT_EQ (onOff.values, (std::vector<float> { 1.0f, 0.0f })) << row.x;
    }
}

TEST_F (CascadeVisualizerPad, ADragFollowsThePointerWithinTheOneGesture)
{
    HostLog shifter (host ("CascadeShifter"));
    press (200.0f);
    drag (300.0f, 200.0f);
    EXPECT_NEAR (valueOf ("CascadeShifter"), 1000.0f, 0.5f);
    drag (100.0f, 200.0f);
    EXPECT_NEAR (valueOf ("CascadeShifter"), -1000.0f, 0.5f);
    EXPECT_EQ (control.getModel().getDragPoint().x, 100.0f);
    EXPECT_EQ (control.getModel().getDragAnchor().y, 60.0f);
    release (100.0f);

    EXPECT_EQ (shifter.begins, 1);
    EXPECT_EQ (shifter.ends, 1);
    // The three values are 1000 and -1000 from the drags and 0 from the release.
    ASSERT_EQ (shifter.values.size(), 3u) << "the centre press leaves 0 as it was";
    EXPECT_EQ (shifter.values.back(), 0.0f);
}

TEST_F (CascadeVisualizerPad, APressWhenTheShifterIsAlreadyOnDoesNotSetItAgain)
{
    // Set before the log exists, so an empty list after the press means that the press itself
    // wrote nothing.
    host ("CascadeShifterOnOff").setValueNotifyingHost (1.0f);
    HostLog onOff (host ("CascadeShifterOnOff"));

    press (300.0f);
    EXPECT_TRUE (onOff.values.empty());
    release (300.0f);
    // The release switches off even a switch that was already on before the press.
    EXPECT_EQ (onOff.values, (std::vector<float> { 0.0f }));
}

TEST_F (CascadeVisualizerPad, APressIsAnUndoStepOfItsOwn)
{
    // A knob's change, then the pad pressed: undo reverts the pad only.
    history().beginNewTransaction();
    host ("Feedback").setValueNotifyingHost (0.8f);
    // Read back rather than assumed to be 0.8, because this is the normalised value the parameter
    // really holds.
    const auto feedback = host ("Feedback").getValue();

    press (300.0f);
    ASSERT_NEAR (valueOf ("CascadeShifter"), 1000.0f, 0.5f);

    // Undone while the button is still down: after a release both parameters would be 0 anyway and
    // the checks would prove nothing.
    processor.undo();
    EXPECT_EQ (valueOf ("CascadeShifter"), 0.0f);
    EXPECT_EQ (valueOf ("CascadeShifterOnOff"), 0.0f);
    EXPECT_FLOAT_EQ (host ("Feedback").getValue(), feedback);
    release (300.0f);
}

TEST_F (CascadeVisualizerPad, TheRightButtonIsNotAPress)
{
    HostLog shifter (host ("CascadeShifter"));
    control.mouseDown (mouseEvent (control, { 300.0f, 60.0f }, Testing::rightButton));
    control.mouseUp (mouseEvent (control, { 300.0f, 60.0f }, Testing::rightButton));
    EXPECT_TRUE (shifter.values.empty());
    EXPECT_EQ (shifter.begins, 0);
}

TEST_F (CascadeVisualizerPad, AControlDeletedMidPressEndsItsGestures)
{
    // Held by pointer, unlike the fixture's control, so that it can be destroyed between mouse
    // down and mouse up.
    auto pad = std::make_unique<CascadeVisualizerControl>();
    DSP::ParametersData data;
    data.bindingMaps.resize (1);
    data.bindingMaps[0][DSP::ParameterId::of (0)] = *bind ("CascadeShifter").getMainParameter();
    data.bindingMaps[0][DSP::ParameterId::of (1)] = *bind ("CascadeShifterOnOff").getMainParameter();
    pad->setBounds (0, 0, 400, 120);
    pad->setup (nullptr, UI::Container(), data);

    HostLog shifter (host ("CascadeShifter"));
    pad->mouseDown (mouseEvent (*pad, { 300.0f, 60.0f }, leftButton));
    // No mouse up is ever sent, so the one gesture end counted below has to come from the
    // destruction.
    pad.reset();
    EXPECT_EQ (shifter.begins, 1);
    EXPECT_EQ (shifter.ends, 1);
}

TEST_F (CascadeVisualizerPad, HoverFollowsThePointer)
{
    control.mouseEnter (mouseEvent (control, { 10.0f, 20.0f }, {}));
    control.mouseMove (mouseEvent (control, { 30.0f, 40.0f }, {}));
    EXPECT_EQ (control.getModel().getHoverPoint().x, 30.0f);
    EXPECT_EQ (control.getModel().getHoverPoint().y, 40.0f);
}

TEST (CascadeVisualizerColours, LitDiscsTakeTheDominantSpectrumsColourAndDimOnesTwoThirds)
{
    const juce::Colour control (0xff977be4);
    const juce::Colour dry (0xffeee2df);

    struct Row
    {
        DiscRecord record;
        juce::uint32 expected;
    };

    // The flag picks dry or control while the fifth value is above 0; at 0 the control colour is
    // dimmed even with the flag set, for example 0x97 = 151, x 2/3 = 100.67, cut to 100 = 0x64.
    // The sixth value becomes the alpha, clamped to 0 to 1, and an alpha of 0 keeps the colour
    // channels.
    const std::vector<Row> table {
        { { 0, 0, 1, 1, 0.5f, 1.0f, true }, 0xffeee2df },
        { { 0, 0, 1, 1, 0.5f, 1.0f, false }, 0xff977be4 },
        { { 0, 0, 1, 1, 0.0f, 1.0f, true }, 0xff645298 },   // 0x97, 0x7b, 0xe4 x 2/3, truncated
        { { 0, 0, 1, 1, 0.3f, 0.4f, false }, 0x66977be4 },  // round (0.4 x 255) = 102
        { { 0, 0, 1, 1, 0.3f, -1.0f, false }, 0x00977be4 },
        { { 0, 0, 1, 1, 0.3f, 2.0f, false }, 0xff977be4 },
    };

    for (const auto& row : table)
    {
        EXPECT_EQ (CascadeVisualizerControl::discColour (row.record, control, dry).getARGB(), row.expected)
            << std::hex << row.expected;
    }
}
