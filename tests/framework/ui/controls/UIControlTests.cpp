/*
 * Exercises the control base class through Probe, whose overrides count the hooks that presses,
 * setup and colour changes reach, and then runs the concrete controls through one common routine.
 * The base-class tests call setup with a node, parameter data and an optional editor, and read
 * back the editor, title and colour that result. The second half sets up, sizes, presses, dims and
 * paints the controls in that order while skin and editor are absent, so a control that uses
 * either unchecked fails there.
 */
#include "framework/parameters/Parameter.h"
#include "framework/ui/controls/ControlEditorManager.h"
#include "framework/ui/controls/UIControl.h"

#include "tests/framework/ui/controls/ControlTestSupport.h"

#include <gtest/gtest.h>

namespace Zenket::Testing
{
namespace
{

// Each override only counts, so a test can tell that a hook ran and how many times. The using
// declaration makes mouseDown public here, which lets the tests send events straight to the
// control.
struct Probe : UI::UIControl
{
    void controlMouseDown (const juce::MouseEvent&) override { ++downs; }
    void attachParameters (const UI::Container&, const DSP::ParametersData&) override { ++attaches; }
    void controlColourChanged (const juce::Colour&) override { ++colourChanges; }

    using UI::UIControl::mouseDown;
    int downs = 0;
    int attaches = 0;
    int colourChanges = 0;
};

struct Editor : UI::ControlEditorManager
{
    void mouseDown (const juce::MouseEvent&) override { ++presses; }
    int presses = 0;
};

using UIControls = ControlFixture;

TEST_F (UIControls, OnlyALeftPressWithoutTheRightButtonReachesTheControl)
{
    Probe control;
    control.setBounds (0, 0, 20, 20);
    const juce::Point<float> p (5.0f, 5.0f);

    control.mouseDown (mouseEvent (control, p, rightButton));
    // Both buttons are held here. The left flag is set, so a check for the left button alone would
    // let this press through.
    control.mouseDown (mouseEvent (control, p, leftButton.withFlags (juce::ModifierKeys::rightButtonModifier)));
    control.mouseDown (mouseEvent (control, p, middleButton));
    EXPECT_EQ (control.downs, 0);

    control.mouseDown (mouseEvent (control, p, leftButton));
    EXPECT_EQ (control.downs, 1);
}

TEST_F (UIControls, AnUnchangedEnabledAmountDoesNotInvalidateAnUnchangedColourDoes)
{
    Probe control;
    control.setSkin (&skin);
    control.setBounds (0, 0, 20, 20);
    // The first paint clears the dirty flag. Without it the control would still be dirty from
    // being set up, and the checks below could not tell which call had invalidated it.
    juce::Image image (juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g (image);
        control.paint (g);
    }
    ASSERT_FALSE (control.isDirty());

    control.setEnabledAmount (1.0f);
    EXPECT_FALSE (control.isDirty());

    // Setting the same colour again still marks the control dirty and calls the colour hook once,
    // unlike the enabled amount above, which is compared first.
    control.setColour (control.getColour());
    EXPECT_TRUE (control.isDirty());
    EXPECT_EQ (control.colourChanges, 1);
}

TEST_F (UIControls, TheControlEditorListensOnlyToHostExposedParameters)
{
    Editor editor;
    // The product has no hidden parameter: one of our own, bound with a real host one.
    DSP::BoolParameter hidden (DSP::ParameterId::of (9999), "Hidden", false,
                               DSP::BoolParameterAttributes().withExposed (false));
    // This is a copy of the binding, so pointing it at the hidden parameter leaves the fixture's
    // own binding as it was. The other fields still come from Feedback, so the parameter pointer
    // is the only difference from the exposed case.
    auto hiddenBinding = *bind ("Feedback").getMainParameter();
    hiddenBinding.parameter = &hidden;

    // The probes are declared after the editor and the hidden parameter, so they are destroyed
    // first and what they were set up with outlives them.
    Probe exposed, notExposed, unbound, withoutEditor;
    exposed.setup (&editor, UI::Container(), bind ("Feedback"));
    notExposed.setup (&editor, UI::Container(), DSP::ParametersData (hiddenBinding));
    unbound.setup (&editor, UI::Container(), {});
    withoutEditor.setup (nullptr, UI::Container(), bind ("Feedback"));

    EXPECT_EQ (exposed.getControlEditor(), &editor);
    EXPECT_EQ (notExposed.getControlEditor(), nullptr);
    EXPECT_EQ (unbound.getControlEditor(), nullptr);
    EXPECT_EQ (withoutEditor.getControlEditor(), nullptr);
    // Empty data does not skip the attach step: the hook still runs once, and an override has to
    // cope with having no bindings.
    EXPECT_EQ (unbound.attaches, 1);
}

TEST_F (UIControls, TheTitleIsTheNodesElseTheHostParametersName)
{
    Probe titled, untitled, unbound;
    UI::Container node;
    node.title = "Time";
    titled.setup (nullptr, node, bind ("Feedback"));
    untitled.setup (nullptr, UI::Container(), bind ("Feedback"));
    unbound.setup (nullptr, UI::Container(), {});

    EXPECT_EQ (titled.getTitle(), "Time");
    // The 50 is the longest name the host parameter may return, so the control's title has to
    // match that same cut.
    EXPECT_EQ (untitled.getTitle(), host ("Feedback").getName (50));
    EXPECT_TRUE (unbound.getTitle().isEmpty());
    EXPECT_TRUE (unbound.getMainParameterName().isEmpty());
}

TEST_F (UIControls, TheNodesColourBecomesTheControlsColour)
{
    Probe control;
    const auto node = UI::Container().withColor (UI::Colors::coral);
    control.setup (nullptr, node, {});

    EXPECT_EQ (control.getColour(), juce::Colour (0xFFFF6759));
    // Exactly one change is expected, so setup must not apply a default colour first and the
    // node's colour after it.
    EXPECT_EQ (control.colourChanges, 1);
}

} // namespace
} // namespace Zenket::Testing

