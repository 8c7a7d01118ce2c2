#pragma once

#include "framework/ui/Skin.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace Zenket::Testing
{

/** One call of a drawing operation: its name, the area it was given and a copy of its
    record (visualiser values included), so control tests check geometry and state
    without looking at pixels. */
struct DrawCall
{
    using Record = std::variant<std::monostate,
                                UI::ControlPaintState,
                                UI::SliderPaintState,
                                UI::ButtonPaintState,
                                UI::RadioButtonPaintState,
                                UI::DropdownListPaintState,
                                UI::PopupMenuItemPaintState,
                                UI::ValueVisualizerPaintState,
                                UI::SlotDrawInfo,
                                UI::KeyboardKeyPaintState,
                                UI::WheelPaintState>;

    std::string operation;
    juce::Rectangle<float> bounds;
    Record record;

    template <typename RecordType>
    const RecordType& as() const
    {
        return std::get<RecordType> (record);
    }
};

/** A skin that draws nothing and logs every drawing call.

    Its fonts are the embedded Oswald faces at the size reference's text size (or at
    `fallbackTextSize` without a reference), and its heights are those every skin derives
    from its regular font.
*/
class RecordingSkin : public UI::Skin
{
public:
    explicit RecordingSkin (UI::SizeReference* reference = nullptr);

    juce::Font getLightFont() const override;
    juce::Font getRegularFont() const override;
    juce::Font getBoldFont() const override;

    void drawEditorBackground (juce::Graphics&, juce::Rectangle<float> area) override;
    void drawPanelBackground (juce::Graphics&, const UI::ControlPaintState&) override;
    void drawBlockPanel (juce::Graphics&, const UI::ControlPaintState&) override;
    void drawSlot (juce::Graphics&, const UI::SlotDrawInfo&) override;
    void drawBoxPanel (juce::Graphics&, const UI::ControlPaintState&) override;
    void drawButton (juce::Graphics&, UI::ButtonPaintState&) override;
    void drawToggleButton (juce::Graphics&, UI::ButtonPaintState&) override;
    void drawIncrementButton (juce::Graphics&, UI::ButtonPaintState&) override;
    void drawButtonOverlay (juce::Graphics&, const UI::ButtonPaintState&) override;
    void drawRadioButtons (juce::Graphics&, const UI::RadioButtonPaintState&) override;
    void drawKnob (juce::Graphics&, const UI::SliderPaintState&) override;
    void drawKnobOverlay (juce::Graphics&, const UI::SliderPaintState&) override;
    void drawVerticalSlider (juce::Graphics&, const UI::SliderPaintState&) override;
    void drawVerticalSliderOverlay (juce::Graphics&, const UI::SliderPaintState&) override;
    void drawHorizontalSlider (juce::Graphics&, const UI::SliderPaintState&) override;
    void drawHorizontalSliderOverlay (juce::Graphics&, const UI::SliderPaintState&) override;
    void drawDropdownList (juce::Graphics&, const UI::DropdownListPaintState&) override;
    void drawPopupBackground (juce::Graphics&, const UI::ControlPaintState&) override;
    void drawPopupMenuItem (juce::Graphics&, const UI::PopupMenuItemPaintState&) override;
    void drawFilterPoint (juce::Graphics&, const UI::ControlPaintState&) override;
    void drawValueVisualizer (juce::Graphics&, const UI::ValueVisualizerPaintState&) override;
    void drawValueVisualizerOverlay (juce::Graphics&, const UI::ValueVisualizerPaintState&) override;
    void drawKeyboardKey (juce::Graphics&, UI::KeyboardKeyPaintState) override;
    void drawWheel (juce::Graphics&, UI::WheelPaintState) override;

    //==============================================================================
    /** The calls in order, since construction or the last clear. */
    const std::vector<DrawCall>& getCalls() const noexcept { return calls; }
    void clear() noexcept { calls.clear(); }

    /** How many calls of an operation were made. */
    std::size_t count (const std::string& operation) const;

    /** The latest call of an operation, or null. */
    const DrawCall* findLast (const std::string& operation) const;

    /** The operation names in call order. */
    std::vector<std::string> getOperations() const;

    float fallbackTextSize = 12.0f;

private:
    float textSize() const;

    template <typename RecordType>
    void record (const char* operation, const RecordType& state)
    {
        calls.push_back ({ operation, state.bounds, state });
    }

    std::vector<DrawCall> calls;
};

} // namespace Zenket::Testing
