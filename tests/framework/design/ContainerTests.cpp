/*
 * Builds small trees of containers and lines, turns them into short strings and compares those
 * with expected text, so one comparison covers many fields at once. The text helpers feed both a
 * table of tree cases and a recursive dump of a whole subtree. Separate tables check how a
 * parameter value picks a switched child or a page. The last test runs the same sequence of steps
 * on a temporary and on a named node and compares the dumps after each step. Order matters in many
 * cases, because colours and weights are passed on or summed at the moment a modifier runs.
 */
#include "framework/design/Container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace Zenket::UI
{
namespace
{

// Adds nothing to its base. Each test makes its own instance, so control type indices start at 0
// and the expected strings can name them.
class TestTypes : public ControlTypeHelper
{
};

std::string colorText (const Color& color)
{
    std::ostringstream text;
    // The suffix separates an unset colour from an explicit opaque black, since both have the
    // value FF000000. The hex is not zero padded, so the eight digits in the expected strings rely
    // on a non-zero high alpha digit.
    text << std::hex << std::uppercase << color.toArgb() << (color.isSet() ? "" : "-unset");
    return text.str();
}

std::string indexText (const OptionalIndex& index)
{
    return index.has_value() ? std::to_string (*index) : "none";
}

std::string bindingsText (const Container& node)
{
    std::string text;

    // One pair of braces per map, so the text shows whether a binding joined an existing map or
    // opened a new one: two parameters in one map give {0:1 1:2 }. The space after each pair is
    // part of the expected strings.
    for (const auto& map : node.bindings)
    {
        text += "{";

        for (const auto& [slot, parameter] : map)
            text += indexText (slot) + ":" + indexText (parameter) + " ";

        text += "}";
    }

    return text;
}

std::string conditionText (const VisibilityConditionGroup& group)
{
    // Prints == for the equal comparison and ? for the others, so greater and less look the same
    // here. The list of values and the way conditions combine are left out;
    // ConditionGroupWithCondition checks those directly.
    std::string text = group.isSet ? "set" : "unset";

    for (const auto& condition : group.conditions)
        text += " p" + indexText (condition.parameterIndex) + (condition.comparison == ConditionComparison::equal ? "==" : "?")
              + std::to_string (condition.value);

    return text;
}

const Color red { 0xFF, 0x00, 0x00 };
const Color blue { 0x00, 0x00, 0xFF };

//==============================================================================
// Each case builds a small tree with the public modifiers and describes what a reader
// would see; the expected description comes from the design rules, not from the code.
struct TreeCase
{
    const char* name;
    // Runs inside the test, not when the table is initialised, so each tree is built while its
    // case is being checked.
    std::function<std::string()> observe;
    const char* expected;
};

const TreeCase treeCases[] = {
    { "section kind, then a knob control keeps the kind marked chosen",
      [] {
          TestTypes types;
          auto section = Section().withTitle ("Input");
          // Taken as text before the next call, because control() on a named node changes that
          // node as well as handing back a copy. The section's kind 1 would already read 4
          // afterwards.
          const auto before = std::to_string ((int) section.kind) + (section.showTitle ? " titled" : " untitled");
          const auto after = section.control<ControlType::Knob> (types, 7);
          return before + " -> " + std::to_string ((int) after.kind) + (after.kindFixed ? " fixed" : " free")
               + " type " + indexText (after.controlType) + " count " + std::to_string (types.size())
               + (dynamic_cast<const ControlType::Knob*> (types.getType (0)) != nullptr ? " knob" : " other")
               + " " + bindingsText (after);
      },
      "1 titled -> 4 fixed type 0 count 1 knob {0:7 }" },

    { "the kinds chosen by the constructors",
      [] {
          std::string text;

          // Storing the nodes as Container keeps just the base part of each, so whatever the
          // constructors choose has to live in plain fields. Each group is the kind, then f if it
          // is fixed and t if the title shows: 4t is a bare Container, whose kind is still open,
          // and 0f is a Page, fixed but untitled.
          for (const Container& node : std::vector<Container> { Container(), Page(), Section(), Draggable (7), Box(), Placeholder() })
              text += std::to_string ((int) node.kind) + (node.kindFixed ? "f" : "") + (node.showTitle ? "t " : " ");

          // The block index is read from a separate Draggable; -1 would mean that the constructor
          // left it empty.
          return text + "block " + std::to_string (Draggable (7).blockIndex.value_or (-1));
      },
      "4t 0f 1ft 2ft 3ft 5ft block 7" },

    { "a second colour does not replace the first",
      [] { return colorText (Container().withColor (red).withColor (blue).color); },
      "FFFF0000" },

    { "children added to a coloured node take its colour; explicit ones keep theirs",
      [] {
          // The colour is set first, so withRow() itself has to hand it on, both to the new line
          // and to the child without a colour.
          const auto node = Section().withColor (red).withRow ({ Container(), Container().withColor (blue) });
          const auto& line = node.lines[0];
          return colorText (line.color) + " " + colorText (line.children[0].color) + " " + colorText (line.children[1].color);
      },
      "FFFF0000 FFFF0000 FF0000FF" },

    { "children of an unset node stay unset until the node is coloured, then all unset ones follow",
      [] {
          auto node = Section().withRow ({ Container(), Container().withColor (blue) });
          // Read before withColor() runs, since that call recolours the child in place within this
          // node.
          const auto before = colorText (node.lines[0].children[0].color);
          node = node.withColor (red);
          return before + " -> " + colorText (node.lines[0].color) + " " + colorText (node.lines[0].children[0].color) + " "
               + colorText (node.lines[0].children[1].color);
      },
      "FF000000-unset -> FFFF0000 FFFF0000 FF0000FF" },

    { "an explicit colour stops inheritance below it",
      [] {
          auto inner = Box().withRow ({ Container() });
          inner.color = blue;     // set without passing it down: the child stays unset
          auto outer = Section().withRow ({ inner, Container() });
          // Red stops at inner, which already has a colour, so its child keeps the unset black
          // while the sibling turns red. Had inner been coloured with withColor (blue), the child
          // would be blue and the case could not show where the walk ends.
          outer = outer.withColor (red);
          const auto& row = outer.lines[0].children;
          return colorText (row[0].lines[0].children[0].color) + " " + colorText (row[1].color);
      },
      "FF000000-unset FFFF0000" },

    { "colour reaches nested lines and the children inside them",
      [] {
          auto line = Container::Line().addChildren ({ Container() });
          auto nested = Container::Line().addChildren ({ Container() });
          // The nested line is pushed straight into the vector while everything is still unset, so
          // all three colours in the result come from the one withColor() call at the end.
          line.lines.push_back (nested);
          auto node = Container().withRows ({ line }).withColor (red);
          return colorText (node.lines[0].children[0].color) + " " + colorText (node.lines[0].lines[0].color) + " "
               + colorText (node.lines[0].lines[0].children[0].color);
      },
      "FFFF0000 FFFF0000 FFFF0000" },

    { "withColor before withPages leaves the pages unset; after, it colours them",
      [] {
          // Unlike withRow(), withPages() does not hand the node's colour to what it adds. Pages
          // get it from a withColor() that comes later, and a page with its own colour keeps it.
          const auto before = Container().withColor (red).withPages ({ Page(), Page() });
          const auto after = Container().withPages ({ Page(), Page().withColor (blue) }).withColor (red);
          return colorText (before.pages[0].color) + " / " + colorText (after.pages[0].color) + " "
               + colorText (after.pages[1].color);
      },
      "FF000000-unset / FFFF0000 FF0000FF" },

    { "switched children are coloured by a later withColor only",
      [] {
          // Same rule as for pages: adding switched children to a red node leaves them unset, and
          // colouring afterwards reaches them.
          const auto before = Container().withColor (red).withSwitchedChildren ({ Container() }, 3, {});
          const auto after = Container().withSwitchedChildren ({ Container() }, 3, {}).withColor (red);
          return colorText (before.switchedChildren[0].color) + " / " + colorText (after.switchedChildren[0].color);
      },
      "FF000000-unset / FFFF0000" },

    { "weights 1, 2, 1 sum to 4; a child outside the layout leaves the sum",
      [] {
          auto line = Container::Line().addChildren ({ Container(), Container().withWeight (2.0f), Container() });
          // The fourth child keeps its weight of 2 but is not added to the sum, so its share is 2
          // / 4 = 0.5 of a total it is not part of.
          line = line.addChildren ({ Container().withWeight (2.0f).withoutLayoutWeight() });
          std::ostringstream text;
          text << line.weightSum << " share " << line.children[3].weight / line.weightSum;
          return text.str();
      },
      "4 share 0.5" },

    { "line weights add to the container's sum; later weight changes do not",
      [] {
          auto node = Container().withRows ({ Container::Line().withWeight (1.5f), Container::Line(),
                                              [] { auto l = Container::Line().withWeight (4.0f); l.inLayout = false; return l; }() });
          // The sum is built up when lines are added: 1.5 + 1 = 2.5, with the line of weight 4
          // skipped because it is outside the layout. Writing the field afterwards does not update
          // it, so code that changes a weight late has to correct the sum itself.
          node.lines[0].weight = 10.0f;
          std::ostringstream text;
          text << node.weightSum << " " << (int) node.lineOrientation << " " << node.lines.size();
          return text.str();
      },
      "2.5 0 3" },

    { "withRow and withColumn each add one line and set the orientation",
      [] {
          auto node = Container().withRow ({ Container(), Placeholder() });
          // Saved before withColumn(), because the orientation belongs to the node and not to the
          // line: the later call switches it from 0 to 1 for both lines. The node's sum of 2
          // counts two lines of weight 1, and the first line's sum of 2 counts its two children.
          const auto afterRow = std::to_string ((int) node.lineOrientation);
          node = node.withColumn ({ Container() });
          std::ostringstream text;
          text << afterRow << " " << (int) node.lineOrientation << " lines " << node.lines.size() << " sum "
               << node.weightSum << " first " << node.lines[0].weightSum;
          return text.str();
      },
      "0 1 lines 2 sum 2 first 2" },

    { "each control node registers its own tag, in the order the nodes are made",
      [] {
          TestTypes types;
          auto knob = Container().control<ControlType::Knob> (types, 1);
          knob = knob.control<ControlType::Knob> (types, 2);     // the node already has a tag
          ParameterBindingMap map { { 0, 4 }, { 1, 5 } };
          // setControlType() registers the tag, and the control() call after it reuses that tag
          // instead of adding another. The filter therefore has index 1 and the helper holds two
          // types, with getType (2) returning null just past the end.
          const auto filter = Container().setControlType<ControlType::Filter> (types).control<ControlType::Filter> (types, map);
          return indexText (knob.controlType) + " " + bindingsText (knob) + " " + indexText (filter.controlType) + " "
               + bindingsText (filter) + " count " + std::to_string (types.size()) + " "
               + (dynamic_cast<const ControlType::Filter*> (types.getType (1)) != nullptr ? "filter" : "other")
               + (types.getType (2) == nullptr ? " end" : " more");
      },
      "0 {0:1 1:2 } 1 {0:4 1:5 } count 2 filter end" },

    { "bindParameter three times gives one map with slots 0, 1, 2",
      [] { return bindingsText (Container().bindParameter (9).bindParameter (8).bindParameter (7)); },
      "{0:9 1:8 2:7 }" },

    { "activation parameter replaces an earlier active condition",
      [] {
          // The activation parameter becomes a single condition, p13 equal to 1, in place of the
          // earlier test on parameter 3. The count of 1 shows that the old condition was not kept
          // beside it, and the visible condition stays unset.
          const auto node = Container()
                                .withActiveCondition (VisibilityCondition (3, 2.0f, ConditionComparison::greater))
                                .withActivationParameter (13);
          return indexText (node.activationParameter) + " " + conditionText (node.activeCondition) + " "
               + std::to_string (node.activeCondition.conditions.size()) + " visible " + conditionText (node.visibleCondition);
      },
      "13 set p13==1.000000 1 visible unset" },

    { "titles, paths and margins",
      [] {
          // withoutParameterPath() leaves titleOutOfPaths at 1 in both nodes, while outOfPaths
          // follows the argument: 0 here, 1 for the next node.
          const auto a = Container().withHiddenTitle ("Mix").withoutParameterPath (false).withoutMargins();
          // withoutBottomMargin() sets all four margins, not just one: after withoutMargins() it
          // turns left, right and top back on, which gives the closing 1110. Swapping the two
          // calls would change the result.
          const auto b = Container().withTitle ("Time").withoutParameterPath (true).withoutMargins().withoutBottomMargin();
          std::ostringstream text;
          text << a.title << a.showTitle << a.titleOutOfPaths << a.outOfPaths << a.leftMargin << a.bottomMargin << " "
               << b.title << b.showTitle << b.titleOutOfPaths << b.outOfPaths << b.leftMargin << b.rightMargin
               << b.topMargin << b.bottomMargin << " " << Container().hideTitle().showTitle;
          return text.str();
      },
      "Mix01000 Time1111110 0" },

    { "assigning a box to a section copies every field but keeps the section's class",
      [] {
          Section section;
          // Assignment copies fields and cannot change the class of an object, so the variable is
          // still a Section while its kind field now reads 3, the kind of a Box. The two can
          // disagree after such an assignment.
          section = Box().withTitle ("Panel").withRow ({ Container() });
          return std::string (typeid (section) == typeid (Section) ? "section " : "other ") + std::to_string ((int) section.kind)
               + " " + section.title + " " + std::to_string (section.lines.size());
      },
      "section 3 Panel 1" },

    { "copies are deep",
      [] {
          auto original = Container().withRow ({ Container().withTitle ("a") });
          auto copy = original;
          // Edits a grandchild through the copy; shared lines or children would make the result
          // "bb".
          copy.lines[0].children[0].title = "b";
          return original.lines[0].children[0].title + copy.lines[0].children[0].title;
      },
      "ab" },
};

TEST (Container, TreeCases)
{
    for (const auto& c : treeCases)
        EXPECT_EQ (c.observe(), c.expected) << c.name;
}

//==============================================================================
TEST (Container, SwitchTable)
{
    // NaN and 1e30 have no valid conversion to an integer index in C++, so the range has to be
    // checked before the value is cast.
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        // Indexed by the rounded value, each entry giving a position: with { 0, 1, 1 }, value 2
        // reads entry 2 and selects position 1. An empty table, or a value past its end, uses the
        // rounded value as the position.
        std::vector<std::uint64_t> table;
        float value;
        // Differs from the expected position in the rows where the value decides, so keeping the
        // old choice by mistake would fail. In the rows that must keep it, it is not 0, so falling
        // back to the node itself would fail too.
        std::size_t current;
        std::size_t expected;
    };

    // Two switched children: positions 0 (the node), 1 and 2.
    const Case cases[] = {
        { {}, 0.0f, 2, 0 },
        { {}, 1.0f, 0, 1 },
        { {}, 2.0f, 0, 2 },
        { {}, 1.4f, 0, 1 },
        { {}, 1.5f, 0, 2 },            // halves away from zero
        { {}, -0.4f, 2, 0 },
        { { 0, 1, 1 }, 0.0f, 2, 0 },
        { { 0, 1, 1 }, 1.0f, 0, 1 },
        { { 0, 1, 1 }, 2.0f, 0, 1 },
        { { 2, 0 }, 0.0f, 0, 2 },
        { { 2, 0 }, 2.0f, 1, 2 },      // past the table: the rounded value itself
        // Outside the alternatives: the current one stays.
        { {}, 3.0f, 1, 1 },
        { {}, -1.0f, 2, 2 },
        { {}, nan, 1, 1 },
        { {}, 1.0e30f, 1, 1 },
        { { 0, 5 }, 1.0f, 2, 2 },      // the table points past the list
        { { 0, 1 }, 7.0f, 1, 1 },
    };

    for (const auto& c : cases)
    {
        // Two children make 0 to 2 the valid positions. Value 7 with table { 0, 1 } runs past the
        // table, stays 7, lies outside that range and leaves the current choice alone.
        const auto node = Container().withSwitchedChildren ({ Container().withTitle ("a"), Container().withTitle ("b") }, 6, c.table);
        EXPECT_TRUE (node.hasSwitchedChildren());
        EXPECT_EQ (node.selectAlternative (c.value, c.current), c.expected)
            << "value " << c.value << " table size " << c.table.size();
    }

    // Switching needs both a parameter and at least one child; each of these two lines leaves out
    // one of them.
    EXPECT_FALSE (Container().withSwitchedChildren ({ Container() }, std::nullopt, {}).hasSwitchedChildren());
    EXPECT_FALSE (Container().withSwitchedChildren ({}, 6, {}).hasSwitchedChildren());
}

TEST (Container, PageSelection)
{
    // Pages count from 0 with no place for the node itself, so three pages accept 0 to 2. Value
    // 1.6 rounds to 2, while 3, -1 and infinity keep the current page.
    const auto node = Container().withPages ({ Page().withTitle ("A"), Page().withTitle ("B"), Page().withTitle ("C") });
    EXPECT_TRUE (node.hasPages());
    EXPECT_FALSE (Container().hasPages());

    struct Case
    {
        float value;
        std::size_t current;
        std::size_t expected;
    };

    const Case cases[] = { { 0.0f, 1, 0 }, { 2.0f, 0, 2 }, { 1.6f, 0, 2 }, { 3.0f, 1, 1 }, { -1.0f, 2, 2 },
                           { std::numeric_limits<float>::infinity(), 1, 1 } };

    for (const auto& c : cases)
        EXPECT_EQ (node.selectPage (c.value, c.current), c.expected) << "value " << c.value;
}

TEST (Container, ConditionGroupWithCondition)
{
    // A list of values fills values and also puts its first entry in value, with equal as the
    // default comparison. A single number leaves values empty. Adding a condition is what marks
    // the group as set.
    const auto group = VisibilityConditionGroup().withCondition (VisibilityCondition (2, { 1.0f, 3.0f }))
                                                 .withCondition (VisibilityCondition (4, 0.5f, ConditionComparison::less));
    ASSERT_EQ (group.conditions.size(), 2u);
    EXPECT_TRUE (group.isSet);
    EXPECT_EQ (group.combination, ConditionCombination::all);
    EXPECT_EQ (group.conditions[0].comparison, ConditionComparison::equal);
    EXPECT_EQ (group.conditions[0].value, 1.0f);
    EXPECT_EQ (group.conditions[0].values, (std::vector<float> { 1.0f, 3.0f }));
    EXPECT_EQ (group.conditions[1].parameterIndex, OptionalIndex (4));
    EXPECT_TRUE (group.conditions[1].values.empty());
    EXPECT_FALSE (VisibilityConditionGroup().isSet);
}

//==============================================================================
// A full description of a subtree, for comparing two ways of building it.
std::string treeText (const Container& node)
{
    // Calls itself for the children of lines, for switched children and for pages. A field has to
    // be printed here before the builder comparison can notice a difference in it, so a new field
    // needs an entry as well.
    std::ostringstream text;
    text << "[" << (int) node.kind << (node.kindFixed ? "!" : "") << " '" << node.title << "'" << node.showTitle
         << node.titleOutOfPaths << node.outOfPaths << " w" << node.weight << "/" << node.weightSum << node.inLayout
         << node.leftMargin << node.rightMargin << node.topMargin << node.bottomMargin << " " << colorText (node.color)
         << " o" << (int) node.lineOrientation << " " << conditionText (node.activeCondition) << " "
         << bindingsText (node) << " t" << indexText (node.controlType) << " a" << indexText (node.activationParameter)
         << " r" << indexText (node.orderParameter) << " s" << indexText (node.switchParameter) << "(";

    for (auto entry : node.switchTable)
        text << entry << ",";

    text << ")";

    for (const auto& line : node.lines)
    {
        text << " line(w" << line.weight << "/" << line.weightSum << " " << colorText (line.color);

        for (const auto& child : line.children)
            text << " " << treeText (child);

        text << ")";
    }

    for (const auto& child : node.switchedChildren)
        text << " switched " << treeText (child);

    for (const auto& page : node.pages)
        text << " page " << treeText (page);

    text << "]";
    return text.str();
}

// Step i of a build, on a temporary (the moving builders) or on a named node (the copying
// ones, which change the node and hand back a copy).
template <typename Node>
Container applyStep (std::size_t i, Node&& n, TestTypes& types, const Container& leaf)
{
    using Line = Container::Line;
    // Binds a reference and moves nothing yet. For a named node, Node is deduced as an lvalue
    // reference and the forwards below pick the copying builders; for a temporary they pick the
    // moving ones. One case runs per call, so the node is moved from at most once.
    auto&& node = std::forward<Node> (n);

    switch (i)
    {
        case 0: return std::forward<Node> (node).withTitle ("T");
        case 1: return std::forward<Node> (node).hideTitle();
        case 2: return std::forward<Node> (node).withHiddenTitle ("H");
        case 3: return std::forward<Node> (node).withoutParameterPath (true);
        case 4: return std::forward<Node> (node).withWeight (2.5f);
        case 5: return std::forward<Node> (node).withoutLayoutWeight();
        case 6: return std::forward<Node> (node).withoutBottomMargin();
        case 7: return std::forward<Node> (node).withoutMargins();
        case 8: return std::forward<Node> (node).withRow ({ leaf, Container().withTitle ("r").withWeight (2.0f) });
        case 9: return std::forward<Node> (node).withColumn ({ Box().withTitle ("c"), leaf });
        case 10: return std::forward<Node> (node).withRows ({ Line().withWeight (3.0f).addChildren ({ leaf }), Line() });
        case 11: return std::forward<Node> (node).withColumns ({ Line().addChildren ({ Placeholder() }) });
        case 12: return std::forward<Node> (node).addLines ({ Line().withWeight (0.25f) }, LineOrientation::rows);
        case 13: return std::forward<Node> (node).withOrderParameter (11);
        case 14: return std::forward<Node> (node).withActivationParameter (3);
        case 15: return std::forward<Node> (node).withActiveCondition (VisibilityCondition (5, 0.5f, ConditionComparison::less));
        case 16: return std::forward<Node> (node).withSwitchedChildren ({ leaf, Container().withTitle ("s") }, 7, { 0, 2, 1 });
        case 17: return std::forward<Node> (node).withPages ({ Page().withTitle ("p"), leaf });
        case 18: return std::forward<Node> (node).bindParameter (9);
        // The template keyword is needed because the type of node depends on Node; without it the
        // < would be parsed as less-than.
        case 19: return std::forward<Node> (node).template control<ControlType::Knob> (types, 4);
        case 20: return std::forward<Node> (node).template control<ControlType::Filter> (types, ParameterBindingMap { { 0, 1 }, { 1, 2 } });
        case 21: return std::forward<Node> (node).template setControlType<ControlType::Knob> (types);
        case 22: return std::forward<Node> (node).setKindIfUnset (ContainerKind::box);
        // Reached by step 23, the last one, when the tree already has lines, switched children and
        // pages to colour. A new step needs its own case and a higher loop bound in the test;
        // raising the bound alone would repeat this one.
        default: return std::forward<Node> (node).withColor (red);
    }
}

// Both forms build the same tree step by step, the named node carries each change, and a
// named node written in a brace list is copied into the tree and left as it was.
TEST (Container, TemporaryAndNamedBuildersAgree)
{
    // One helper per build, so both register their tags from index 0 and the indices in the dumps
    // can match. With a shared helper the second build would get different ones.
    TestTypes movedTypes, namedTypes;
    // Has a row of its own, so a builder that emptied the node instead of copying it would change
    // its dump.
    const auto leaf = Container().withTitle ("leaf").withWeight (0.5f).withRow ({ Container().withTitle ("inner") });
    const auto leafText = treeText (leaf);

    Container moved = Section();
    Container named = Section();

    for (std::size_t i = 0; i <= 23; ++i)
    {
        // applyStep() returns by value, so the old contents can be moved out during the call and
        // the result is then assigned back to the same variable.
        moved = applyStep (i, std::move (moved), movedTypes, leaf);
        // The result is not assigned back to named: the builder has already changed it in place,
        // and the next step continues from there.
        const auto handedBack = applyStep (i, named, namedTypes, leaf);

        EXPECT_EQ (treeText (handedBack), treeText (named)) << "step " << i;
        // Compared after each step, not once at the end, so the first step reported is the one
        // where the two builds part. Both trees accumulate, and later steps may fail just because
        // of it.
        EXPECT_EQ (treeText (moved), treeText (named)) << "step " << i;
    }

    EXPECT_EQ (leafText, treeText (leaf));
    // Equal dumps could both lack the leaf's contents. Finding the innermost title, in the quotes
    // treeText() puts round it, shows that the nested row did reach the tree.
    EXPECT_NE (treeText (moved).find ("'inner'"), std::string::npos);
}

} // namespace
} // namespace Zenket::UI
