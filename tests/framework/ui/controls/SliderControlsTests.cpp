/*
 * Sends mouse, wheel and key events to the slider inside a control and checks the host parameter,
 * the undo history and the calls recorded by the skin. Event positions are derived from the
 * look-and-feel's layout, the same rectangle the overlay is drawn in, so drawing and reacting are
 * tested against each other. The knob tests also separate the cached drawing, which goes with the
 * dirty flag, from the overlay, which can change without it.
 */
#include "framework/ui/controls/SliderControls.h"

#include "tests/framework/ui/controls/ControlTestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace Zenket::Testing
{
namespace
{

using Horizontal = Exposed<UI::HorizontalSliderControl>;
using Knob = Exposed<UI::KnobSliderControl>;

struct SliderControls : ControlFixture
{
    /** A left press at a fraction of the drawn width, a drag to another, a release. */
    void dragAcross (UI::SliderControl& control, float from, float to, juce::ModifierKeys mods = leftButton)
    {
        // The area is taken from the layout, not from the component's bounds, so the fractions
        // exclude the margins. In a slider 200 wide, 0.25 lies at 3 + 0.25 x 194 = 51.5.
        auto& slider = control.getSlider();
        const auto area = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.toFloat();
        const juce::Point<float> start (area.getX() + from * area.getWidth(), area.getCentreY());
        const juce::Point<float> end (area.getX() + to * area.getWidth(), area.getCentreY());

        slider.mouseDown (mouseEvent (slider, start, mods));
        slider.mouseDrag (mouseEvent (slider, end, mods, start, juce::Time::getCurrentTime(), true));
        slider.mouseUp (mouseEvent (slider, end, mods, start, juce::Time::getCurrentTime(), true));
    }
};

// Two rectangles describe the same track: the layout in whole pixels, used by the mouse and the
// overlay, and the cached drawing with its fractional margin. They may differ, but by less than a
// pixel at either end.
TEST_F (SliderControls, TheMouseAreaIsTheAreaTheSkinDraws)
{
    Horizontal control;
    install (control, "Feedback", { 0, 0, 200, 40 });
    paint (control);

    auto& slider = control.getSlider();
    const auto layout = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.toFloat();
    const auto* cached = skin.findLast ("drawHorizontalSlider");
    const auto* overlay = skin.findLast ("drawHorizontalSliderOverlay");
    ASSERT_NE (cached, nullptr);
    ASSERT_NE (overlay, nullptr);

    // 640 high: margin 2/360 x 640 = 3.56, whole-pixel 3.
    EXPECT_EQ (layout, juce::Rectangle<float> (3.0f, 3.0f, 194.0f, 34.0f));
    EXPECT_EQ (overlay->bounds, layout);
    // The fractional margin is 3.56, so the cached drawing ends at 196.44 where the layout ends at
    // 197, a difference of 0.56.
    const auto m = 2.0f / 360.0f * 640.0f;
    EXPECT_NEAR (cached->bounds.getX(), m, 1e-4f);
    EXPECT_NEAR (cached->bounds.getWidth(), 200.0f - 2.0f * m, 1e-4f);
    EXPECT_LT (std::abs (cached->bounds.getX() - layout.getX()), 1.0f);
    EXPECT_LT (std::abs (cached->bounds.getRight() - layout.getRight()), 1.0f);

    // A press a quarter of the way into the drawn track sets a quarter of the range.
    dragAcross (control, 0.25f, 0.25f);
    // The tolerance is about two pixels of a track 194 wide, which leaves room for rounding but
    // not for a missed margin.
    EXPECT_NEAR (host ("Feedback").getValue(), 0.25f, 0.01f);
}

// Two margins of 3.56 need more than the 5 pixels there are, so the width has to stop at 0 instead
// of going to -2.11.
TEST_F (SliderControls, ASliderSmallerThanItsMarginsDrawsAndReactsInNoArea)
{
    Horizontal control;
    install (control, "Feedback", { 0, 0, 5, 40 });
    paint (control);

    auto& slider = control.getSlider();
    EXPECT_EQ (slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.getWidth(), 0);
    EXPECT_FLOAT_EQ (skin.findLast ("drawHorizontalSlider")->bounds.getWidth(), 0.0f);
    EXPECT_FLOAT_EQ (skin.findLast ("drawHorizontalSliderOverlay")->bounds.getWidth(), 0.0f);
}

// Set up without install, since the parameter has to be bound while there is still no skin. The
// layout is empty until then because margins are sized by the skin.
TEST_F (SliderControls, WithoutASkinNothingIsDrawnAndNothingReacts)
{
    Horizontal control;
    control.setHistoryManager (&history());
    control.setBounds (0, 0, 200, 40);
    control.setup (nullptr, UI::Container(), bind ("Feedback"));
    paint (control);

    auto& slider = control.getSlider();
    EXPECT_TRUE (slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.isEmpty());
    EXPECT_TRUE (skin.getCalls().empty());

    // The skin arrives: the layout follows.
    control.setSkin (&skin);
    // 200 less a whole-pixel margin of 3 on both sides, reached without another resize.
    EXPECT_EQ (slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.getWidth(), 194);
}

TEST_F (SliderControls, ALeftDragIsOneUndoStep)
{
    Horizontal control;
    install (control, "Feedback", { 0, 0, 200, 40 });
    const auto before = host ("Feedback").getValue();

    // The press already moves the value to 0.1 before the drag takes it to 0.9. Undo has to skip
    // both and restore the value from before the press.
    dragAcross (control, 0.1f, 0.9f);
    EXPECT_NEAR (host ("Feedback").getValue(), 0.9f, 0.01f);

    processor.undo();
    EXPECT_FLOAT_EQ (host ("Feedback").getValue(), before);
    EXPECT_FALSE (history().canUndo());
}

// JUCE sends no mouse-up when the left button goes up while the right is held, only one
// naming the right button when that goes up: the drag's host gesture ends there.
TEST_F (SliderControls, ADragLetGoOfWhileTheRightButtonIsHeldEndsItsGestureWhenTheRightGoesUp)
{
    // Counts both ends of host gestures apart, so one left open shows up as more begins than ends.
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends) += 1; }
        int begins = 0, ends = 0;
    } gestures;

    Horizontal control;
    install (control, "Feedback", { 0, 0, 200, 40 });
    host ("Feedback").addListener (&gestures);

    auto& slider = control.getSlider();
    const juce::Point<float> start (20.0f, 20.0f), end (100.0f, 20.0f);
    slider.mouseDown (mouseEvent (slider, start, leftButton));
    slider.mouseDrag (mouseEvent (slider, end, leftButton, start, juce::Time::getCurrentTime(), true));
    // The release names the right button although the drag was begun with the left, which is how
    // the end of such a drag arrives.
    slider.mouseUp (mouseEvent (slider, end, rightButton, start, juce::Time::getCurrentTime(), true));
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    // An ordinary drag afterwards must add exactly one begin and one end, which shows that no
    // state was left over from the first.
    dragAcross (control, 0.2f, 0.8f);
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);
    // The listener is a local object and the parameter keeps a pointer to it, so it has to be
    // removed before the test ends.
    host ("Feedback").removeListener (&gestures);
}

