/*
 * Checks the control editor, the box a right press opens on a control: which control it edits, how
 * high it is, how typed text reaches a parameter, and what remains when the plugin editor is
 * deleted under an open box or menu. The early tests call static functions of the manager, or
 * build a list row or box directly on bound parameters. The last two put a real editor on the
 * desktop, so simulated frames and the message queue must be advanced before anything is showing
 * or open. There the order of deletion and pumping is itself what is tested.
 */
#include "tests/framework/editor/EditorTestSupport.h"
#include "tests/framework/ui/controls/ControlTestSupport.h"

#include "framework/ui/controls/ControlEditorManager.h"
#include "framework/ui/controls/DropdownListControls.h"
#include "framework/ui/controls/UIControl.h"

namespace
{
using namespace Zenket;
using Testing::EditorFixture;
using Testing::EditorOnScreenFixture;
using Testing::MessagePump;

// The search starts at a leaf that is no UIControl and climbs through the parents. Only the inner
// control's mode varies; outer keeps its default, which the passing row relies on to be found.
TEST (ControlEditorModes, ARightClickEditsTheNearestControlThatTheModesLeadTo)
{
    struct Row
    {
        int innerMode;
        bool editsInner, editsOuter;
    };

    // The row with 7 expects a mode outside the named constants used here to edit nothing, rather
    // than fall back to opening or passing.
    const Row rows[] {
        { UI::UIControl::openControlEditor, true, false },
        { UI::UIControl::passToEnclosingControl, false, true },
        { UI::UIControl::noControlEditor, false, false },
        { 7, false, false },
    };

    for (const auto& row : rows)
    {
        UI::UIControl outer, inner;
        // These plain components lie below and between the two controls, so the climb has to step
        // over parents that are not controls.
        juce::Component plain, leaf;
        outer.addChildComponent (plain);
        plain.addChildComponent (inner);
        inner.addChildComponent (leaf);
        inner.setControlEditorMode (row.innerMode);

        auto* found = UI::ControlEditorManager::findEditedControl (&leaf);
        EXPECT_EQ (found == &inner, row.editsInner) << row.innerMode;
        EXPECT_EQ (found == &outer, row.editsOuter) << row.innerMode;
    }

    // Running out of parents, or no control at all, edits nothing.
    UI::UIControl passing;
    // With no parent to pass to, the result must be null and not the passing control itself.
    passing.setControlEditorMode (UI::UIControl::passToEnclosingControl);
    EXPECT_EQ (UI::ControlEditorManager::findEditedControl (&passing), nullptr);
    juce::Component alone;
    EXPECT_EQ (UI::ControlEditorManager::findEditedControl (&alone), nullptr);
}

TEST (ControlEditorSize, OneRowPerParameterUpToThreeAndAHalf)
{
    // T = 12, M = 2 (640 high): rows of 36, width 96, 2M of frame.
    EXPECT_EQ (UI::ControlEditorManager::getEditorSize (12.0f, 2.0f, 1), juce::Point<int> (96, 40));
    // Three rows fit whole: 3 * 36 + 4 = 112.
    EXPECT_EQ (UI::ControlEditorManager::getEditorSize (12.0f, 2.0f, 3), juce::Point<int> (96, 112));
    // Five rows are capped at three and a half: 3.5 * 36 + 4 = 130. The half row stays visible at
    // the bottom edge.
    EXPECT_EQ (UI::ControlEditorManager::getEditorSize (12.0f, 2.0f, 5), juce::Point<int> (96, 130));
}

using ControlEditorRow = EditorFixture;

TEST_F (ControlEditorRow, TypedTextIsAppliedAsOneGestureAndOneUndoStep)
{
    auto& history = *processor.getDSPCore().getHistoryManager();
    // Sets the value that the undo at the end must return to, before the log starts counting.
    edit ("FreeTime", 400.0f);

    struct Row
    {
        const char* typed;
        float expected;
    };

    UI::ControlEditorListBoxItem item (juce::Colours::orange, &history);
    item.setEntry (0, bind ("FreeTime").bindings.front());
    EXPECT_EQ (item.getValueEditor().getText(), host ("FreeTime").getCurrentValueAsText());

    // Created after the row is filled, so the single gesture counted below can only come from
    // applying text.
    Testing::ValueLog log (host ("FreeTime"));
    // The space between the digits must not end the number: a result of 1 would fail the check.
    item.getValueEditor().setText ("1 000");
    item.apply();
    EXPECT_NEAR (valueOf ("FreeTime"), 1000.0f, 0.01f);
    EXPECT_EQ (log.gestures, 1);

    // Text the parameter cannot read leaves the value, with no empty step.
    item.getValueEditor().setText ("fast");
    item.apply();
    item.getValueEditor().setText ("");
    item.apply();
    EXPECT_NEAR (valueOf ("FreeTime"), 1000.0f, 0.01f);
    EXPECT_EQ (log.gestures, 1);

    // One undo is enough only if the two rejected texts added no step; an empty step on top would
    // leave the value at 1000.
    EXPECT_TRUE (history.undo());
    EXPECT_NEAR (valueOf ("FreeTime"), 400.0f, 0.01f) << "the typed value was a step of its own";
}

TEST_F (ControlEditorRow, TheBoxListsTheControlsParametersWithTheirValues)
{
    auto data = bind ("FreeTime");
    auto second = bind ("Feedback");
    // Joins two bindings in one set, as for a control that drives two parameters; the row order
    // follows the order of the bindings.
    data.bindings.push_back (second.bindings.front());

    UI::ControlEditor editor (data, juce::Colours::orange, nullptr, nullptr);
    editor.setSize (96, 130);
    auto& list = editor.getList();
    ASSERT_NE (list.getModel(), nullptr);
    EXPECT_EQ (list.getModel()->getNumRows(), 2);
    EXPECT_EQ (list.getModel()->getNameForRow (1), host ("Feedback").getName (50));
    // Row 2 is one past the end, and asking for it must give an empty name.
    EXPECT_EQ (list.getModel()->getNameForRow (2), juce::String());
}

//==============================================================================
using EditorOnScreen = EditorOnScreenFixture;

TEST_F (EditorOnScreen, DeletingTheEditorWithTheBoxOpenLeavesNothingBehind)
{
    // The second round shows that the first left nothing that stops a new editor from opening its
    // box.
    for (int round = 0; round < 2; ++round)
    {
        auto editor = makeEditor();
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        // Frame times run 1000, 1300, then 2000, 2300, so the clock never steps back between
        // rounds.
        frames.advanceTo (1000.0 * (round + 1));
        frames.advanceBy (300.0);

        auto control = std::make_unique<UI::UIControl>();
        editor->getContent().addAndMakeVisible (*control);
        control->setBounds (100, 100, 60, 60);
        control->setup (&editor->getControlEditorManager(), UI::Container(), bind ("FreeTime"));

        // A left press opens nothing; a right press opens the box for the control.
        editor->getControlEditorManager().mouseDown (Testing::mouseEvent (*control, { 10.0f, 10.0f }, Testing::leftButton));
        EXPECT_EQ (editor->getControlEditorManager().getOpenBox(), nullptr);
        editor->getControlEditorManager().mouseDown (Testing::mouseEvent (*control, { 10.0f, 10.0f }, Testing::rightButton));
        MessagePump::runUntilIdle();
        ASSERT_NE (editor->getControlEditorManager().getOpenBox(), nullptr) << round;
        ASSERT_NE (editor->getControlEditorManager().getOpenEditor(), nullptr);
        EXPECT_EQ (editor->getControlEditorManager().getOpenEditor()->getList().getModel()->getNumRows(), 1);

        // The control goes first, while the box still edits it; the editor and its manager follow
        // before any message is handled.
        control.reset();
        editor.reset();
        MessagePump::runUntilIdle();
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
}

TEST_F (EditorOnScreen, DeletingTheEditorWithADropdownOpenLeavesNothingBehind)
{
    auto editor = makeEditor();
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (0);
    editor->setVisible (true);
    frames.advanceTo (1000.0);
    frames.advanceBy (300.0);
    MessagePump::runUntilIdle();

    UI::DropdownListControl* dropdown = nullptr;

    // Keeps the first dropdown that is showing; the ones on hidden pages could not open a menu on
    // screen.
    for (const auto& list : editor->getFactory().getControlLists())
        for (auto* control : list)
            if (auto* candidate = dynamic_cast<UI::DropdownListControl*> (control); candidate != nullptr && candidate->isShowing())
                dropdown = dropdown != nullptr ? dropdown : candidate;

    ASSERT_NE (dropdown, nullptr);
    dropdown->showPopup();
    MessagePump::runUntilIdle();

    // The mouse rests on a control that opens the control editor: closing the menu sends it
    // a mouse-enter, which reaches every listener of the control.
    UI::UIControl* underMouse = nullptr;

    for (const auto& list : editor->getFactory().getControlLists())
        for (auto* control : list)
            if (control != dropdown && control->getControlEditor() != nullptr && control->isShowing())
                underMouse = control;

    ASSERT_NE (underMouse, nullptr);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    // The peer belongs to the editor, so the control's centre is converted to the editor's
    // coordinates.
    const auto position = editor->getLocalPoint (underMouse, underMouse->getLocalBounds().getCentre().toFloat());
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
    // The component hit may be a child of the control, so either counts as reached.
    auto* reached = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    ASSERT_TRUE (reached == underMouse || underMouse->isParentOf (reached));

    // A window of another process taking the focus closes the menu, as it should (UI tests
    // share one display); it opens again, and nothing runs before the editor goes.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0)
        dropdown->showPopup();

    ASSERT_GT (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "the popup is open";

    // No messages run between the check above and this deletion, so the menu is still open when
    // its editor goes. Pumping afterwards delivers whatever the closing left queued.
    editor.reset();
    MessagePump::runUntilIdle();

    // A new editor takes clicks.
    editor = makeEditor();
    editor->addToDesktop (0);
    editor->setVisible (true);
    frames.advanceBy (20.0);
    frames.advanceBy (300.0);
    MessagePump::runUntilIdle();
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}
} // namespace
