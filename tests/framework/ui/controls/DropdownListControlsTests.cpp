/*
 * Drives dropdown controls through their combo box, arrow methods and host parameters, then checks
 * the item list, the selection, the undo history and the menu's look-and-feel. Two numberings run
 * side by side: parameter values, listener reports and disabled items count from 0, while combo
 * box ids count from 1 and use 0 for no selection. For parameter dropdowns a delegate supplies the
 * places of a name, and the control turns them into nested sub-menus whose texts carry a number
 * that leads to a colour. Delegates are handed over by address, so the tests declare them ahead of
 * the controls that use them.
 */
#include "framework/ui/controls/DropdownListControls.h"

#include "framework/ui/JuceColour.h"

#include "tests/framework/ui/controls/ControlTestSupport.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <map>

namespace Zenket::Testing
{
namespace
{

using Dropdown = Exposed<UI::DropdownListControl>;

// A choice parameter whose value 0 reads "- None -"; the sub-menu test asserts this before relying
// on it.
constexpr auto destination = "GateModulatorDestination1";

// Keeps the reports in order of arrival, repeats included, so a test can tell one notification
// from two.
struct Listener : UI::DropdownListControl::Listener
{
    void selectionChanged (std::int32_t index) override { reported.push_back (index); }
    std::vector<std::int32_t> reported;
};

/** Design paths by parameter name, as the factory would report them. */
struct Paths : UI::ParameterDropdownListControl::Delegate
{
    // Looks the name up with find, since operator[] would add an entry for an unknown one. An
    // empty set means the name has no place, and the control then lists it at the top level.
    std::set<UI::ParameterPath> getParameterPaths (const std::string& name) override
    {
        const auto found = paths.find (name);
        return found != paths.end() ? found->second : std::set<UI::ParameterPath>();
    }

    std::map<std::string, std::set<UI::ParameterPath>> paths;
};

struct MenuLine
{
    juce::String text;
    int itemId;
    bool isSubMenu;
};

// Lists the top level only, as the iterator does not enter sub-menus unless its second argument is
// true. It starts before the first item, so next() has to succeed before getItem() is read.
std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator i (menu); i.next();)
        lines.push_back ({ i.getItem().text, i.getItem().itemID, i.getItem().subMenu != nullptr });
    return lines;
}

struct DropdownListControls : ControlFixture
{
    // Takes the value in the parameter's own range and normalises it as a host would: with three
    // choices, 2.0 becomes 1.0. The notifying setter is needed for the control to hear of the
    // change.
    void setHostValue (const std::string& name, float value)
    {
        auto& parameter = host (name);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    }
};

// The item id is the parameter value plus one: value 0 selects id 1, and value 2 selects id 3
// while the listener hears index 2.
TEST_F (DropdownListControls, ItemsAreTheValueStringsAndTheSelectionFollowsTheParameter)
{
    Dropdown control (false, false);
    install (control, "DistortionType", { 0, 0, 120, 30 });
    Listener listener;
    control.setListener (&listener);
    auto& box = control.getComboBox();
    // Created after install, so anything sent while the parameter is being bound stays out of the
    // log.
    ValueLog log (host ("DistortionType"));

    ASSERT_EQ (box.getNumItems(), 3);
    EXPECT_EQ (box.getItemText (0), "TanH");
    EXPECT_EQ (box.getSelectedId(), 1);

    setHostValue ("DistortionType", 2.0f);
    EXPECT_EQ (box.getSelectedId(), 3);
    EXPECT_EQ (listener.reported, std::vector<std::int32_t> ({ 2 }));
    // The change is not written back.
    EXPECT_EQ (log.values, std::vector<float> ({ 2.0f }));
    EXPECT_EQ (log.gestures, 0);
}

