/*
 * Checks how buttons, sliders, radio buttons and dropdowns behave towards a screen reader, which
 * needs components on a real desktop window. SetUp() puts a window on the display, show() places a
 * control in it and binds the parameter, and handlerOf() fetches the accessibility handler. The
 * tests then invoke actions or set values through that handler and compare the host parameter, the
 * control's state and the undo history.
 */
#include "framework/ui/controls/ButtonControls.h"
#include "framework/ui/controls/DropdownListControls.h"
#include "framework/ui/controls/RadioButtonControls.h"
#include "framework/ui/controls/SliderControls.h"

#include "tests/framework/ui/controls/ControlTestSupport.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Zenket::Testing
{
namespace
{

/** Controls on a desktop window: JUCE gives a component an accessibility handler only
    there. */
struct ControlsOnScreen : ControlFixture
{
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";

        // Clear of the windows other editor tests may show on the same display.
        window.setBounds (700, 500, 300, 120);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    void TearDown() override
    {
        // TearDown() also runs when SetUp() skipped or failed before the window reached the
        // desktop, so there may be nothing to remove.
        if (window.isOnDesktop())
            window.removeFromDesktop();
    }

    // Like install(), but the control also gets a parent on the desktop before its setup. An empty
    // name leaves it without a parameter, and the node can carry a title.
    void show (UI::UIControl& control, const std::string& name, UI::Container node = {})
    {
        control.setSkin (&skin);
        control.setHistoryManager (&history());
        window.addAndMakeVisible (control);
        control.setBounds (0, 0, 200, 40);
        control.setup (nullptr, node, name.empty() ? DSP::ParametersData() : bind (name));
    }

    static juce::AccessibilityHandler& handlerOf (juce::Component& component)
    {
        auto* handler = component.getAccessibilityHandler();

        // Throws instead of returning null, so that a missing handler is reported as a failed test
        // and isn't dereferenced.
        if (handler == nullptr)
            throw std::runtime_error ("no accessibility handler");

        return *handler;
    }

    // As a fixture member it outlives the controls, which are locals of the tests. JUCE takes each
    // one out of its parent when it is destroyed.
    juce::Component window;
};

TEST_F (ControlsOnScreen, ATriggerPressedByAccessibilitySendsOneThenZero)
{
    UI::TriggerButtonControl control;
    show (control, "Kill");
    ValueLog log (host ("Kill"));

    // A single action must give both values, since accessibility has no separate release.
    EXPECT_TRUE (handlerOf (control.getButton()).getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (log.values, std::vector<float> ({ 1.0f, 0.0f }));
    // The outer control is left out of the accessibility tree, so that only the button inside it
    // is announced.
    EXPECT_EQ (handlerOf (control).getRole(), juce::AccessibilityRole::ignored);
}

TEST_F (ControlsOnScreen, AToggleByAccessibilityIsAStepOfItsOwn)
{
    UI::ToggleButtonControl control;
    show (control, "PingPongState");
    const auto before = valueOf ("PingPongState");
    auto& handler = handlerOf (control.getButton());

    // Both actions flip the value, so together they bring it back to the start. One undo must then
    // give the flipped value; if the two had merged, it would not.
    EXPECT_TRUE (handler.getActions().invoke (juce::AccessibilityActionType::toggle));
    EXPECT_TRUE (handler.getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_FLOAT_EQ (valueOf ("PingPongState"), before);

    processor.undo();
    EXPECT_FLOAT_EQ (valueOf ("PingPongState"), 1.0f - before);
    EXPECT_TRUE (handler.getCurrentState().isChecked() == (valueOf ("PingPongState") >= 0.5f));
}

TEST_F (ControlsOnScreen, ASliderSetByAccessibilityIsAStepApartFromTheDragBefore)
{
    UI::HorizontalSliderControl control;
    show (control, "Feedback");
    auto& slider = control.getSlider();

    const juce::Point<float> start (50.0f, 20.0f), end (150.0f, 20.0f);
    slider.mouseDown (mouseEvent (slider, start, leftButton));
    slider.mouseDrag (mouseEvent (slider, end, leftButton, start, juce::Time::getCurrentTime(), true));
    slider.mouseUp (mouseEvent (slider, end, leftButton, start, juce::Time::getCurrentTime(), true));
    // Read after the mouse-up, as the value that one undo must restore. Landing on the value from
    // before the drag would mean that the two edits had merged.
    const auto afterDrag = host ("Feedback").getValue();

    auto* value = handlerOf (slider).getValueInterface();
    ASSERT_NE (value, nullptr);
    value->setValue (slider.getMinimum());
    EXPECT_FLOAT_EQ (host ("Feedback").getValue(), 0.0f);

    processor.undo();
    EXPECT_FLOAT_EQ (host ("Feedback").getValue(), afterDrag);
}

TEST_F (ControlsOnScreen, TheRadioPressStepsToTheNextChoiceAndWraps)
{
    UI::HorizontalRadioButtonControl control;
    show (control, "DistortionType");
    auto& handler = handlerOf (control);
    ASSERT_EQ (handler.getRole(), juce::AccessibilityRole::slider);

    auto* value = handler.getValueInterface();
    ASSERT_NE (value, nullptr);
    // Three choices are offered as the slider values 0, 1 and 2, so the maximum is the last index
    // and not the count.
    EXPECT_DOUBLE_EQ (value->getRange().getMaximumValue(), 2.0);

    value->setValue (2.0);
    EXPECT_EQ (control.getCurrentChoice(), 2);
    EXPECT_EQ (value->getCurrentValueAsString(), "Pow");

    // Starts from the last choice, so this press has to wrap from 2 to 0; the next one is an
    // ordinary step to 1.
    handler.getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_EQ (control.getCurrentChoice(), 0);
    handler.getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_EQ (control.getCurrentChoice(), 1);

    // Each accessibility change is its own undo step.
    processor.undo();
    EXPECT_EQ (control.getCurrentChoice(), 0);
}

TEST_F (ControlsOnScreen, AnUnattachedRadioOffersNoRangeAndIgnoresItsActions)
{
    UI::HorizontalRadioButtonControl control;
    show (control, "");
    auto& handler = handlerOf (control);

    // With no parameter behind it the control still has its handler and value interface, so both
    // calls are legal and must simply have no effect. The fixture's processor is new for each
    // test, so anything to undo would come from them.
    handler.getActions().invoke (juce::AccessibilityActionType::press);
    handler.getValueInterface()->setValue (1.0);
    EXPECT_FALSE (handler.getValueInterface()->getRange().isValid());
    EXPECT_FALSE (history().canUndo());
}

TEST_F (ControlsOnScreen, ADropdownReportsItsTitleNotItsEmptyText)
{
    UI::DropdownListControl blocks (true, true);
    UI::Container node;
    node.title = "Effect 1";
    show (blocks, "", node);
    // The list gets items but the test selects none, so the title has to come from the node.
    blocks.setItems ({ { "Dust", {} }, { "Gate", {} } });

    auto& handler = handlerOf (blocks.getComboBox());
    EXPECT_EQ (handler.getTitle(), "Effect 1");
    EXPECT_EQ (handler.getRole(), juce::AccessibilityRole::comboBox);
    EXPECT_NE (handler.getActions().contains (juce::AccessibilityActionType::showMenu), false);

    // Without a title the current text stands in.
    UI::DropdownListControl factory (false, false);
    show (factory, "DistortionType");
    // Clears the combo box's own title, so that the handler has to fall back on the text of the
    // current choice.
    factory.getComboBox().setTitle ({});
    EXPECT_EQ (handlerOf (factory.getComboBox()).getTitle(), "TanH");
}

} // namespace
} // namespace Zenket::Testing
