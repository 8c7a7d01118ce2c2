/*
 * Checks the plain records that controls fill in for the skin to draw, and the recording skin that
 * tests use in place of a real one. Values given to a record are copied, up to a fixed capacity.
 * The recording skin in turn logs each draw call by name, with its bounds and its own copy of the
 * record, so tests can look at them after the control has moved on.
 */
#include "framework/ui/PaintState.h"

#include "tests/support/RecordingSkin.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace Zenket::UI
{
namespace
{

TEST (VisualizerValues, CopiesTheValuesItIsGiven)
{
    std::array<float, 2> source { 0.25f, 0.75f };
    VisualizerValues values;
    values.assign (source.data(), source.size());
    // Overwriting the source shows that the values were copied and not referred to.
    source = { 9.0f, 9.0f };

    ASSERT_EQ (values.getCount(), 2u);
    EXPECT_EQ (std::vector<float> (values.begin(), values.end()), (std::vector<float> { 0.25f, 0.75f }));
}

TEST (VisualizerValues, KeepsAtMostItsCapacityAndNothingFromNull)
{
    // Five more than fit; the surplus is dropped and the count stops at the capacity.
    std::vector<float> many (VisualizerValues::capacity + 5, 0.5f);
    VisualizerValues values;
    values.assign (many.data(), many.size());
    EXPECT_EQ (values.getCount(), VisualizerValues::capacity);

    // The object is full at this point, so a null source must also clear the old values, whatever
    // count comes with it.
    values.assign (nullptr, 4);
    EXPECT_TRUE (values.isEmpty());
}

// Controls set only the fields they need, so these defaults are what a skin sees for the rest.
TEST (PaintRecords, StartWithTheirDefaults)
{
    const SliderPaintState slider;
    EXPECT_EQ (slider.enabledAmount, 1.0f);
    EXPECT_EQ (slider.hoverAmount, 0.0f);
    EXPECT_EQ (slider.pressAmount, 0.0f);
    EXPECT_TRUE (slider.shape.isEmpty());
    EXPECT_TRUE (slider.visualizerValues.isEmpty());
    EXPECT_EQ (slider.icon, nullptr);
    EXPECT_EQ (slider.slider, nullptr);

    const ValueVisualizerPaintState visualizer;
    EXPECT_EQ (visualizer.minimum, 0.0f);
    EXPECT_EQ (visualizer.maximum, 1.0f);
    EXPECT_EQ (visualizer.origin, 0.5f);

    EXPECT_EQ (ButtonPaintState().style, ButtonPaintState::toggleStyle);
    EXPECT_EQ (WheelPaintState().value, 0.5f);
    EXPECT_EQ (KeyboardKeyPaintState().colour, juce::Colours::transparentBlack);
    EXPECT_EQ (SlotDrawInfo().colour, juce::Colour (0x00000000));
}

TEST (RecordingSkin, LogsEachCallWithItsBoundsAndACopyOfItsRecord)
{
    Testing::RecordingSkin skin;
    juce::Image image (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (image);

    SliderPaintState knob;
    knob.bounds = { 1.0f, 2.0f, 30.0f, 40.0f };
    knob.hoverAmount = 0.5f;
    const std::array<float, 2> modulated { 0.1f, 0.9f };
    knob.visualizerValues.assign (modulated.data(), modulated.size());
    skin.drawKnob (g, knob);
    skin.drawKnobOverlay (g, knob);

    // The log keeps what was drawn, not what the control holds now.
    knob.hoverAmount = 1.0f;
    // Clears the live record only; the logged copy must still hold both values.
    knob.visualizerValues.clear();

    SlotDrawInfo slot { { 5.0f, 5.0f, 10.0f, 10.0f }, juce::Colours::red, 1.0f };
    skin.drawSlot (g, slot);

    EXPECT_EQ (skin.getOperations(), (std::vector<std::string> { "drawKnob", "drawKnobOverlay", "drawSlot" }));
    const auto* drawn = skin.findLast ("drawKnob");
    // findLast() can return null, and the pointer is used from here on.
    ASSERT_NE (drawn, nullptr);
    EXPECT_EQ (drawn->bounds, juce::Rectangle<float> (1.0f, 2.0f, 30.0f, 40.0f));
    const auto& record = drawn->as<SliderPaintState>();
    EXPECT_EQ (record.hoverAmount, 0.5f);
    EXPECT_EQ (std::vector<float> (record.visualizerValues.begin(), record.visualizerValues.end()),
               (std::vector<float> { 0.1f, 0.9f }));
    EXPECT_EQ (skin.findLast ("drawSlot")->as<SlotDrawInfo>().colour, juce::Colours::red);
    EXPECT_EQ (skin.count ("drawKnobOverlay"), 1u);
}

TEST (RecordingSkin, HeightsFollowTheRegularFont)
{
    SizeReference reference;
    reference.layout (640.0f);
    Testing::RecordingSkin skin (&reference);

    // 12 / 360 of 640 is 21.333: the title is 32, the header 46.93.
    EXPECT_NEAR (skin.getRegularFont().getHeight(), 21.3333f, 1.0e-3f);
    // The title is 1.5 times the regular height and the header 2.2 times: 21.333 x 2.2 = 46.93.
    EXPECT_NEAR (skin.getTitleHeight(), 32.0f, 1.0e-3f);
    EXPECT_NEAR (skin.getTextHeight22(), 46.9333f, 1.0e-3f);
}

} // namespace
} // namespace Zenket::UI
