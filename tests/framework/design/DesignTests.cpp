#include "framework/design/Design.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zenket::UI
{
namespace
{

Container titledPage (const std::string& title)
{
    return Page().withTitle (title);
}

/*  Root (no pages), column of:
      A: pages "A1", "A2"; A1 holds B: pages "B1", "B2", "B3"; A also has a line with a
         paged node, which is not walked because A shows its pages instead of its lines.
      C: pages "C1" only.
      S: switched children, one of them paged; no number.
      N: a line whose nested line holds a paged node; no number.
*/
class TestDesign : public Design
{
public:
    TestDesign()
    {
        const auto b = Container().withTitle ("B").withPages ({ titledPage ("B1"), titledPage ("B2"), titledPage ("B3") });
        const auto a = Container()
                           .withTitle ("A")
                           .withRow ({ Container().withPages ({ titledPage ("hidden1"), titledPage ("hidden2") }) })
                           .withPages ({ titledPage ("A1").withRow ({ Container(), b }), titledPage ("A2") });
        const auto c = Container().withTitle ("C").withPages ({ titledPage ("C1") });
        const auto s = Container().withTitle ("S").withSwitchedChildren (
            { Container().withPages ({ titledPage ("s1"), titledPage ("s2") }) }, 0, {});

        auto nestedLine = Container::Line();
        nestedLine.lines.push_back (Container::Line().addChildren ({ Container().withPages ({ titledPage ("n1"), titledPage ("n2") }) }));
        const auto n = Container().withTitle ("N").withRows ({ nestedLine });

        root = Page().withColumn ({ a, c, s, n });
    }

    Container& getRootContainer() override { return root; }
    const Container& getRootContainer() const override { return root; }
    DesignSize getDesignSize() const override { return { 1200, 640, 0.5f, 2.0f }; }

    Container root;
};

TEST (Design, PageGroupsNumberedDepthFirst)
{
    TestDesign design;
    design.nextPageParameter = 17;   // the walk starts again at 0

    const auto groups = numberPageGroups (design);

    ASSERT_EQ (groups.size(), 3u);
    EXPECT_EQ (groups[0].number, 0u);
    EXPECT_EQ (groups[0].titles, (std::vector<std::string> { "A1", "A2" }));
    EXPECT_EQ (groups[1].number, 1u);
    EXPECT_EQ (groups[1].titles, (std::vector<std::string> { "B1", "B2", "B3" }));
    EXPECT_EQ (groups[2].number, 2u);
    EXPECT_EQ (groups[2].titles, (std::vector<std::string> { "C1" }));
    EXPECT_EQ (design.nextPageParameter, OptionalIndex (3));

    const auto& column = design.root.lines[0].children;
    const auto& a = column[0];
    EXPECT_EQ (a.pageParameter, OptionalIndex (0));
    EXPECT_EQ (a.pages[0].lines[0].children[1].pageParameter, OptionalIndex (1));
    EXPECT_EQ (column[1].pageParameter, OptionalIndex (2));

    // Not reached: the lines of a paged node, switched children and nested lines.
    EXPECT_FALSE (a.lines[0].children[0].pageParameter.has_value());
    EXPECT_FALSE (column[2].switchedChildren[0].pageParameter.has_value());
    EXPECT_FALSE (column[3].lines[0].lines[0].children[0].pageParameter.has_value());
    EXPECT_FALSE (design.root.pageParameter.has_value());
}

TEST (Design, RegistryAndSize)
{
    TestDesign design;
    EXPECT_EQ (design.size(), 0u);

    auto knob = Container().control<ControlType::Knob> (design, 3);
    EXPECT_EQ (knob.controlType, OptionalIndex (0));
    EXPECT_EQ (design.size(), 1u);
    EXPECT_NE (design.getType (0), nullptr);
    EXPECT_EQ (design.getType (1), nullptr);

    const auto size = design.getDesignSize();
    EXPECT_EQ (size.width, 1200);
    EXPECT_EQ (size.height, 640);
}

} // namespace
} // namespace Zenket::UI