TEST_F (DropdownListControls, ChoosingAnItemIsOneUndoStep)
{
    Dropdown control (false, false);
    install (control, "DistortionType", { 0, 0, 120, 30 });

    // The synchronous notification runs the box's change handler before the call returns, so the
    // parameter can be read on the next line.
    control.getComboBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (valueOf ("DistortionType"), 1.0f);
    control.getComboBox().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (valueOf ("DistortionType"), 2.0f);

    // Takes back the second choice alone, from 2.0 to 1.0, and the box follows to id 2. Had both
    // choices shared a step, the value would have gone back past 1.0.
    processor.undo();
    EXPECT_FLOAT_EQ (valueOf ("DistortionType"), 1.0f);
    EXPECT_EQ (control.getComboBox().getSelectedId(), 2);
}

TEST_F (DropdownListControls, TheArrowsStepAndWrap)
{
    struct Case
    {
        int selected;   // item number, 0 for none
        bool next;
        int expected;
    };

    // Three items make the ends 1 and 3: next from 3 wraps to 1 and previous from 1 wraps to 3.
    // With nothing selected, next enters at the first item and previous at the last.
    for (const auto& c : { Case { 3, true, 1 }, Case { 1, false, 3 }, Case { 0, true, 1 }, Case { 0, false, 3 },
                           Case { 2, true, 3 } })
    {
        Dropdown control (false, false);
        control.setSkin (&skin);
        control.setItems ({ { "A", {} }, { "B", {} }, { "C", {} } });
        // Sets the starting point silently, so that the arrow step is the only change that is
        // announced.
        control.getComboBox().setSelectedId (c.selected, juce::dontSendNotification);

        if (c.next)
            control.selectNext();
        else
            control.selectPrevious();

        // Lets queued messages run before the box is read, so the check sees the settled
        // selection.
        MessagePump::runUntilIdle();
        EXPECT_EQ (control.getComboBox().getSelectedId(), c.expected) << c.selected << (c.next ? " next" : " previous");
    }
}

// Such a list acts as a chooser, not as a display of a value: the same item can be picked twice in
// a row and is reported both times. This works because the selection goes back to 0 after each
// pick; a box still showing id 2 would treat the second pick as no change.
TEST_F (DropdownListControls, ABlockSelectionListReportsEveryChoiceAndKeepsNone)
{
    Dropdown control (true, true);
    Listener listener;
    control.setListener (&listener);
    control.setItems ({ { "Dust", {} }, { "Gate", {} } });

    control.getComboBox().setSelectedId (2, juce::sendNotificationSync);
    control.getComboBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (listener.reported, std::vector<std::int32_t> ({ 1, 1 }));
    EXPECT_EQ (control.getComboBox().getSelectedId(), 0);
    EXPECT_FALSE (control.isOpaque());
}

TEST_F (DropdownListControls, DisabledItemsAreSkippedOnlyWhereTheyExist)
{
    Dropdown control (false, false);
    control.setItems ({ { "A", {} }, { "B", {} } });
    // Indices count from 0, so 1 disables the item with id 2. The list has two items, so 7 and -3
    // match nothing and must leave the others as they are.
    control.setDisabledItems ({ 1, 7, -3 });

    EXPECT_TRUE (control.getComboBox().isItemEnabled (1));
    EXPECT_FALSE (control.getComboBox().isItemEnabled (2));
    // Each call replaces the earlier set, so an empty one enables everything again.
    control.setDisabledItems ({});
    EXPECT_TRUE (control.getComboBox().isItemEnabled (2));
}

