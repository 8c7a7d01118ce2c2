#pragma once

#include "framework/dsp/HistoryManager.h"
#include "framework/parameters/ParametersData.h"
#include "framework/ui/CachedRenderer.h"
#include "framework/design/Container.h"
#include "framework/ui/PaintState.h"
#include "framework/ui/containers/UISlot.h"
#include "framework/ui/juce8/Animator.h"
#include "framework/ui/juce8/VBlankAnimatorUpdater.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zenket::UI
{

class ControlFactory;
class OnOffButtonControl;
class PageRadioButtonControl;
class TitleLabel;
class UIControl;

/** The component of one design node.

    It draws the node's panel, shows its title, lays its children out by the weights of
    the node's lines, holds the node's control, fades when its active condition turns
    false and shows one switched alternative or one page at a time.

    A container whose node has an order parameter is a cascade: it owns one slot per
    child in the layout and shows its blocks (draggable children, one per effect block)
    in the slots in the order the parameter holds. Every move of a block (a drag, a
    choice in a block's or a slot's dropdown) is written back to that parameter as one
    undo step; the parameter's change then comes back through setSlotContents, so the
    parameter stays the single source of truth. Message thread only.
*/
class UIContainer : public CachedRenderer,
                    public DSP::HistoryUser,
                    public UISlot::Listener,
                    public DropdownListControl::Listener
{
public:
    /** An entry of the order parameter: the block index it names, if any. */
    using OrderEntry = std::optional<std::int64_t>;

    UIContainer (ControlFactory& factory, const Container& node, UIContainer* parent);
    ~UIContainer() override;

    /** Replaces the control; it draws and records through this container. */
    void setControl (std::unique_ptr<UIControl> newControl);
    UIControl* getControl() const noexcept { return control.get(); }

    /** Attaches the activation button to its parameter. */
    void bindActivationButton (const Container& node, const DSP::ParametersData::Binding& binding);

    /** Attaches the page selector to its page-selector parameter. */
    void bindPageSelector (const Container& node, const DSP::ParametersData::Binding& binding);

    /** A control container without a title takes its main parameter's host name. */
    void takeTitleFromParameter();

    /** Greys the container and its children (at once the first time, then over 50 ms). */
    void setActive (bool shouldBeActive);
    void setVisibleAndRepaint (bool shouldBeVisible);

    /** Shows the page at that position; a position outside the pages hides them all. */
    void showPage (int index);

    /** Shows the alternative the switch parameter's value selects. */
    void selectSwitchedChild (float value);

    /** The order parameter changed. The first slot that names a block holds it; repeats,
        unknown block indices and entries past the slots leave their slot empty. */
    void setSlotContents (const std::vector<OrderEntry>& entries);

    /** A slot's dropdown choice (0 "- None -", k the k-th block by block index). */
    void blockSelected (UISlot& slot, int choice) override;

    /** A choice in this block's own dropdown (0 "- None -", k the k-th block). */
    void blockChoiceMade (int choice);
    void selectionChanged (std::int32_t choice) override;

    //==============================================================================
    const Container& getNode() const noexcept { return node; }
    juce::Colour getPanelColour() const noexcept { return colour; }
    bool isActive() const noexcept { return active; }
    float getActivityAmount() const noexcept { return activityAmount; }
    int getSlotIndex() const noexcept { return slotIndex; }
    bool isDragging() const noexcept { return dragging; }
    UIContainer* getParentContainer() const noexcept { return parentContainer; }
    TitleLabel* getTitleLabel() const noexcept { return titleLabel.get(); }
    OnOffButtonControl* getActivationButton() const noexcept { return activationButton.get(); }
    PageRadioButtonControl* getPageSelector() const noexcept { return pageSelector.get(); }
    DropdownListControl* getBlockDropdown() const noexcept { return blockDropdown.get(); }
    juce::Component& getContent() noexcept { return content; }
    const std::vector<std::unique_ptr<UIContainer>>& getChildren() const noexcept { return children; }
    const std::vector<std::unique_ptr<UIContainer>>& getPages() const noexcept { return pages; }
    const std::vector<std::unique_ptr<UISlot>>& getSlots() const noexcept { return slots; }
    const std::vector<UIContainer*>& getSwitchGroup() const noexcept { return switchGroup; }
    const std::vector<juce::Rectangle<int>>& getSlotBounds() const noexcept { return slotBounds; }

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void resized() override;

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;

private:
    bool isCascade() const noexcept { return node.orderParameter.has_value(); }
    bool isBlock() const noexcept { return node.kind == ContainerKind::draggable; }
    UIContainer* getCascade() const noexcept;

    void addLineChildren (const Container::Line& line, int& focusOrder);
    void handOutItems();
    UIContainer& addChildContainer (const Container& child);
    void layoutLine (const Container::Line& line, LineOrientation ownerOrientation, float ownerWeightSum,
                     float& position, std::size_t& index, juce::Rectangle<float> area);
    void placeAt (std::size_t index, juce::Rectangle<int> bounds);

    UIContainer* findBlock (std::int64_t blockIndex) const noexcept;
    UIContainer* blockAtChoice (int choice) const noexcept;
    void placeBlock (UIContainer& block, int newSlot);
    void beginCascadeTransaction();
    void blockDragged (UIContainer& block);
    void assignSlots();
    void writeOrder();
    void switchOn (UIContainer& block);

    juce::VBlankAnimatorUpdater& getAnimatorUpdater();
    void stepActivity (float progress);
    void startSlotAnimation();
    void stepSlots (float progress);

    Container node;
    std::vector<UIContainer*> switchGroup;
    juce::Colour colour;
    bool active = true;
    ControlFactory& factory;
    std::unique_ptr<TitleLabel> titleLabel;
    std::unique_ptr<OnOffButtonControl> activationButton;
    std::unique_ptr<PageRadioButtonControl> pageSelector;
    std::unique_ptr<DropdownListControl> blockDropdown;
    CascadeListKeys listKeys;
    juce::Component content;
    std::unique_ptr<UIControl> control;
    UIContainer* parentContainer = nullptr;
    std::vector<std::unique_ptr<UIContainer>> children;
    std::vector<std::unique_ptr<UIContainer>> pages;
    std::vector<std::unique_ptr<UISlot>> slots;
    std::vector<juce::Rectangle<int>> slotBounds;
    int slotIndex = 0;
    bool dragging = false;
    juce::Rectangle<int> animationStartBounds;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;
    std::unique_ptr<juce::VBlankAnimatorUpdater> animatorUpdater;
    juce::Animator slotAnimator;
    juce::Animator activityAnimator;
    float activityAmount = 1.0f;
    bool popupOpenedByClick = false;
    ControlPaintState paintState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UIContainer)
};

} // namespace Zenket::UI
