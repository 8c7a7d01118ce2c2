/*
 * Builds small container trees through a factory that has no processor, then checks the bounds,
 * visibility, fade amounts and skin calls that come out. Each test passes a node description to
 * build(), which creates the tree and sizes its root, and then reads the finished components back.
 * A recording skin on a 640-high size reference supplies the title height and notes the drawing
 * operations. The fade test also moves time by hand through a manual frame clock.
 */
#include "framework/ui/FrameClock.h"
#include "framework/ui/Labels.h"

#include "tests/framework/ui/containers/ContainerTestSupport.h"

#include <gtest/gtest.h>

namespace Zenket::Testing
{
namespace
{

using UI::Container;

/** A factory with no processor: containers only, no controls. */
struct Containers : testing::Test
{
    Containers()
    {
        sizes.layout (640.0f);
        factory.initialise (nullptr, nullptr, nullptr, 20);
        factory.setSkin (&skin);
    }

    // Sizing the root is what lays the tree out: JUCE calls resized() within setBounds() when the
    // size changes, so child bounds can be read as soon as this returns, with no window or message
    // loop.
    std::unique_ptr<UI::UIContainer> build (const Container& node, juce::Rectangle<int> bounds)
    {
        auto container = factory.createContainer (node, nullptr);
        container->setBounds (bounds);
        return container;
    }