// Follows two placed names through the menu. The last element of a path stands for the parameter
// itself, so "x" opens no sub-menu; the elements before it do.
TEST_F (DropdownListControls, ParameterNamesSitInTheSubMenusOfTheirPlaces)
{
    const auto names = host (destination).getAllValueStrings();
    ASSERT_GE (names.size(), 3);
    ASSERT_EQ (names[0], "- None -");
    const auto a = names[1].toStdString(), b = names[2].toStdString();

    Paths paths;
    const UI::Color blue = UI::Colors::skyBlue, green = UI::Colors::green;
    // a sits in Delay > Time and in Filters; b in Delay.
    paths.paths[a] = { { { "Delay", blue }, { "Time", green }, { "x", green } }, { { "Filters", green }, { "x", green } } };
    paths.paths[b] = { { { "Delay", blue }, { "x", blue } } };

    Exposed<UI::ParameterDropdownListControl> control (&paths);
    install (control, destination, { 0, 0, 120, 30 });
    auto& menu = *control.getComboBox().getRootMenu();

    // The names placed nowhere are grey leaves at the top, before the sub-menus.
    const auto top = linesOf (menu);
    // Two names leave the top level for their sub-menus, and two sub-menus, Delay and Filters,
    // join it. That puts the last loose name third from the end.
    ASSERT_EQ (top.size(), static_cast<std::size_t> (names.size() - 2 + 2));
    EXPECT_EQ (top[0].text, "- None -");
    EXPECT_EQ (top[0].itemId, 1);
    EXPECT_FALSE (top[top.size() - 3].isSubMenu);
    // "Time" inside "Delay" is rendered first and takes number 0.
    EXPECT_EQ (top[top.size() - 2].text, "1|Delay");
    EXPECT_EQ (top.back().text, "2|Filters");
    // The number before the bar in a sub-menu's text is its index into itemColours, so "0|Time"
    // finds green and "1|Delay" finds blue.
    EXPECT_EQ (control.getLookAndFeelForMenu().itemColours.at (0), UI::toJuceColour (green));
    EXPECT_EQ (control.getLookAndFeelForMenu().itemColours.at (1), UI::toJuceColour (blue));

    // Stops on the Delay entry. The iterator must stay there, because the same item is read again
    // further down to make the paint record.
    juce::PopupMenu::MenuItemIterator i (menu);
    while (i.next() && i.getItem().text != "1|Delay") {}
    const auto delay = linesOf (*i.getItem().subMenu);
    ASSERT_EQ (delay.size(), 2u);
    EXPECT_EQ (delay[0].itemId, 3);   // b, a leaf of Delay
    EXPECT_EQ (delay[1].text, "0|Time");

    // Both places of a set the same value.
    int placesOfA = 0;
    // The recursive iterator reaches nested items too. The name a is value 1 and so has id 2,
    // which turns up once in Time and once in Filters.
    for (juce::PopupMenu::MenuItemIterator all (menu, true); all.next();)
        placesOfA += all.getItem().itemID == 2 ? 1 : 0;
    EXPECT_EQ (placesOfA, 2);

    // Sub-menu entries are drawn without their number, in their container's colour.
    auto& lookAndFeel = control.getLookAndFeelForMenu();
    lookAndFeel.setSkin (&skin);
    const auto record = lookAndFeel.makeItemRecord ({ 0, 0, 100, 20 }, false, i.getItem());
    EXPECT_EQ (record.text, "Delay");
    EXPECT_EQ (record.itemColour, UI::toJuceColour (blue));
    EXPECT_TRUE (record.hasSubMenu);
}

/** Paths as above, with the menus kept and every question counted. */
struct KeepingPaths : Paths
{
    std::set<UI::ParameterPath> getParameterPaths (const std::string& name) override
    {
        ++asked;
        return Paths::getParameterPaths (name);
    }

    // The cache belongs to the delegate, so lists that are given the same delegate share it.
    UI::ParameterDropdownListControl::MenuCache* getMenuCache() override { return &cache; }

    UI::ParameterDropdownListControl::MenuCache cache;
    int asked = 0;
};

// Unlike MenuLine this includes the colour, so that two menus can be compared in full.
struct DeepLine
{
    juce::String text;
    int itemId;
    bool isSubMenu;
    juce::Colour colour;

    // Lets EXPECT_EQ compare whole vectors of lines, member by member.
    bool operator== (const DeepLine&) const = default;
};

