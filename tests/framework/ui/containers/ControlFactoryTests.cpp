/*
 * Tests how the factory turns design nodes into controls and containers, and how it files them by
 * parameter and page group. A node carries an index to a control type kept in its design, so nodes
 * and factory have to use the same design. The tests make their own factories instead of using the
 * fixture's, so the lists they read hold just what they created. The last test makes no containers
 * and checks the title paths worked out from the design tree.
 */
#include "framework/design/Design.h"
#include "framework/ui/controls/ButtonControls.h"
#include "framework/ui/controls/DropdownListControls.h"
#include "framework/ui/controls/RadioButtonControls.h"
#include "framework/ui/controls/SliderControls.h"
#include "framework/ui/displays/FilterControl.h"
#include "framework/ui/displays/VisualizerControls.h"

#include "tests/framework/ui/containers/ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace Zenket::Testing
{
namespace
{

using UI::Container;
namespace Type = UI::ControlType;

/** A design of our own, built by each test. */
struct TestDesign : UI::Design
{
    // Both overloads give the same public root, which a test fills in before it initialises a
    // factory.
    Container& getRootContainer() override { return root; }
    const Container& getRootContainer() const override { return root; }
    UI::DesignSize getDesignSize() const override { return { 400, 300, 1.0f, 1.0f }; }

    Container root;
};

// Adds nothing; it exists to be told apart from the built-in controls by its dynamic type.
struct Custom : UI::UIControl
{
};

/** A product factory whose own control takes every knob. */
struct ProductFactory : UI::ControlFactory
{
    // Asked before the built-in types. A null result hands the choice back to the factory, so a
    // product overrides just the types it wants.
    std::unique_ptr<UI::UIControl> createCustomControl (const UI::ControlTypeObject& type) override
    {
        if (dynamic_cast<const Type::Knob*> (&type) != nullptr)
            return std::make_unique<Custom>();

        return nullptr;
    }
};

struct Factory : FactoryFixture
{
    // Parameter paths are looked up by name while the tests think in indices. The index must
    // belong to an existing parameter, as the result is dereferenced directly.
    std::string nameOf (std::int64_t index) const
    {
        return processor.getDSPCore().getParameters()->getParameter (DSP::ParameterId::of (index))->name;
    }

    // Belongs to the fixture, so it outlives the factories local to a test, which are given its
    // address.
    TestDesign design;
};

// Makes a bare node of one control type, registering the type with the given design.
template <typename Tag>
Container node (UI::Design& design, std::int64_t parameter = 0)
{
    return Container().control<Tag> (design, (std::uint64_t) parameter);
}

TEST_F (Factory, EachTagMakesItsControlAndAProductControlComesFirst)
{
    UI::ControlFactory plain;
    ProductFactory product;
    // No processor and no parameters: the choice of a class depends on the node's type alone.
    plain.initialise (nullptr, nullptr, &design, 0);
    product.initialise (nullptr, nullptr, &design, 0);

    // typeid of the dereferenced pointer gives the class actually made. Null is handled first,
    // because typeid would throw std::bad_typeid on it.
    const auto typeOf = [] (const std::unique_ptr<UI::UIControl>& c) -> std::string
    { return c == nullptr ? "none" : typeid (*c).name(); };

    struct Row
    {
        Container node;
        // A reference, since std::type_info cannot be copied; the object it refers to lives as
        // long as the program.
        const std::type_info& made;
    };

    const std::vector<Row> rows {
        { node<Type::Knob> (design), typeid (UI::KnobSliderControl) },
        { node<Type::VerticalSlider> (design), typeid (UI::VerticalSliderControl) },
        { node<Type::HorizontalSlider> (design), typeid (UI::HorizontalSliderControl) },
        { node<Type::ToggleButton> (design), typeid (UI::ToggleButtonControl) },
        { node<Type::TriggerButton> (design), typeid (UI::TriggerButtonControl) },
        { node<Type::IncrementButton> (design), typeid (UI::IncrementButtonControl) },
        { node<Type::HorizontalRadioButton> (design), typeid (UI::HorizontalRadioButtonControl) },
        { node<Type::VerticalRadioButton> (design), typeid (UI::VerticalRadioButtonControl) },
        { node<Type::DropdownList> (design), typeid (UI::DropdownListControl) },
        { node<Type::ParameterDropdownList> (design), typeid (UI::ParameterDropdownListControl) },
        { node<Type::Filter> (design), typeid (UI::FilterControl) },
        { node<Type::Spectrogram> (design), typeid (UI::SpectrogramControl) },
        { node<Type::ValueVisualizer> (design), typeid (UI::ValueVisualizerControl) },
    };

    for (const auto& row : rows)
        EXPECT_EQ (typeOf (plain.createControl (row.node)), row.made.name());

    // Row 0 is the knob, which the product claims; row 1 gets null from it and falls through to
    // the built-in slider.
    EXPECT_EQ (typeOf (product.createControl (rows[0].node)), typeid (Custom).name());
    EXPECT_EQ (typeOf (product.createControl (rows[1].node)), typeid (UI::VerticalSliderControl).name());

    // No type, an unregistered index, a tag of no known class: no control.
    struct Unknown : UI::ControlTypeObject {};
    auto unknown = Container().setControlType<Unknown> (design);
    auto unregistered = Container();
    unregistered.controlType = 999;
    EXPECT_EQ (plain.createControl (Container()), nullptr);
    EXPECT_EQ (plain.createControl (unregistered), nullptr);
    EXPECT_EQ (plain.createControl (unknown), nullptr);
}

TEST_F (Factory, ContainersAreFiledUnderEveryParameterThatConcernsThem)
{
    UI::ControlFactory f;
    // The lists are indexed by parameter number, up to 65 below, so the factory is given the
    // processor's real count.
    f.initialise (nullptr, &processor, &design, parameterCount());

    const auto conditioned = Container().hideTitle().withoutMargins();
    auto twoParameters = conditioned;
    // Two conditions on different parameters: the container must be filed under 5 and 7 alike.
    twoParameters.visibleCondition = UI::VisibilityConditionGroup()
                                         .withCondition ({ 5, 1.0f, UI::ConditionComparison::equal })
                                         .withCondition ({ 7, 0.0f, UI::ConditionComparison::greater });
    auto nested = conditioned;
    nested.activeCondition = UI::VisibilityConditionGroup().withCondition ({ 9, 1.0f, UI::ConditionComparison::equal });
    // A group within the group, so that filing has to descend into nested conditions to find
    // parameter 11.
    nested.activeCondition.groups.push_back (UI::VisibilityConditionGroup().withCondition ({ 11, { 1.0f, 2.0f } }));
    const auto switching = Container().withSwitchedChildren ({ Container() }, 13, {});
    const auto ordering = Container().hideTitle().withOrderParameter (65);

    // The lists hold plain pointers, so the containers stay in locals while they are compared.
    const auto a = f.createContainer (twoParameters, nullptr);
    const auto b = f.createContainer (nested, nullptr);
    const auto c = f.createContainer (switching, nullptr);
    const auto d = f.createContainer (ordering, nullptr);

    const auto& lists = f.getConditionLists();
    using List = std::vector<UI::UIContainer*>;
    EXPECT_EQ (lists[5], List { a.get() });
    EXPECT_EQ (lists[7], List { a.get() });
    EXPECT_EQ (lists[9], List { b.get() });
    EXPECT_EQ (lists[11], List { b.get() });
    EXPECT_EQ (lists[13], List { c.get() });
    EXPECT_EQ (lists[65], List { d.get() });
    // No node refers to parameter 6, although its neighbours 5 and 7 are in use.
    EXPECT_TRUE (lists[6].empty());
}

TEST_F (Factory, ControlsAreBoundToTheProcessorsParametersAndListedUnderThem)
{
    UI::ControlFactory f;
    f.initialise (nullptr, &processor, &design, parameterCount());
    const auto knob = Container().withTitle ("Time").control<Type::Knob> (design, 3);
    const auto container = f.createContainer (knob, nullptr);
    auto* control = container->getControl();
    ASSERT_NE (control, nullptr);

    const auto* main = control->getParametersData().getMainParameter();
    ASSERT_NE (main, nullptr);
    // Compares addresses: the control must share the processor's own parameter objects, not equal
    // copies.
    EXPECT_EQ (main->hostParameter, processor.getBinding (3).hostParameter);
    EXPECT_EQ (main->parameter, processor.getBinding (3).parameter);
    // The template argument filters by class, so the same parameter yields one knob but no button.
    EXPECT_EQ (f.getControlsForParameter<UI::KnobSliderControl> (DSP::ParameterId::of (3)).size(), 1u);
    EXPECT_TRUE (f.getControlsForParameter<UI::ButtonControl> (DSP::ParameterId::of (3)).empty());

    // An untitled control takes its parameter's host name.
    const auto untitled = f.createContainer (Container().control<Type::Knob> (design, 3), nullptr);
    // 50 is the maximum length passed to JUCE, and the container's name has to match the result.
    EXPECT_EQ (untitled->getName(), processor.getBinding (3).hostParameter->getName (50));

    // Beyond the list (release builds; debug builds stop here): nothing is bound.
    EXPECT_EQ (processor.getBinding (100000).hostParameter, nullptr);
}

TEST_F (Factory, PageSelectionIsFiledOnlyForGroupsWithASelector)
{
    // The product's own groups have selectors; a number without one has no page list.
    UI::ControlFactory f;
    f.initialise (nullptr, &processor, &processor.getDesign(), parameterCount());
    // Builds the whole product tree and keeps it alive while the page lists are read.
    const auto root = f.createContainer (processor.getDesign().getRootContainer(), nullptr);
    // Without any list the loop below would pass without checking anything.
    ASSERT_FALSE (f.getPageLists().empty());

    for (std::size_t n = 0; n < f.getPageLists().size(); ++n)
        EXPECT_EQ (f.getPageLists()[n].size(), 1u) << "group " << n;

    auto single = Container().hideTitle().withPages ({ UI::Page().withTitle ("Only") });
    // A lone page needs no selector. Filing number 99 would take at least 100 lists, so a smaller
    // size shows that it was left out.
    single.pageParameter = 99;
    const auto lonely = f.createContainer (single, nullptr);
    EXPECT_LT (f.getPageLists().size(), 100u);
}

TEST_F (Factory, ParameterPathsListTheTitledPlacesOfEveryControl)
{
    const auto orange = UI::Color (0xFF, 0xA6, 0x00);
    // Each knob's parameter number marks one rule. withoutParameterPath (true) drops the box and
    // everything below it, so 4 has no path; with false just the box's own title is dropped, so 8
    // keeps "Delay". Parameter 5 sits in a switched child, 6 in the ordinary row beside it.
    design.root = UI::Section().withTitle ("Delay").withColor (orange).withRow ({
        UI::Box().withTitle ("Time").withRow ({ Container().withTitle ("Left").control<Type::Knob> (design, 3) }),
        UI::Box().withTitle ("Hidden").withoutParameterPath (true).withRow (
            { UI::Box().withTitle ("Deep").withRow ({ Container().control<Type::Knob> (design, 4) }) }),
        UI::Box().withTitle ("Switch").withRow ({ Container().control<Type::Knob> (design, 6) }).withSwitchedChildren (
            { UI::Box().withTitle ("Alt").withRow ({ Container().control<Type::Knob> (design, 5) }) }, 7, {}),
        UI::Box().withTitle ("Untitled parent").withoutParameterPath (false).withRow (
            { Container().control<Type::Knob> (design, 8) }),
    });
    auto plain = Container().withTitle ("Plain").control<Type::Knob> (design, 9);
    // Pushed into the finished line instead of being passed to withRow, and its colour remains
    // unset, which the last check relies on.
    design.root.lines[0].children.push_back (plain);

    UI::ControlFactory f;
    // Comes after the tree is complete, because the paths are drawn from the design and no
    // container is created here.
    f.initialise (nullptr, &processor, &design, parameterCount());

    // Reduces each path to its titles, outermost first, so whole results can be compared; a
    // parameter without a path gives an empty list.
    const auto titles = [&f, this] (std::int64_t index)
    {
        std::vector<std::vector<std::string>> result;

        for (const auto& path : f.getParameterPaths (nameOf (index)))
        {
            // Starts a new list for this path, which the inner loop then fills through back().
            result.emplace_back();

            for (const auto& element : path)
                result.back().push_back (element.title);
        }

        return result;
    };

    using Paths = std::vector<std::vector<std::string>>;
    EXPECT_EQ (titles (3), (Paths { { "Delay", "Time", "" } }));   // the control's own place has no title
    EXPECT_EQ (titles (4), Paths {});
    // The alternative takes the place of the box it is switched with, so that box's title is not
    // part of the path.
    EXPECT_EQ (titles (5), (Paths { { "Delay", "Alt", "" } }));     // without "Switch"
    EXPECT_EQ (titles (6), (Paths { { "Delay", "Switch", "" } }));
    EXPECT_EQ (titles (8), (Paths { { "Delay", "" } }));             // the box's title left out
    // An unknown name gives an empty result and is not an error.
    EXPECT_TRUE (f.getParameterPaths ("NoSuchParameter").empty());

    // The last element carries the binding node's colour; an unset one is sky blue.
    EXPECT_EQ (f.getParameterPaths (nameOf (3)).begin()->back().colour, orange);
    EXPECT_EQ (f.getParameterPaths (nameOf (9)).begin()->back().colour, UI::Colors::skyBlue);
}

} // namespace
} // namespace Zenket::Testing