    // The order of these members matters: the skin keeps a pointer to sizes, and the factory is
    // given a pointer to the skin. Each must be constructed before its user and destroyed after
    // it.
    UI::SizeReference sizes;
    RecordingSkin skin { &sizes };
    UI::ControlFactory factory;
};

Container child (float weight) { return Container().hideTitle().withWeight (weight); }

struct LayoutCase
{
    const char* name;
    std::vector<Container> row;
    // Bounds relative to the root, one for each child component. A placeholder uses up weight but
    // makes no component, so it has no entry here.
    std::vector<juce::Rectangle<int>> expected;
};

TEST_F (Containers, ChildrenAreLaidOutByWeight)
{
    // Each child gets its weight's share of the 400 pixels. Weights 1 2 1 make four units of 100.
    // With the placeholder there are five units of 80, so the first real child starts at 80. In
    // the thirds case the positions 133.33 and 266.67 become 133 and 267, while each width of
    // 133.33 becomes 133; the middle child therefore ends at 266, one pixel before the next
    // begins.
    const std::vector<LayoutCase> cases {
        { "weights 1 2 1", { child (1), child (2), child (1) }, { { 0, 0, 100, 50 }, { 100, 0, 200, 50 }, { 300, 0, 100, 50 } } },
        { "a placeholder in front",
          { UI::Placeholder().withWeight (1), child (1), child (2), child (1) },
          { { 80, 0, 80, 50 }, { 160, 0, 160, 50 }, { 320, 0, 80, 50 } } },
        // 400 / 3 = 133.33: every edge rounds on its own.
        { "thirds", { child (1), child (1), child (1) }, { { 0, 0, 133, 50 }, { 133, 0, 133, 50 }, { 267, 0, 133, 50 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto root = build (Container().hideTitle().withoutMargins().withRow (c.row), { 0, 0, 400, 50 });
        // Fatal on a mismatch, because the loop below indexes the children by the expected count.
        ASSERT_EQ (root->getChildren().size(), c.expected.size());

        for (std::size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_EQ (root->getChildren()[k]->getBounds(), c.expected[k]) << "child " << k;
    }
}

TEST_F (Containers, ColumnsStackTheirChildrenAndNestedLinesTakeTheRemainder)
{
    // Two lines side by side (columns); the first holds two stacked children.
    const auto node = Container().hideTitle().withoutMargins().withColumns (
        { Container::Line().withWeight (1).addChildren ({ child (1), child (3) }),
          Container::Line().withWeight (3).addChildren ({ child (1) }) });
    auto root = build (node, { 0, 0, 400, 200 });

    // A Line makes no component of its own, so the three leaves are direct children of the root in
    // declaration order. Weight 1 of 4 gives the first column 100 of 400 pixels; inside it,
    // weights 1 and 3 split the height of 200 into 50 and 150.
    ASSERT_EQ (root->getChildren().size(), 3u);
    EXPECT_EQ (root->getChildren()[0]->getBounds(), juce::Rectangle<int> (0, 0, 100, 50));
    EXPECT_EQ (root->getChildren()[1]->getBounds(), juce::Rectangle<int> (0, 50, 100, 150));
    EXPECT_EQ (root->getChildren()[2]->getBounds(), juce::Rectangle<int> (100, 0, 300, 200));
}

TEST_F (Containers, MarginsAndTheTitleBandInsetTheContent)
{
    auto root = build (UI::Section().withTitle ("Delay").withRow ({ child (1) }), { 0, 0, 400, 300 });
    // Both values are read from the live objects, so the expectation follows any change of scale.
    // The title band comes off the top only, the margin off all four sides: with a margin of 10
    // and a band of 20, the content would be (10, 30, 380, 260).
    const auto m = sizes.getMargin();
    const auto u = skin.getTitleHeight();

    EXPECT_EQ (root->getContent().getBounds(),
               juce::Rectangle<float> (m, u + m, 400.0f - 2 * m, 300.0f - 2 * m - u).toNearestInt());
    ASSERT_NE (root->getTitleLabel(), nullptr);
    EXPECT_EQ (root->getTitleLabel()->getText(), "Delay");
}

TEST_F (Containers, ExactlyOneSwitchedAlternativeShows)
{
    // Values 0, 1, 2 through the table {0, 1, 1}: the node, then a, then a again.
    const auto node = Container().hideTitle().withoutMargins().withRow (
        { Container().hideTitle().withSwitchedChildren ({ Container().withTitle ("a") }, 7, { 0, 1, 1 }) });
    auto root = build (node, { 0, 0, 400, 50 });
    // The alternative becomes a sibling of its node, not a child of it, and shares its bounds.
    // Switching therefore only changes which of the two is visible.
    ASSERT_EQ (root->getChildren().size(), 2u);
    auto& own = *root->getChildren()[0];
    ASSERT_EQ (own.getSwitchGroup().size(), 2u);
    EXPECT_EQ (root->getChildren()[1]->getBounds(), own.getBounds());

    // Each row is a value and the group index it must show. Going from 1 to 2 keeps index 1, as
    // both table entries are 1, and the last row proves that the node itself comes back.
    const std::vector<std::pair<float, std::size_t>> rows { { 0.0f, 0 }, { 1.0f, 1 }, { 2.0f, 1 }, { 0.0f, 0 } };

    for (const auto& [value, shown] : rows)
    {
        own.selectSwitchedChild (value);
        int visible = 0;

        for (std::size_t k = 0; k < own.getSwitchGroup().size(); ++k)
        {
            visible += own.getSwitchGroup()[k]->isVisible() ? 1 : 0;
            EXPECT_EQ (own.getSwitchGroup()[k]->isVisible(), k == shown) << "value " << value;
        }

        EXPECT_EQ (visible, 1);
    }
}

TEST_F (Containers, PagesShowOneAtATimeAndAnIndexOutsideHidesThemAll)
{
    const auto node = Container().hideTitle().withPages (
        { UI::Page().withTitle ("One"), UI::Page().withTitle ("Two"), UI::Page().withTitle ("Three") });
    auto root = build (node, { 0, 0, 300, 200 });
    const auto& pages = root->getPages();
    ASSERT_EQ (pages.size(), 3u);
    EXPECT_TRUE (pages[0]->isVisible());
    EXPECT_FALSE (pages[1]->isVisible());

    // The page selector's value 1.6 rounds to page 2.
    root->showPage (juce::roundToInt (1.6f));
    EXPECT_FALSE (pages[0]->isVisible());
    EXPECT_FALSE (pages[1]->isVisible());
    EXPECT_TRUE (pages[2]->isVisible());

    // These are the indices just past either end. Neither is clamped to the nearest page, so even
    // the page that was showing goes away.
    for (const int outside : { 3, -1 })
    {
        root->showPage (outside);

        for (const auto& page : pages)
            EXPECT_FALSE (page->isVisible());
    }
}

TEST_F (Containers, TheFirstDeactivationGreysAtOnceThenActivationFadesInOverFiftyMilliseconds)
{
    // Frame time stays at 0 ms until advanceTo() moves it, so the amounts read between two calls
    // don't depend on how fast the test runs.
    UI::FrameClock::Manual clock { 0.0 };
    auto root = build (UI::Section().withTitle ("Gate").withRow ({ child (1) }), { 0, 0, 200, 100 });
    auto& label = *root->getTitleLabel();
    const auto alpha = [&label] { return label.findColour (juce::Label::textColourId).getAlpha(); };

    // No time passes here, yet the amount must already be 0: the first deactivation jumps instead
    // of fading. The child has to follow its parent's state too.
    root->setActive (false);
    EXPECT_EQ (root->getActivityAmount(), 0.0f);
    EXPECT_EQ (alpha(), 102);   // round (0.4 x 255)
    EXPECT_EQ (root->getChildren()[0]->isActive(), false);

    root->setActive (true);
    EXPECT_EQ (root->getActivityAmount(), 0.0f);
    // The checks fix the start, the end and the length of the fade but leave its curve open:
    // strictly between 0 and 1 at 25 ms, still short of 1 at 49 ms, exactly 1 at 50 ms.
    clock.advanceTo (25.0);
    EXPECT_GT (root->getActivityAmount(), 0.0f);
    EXPECT_LT (root->getActivityAmount(), 1.0f);
    clock.advanceTo (49.0);
    EXPECT_LT (root->getActivityAmount(), 1.0f);
    clock.advanceTo (50.0);
    EXPECT_EQ (root->getActivityAmount(), 1.0f);
    EXPECT_EQ (alpha(), 255);
}

TEST_F (Containers, PanelsDrawByKindAndControlNodesDrawNothing)
{
    // An empty operation name means that painting the node must make no skin call at all.
    const std::vector<std::pair<Container, std::string>> rows {
        { UI::Section(), "drawPanelBackground" },
        { UI::Draggable (0), "drawBlockPanel" },
        { UI::Box(), "drawBoxPanel" },
        { UI::Page(), "" },
        { Container(), "" },
    };

    for (const auto& [node, operation] : rows)
    {
        auto container = build (Container (node).hideTitle(), { 0, 0, 50, 40 });
        // Drops whatever was recorded while the container was built, so that only the calls made
        // by paint() are compared.
        skin.clear();
        juce::Image image (juce::Image::ARGB, 50, 40, true);
        juce::Graphics g (image);
        container->paint (g);

        std::vector<std::string> panels;

        for (const auto& call : skin.getCalls())
            panels.push_back (call.operation);

        // The whole list is compared, so an extra call or a repeated one fails as well as a wrong
        // one.
        EXPECT_EQ (panels, operation.empty() ? std::vector<std::string> {} : std::vector<std::string> { operation });
    }
}

} // namespace
} // namespace Zenket::Testing
