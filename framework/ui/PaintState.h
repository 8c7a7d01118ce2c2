#pragma once

#include "framework/ui/Icon.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/*  Paint records: what a control hands to the skin.

    A control keeps its record as a member, fills the fields it owns before every skin
    call, and its MouseInteractionAnimator writes the hover and press amounts straight
    into it. Records hold copies of everything that comes from the audio side: the latest
    modulated values are copied in, never pointed at, so a record can be kept, copied and
    drawn after the DSP object that produced the values has gone.
*/

namespace Zenket::UI
{

/** The latest modulated values of a parameter, one per channel, copied in. */
struct VisualizerValues
{
    static constexpr std::size_t capacity = 16;

    /** Copies up to `capacity` values; a null source leaves the record empty. */
    void assign (const float* source, std::size_t count) noexcept
    {
        size = source == nullptr ? 0 : std::min (count, capacity);
        std::copy_n (source, size, values.begin());
    }

    void clear() noexcept { size = 0; }
    bool isEmpty() const noexcept { return size == 0; }
    std::size_t getCount() const noexcept { return size; }
    const float* begin() const noexcept { return values.data(); }
    const float* end() const noexcept { return values.data() + size; }
    float operator[] (std::size_t index) const noexcept { return values[index]; }

    std::array<float, capacity> values {};
    std::size_t size = 0;
};

/** The head every record shares. Copying copies all six fields, the path by value. */
struct ControlPaintState
{
    /** The area to draw; set by the control before every skin call. */
    juce::Rectangle<float> bounds;
    /** An outline for the skin; empty means the skin's own rounded rectangle. */
    juce::Path shape;
    juce::Colour colour;
    float enabledAmount = 1.0f;
    /** 0 to 1, written by the control's interaction animator. */
    float hoverAmount = 0.0f;
    /** 0 to 1, written by the control's interaction animator. */
    float pressAmount = 0.0f;
};

/** Knobs and linear sliders. */
struct SliderPaintState : ControlPaintState
{
    VisualizerValues visualizerValues;
    /** Drawn inside a knob in place of the value text. */
    IconPtr icon;
    /** The inner widget; the skin reads value, range, style and value text from it. */
    juce::Slider* slider = nullptr;
};

/** Buttons. */
struct ButtonPaintState : ControlPaintState
{
    static constexpr std::int32_t toggleStyle = 0;
    static constexpr std::int32_t incrementStyle = 1;
    static constexpr std::int32_t systemStyle = 2;

    VisualizerValues visualizerValues;
    /** Only style 0 shows the toggled-on look; style 2 draws its text in the regular font. */
    std::int32_t style = toggleStyle;
    /** The first is shown while off, the last while on; empty: the button's name. */
    std::vector<juce::String> texts;
    /** Drawn instead of any text when present: the first while off, the last while on. */
    std::vector<IconPtr> icons;
    /** The inner widget; the skin reads its toggle state and name. */
    juce::Button* button = nullptr;
};

/** Radio buttons and page selectors. */
struct RadioButtonPaintState : ControlPaintState
{
    static constexpr std::int32_t horizontalLayout = 0;
    static constexpr std::int32_t verticalLayout = 1;
    static constexpr std::int32_t pageLayout = 2;

    std::int32_t layout = horizontalLayout;
    /** The choice names, in choice order. */
    std::vector<juce::String> texts;
    /** When present, drawn instead of the texts, one per segment. */
    std::vector<IconPtr> icons;
    /** The animated highlight position in choice units (0 is the first choice). */
    float selectionPosition = 0.0f;
};

/** Dropdown lists. */
struct DropdownListPaintState : ControlPaintState
{
    /** The skin draws the box's current text. */
    juce::ComboBox* comboBox = nullptr;
};

/** One item of a dropdown's popup menu. */
struct PopupMenuItemPaintState : ControlPaintState
{
    juce::String text;
    juce::Colour itemColour;
    bool highlighted = false;
    bool ticked = false;
    bool hasSubMenu = false;
};

/** Value visualisers: bars growing from an origin level to each channel's value. */
struct ValueVisualizerPaintState : ControlPaintState
{
    VisualizerValues values;
    /** The value drawn at the bottom. */
    float minimum = 0.0f;
    /** The value drawn at the top. */
    float maximum = 1.0f;
    /** The value the bars grow from (0 for a source running from -1 to 1). */
    float origin = 0.5f;
};

/** A cascade slot; no shared head. A transparent black colour means an empty slot. */
struct SlotDrawInfo
{
    juce::Rectangle<float> area;
    juce::Colour colour;
    float hover = 0.0f;
};

/** A key of the on-screen keyboard: hover 1 under the mouse, press 1 while down. */
struct KeyboardKeyPaintState : ControlPaintState
{
    bool isBlack = false;
};

/** A pitch or modulation wheel. */
struct WheelPaintState : ControlPaintState
{
    /** 0 at the bottom, 1 at the top. */
    float value = 0.5f;
};

} // namespace Zenket::UI
