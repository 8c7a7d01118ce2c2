#pragma once

#include "framework/ui/SkinUser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace Zenket::UI
{

class UIContainer;

/** One place of the cascade row. It points at the block it shows (owned by the cascade
    container) and draws the slot's band behind it; while it holds no block, a
    screen-reader user reaches the slot itself, and a click on it offers the blocks. */
class UISlot : public juce::Component,
               public SkinUser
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

    /** Holds the block (or none), stores its colour and repaints. */
    void setBlock (UIContainer* block, juce::Colour blockColour);
    UIContainer* getBlock() const noexcept { return blockContainer; }
    juce::Colour getBlockColour() const noexcept { return colour; }
    std::uint64_t getSlotNumber() const noexcept { return slotNumber; }
    float getHover() const noexcept { return hover; }

    /** The dropdown's choice arrives here. */
    void choose (int choice) { listener.blockSelected (*this, choice); }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    class SlotAccessibilityHandler;

    std::uint64_t slotNumber;
    Listener& listener;
    UIContainer* blockContainer = nullptr;
    juce::Colour colour { 0x00000000 };
    float hover = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UISlot)
};

} // namespace Zenket::UI
