#include "product/editor/VarneEditor.h"

#include "framework/ui/FrameClock.h"
#include "framework/ui/containers/UIContainer.h"
#include "product/VarneProcessor.h"
#include "product/dsp/VarneParamEnum.h"
#include "tests/framework/ui/controls/ControlTestSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zenket;
namespace P = VarneParamEnum;

namespace
{

using Order = std::vector<std::int64_t>;
constexpr std::int64_t none = -1;
constexpr std::int64_t bitcrush = 3;   // the bitcrush block's index in the cascade
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::RangedAudioParameter& host (VarneProcessor& processor, const char* id)
{
    for (auto* tree : processor.getParameterTrees())
        if (auto* parameter = tree->getParameter (id))
            return *parameter;

    throw std::runtime_error (std::string ("no host parameter ") + id);
}

void set (VarneProcessor& processor, const char* id, float value)
{
    auto& parameter = host (processor, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

DSP::StringArrayParameter& orderParameter (VarneProcessor& processor)
{
    return *processor.getDSPCore().getParameters()->getStringArrayParameter (DSP::ParameterId::of (P::FeedbackEffects));
}

Order storedOrder (VarneProcessor& processor)
{
    Order result;

    for (const auto& item : orderParameter (processor).getItems())
        result.push_back (item.tag.value_or (none));

    return result;
}

/** Writes the order straight into the order parameter, as a preset or a host would. */
void place (VarneProcessor& processor, const Order& blocks)
{
    auto& order = orderParameter (processor);
    auto items = std::vector<DSP::DSPCore::StringArrayItem> (blocks.size(), order.makeEmptyItem());

    for (std::size_t s = 0; s < blocks.size(); ++s)
        for (const auto& candidate : order.getAvailableItems())
            if (blocks[s] != none && candidate.tag == blocks[s])
                items[s] = candidate;

    order.setItems (items);
}

/** A short, wet, high-feedback echo with a coarse bitcrush, so each repeat passes the
    cascade again and the crush builds up audibly. */
void prepareEcho (VarneProcessor& processor)
{
    processor.setPlayConfigDetails (2, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    set (processor, "SyncMode", 0.0f);
    set (processor, "FreeTime", 40.0f);
    set (processor, "Feedback", 0.9f);
    set (processor, "DryWet", 1.0f);
    set (processor, "BitcrushBitDepth", 3.0f);
    set (processor, "BitcrushDownsample", 4.0f);
}

/** An impulse through the processor from a clean state: the reset is done at the start
    of the first block, so renders with the same settings are comparable. */
std::vector<float> renderOnce (VarneProcessor& processor)
{
    Testing::MessagePump::runUntilIdle (std::chrono::milliseconds (200));
    processor.reset();

    const int length = (int) (0.5 * rate);
    std::vector<float> out;
    out.reserve ((std::size_t) length * 2);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        buffer.clear();

        if (start == 0)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, 0, 1.0f);

        processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
    }

    return out;
}

/** A render once the last change has settled: the first block after a change starts its
    fades and ramps, which a reset does not cut short, so that render is left out; the
    next two must then be identical. */
std::vector<float> render (VarneProcessor& processor)
{
    renderOnce (processor);
    auto result = renderOnce (processor);
    EXPECT_EQ (renderOnce (processor), result) << "two renders with no change between them";
    return result;
}

float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float result = 0.0f;

    for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        result = std::max (result, std::abs (a[i] - b[i]));

    return result;
}

UI::UIContainer* findCascade (juce::Component& component)
{
    if (auto* container = dynamic_cast<UI::UIContainer*> (&component);
        container != nullptr && container->getNode().orderParameter.has_value())
        return container;

    for (auto* child : component.getChildren())
        if (auto* found = findCascade (*child))
            return found;

    return nullptr;
}

} // namespace

