/*
 * Builds the product's design into real components on a desktop window and checks the result
 * against the processor's parameters and against rendered pixels. The fixture hands the processor,
 * the design and a skin to a control factory, keeps the tree it returns in root and hangs that
 * tree in one of two equally large windows; the other stays bare as the reference picture. The
 * tests walk the built tree with forEachContainer and the design with forEachNode, so that counts
 * from both sides can be compared. An X display is required.
 */
#include "framework/ui/BackgroundComponent.h"
#include "framework/ui/DefaultSkin.h"
#include "framework/ui/containers/UIContainer.h"
#include "framework/ui/controls/SliderControls.h"
#include "framework/ui/ControlFactory.h"
#include "framework/parameters/ParameterList.h"
#include "framework/parameters/StringArrayParameter.h"
#include "product/VarneProcessor.h"
#include "product/editor/VarneDesign.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace Zenket::Testing
{
namespace
{

using UI::Container;
using UI::UIContainer;

/** Every container of a built tree: children (switched alternatives included) and pages. */
void forEachContainer (UIContainer& container, const std::function<void (UIContainer&)>& visit)
{
    visit (container);

    for (const auto& child : container.getChildren())
        forEachContainer (*child, visit);

    for (const auto& page : container.getPages())
        forEachContainer (*page, visit);
}

/** The control nodes of the design, depth first, switched alternatives and pages too. */
void forEachNode (const Container& node, const std::function<void (const Container&)>& visit)
{
    visit (node);

    for (const auto& page : node.pages)
        forEachNode (page, visit);

    // The lambda calls itself for nested lines, so it has to be a named std::function captured by
    // reference; a plain auto lambda cannot name itself in its own body.
    const std::function<void (const Container::Line&)> line = [&] (const Container::Line& l)
    {
        // Placeholders are left out. Switched alternatives hang off the child and not off a line,
        // so they need their own loop.
        for (const auto& child : l.children)
            if (child.kind != UI::ContainerKind::placeholder)
            {
                forEachNode (child, visit);

                for (const auto& alternative : child.switchedChildren)
                    forEachNode (alternative, visit);
            }

        for (const auto& nested : l.lines)
            line (nested);
    };

    for (const auto& l : node.lines)
        line (l);
}

/** The product's design built the way its editor builds it: the default skin at the design
    size, a background holding the root container, on a desktop window, OpenGL off. */
struct VarneDesignOnScreen : testing::Test
{
    void SetUp() override
    {
        // Leaving here keeps root null and both windows off the desktop. GoogleTest then does not
        // run the test body, but it still runs TearDown.
        if (std::getenv ("DISPLAY") == nullptr)
            ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";

        // The same height as the windows get below, so skin measures and bounds belong to one
        // scale.
        sizes.layout (640.0f);
        auto& design = processor.getDesign();
        // The factory must know the processor, the design, the parameter count and the history
        // manager before createContainer uses it to build the tree.
        factory.initialise (nullptr, &processor, &design, processor.getDSPCore().getParameters()->getCount());
        factory.setHistoryManager (processor.getDSPCore().getHistoryManager());
        root = factory.createContainer (static_cast<const UI::Design&> (design).getRootContainer(), nullptr);

        // Both windows get the same skin and bounds, so a pixel that differs between them comes
        // from the tree, which only background receives.
        for (auto* b : { &background, &bare })
        {
            b->setSkin (&skin);
            b->setBounds (0, 0, 1200, 640);
        }

        // The root is registered twice, as a child component and as a child renderer of the
        // background.
        background.addAndMakeVisible (*root);
        background.addChildRenderer (root.get());
        factory.setSkin (&skin);
        root->setBounds (background.getLocalBounds());

        // What the editor's first drain does: place the cascade blocks from the stored order.
        forEachContainer (*root, [this] (UIContainer& c)
        {
            // Only a container with an order parameter has slots to fill; the others are left as
            // built.
            if (! c.getNode().orderParameter.has_value())
                return;

            std::vector<UIContainer::OrderEntry> entries;

            for (const auto& item : order().getItems())
                entries.push_back (item.tag);

            c.setSlotContents (entries);
        });

        background.setTopLeftPosition (0, 0);
        background.addToDesktop (0);
        background.setVisible (true);
        bare.setTopLeftPosition (0, 0);
        bare.addToDesktop (0);
        bare.setVisible (true);
        // Lets the messages queued by showing the windows run before a test looks at them.
        MessagePump::runUntilIdle();
    }

    void TearDown() override
    {
        // SetUp may have stopped before the windows were added, hence the check.
        for (auto* b : { &background, &bare })
            if (b->isOnDesktop())
                b->removeFromDesktop();
    }

    DSP::StringArrayParameter& order() const
    {
        // Index 65 is the order parameter of the effect slots. The result is dereferenced
        // unchecked, so the index must name a string array parameter.
        return *processor.getDSPCore().getParameters()->getStringArrayParameter (DSP::ParameterId::of (65));
    }

    // Members are destroyed in reverse order: root goes first, while the windows, factory, skin
    // and processor it was built with still exist. Keep root last, and sizes ahead of the skin
    // that takes its address.
    VarneProcessor processor;
    UI::SizeReference sizes;
    UI::DefaultSkin skin { &sizes };
    UI::ControlFactory factory;
    UI::BackgroundComponent background, bare;
    std::unique_ptr<UIContainer> root;
};

TEST_F (VarneDesignOnScreen, EveryControlNodeButTheCascadeVisualiserGetsAControlBoundToItsParameters)
{
    const auto& design = static_cast<const UI::Design&> (processor.getDesign());
    // These totals come from the design alone; the walk over the built tree below has to arrive at
    // the same number.
    std::size_t controlNodes = 0, visualiserNodes = 0;

    forEachNode (design.getRootContainer(), [&] (const Container& node)
    {
        if (! node.controlType.has_value())
            return;

        ++controlNodes;

        if (dynamic_cast<const CascadeVisualizer*> (design.getType (*node.controlType)) != nullptr)
            ++visualiserNodes;
    });

    std::size_t checked = 0;

    forEachContainer (*root, [&] (UIContainer& c)
    {
        const auto& node = c.getNode();

        if (! node.controlType.has_value())
            return;

        if (dynamic_cast<const CascadeVisualizer*> (design.getType (*node.controlType)) != nullptr)
        {
            EXPECT_EQ (c.getControl(), nullptr);
            return;
        }

        ++checked;
        auto* control = c.getControl();
        // An ASSERT inside the lambda returns from the lambda only, so the walk goes on with the
        // next container after a failure.
        ASSERT_NE (control, nullptr) << node.title;
        const auto& data = control->getParametersData();
        ASSERT_EQ (data.bindingMaps.size(), node.bindings.size()) << node.title;

        for (std::size_t m = 0; m < node.bindings.size(); ++m)
        {
            for (const auto& [slot, index] : node.bindings[m])
            {
                // Within a control the bindings are keyed by slot, while the processor is asked by
                // parameter index; slot 0 of a knob may well stand for index 124.
                const auto found = data.bindingMaps[m].find (DSP::ParameterId::of ((std::int64_t) slot.value()));
                ASSERT_NE (found, data.bindingMaps[m].end()) << node.title;
                const auto expected = processor.getBinding (index.value());
                // Display-only parameters (the visualisers') have no host parameter.
                const auto* numeric = processor.getDSPCore().getParameters()->getParameter (
                    DSP::ParameterId::of ((std::int64_t) index.value()));
                EXPECT_EQ (expected.hostParameter != nullptr, numeric != nullptr) << node.title << " index " << *index;
                EXPECT_EQ (found->second.hostParameter, expected.hostParameter) << node.title << " slot " << *slot;
                EXPECT_EQ (found->second.parameter, expected.parameter) << node.title;
            }
        }
    });

    EXPECT_EQ (visualiserNodes, 1u);
    // Fails if the built tree lacks a control node that the design has, or holds one too many.
    EXPECT_EQ (checked + visualiserNodes, controlNodes);
    // A floor on the count, so that a walk that finds next to nothing cannot pass.
    EXPECT_GT (checked, 100u);
}

TEST_F (VarneDesignOnScreen, EverySectionDrawsOverTheBareBackgroundAndProbesFindKnownElements)
{
    const auto drawn = background.createComponentSnapshot (background.getLocalBounds(), true, 1.0f);
    const auto empty = bare.createComponentSnapshot (bare.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (drawn.getWidth(), 1200);
    ASSERT_EQ (empty.getWidth(), 1200);

    // Returns the share of pixels in the area that differ, from 0 to 1. With 300 differing pixels
    // in a 100 by 50 area it gives 300 / 5000 = 0.06, just over the limit used below. An empty
    // area divides by 1 and gives 0, which fails that limit.
    const auto differing = [&] (juce::Rectangle<int> area)
    {
        std::size_t count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += drawn.getPixelAt (x, y) != empty.getPixelAt (x, y) ? 1u : 0u;

        return (double) count / (double) std::max (1, area.getWidth() * area.getHeight());
    };

    std::size_t sections = 0;

    forEachContainer (*root, [&] (UIContainer& c)
    {
        // Sections on pages that are not shown leave no pixels, so they are passed over.
        if (c.getNode().kind != UI::ContainerKind::section || ! c.isShowing())
            return;

        ++sections;
        // The snapshot has scale 1, so background coordinates are pixel positions; the
        // intersection keeps the loops inside the image.
        const auto area = background.getLocalArea (&c, c.getLocalBounds()).getIntersection (background.getLocalBounds());
        EXPECT_GT (differing (area), 0.05) << c.getName() << " at " << area.toString();
    });

    // Without this the test would pass when no section is showing.
    EXPECT_GE (sections, 3u);

    // A knob draws its ring in two thirds of its colour somewhere inside its bounds.
    bool ringFound = false;

    forEachContainer (*root, [&] (UIContainer& c)
    {
        auto* knob = dynamic_cast<UI::KnobSliderControl*> (c.getControl());

        // One matching pixel in one knob is enough; later knobs are skipped once it is found.
        if (ringFound || knob == nullptr || ! knob->isShowing())
            return;

        const auto ring = knob->getColour();
        // The product is computed as int, so 255 * 2 does not wrap before the division; a
        // component of 200 gives 400 / 3 = 133. The comparison below allows 3 steps either way.
        const auto expected = juce::Colour ((juce::uint8) (ring.getRed() * 2 / 3), (juce::uint8) (ring.getGreen() * 2 / 3),
                                            (juce::uint8) (ring.getBlue() * 2 / 3));
        const auto area = background.getLocalArea (knob, knob->getLocalBounds());

        for (int y = area.getY(); y < area.getBottom() && ! ringFound; ++y)
            for (int x = area.getX(); x < area.getRight() && ! ringFound; ++x)
            {
                const auto p = drawn.getPixelAt (x, y);
                ringFound = std::abs (p.getRed() - expected.getRed()) <= 3 && std::abs (p.getGreen() - expected.getGreen()) <= 3
                            && std::abs (p.getBlue() - expected.getBlue()) <= 3;
            }
    });

    EXPECT_TRUE (ringFound);
}

TEST_F (VarneDesignOnScreen, AnEmptyFirstSlotShowsItsPlusSign)
{
    processor.getDSPCore().getHistoryManager()->beginNewTransaction();
    // One entry for each of the five slots. Blocks are numbered 0 to 12, so 13 names none and
    // leaves its slot empty: slot 0 is empty, slot 1 holds block 1 and slot 2 holds block 2.
    order().setItemPositions ({ 13, 1, 2, 13, 13 });

    UIContainer* cascade = nullptr;
    forEachContainer (*root, [&] (UIContainer& c) { if (c.getNode().orderParameter.has_value()) cascade = &c; });
    ASSERT_NE (cascade, nullptr);

    std::vector<UIContainer::OrderEntry> entries;

    for (const auto& item : order().getItems())
        entries.push_back (item.tag);

    // Repeats by hand the placing done in SetUp, now with the changed order.
    cascade->setSlotContents (entries);

    // The cascade is on the second main page: show it.
    for (auto* c = cascade->getParentContainer(); c != nullptr; c = c->getParentContainer())
        if (! c->getPages().empty())
            for (std::size_t p = 0; p < c->getPages().size(); ++p)
            {
                // Looks for the page whose subtree contains the cascade, comparing addresses.
                // Doing so at each paged ancestor brings the whole chain of pages to the front.
                bool holds = false;
                forEachContainer (*c->getPages()[p], [&] (UIContainer& d) { holds = holds || &d == cascade; });

                if (holds)
                    c->showPage ((int) p);
            }

    ASSERT_TRUE (cascade->isShowing());
    const auto drawn = background.createComponentSnapshot (background.getLocalBounds(), true, 1.0f);
    auto& slot = *cascade->getSlots()[0];
    ASSERT_EQ (slot.getBlock(), nullptr);
    // The strokes of the plus cross in the middle of the slot, so the centre pixel must be nearly
    // white.
    const auto centre = background.getLocalPoint (&slot, slot.getLocalBounds().getCentre());
    const auto plus = drawn.getPixelAt (centre.x, centre.y);
    EXPECT_GT (plus.getBrightness(), 0.9f) << plus.toDisplayString (true);

    // A held slot shows its block's panel there instead.
    auto& held = *cascade->getSlots()[1];
    const auto blockCentre = background.getLocalPoint (&held, held.getLocalBounds().getCentre());
    EXPECT_NE (drawn.getPixelAt (blockCentre.x, blockCentre.y), plus);
}

} // namespace
} // namespace Zenket::Testing
