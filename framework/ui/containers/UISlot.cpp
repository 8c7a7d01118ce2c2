#include "framework/ui/containers/UISlot.h"

#include "framework/ui/Skin.h"

namespace Zenket::UI
{

/** A group without actions, ignored while the slot holds a block so that a screen reader
    reaches the block itself. */
class UISlot::SlotAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit SlotAccessibilityHandler (UISlot& slotToUse)
        : juce::AccessibilityHandler (slotToUse, juce::AccessibilityRole::group), slot (slotToUse)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState();
        return slot.getBlock() != nullptr ? state.withIgnored() : state;
    }

private:
    UISlot& slot;
};

//==============================================================================
UISlot::UISlot (Listener& listenerToUse, std::uint64_t number)
    : slotNumber (number), listener (listenerToUse)
{
    setName ("Slot number " + juce::String (number + 1));
    setFocusContainerType (FocusContainerType::focusContainer);
}

UISlot::~UISlot() = default;

void UISlot::setBlock (UIContainer* block, juce::Colour blockColour)
{
    blockContainer = block;
    colour = blockColour;
    repaint();
}

void UISlot::mouseEnter (const juce::MouseEvent&)
{
    hover = 1.0f;
    repaint();
}

void UISlot::mouseExit (const juce::MouseEvent&)
{
    hover = 0.0f;
    repaint();
}

void UISlot::paint (juce::Graphics& g)
{
    if (auto* s = getSkin())
        s->drawSlot (g, { getLocalBounds().toFloat(), colour, hover });
}

void UISlot::resized() {}

std::unique_ptr<juce::AccessibilityHandler> UISlot::createAccessibilityHandler()
{
    return std::make_unique<SlotAccessibilityHandler> (*this);
}

} // namespace Zenket::UI