// Walks depth first, with a sub-menu's entry ahead of its contents, so equal results mean equal
// nesting order as well as equal items.
std::vector<DeepLine> everyLineOf (const juce::PopupMenu& menu)
{
    std::vector<DeepLine> lines;
    for (juce::PopupMenu::MenuItemIterator i (menu, true); i.next();)
        lines.push_back ({ i.getItem().text, i.getItem().itemID, i.getItem().subMenu != nullptr, i.getItem().colour });
    return lines;
}

TEST_F (DropdownListControls, ListsOfTheSameNamesShareOneMenuBuiltOnce)
{
    const auto names = host (destination).getAllValueStrings();
    ASSERT_GE (names.size(), 3);
    const UI::Color blue = UI::Colors::skyBlue, green = UI::Colors::green;
    const std::map<std::string, std::set<UI::ParameterPath>> placed {
        { names[1].toStdString(), { { { "Delay", blue }, { "Time", green }, { "x", green } }, { { "Filters", green }, { "x", green } } } },
        { names[2].toStdString(), { { { "Delay", blue }, { "x", blue } } } }
    };

    // The reference for the comparisons below: a delegate of its own, without the kept menus.
    Paths building;
    building.paths = placed;
    Exposed<UI::ParameterDropdownListControl> alone (&building);
    install (alone, destination, { 0, 0, 120, 30 });

    KeepingPaths keeping;
    keeping.paths = placed;
    Exposed<UI::ParameterDropdownListControl> first (&keeping), second (&keeping);
    install (first, destination, { 0, 0, 120, 30 });
    // Taken before the second install, so that any further question shows up as a difference. One
    // build asks once for each name, hence the equality with names.size().
    const auto askedForOne = keeping.asked;
    EXPECT_EQ (askedForOne, names.size());
    install (second, destination, { 0, 0, 120, 30 });
    EXPECT_EQ (keeping.asked, askedForOne) << "the second list built its menu again";

    // Each shows what a list building its own menu shows, sub-menus and colours included.
    const auto expected = everyLineOf (*alone.getComboBox().getRootMenu());
    // For n names the walk gives n + 4 lines: the three sub-menu entries Delay, Time and Filters,
    // and the second place of the first name.
    ASSERT_GT (expected.size(), static_cast<std::size_t> (names.size()));

    for (auto* control : { &first, &second })
    {
        EXPECT_EQ (everyLineOf (*control->getComboBox().getRootMenu()), expected);
        // The colours have to match along with the texts, because the numbers in the texts are
        // indices into this table.
        EXPECT_EQ (control->getLookAndFeelForMenu().itemColours, alone.getLookAndFeelForMenu().itemColours);
        EXPECT_EQ (control->getComboBox().getSelectedId(), alone.getComboBox().getSelectedId());
    }

    // A cleared cache builds afresh.
    keeping.cache.clear();
    Exposed<UI::ParameterDropdownListControl> third (&keeping);
    install (third, destination, { 0, 0, 120, 30 });
    EXPECT_EQ (keeping.asked, 2 * askedForOne);
    EXPECT_EQ (everyLineOf (*third.getComboBox().getRootMenu()), expected);
}

// The delegate answers with an empty set for any name, so nothing is placed and "- None -" still
// comes first, with id 1 selected for value 0.
TEST_F (DropdownListControls, AListWithoutAnyPathStillOffersNone)
{
    Paths nowhere;
    UI::ParameterDropdownListControl control (&nowhere);
    install (control, destination, { 0, 0, 120, 30 });

    const auto top = linesOf (*control.getComboBox().getRootMenu());
    ASSERT_FALSE (top.empty());
    EXPECT_EQ (top[0].text, "- None -");
    EXPECT_EQ (top[0].itemId, 1);
    EXPECT_EQ (control.getComboBox().getSelectedId(), 1);
}