// The whole path a user takes: a slot's list, a drag of the block by its title band, the
// processor's sound, and the undo history.
TEST (VarneCascadeDragOnScreen, ABlockDraggedToAnotherSlotCarriesItsSoundAndOneUndoBringsItBack)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";

    UI::FrameClock::Manual frames { 0.0 };
    double t = 0.0;
    VarneProcessor processor;
    prepareEcho (processor);
    place (processor, Order (5, none));
    ASSERT_EQ (storedOrder (processor), (Order (5, none)));

    // Renders are comparable: with nothing changed, two are identical.
    const auto empty = render (processor);
    ASSERT_EQ (renderOnce (processor), empty);
    ASSERT_GT (maxDifference (empty, std::vector<float> (empty.size(), 0.0f)), 0.1f) << "the empty cascade echoes too";

    // The reference: the bitcrush put into slot 4 through the order parameter itself.
    VarneProcessor reference;
    prepareEcho (reference);
    set (reference, "BitcrushState", 1.0f);
    place (reference, { none, none, none, bitcrush, none });
    ASSERT_EQ (storedOrder (reference), (Order { none, none, none, bitcrush, none }));
    const auto crushedInSlot4 = render (reference);
    ASSERT_GT (maxDifference (crushedInSlot4, empty), 0.01f) << "the bitcrush changes the echo";

    UI::PluginEditor::Options options;
    options.openUrl = [] (const juce::String&) {};
    options.openGL = false;
    auto editor = std::make_unique<VarneEditor> (processor, options);
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);
    frames.advanceTo (t);
    frames.advanceTo (t += 300.0);

    auto* cascade = findCascade (*editor);
    ASSERT_NE (cascade, nullptr);
    ASSERT_EQ (cascade->getSlots().size(), 5u);

    // Bitcrush chosen in slot 2's list (choice k is the block with index k - 1).
    cascade->getSlots()[1]->choose ((int) bitcrush + 1);
    frames.advanceTo (t += 50.0);
    Testing::MessagePump::runUntilIdle();
    ASSERT_EQ (storedOrder (processor), (Order { none, bitcrush, none, none, none }));
    const auto crushedInSlot2 = render (processor);
    ASSERT_GT (maxDifference (crushedInSlot2, empty), 0.01f);

    UI::UIContainer* block = nullptr;
    for (const auto& child : cascade->getChildren())
        if (child->getNode().blockIndex == bitcrush)
            block = child.get();
    ASSERT_NE (block, nullptr);
    ASSERT_EQ (block->getSlotIndex(), 1);
    ASSERT_EQ (block->getBounds(), cascade->getSlotBounds()[1]);

    // Pressed on the title band: the block itself takes the mouse there.
    ASSERT_NE (block->getTitleLabel(), nullptr);
    const auto down = block->getTitleLabel()->getBounds().getCentre();
    ASSERT_EQ (block->getComponentAt (down), block);
    const auto downF = down.toFloat();
    block->mouseDown (Testing::mouseEvent (*block, downF, Testing::leftButton));

    // Dragged in four steps to slot 4's place; each event is in the block's own, moving,
    // coordinates, so each step carries only its share of the way.
    const auto way = (cascade->getSlotBounds()[3].getCentre() - cascade->getSlotBounds()[1].getCentre()).toFloat();
    for (int step = 0; step < 4; ++step)
    {
        block->mouseDrag (Testing::mouseEvent (*block, downF + way / 4.0f, Testing::leftButton, downF,
                                               juce::Time::getCurrentTime(), true));
        frames.advanceTo (t += 20.0);
    }

    EXPECT_TRUE (block->isDragging());
    EXPECT_EQ (block->getSlotIndex(), 3);
    block->mouseUp (Testing::mouseEvent (*block, downF, Testing::leftButton, downF, juce::Time::getCurrentTime(), true));
    frames.advanceTo (t += 200.0);
    Testing::MessagePump::runUntilIdle();

    EXPECT_EQ (storedOrder (processor), (Order { none, none, none, bitcrush, none }));
    EXPECT_EQ (block->getBounds(), cascade->getSlotBounds()[3]);

    // The echo carries the bitcrush, as if it had been put in slot 4 directly.
    const auto dragged = render (processor);
    EXPECT_GT (maxDifference (dragged, empty), 0.01f);
    EXPECT_LT (maxDifference (dragged, crushedInSlot4), 1.0e-5f);

    // One undo: the order and the echo as they were before the drag.
    ASSERT_TRUE (processor.getDSPCore().getHistoryManager()->undo());
    frames.advanceTo (t += 200.0);
    Testing::MessagePump::runUntilIdle();
    EXPECT_EQ (storedOrder (processor), (Order { none, bitcrush, none, none, none }));
    EXPECT_EQ (block->getSlotIndex(), 1);
    const auto undone = render (processor);
    EXPECT_LT (maxDifference (undone, crushedInSlot2), 1.0e-5f);
    EXPECT_GT (maxDifference (undone, empty), 0.01f);

    editor->removeFromDesktop();
}
