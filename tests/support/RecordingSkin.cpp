/*
 * Turns each drawing call into an entry at the end of one vector and answers questions about that
 * log; the graphics context is ignored. Most operations go through the record template, which
 * takes the area from the state's bounds, while the two whose argument has no such use here push
 * their entry directly. The operation string is the key that count and findLast search by, so it
 * has to stay equal to the method's name.
 */
#include "tests/support/RecordingSkin.h"

#include "framework/ui/EmbeddedFonts.h"

#include <algorithm>

namespace Zenket::Testing
{

using UI::EmbeddedFonts::makeFont;
using Weight = UI::EmbeddedFonts::Weight;

RecordingSkin::RecordingSkin (UI::SizeReference* reference) : UI::Skin (reference) {}

// Worked out on each call and not stored, so a new layout of the size reference, or a change to
// fallbackTextSize, shows in the next font asked for.
float RecordingSkin::textSize() const
{
    return sizeReference != nullptr ? sizeReference->getTextSize() : fallbackTextSize;
}

juce::Font RecordingSkin::getLightFont() const { return makeFont (Weight::light, textSize()); }
juce::Font RecordingSkin::getRegularFont() const { return makeFont (Weight::regular, textSize()); }
juce::Font RecordingSkin::getBoldFont() const { return makeFont (Weight::bold, textSize()); }

void RecordingSkin::drawEditorBackground (juce::Graphics&, juce::Rectangle<float> area)
{
    // There is no state to copy here, so the record holds std::monostate, and as() with another
    // type throws std::bad_variant_access.
    calls.push_back ({ "drawEditorBackground", area, std::monostate {} });
}

void RecordingSkin::drawSlot (juce::Graphics&, const UI::SlotDrawInfo& slot)
{
    // The rectangle comes from slot.area, where the record template would read a member called
    // bounds.
    calls.push_back ({ "drawSlot", slot.area, slot });
}

void RecordingSkin::drawPanelBackground (juce::Graphics&, const UI::ControlPaintState& s) { record ("drawPanelBackground", s); }
void RecordingSkin::drawBlockPanel (juce::Graphics&, const UI::ControlPaintState& s) { record ("drawBlockPanel", s); }
void RecordingSkin::drawBoxPanel (juce::Graphics&, const UI::ControlPaintState& s) { record ("drawBoxPanel", s); }
// The button state arrives by non-const reference, but record takes it as const and copies it, so
// the caller's object is left unchanged.
void RecordingSkin::drawButton (juce::Graphics&, UI::ButtonPaintState& s) { record ("drawButton", s); }
void RecordingSkin::drawToggleButton (juce::Graphics&, UI::ButtonPaintState& s) { record ("drawToggleButton", s); }
void RecordingSkin::drawIncrementButton (juce::Graphics&, UI::ButtonPaintState& s) { record ("drawIncrementButton", s); }
void RecordingSkin::drawButtonOverlay (juce::Graphics&, const UI::ButtonPaintState& s) { record ("drawButtonOverlay", s); }
void RecordingSkin::drawRadioButtons (juce::Graphics&, const UI::RadioButtonPaintState& s) { record ("drawRadioButtons", s); }
void RecordingSkin::drawKnob (juce::Graphics&, const UI::SliderPaintState& s) { record ("drawKnob", s); }
void RecordingSkin::drawKnobOverlay (juce::Graphics&, const UI::SliderPaintState& s) { record ("drawKnobOverlay", s); }
void RecordingSkin::drawVerticalSlider (juce::Graphics&, const UI::SliderPaintState& s) { record ("drawVerticalSlider", s); }
void RecordingSkin::drawVerticalSliderOverlay (juce::Graphics&, const UI::SliderPaintState& s) { record ("drawVerticalSliderOverlay", s); }
void RecordingSkin::drawHorizontalSlider (juce::Graphics&, const UI::SliderPaintState& s) { record ("drawHorizontalSlider", s); }
void RecordingSkin::drawHorizontalSliderOverlay (juce::Graphics&, const UI::SliderPaintState& s) { record ("drawHorizontalSliderOverlay", s); }
void RecordingSkin::drawDropdownList (juce::Graphics&, const UI::DropdownListPaintState& s) { record ("drawDropdownList", s); }
void RecordingSkin::drawPopupBackground (juce::Graphics&, const UI::ControlPaintState& s) { record ("drawPopupBackground", s); }
void RecordingSkin::drawPopupMenuItem (juce::Graphics&, const UI::PopupMenuItemPaintState& s) { record ("drawPopupMenuItem", s); }
void RecordingSkin::drawFilterPoint (juce::Graphics&, const UI::ControlPaintState& s) { record ("drawFilterPoint", s); }
void RecordingSkin::drawValueVisualizer (juce::Graphics&, const UI::ValueVisualizerPaintState& s) { record ("drawValueVisualizer", s); }
void RecordingSkin::drawValueVisualizerOverlay (juce::Graphics&, const UI::ValueVisualizerPaintState& s) { record ("drawValueVisualizerOverlay", s); }
void RecordingSkin::drawKeyboardKey (juce::Graphics&, UI::KeyboardKeyPaintState s) { record ("drawKeyboardKey", s); }
void RecordingSkin::drawWheel (juce::Graphics&, UI::WheelPaintState s) { record ("drawWheel", s); }

std::size_t RecordingSkin::count (const std::string& operation) const
{
    // Names are compared whole, so counting "drawKnob" leaves out "drawKnobOverlay".
    return static_cast<std::size_t> (std::count_if (calls.begin(), calls.end(),
                                                    [&] (const auto& call) { return call.operation == operation; }));
}

// The pointer refers to an element of calls, so the next drawing call or clear() may leave it
// dangling. Copy the entry if it must last longer.
const DrawCall* RecordingSkin::findLast (const std::string& operation) const
{
    // Searches from the back: after drawKnob, drawButton, drawKnob, a search for "drawKnob" gives
    // the third entry.
    for (auto call = calls.rbegin(); call != calls.rend(); ++call)
        if (call->operation == operation)
            return &*call;

    return nullptr;
}

std::vector<std::string> RecordingSkin::getOperations() const
{
    std::vector<std::string> names;

    for (const auto& call : calls)
        names.push_back (call.operation);

    return names;
}

} // namespace Zenket::Testing