TEST_F (SliderControls, ARightButtonDragChangesNothing)
{
    Horizontal control;
    install (control, "Feedback", { 0, 0, 200, 40 });

    // Sets a known value in the middle with the left button first, and takes the transaction count
    // after it, so that this step is not counted against the right button.
    dragAcross (control, 0.5f, 0.5f);
    const auto value = host ("Feedback").getValue();
    const auto transactions = history().getNumTransactions();

    dragAcross (control, 0.1f, 0.9f, rightButton);
    // A right double-click would otherwise reset the value to the default.
    auto& slider = control.getSlider();
    slider.mouseDoubleClick (mouseEvent (slider, { 20.0f, 20.0f }, rightButton));
    EXPECT_FLOAT_EQ (host ("Feedback").getValue(), value);
    EXPECT_EQ (history().getNumTransactions(), transactions);
    // Checked along with the count, so that a step which was announced but holds no change yet
    // would be noticed too.
    EXPECT_FALSE (history().isStartingNewTransaction());
}

// Drag, wheel and key follow one another without a pause, and three undos must take them back one
// at a time in reverse order. The ASSERT_NE checks in between make sure each input changed the
// value, as otherwise an undo check could pass without a step behind it.
TEST_F (SliderControls, AWheelTickAndAnArrowKeyAreEachAStepOfTheirOwn)
{
    Knob control;
    install (control, "Feedback", { 0, 0, 60, 60 });
    auto& slider = control.getSlider();

    // A knob drags vertically: up raises.
    const juce::Point<float> centre (30.0f, 30.0f);
    slider.mouseDown (mouseEvent (slider, centre, leftButton));
    slider.mouseDrag (mouseEvent (slider, centre.translated (0.0f, -40.0f), leftButton, centre, juce::Time::getCurrentTime(), true));
    slider.mouseUp (mouseEvent (slider, centre.translated (0.0f, -40.0f), leftButton, centre, juce::Time::getCurrentTime(), true));
    const auto afterDrag = host ("Feedback").getValue();
    ASSERT_NE (afterDrag, host ("Feedback").getDefaultValue());

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    // The wheel event has an explicit time because juce::Slider drops a wheel event whose time
    // equals that of the last one it handled.
    slider.mouseWheelMove (mouseEvent (slider, centre, {}, centre, juce::Time (12345)), wheel);
    const auto afterWheel = host ("Feedback").getValue();
    ASSERT_NE (afterWheel, afterDrag);

    EXPECT_TRUE (slider.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    ASSERT_NE (host ("Feedback").getValue(), afterWheel);

    processor.undo();
    EXPECT_FLOAT_EQ (host ("Feedback").getValue(), afterWheel);
    processor.undo();
    EXPECT_FLOAT_EQ (host ("Feedback").getValue(), afterDrag);
    processor.undo();
    EXPECT_FLOAT_EQ (host ("Feedback").getValue(), host ("Feedback").getDefaultValue());
}

TEST_F (SliderControls, VisualiserValuesAreCopiedAndRepaintOnlyTheOverlay)
{
    Knob control;
    install (control, "Feedback", { 0, 0, 60, 60 });
    paint (control);
    // Painting into an image of the control's size brings it to a clean state. Without that, the
    // checks for an unchanged dirty flag below would have nothing to start from.
    control.invalidate (false);
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    {
        juce::Graphics g (image);
        control.paint (g);
    }
    ASSERT_FALSE (control.isDirty());

    std::array<float, 20> values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.1f * static_cast<float> (i);

    // New data must leave the flag clear: it belongs to the overlay, and the cached drawing
    // beneath stays valid.
    control.visualizerDataReady (DSP::ParameterId::of (1), values.data(), values.size(), 0.0f, 1.0f, 0.0f);
    EXPECT_FALSE (control.isDirty());

    // The DSP side rewrites its array after the hand-over; the drawing keeps the copy.
    values.fill (-1.0f);
    // Forgets earlier calls, so the overlay found next comes from the paint that follows.
    skin.clear();
    paint (control);
    const auto& drawn = skin.findLast ("drawKnobOverlay")->as<UI::SliderPaintState>().visualizerValues;
    ASSERT_EQ (drawn.getCount(), UI::VisualizerValues::capacity);
    // Entry i was filled with 0.1 x i, so 0.3 at index 3 shows both the order and the copy;
    // reading the caller's array now would give -1.
    EXPECT_FLOAT_EQ (drawn[3], 0.3f);

    // Stopping empties the values, so the next overlay is drawn without any instead of keeping the
    // last ones.
    control.visualizerStopped (DSP::ParameterId::of (1));
    skin.clear();
    paint (control);
    EXPECT_TRUE (skin.findLast ("drawKnobOverlay")->as<UI::SliderPaintState>().visualizerValues.isEmpty());
}

// The same slider is bound to a second parameter. A drag must then move InputGain to 0.7 and leave
// Feedback at the value noted before the change.
TEST_F (SliderControls, ReattachingDetachesTheOldParameter)
{
    Horizontal control;
    install (control, "Feedback", { 0, 0, 200, 40 });
    const auto feedback = host ("Feedback").getValue();
    const auto gain = host ("InputGain").getValue();

    control.attachParameters (UI::Container(), bind ("InputGain"));
    dragAcross (control, 0.2f, 0.7f);

    EXPECT_FLOAT_EQ (host ("Feedback").getValue(), feedback);
    EXPECT_NE (host ("InputGain").getValue(), gain);
    EXPECT_NEAR (host ("InputGain").getValue(), 0.7f, 0.01f);
}

TEST_F (SliderControls, TheTitleComesFromTheHostParameterAndLabelsTheInnerSlider)
{
    Knob control;
    install (control, "Feedback", { 0, 0, 60, 60 });

    // getName takes a maximum length, so the expected title is the host name cut at 50 characters.
    EXPECT_EQ (control.getMainParameterName(), host ("Feedback").getName (50));
    EXPECT_EQ (control.getSlider().getTitle(), host ("Feedback").getName (50));
    EXPECT_TRUE (control.getDescription().isEmpty());
}

TEST_F (SliderControls, AnIconIsDrawnUntilAnEmptyOneRemovesIt)
{
    Knob control;
    install (control, "Feedback", { 0, 0, 60, 60 });
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    {
        juce::Graphics g (image);
        control.paint (g);
    }
    ASSERT_FALSE (control.isDirty());

    const auto icon = std::make_shared<UI::Icon>();
    control.setIcon (icon);
    // The icon is part of the cached drawing, so unlike visualiser data it has to mark the control
    // dirty.
    EXPECT_TRUE (control.isDirty());
    paint (control);
    EXPECT_EQ (skin.findLast ("drawKnob")->as<UI::SliderPaintState>().icon, icon);

    // A null pointer is a valid argument here and means no icon. findLast returns the latest call,
    // so the record from the earlier paint does not get in the way.
    control.setIcon (nullptr);
    paint (control);
    EXPECT_EQ (skin.findLast ("drawKnob")->as<UI::SliderPaintState>().icon, nullptr);
}

} // namespace
} // namespace Zenket::Testing