TEST_F (DropdownListControls, TheBoxIsCentredAndTheArrowsSitInsideItsEnds)
{
    Dropdown control (false, false);
    install (control, "DistortionType", { 0, 0, 200, 60 });

    // 640 high: text size 12 / 360 x 640 = 21.33, box height 42.67 truncated.
    const auto box = control.getComboBox().getBounds();
    // The top edge is (60 - 42.67) / 2 = 8.67, truncated to 8; centring the truncated height of 42
    // would give 9.
    EXPECT_EQ (box, juce::Rectangle<int> (0, 8, 200, 42));

    // The side of the square arrow buttons, cut to whole pixels before it is used for their
    // places. A font 21.33 high would give 17: the previous button then starts at x = 4, the next
    // one at 178, and both at y = 20.
    const auto a = static_cast<int> (0.8f * skin.getLightFont().getHeight());
    const auto cy = box.getY() + box.getHeight() / 2;
    EXPECT_EQ (control.getPreviousButton().getBounds(),
               juce::Rectangle<int> (static_cast<int> (0.25f * a), static_cast<int> (cy - 0.5f * a), a, a));
    EXPECT_EQ (control.getNextButton().getBounds(),
               juce::Rectangle<int> (static_cast<int> (200.0f - 1.25f * a), static_cast<int> (cy - 0.5f * a), a, a));
    EXPECT_EQ (control.getPreviousButton().rotation, 0.5f);
    EXPECT_TRUE (control.getPreviousButton().isVisible());

    // A list without arrows keeps none on screen and draws nothing itself.
    Dropdown bare (true, true);
    bare.setSkin (&skin);
    bare.setBounds (0, 0, 200, 60);
    EXPECT_FALSE (bare.getPreviousButton().isVisible());
    // The skin's count runs on from one paint to the next, so the bare list has to be painted
    // before the other for 0 to be expected.
    paint (bare);
    EXPECT_EQ (skin.count ("drawDropdownList"), 0u);
    paint (control);
    EXPECT_EQ (skin.count ("drawDropdownList"), 1u);
}

TEST_F (DropdownListControls, DisabledItemsAreDrawnDisabledInTheMenusColour)
{
    Dropdown control (false, false);
    control.setColour (juce::Colour (0xFF977BE4));
    // A has no colour of its own and falls back to the one set on the control; B keeps the one it
    // brings.
    control.setItems ({ { "A", {} }, { "B", juce::Colour (0xFF54BD61) } });
    control.setDisabledItems ({ 0 });
    auto& lookAndFeel = control.getLookAndFeelForMenu();
    lookAndFeel.setSkin (&skin);

    juce::PopupMenu::MenuItemIterator i (*control.getComboBox().getRootMenu());
    ASSERT_TRUE (i.next());
    // The second argument is the highlight. It is passed through even for a disabled item, whose
    // enabled amount is 0.
    const auto first = lookAndFeel.makeItemRecord ({ 0, 0, 100, 20 }, true, i.getItem());
    EXPECT_FLOAT_EQ (first.enabledAmount, 0.0f);
    EXPECT_EQ (first.itemColour, juce::Colour (0xFF977BE4));
    EXPECT_TRUE (first.highlighted);
    // Inset by a line across and half a line down: 2.67 and 1.33 at 640 high.
    EXPECT_NEAR (first.bounds.getX(), 1.5f / 360.0f * 640.0f, 1e-4f);
    EXPECT_NEAR (first.bounds.getY(), 0.75f / 360.0f * 640.0f, 1e-4f);

    ASSERT_TRUE (i.next());
    const auto second = lookAndFeel.makeItemRecord ({ 0, 0, 100, 20 }, false, i.getItem());
    EXPECT_FLOAT_EQ (second.enabledAmount, 1.0f);
    EXPECT_EQ (second.itemColour, juce::Colour (0xFF54BD61));
}

} // namespace
} // namespace Zenket::Testing
