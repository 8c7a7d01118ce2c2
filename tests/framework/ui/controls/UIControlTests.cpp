#include "framework/parameters/Parameter.h"
#include "framework/ui/controls/ControlEditorManager.h"
#include "framework/ui/controls/UIControl.h"

#include "tests/framework/ui/controls/ControlTestSupport.h"

#include <gtest/gtest.h>

namespace Zenket::Testing
{
namespace
{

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
    juce::Image image (juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g (image);
        control.paint (g);
    }
    ASSERT_FALSE (control.isDirty());

    control.setEnabledAmount (1.0f);
    EXPECT_FALSE (control.isDirty());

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
    auto hiddenBinding = *bind ("Feedback").getMainParameter();
    hiddenBinding.parameter = &hidden;

    Probe exposed, notExposed, unbound, withoutEditor;
    exposed.setup (&editor, UI::Container(), bind ("Feedback"));
    notExposed.setup (&editor, UI::Container(), DSP::ParametersData (hiddenBinding));
    unbound.setup (&editor, UI::Container(), {});
    withoutEditor.setup (nullptr, UI::Container(), bind ("Feedback"));

    EXPECT_EQ (exposed.getControlEditor(), &editor);
    EXPECT_EQ (notExposed.getControlEditor(), nullptr);
    EXPECT_EQ (unbound.getControlEditor(), nullptr);
    EXPECT_EQ (withoutEditor.getControlEditor(), nullptr);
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
    EXPECT_EQ (control.colourChanges, 1);
}

} // namespace
} // namespace Zenket::Testing
