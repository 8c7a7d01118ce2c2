#pragma once

#include "framework/ui/SkinUser.h"
#include "framework/ui/controls/DropdownListControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::UI
{

class UIContainer;

/** The cascade's block lists take no arrow keys: Down from "nothing selected" would take
    "- None -" and drop a block with one key. Return still opens the list. */
class CascadeListKeys : public juce::KeyListener
{
public:
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
};

/** One place of the cascade row. It points at the block it shows (owned by the cascade
    container) and draws the slot's band behind it; while it holds no block, a
    screen-reader user reaches the slot itself, and a click on it offers the blocks. */
class UISlot : public juce::Component,
               public SkinUser,
               public DropdownListControl::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A block was chosen for the slot: 0 "- None -", k the k-th block by block index. */
        virtual void blockSelected (UISlot& slot, int choice) = 0;
    };

    UISlot (Listener& listener, std::uint64_t slotNumber);
    ~UISlot() override;

    /** Holds the block (or none), shows the dropdown only while empty, stores the
        block's colour and repaints. */
    void setBlock (UIContainer* block, juce::Colour blockColour);
    UIContainer* getBlock() const noexcept { return blockContainer; }
    juce::Colour getBlockColour() const noexcept { return colour; }
    std::uint64_t getSlotNumber() const noexcept { return slotNumber; }
    float getHover() const noexcept { return hover; }

    void setItems (const std::vector<DropdownListItem>& items);
    /** Enables every item, then disables those numbered v + 1. */
    void setUsedItems (const std::vector<int>& values);
    DropdownListControl& getDropdown() noexcept { return *dropdown; }

    /** The dropdown's choice (item number - 1; -1 for none). */
    void selectionChanged (std::int32_t choice) override;
    void choose (int choice) { selectionChanged (choice); }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    class SlotAccessibilityHandler;

    std::uint64_t slotNumber;
    Listener& listener;
    std::unique_ptr<DropdownListControl> dropdown;
    CascadeListKeys listKeys;
    UIContainer* blockContainer = nullptr;
    juce::Colour colour { 0x00000000 };
    float hover = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UISlot)
};

} // namespace Zenket::UI
