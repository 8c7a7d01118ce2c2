/*
 * Draws one place in a row of blocks and lets the user pick a block for it from a dropdown. A left
 * click opens the list; the choice comes back through selectionChanged, which hands it to the
 * listener and changes nothing in the slot itself. The slot shows another block only once setBlock
 * is called, and the pointer stored there also decides whether the dropdown is visible and whether
 * a screen reader meets the slot.
 */
#include "framework/ui/containers/UISlot.h"

#include "framework/ui/Skin.h"

namespace Zenket::UI
{

bool CascadeListKeys::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // True marks the key as used. Key listeners run before the combo box's own key handling, so
    // the arrows do not reach it.
    return key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey)
           || key.isKeyCode (juce::KeyPress::leftKey) || key.isKeyCode (juce::KeyPress::rightKey);
}

//==============================================================================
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
    dropdown = std::make_unique<DropdownListControl> (true, true);
    addSkinUser (dropdown.get());
    addAndMakeVisible (*dropdown);
    dropdown->setListener (this);
    dropdown->getComboBox().addKeyListener (&listKeys);
    dropdown->setTitleAndDescription (getName() + ". Block selection dropdown list", {});
    setFocusContainerType (FocusContainerType::focusContainer);
}

UISlot::~UISlot()
{
    // The combo box keeps a raw pointer to listKeys, which is declared after the dropdown and so
    // is destroyed before it.
    dropdown->getComboBox().removeKeyListener (&listKeys);
    dropdown->setListener (nullptr);
}

void UISlot::setItems (const std::vector<DropdownListItem>& items)
{
    dropdown->setItems (items);
}

void UISlot::setUsedItems (const std::vector<int>& values)
{
    // The values are choices: 2 disables item number 3, the second block, since item 1 is "- None
    // -".
    dropdown->setDisabledItems (values);
}

void UISlot::selectionChanged (std::int32_t choice)
{
    // -1 (nothing selected) is dropped, but 0 passes, because "- None -" is a real choice.
    if (choice >= 0)
        listener.blockSelected (*this, choice);
}

void UISlot::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isLeftButtonDown())
        dropdown->showPopup();
}

void UISlot::setBlock (UIContainer* block, juce::Colour blockColour)
{
    blockContainer = block;
    dropdown->setVisible (block == nullptr);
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

void UISlot::resized()
{
    // A one-pixel strip: it anchors the popup and serves keyboard and screen-reader users.
    dropdown->setBounds (0, 0, getWidth(), 1);
}

std::unique_ptr<juce::AccessibilityHandler> UISlot::createAccessibilityHandler()
{
    return std::make_unique<SlotAccessibilityHandler> (*this);
}

} // namespace Zenket::UI