#include "framework/ui/controls/ButtonControls.h"
#include "framework/ui/controls/DropdownListControls.h"
#include "framework/ui/controls/RadioButtonControls.h"
#include "framework/ui/controls/SliderControls.h"

namespace Zenket::Testing
{
namespace
{

/** Every kind of control, made, set up without a control editor, resized, pressed and
    painted before any skin or history has reached it. */
template <typename Control>
void exerciseWithoutSkin (Control& control, const DSP::ParametersData& data)
{
    control.setup (nullptr, UI::Container(), data);
    control.setBounds (0, 0, 80, 30);
    // The press lands in the centre of the 80 by 30 control and is followed by its release, so
    // handlers for both run with no history manager set.
    control.mouseDown (mouseEvent (control, { 40.0f, 15.0f }, leftButton));
    control.mouseUp (mouseEvent (control, { 40.0f, 15.0f }, leftButton));
    control.setEnabledAmount (0.5f);

    juce::Image image (juce::Image::ARGB, 80, 30, true);
    juce::Graphics g (image);
    control.paint (g);
}

TEST_F (UIControls, EveryControlToleratesNoSkinAndNoControlEditor)
{
    // The bound controls share this one parameter and run one after another, so each starts from
    // whatever value the presses before it left.
    const auto data = bind ("DistortionType");
    UI::KnobSliderControl knob;
    UI::VerticalSliderControl vertical;
    UI::HorizontalSliderControl horizontal;
    UI::ToggleButtonControl toggle;
    UI::TriggerButtonControl trigger;
    UI::IncrementButtonControl increment;
    UI::OnOffButtonControl onOff;
    auto system = UI::SystemButtonControl::create();
    UI::ArrowButtonControl arrow (0.5f);
    UI::HorizontalRadioButtonControl radio;
    UI::PageRadioButtonControl pages;
    UI::DropdownListControl dropdown (false, false);
    UI::DropdownListControl blocks (true, true);
    UI::ParameterDropdownListControl destinations (nullptr);

    exerciseWithoutSkin (knob, data);
    exerciseWithoutSkin (vertical, data);
    exerciseWithoutSkin (horizontal, data);
    exerciseWithoutSkin (toggle, data);
    exerciseWithoutSkin (trigger, data);
    exerciseWithoutSkin (increment, data);
    exerciseWithoutSkin (onOff, data);
    exerciseWithoutSkin (*system, {});
    exerciseWithoutSkin (arrow, {});
    exerciseWithoutSkin (radio, data);
    exerciseWithoutSkin (pages, {});
    exerciseWithoutSkin (dropdown, data);
    exerciseWithoutSkin (blocks, {});
    exerciseWithoutSkin (destinations, bind ("GateModulatorDestination1"));

    juce::Image image (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g (image);
    // The menu's background is drawn through its look and feel, not by the control's own paint, so
    // the routine above does not reach it and it is called directly.
    dropdown.getLookAndFeelForMenu().drawPopupMenuBackground (g, 40, 40);

    EXPECT_EQ (radio.getChoiceCount(), 3);
    EXPECT_EQ (dropdown.getComboBox().getNumItems(), 3);
    EXPECT_GT (destinations.getComboBox().getNumItems(), 1);
    EXPECT_EQ (system->getColour(), juce::Colour (0xFF5C5C5C));
    EXPECT_FALSE (system->isOpaque());
}

} // namespace
} // namespace Zenket::Testing
