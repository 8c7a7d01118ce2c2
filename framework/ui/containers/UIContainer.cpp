/*
 * Builds nested components from design nodes, lays them out by weight and reorders the blocks of a
 * cascade. The constructor makes the parts a node asks for and goes through the factory for nested
 * containers; resized then shares out the inner area. In a cascade slotIndex leads: the handlers
 * change it, assignSlots refills the slots from it and writeOrder reads the slots, so the calls
 * have to come in that order. A drag previews its order and stores it on release. Activity fades
 * and slot glides use animators built at first need.
 */
#include "framework/ui/containers/UIContainer.h"

#include "framework/ui/ControlFactory.h"
#include "framework/ui/JuceColour.h"
#include "framework/ui/Labels.h"
#include "framework/ui/Skin.h"
#include "framework/ui/controls/ButtonControls.h"
#include "framework/ui/controls/RadioButtonControls.h"
#include "framework/ui/controls/UIControl.h"
#include "framework/ui/juce8/Easings.h"

#include <algorithm>
#include <cmath>

namespace Zenket::UI
{
namespace
{

constexpr double activityFadeMs = 50.0;
constexpr double slotGlideMs = 100.0;

/** Pixel edges from weights round to the nearest integer, halves to even. */
int roundEdge (float value) noexcept
{
    return (int) std::nearbyint (value);
}

juce::Rectangle<int> roundRectangle (float x, float y, float w, float h) noexcept
{
    return { roundEdge (x), roundEdge (y), roundEdge (w), roundEdge (h) };
}

// Picks the band height in resized: with a regular font 20 high, the default heights of Skin are
// 30 for these kinds and 20 for the others.
bool hasKindWithTitleBand (ContainerKind kind) noexcept
{
    return kind == ContainerKind::section || kind == ContainerKind::draggable || kind == ContainerKind::box;
}

} // namespace

//==============================================================================
UIContainer::UIContainer (ControlFactory& factoryToUse, const Container& nodeToUse, UIContainer* parent)
    : node (nodeToUse),
      colour (node.color.isSet() ? toJuceColour (node.color) : juce::Colour (0x00000000)),
      factory (factoryToUse),
      parentContainer (parent)
{
    // Clicks on the content's empty space reach the container (a block is dragged by it).
    content.setInterceptsMouseClicks (false, true);
    addAndMakeVisible (content);

    // Pages and control holders are left out, so focus traversal treats what they contain as part
    // of the enclosing container.
    if (! node.controlType.has_value() && node.kind != ContainerKind::page)
        setFocusContainerType (FocusContainerType::focusContainer);

    setName (juce::String::fromUTF8 (node.title.c_str()));

    if (node.showTitle)
    {
        // Made even for an empty title, since takeTitleFromParameter can fill it in later.
        titleLabel = std::make_unique<TitleLabel>();
        // Presses on the title fall through to the container, so a block can be dragged by its
        // title too.
        titleLabel->setInterceptsMouseClicks (false, false);
        addSkinUser (titleLabel.get());
        titleLabel->setText (juce::String::fromUTF8 (node.title.c_str()), juce::dontSendNotification);
        addAndMakeVisible (*titleLabel);
    }

    // One counter serves the header controls and the line children: with a list at 1 and a button
    // at 2, the first child gets 3. A cascade renumbers its children afterwards.
    int focusOrder = 1;

    // A direct child of a cascade gets a list of the blocks it can trade places with; the choices
    // come back through selectionChanged.
    if (parentContainer != nullptr && parentContainer->isCascade())
    {
        blockDropdown = std::make_unique<DropdownListControl> (true, true);
        blockDropdown->setListener (this);
        addSkinUser (blockDropdown.get());
        addChildRenderer (blockDropdown.get());
        addHistoryUser (blockDropdown.get());
        addAndMakeVisible (*blockDropdown);
        blockDropdown->setExplicitFocusOrder (focusOrder++);
        blockDropdown->setTitleAndDescription (getName() + " block selection dropdown list", {});
        blockDropdown->UIControl::setColour (juce::Colour (0x00000000));
        blockDropdown->getComboBox().addKeyListener (&listKeys);
    }

    if (node.activationParameter.has_value())
    {
        activationButton = std::make_unique<OnOffButtonControl>();
        addSkinUser (activationButton.get());
        addChildRenderer (activationButton.get());
        addHistoryUser (activationButton.get());
        activationButton->UIControl::setColour (colour);
        addAndMakeVisible (*activationButton);
        activationButton->setExplicitFocusOrder (focusOrder++);
        activationButton->setTitleAndDescription (getName() + " block activation button", {});
    }

    if (node.hasPages())
    {
        pageSelector = std::make_unique<PageRadioButtonControl>();
        addSkinUser (pageSelector.get());
        addChildRenderer (pageSelector.get());
        pageSelector->setWantsKeyboardFocus (true);
        pageSelector->UIControl::setColour (node.color.isSet() ? colour : toJuceColour (Colors::grey));
        addAndMakeVisible (*pageSelector);
        pageSelector->setExplicitFocusOrder (focusOrder++);

        for (const auto& page : node.pages)
        {
            auto container = factory.createContainer (page, this);
            content.addAndMakeVisible (*container);
            addChildRenderer (container.get());
            // The vector is still empty only for the first page, so that one starts visible and
            // the others wait for showPage.
            container->setVisible (pages.empty());
            pages.push_back (std::move (container));
        }
    }
    else
    {
        for (const auto& line : node.lines)
            addLineChildren (line, focusOrder);
    }
}

UIContainer::~UIContainer()
{
    if (blockDropdown != nullptr)
    {
        // The combo box and the list refer to listKeys and to this container, so both links are
        // cut before any member is destroyed.
        blockDropdown->getComboBox().removeKeyListener (&listKeys);
        blockDropdown->setListener (nullptr);
    }

    // Slots point at blocks owned by children; let them go first.
    for (auto& slot : slots)
        slot->setBlock (nullptr, {});
}

//==============================================================================
UIContainer& UIContainer::addChildContainer (const Container& child)
{
    // The child receives this container as its parent, because its constructor already asks
    // whether it sits in a cascade.
    auto container = factory.createContainer (child, this);
    content.addAndMakeVisible (*container);
    addChildRenderer (container.get());

    if (isCascade() && child.inLayout)
    {
        // The slot's number is its place in the vector: with two slots present the new one is
        // number 2 and has focus order 3. Slots keep the order of creation when the children are
        // sorted later.
        auto slot = std::make_unique<UISlot> (*this, (std::uint64_t) slots.size());
        slot->setExplicitFocusOrder ((int) slots.size() + 1);
        addSkinUser (slot.get());
        content.addAndMakeVisible (*slot);
        slot->toBack();     // blocks are drawn above the slots
        slots.push_back (std::move (slot));
        // Runs parallel to slots and is read with the same index in stepSlots and blockDragged, so
        // both grow together.
        slotBounds.resize (slots.size());
    }

    children.push_back (std::move (container));
    // The reference is to the heap object, so it stays valid when the vector grows or is sorted.
    return *children.back();
}

// Adds each child, then its switched alternatives, then the nested lines. layoutLine counts its
// index in the same order, so a change to one needs the same change in the other.
void UIContainer::addLineChildren (const Container::Line& line, int& focusOrder)
{
    for (const auto& child : line.children)
    {
        if (child.kind == ContainerKind::placeholder)
            continue;

        auto& container = addChildContainer (child);
        // The group is kept by the first container alone and begins with that container: a child
        // with two alternatives has a group of three, itself at index 0.
        container.switchGroup.push_back (&container);
        container.setExplicitFocusOrder (focusOrder);

        for (const auto& alternative : child.switchedChildren)
        {
            auto& switched = addChildContainer (alternative);
            switched.setVisible (false);
            container.switchGroup.push_back (&switched);
            // Members of a group share a focus order, as selectSwitchedChild shows one of them at
            // a time; the number moves on once per group.
            switched.setExplicitFocusOrder (focusOrder);
        }

        ++focusOrder;
    }

    for (const auto& nested : line.lines)
        addLineChildren (nested, focusOrder);

    if (! isCascade())
        return;

    // The lists and blockAtChoice count children in blockIndex order, whatever place the design
    // gives them. The sort runs again as each nested line returns, and the last run covers all
    // children; equal indices keep the order they were added in.
    std::stable_sort (children.begin(), children.end(), [] (const auto& a, const auto& b)
                      { return a->node.blockIndex < b->node.blockIndex; });

    for (std::size_t i = 0; i < children.size(); ++i)
    {
        // A provisional order, child i in slot i, which setSlotContents replaces.
        children[i]->slotIndex = (int) i;
        children[i]->setExplicitFocusOrder ((int) i + 1);
    }

    handOutItems();
}

void UIContainer::handOutItems()
{
    // Item 0 stands for no block, so children[i] is item i + 1; blockAtChoice undoes this offset.
    std::vector<DropdownListItem> items { { "- None -", toJuceColour (Colors::lightGrey) } };

    for (const auto& child : children)
        items.push_back ({ juce::String::fromUTF8 (child->node.title.c_str()), child->colour });

    for (const auto& child : children)
        if (child->blockDropdown != nullptr)
            child->blockDropdown->setItems (items);

    for (auto& slot : slots)
        slot->setItems (items);
}

//==============================================================================
void UIContainer::setControl (std::unique_ptr<UIControl> newControl)
{
    // The skin hand-down keeps plain pointers, so the old control leaves the list before the
    // assignment below destroys it.
    if (control != nullptr)
        removeSkinUser (control.get());

    control = std::move (newControl);

    if (control == nullptr)
        return;

    addSkinUser (control.get());
    addChildRenderer (control.get());
    addHistoryUser (control.get());
    content.addAndMakeVisible (*control);
    // The container may have its size already, and then no further resize would come to give the
    // new control its bounds.
    resized();
}

void UIContainer::bindActivationButton (const Container& nodeToUse, const DSP::ParametersData::Binding& binding)
{
    if (activationButton == nullptr)
        return;

    activationButton->setup (factory.getControlEditorManager(), nodeToUse, DSP::ParametersData (binding));
    activationButton->setTitleAndDescription (juce::String::fromUTF8 (nodeToUse.title.c_str()) + " block activation button", {});
}

void UIContainer::bindPageSelector (const Container& nodeToUse, const DSP::ParametersData::Binding& binding)
{
    if (pageSelector == nullptr)
        return;

    pageSelector->setup (factory.getControlEditorManager(), nodeToUse, DSP::ParametersData (binding));
    pageSelector->setTitleAndDescription (juce::String::fromUTF8 (nodeToUse.title.c_str()) + " page selector", {});
}

// Fills only an empty title, so one given by the design wins. The control has to be set first,
// because the name comes from it.
void UIContainer::takeTitleFromParameter()
{
    if (control == nullptr || titleLabel == nullptr || titleLabel->getText().isNotEmpty())
        return;

    const auto name = control->getMainParameterName();
    setName (name);
    titleLabel->setText (name, juce::dontSendNotification);
}

//==============================================================================
void UIContainer::setVisibleAndRepaint (bool shouldBeVisible)
{
    setVisible (shouldBeVisible);
    repaint();
}

void UIContainer::showPage (int index)
{
    // An index outside the range, such as 3 with three pages, hides them all.
    for (std::size_t p = 0; p < pages.size(); ++p)
    {
        pages[p]->setVisible ((int) p == index);
        pages[p]->repaint();
    }
}

// Works on the first container of a group; the alternatives' own groups are empty, so a call on
// one of them shows and hides nothing.
void UIContainer::selectSwitchedChild (float value)
{
    // Stays 0 when no member is visible; if several are, the last one counts.
    std::size_t current = 0;

    for (std::size_t k = 0; k < switchGroup.size(); ++k)
        if (switchGroup[k]->isVisible())
            current = k;

    const auto chosen = node.selectAlternative (value, current);

    for (std::size_t k = 0; k < switchGroup.size(); ++k)
    {
        switchGroup[k]->setVisible (k == chosen);
        switchGroup[k]->repaint();
    }
}

//==============================================================================
juce::VBlankAnimatorUpdater& UIContainer::getAnimatorUpdater()
{
    // Created at first use, so a container that has not animated yet does not listen to the
    // vertical blank.
    if (animatorUpdater == nullptr)
        animatorUpdater = std::make_unique<juce::VBlankAnimatorUpdater> (this);

    return *animatorUpdater;
}

// The first call finds no animator, so it applies the end state at once and builds one; later
// changes fade. Repeating the current value after that does nothing.
void UIContainer::setActive (bool shouldBeActive)
{
    if (shouldBeActive != active)
    {
        active = shouldBeActive;

        for (auto& child : children)
            child->setActive (shouldBeActive);

        if (! activityAnimator.isEmpty())
        {
            getAnimatorUpdater().addAnimator (activityAnimator);
            activityAnimator.start();
        }
    }

    if (activityAnimator.isEmpty())
    {
        activityAnimator = juce::ValueAnimatorBuilder {}
                               .withDurationMs (activityFadeMs)
                               .withEasing (juce::Easings::createEaseInOut())
                               .withValueChangedCallback ([this] (float t) { stepActivity (t); })
                               .build();
        // Handed to the updater when it starts: held before, it kept the updater ticking
        // at every vertical blank with nothing to do.
        stepActivity (1.0f);
    }
}

void UIContainer::stepActivity (float progress)
{
    // Progress runs from 0 to 1 in both directions: at 0.25 a container being activated stands at
    // 0.25, one being deactivated at 0.75.
    activityAmount = active ? progress : 1.0f - progress;

    if (control != nullptr)
        control->setEnabledAmount (activityAmount);

    if (titleLabel != nullptr)
    {
        // An inactive title keeps 0.4 of its opacity, a byte of 102; a fully active one gets 255.
        const auto alpha = 0.4f + 0.6f * activityAmount;
        const auto alphaByte = alpha <= 0.0f ? 0 : (alpha >= 1.0f ? 255 : (int) std::lround (alpha * 255.0f));
        titleLabel->setColour (juce::Label::textColourId, toJuceColour (Colors::white).withAlpha ((juce::uint8) alphaByte));
    }

    invalidate (false);
    repaint();
}

//==============================================================================
void UIContainer::resized()
{
    const auto* reference = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;
    // Without a skin the margin is 1, and the title band and page row take no height.
    const float m = reference != nullptr ? reference->getMargin() : 1.0f;

    const float left = node.leftMargin ? m : 0.0f;
    const float right = node.rightMargin ? m : 0.0f;
    const float top = node.topMargin ? m : 0.0f;
    const float bottom = node.bottomMargin ? m : 0.0f;
    const float innerWidth = (float) getWidth() - left - right;
    const float innerHeight = (float) getHeight() - top - bottom;

    float u = 0.0f;

    if (titleLabel != nullptr && getSkin() != nullptr)
    {
        u = hasKindWithTitleBand (node.kind) ? getSkin()->getTitleHeight() : getSkin()->getTextHeight();
        // The band u is measured from the container's top edge and includes the margin above the
        // label, hence the height u - m.
        titleLabel->setBounds (juce::Rectangle<float> (m, m, innerWidth, u - m).toNearestInt());
    }

    if (blockDropdown != nullptr)
    {
        const auto below = titleLabel != nullptr ? titleLabel->getBottom() : 0;
        blockDropdown->setBounds (0, below, getWidth(), 2);
    }

    if (activationButton != nullptr)
        activationButton->setBounds (juce::Rectangle<float> (m, m, u, u - m).toNearestInt());

    float v = 0.0f;

    if (pageSelector != nullptr && getSkin() != nullptr)
    {
        v = getSkin()->getTextHeight18();
        pageSelector->setBounds (juce::Rectangle<float> (0.0f, u, (float) getWidth(), v).toNearestInt());
    }

    // With a height of 200, margins of 2 above and below, a band of 20 and no page row, the
    // content starts at 22 and is 176 high, so it ends at 198.
    content.setBounds (juce::Rectangle<float> (left, u + top + v, innerWidth, innerHeight - u - v).toNearestInt());

    const auto W = innerWidth;
    const auto H = innerHeight - u - v;

    if (control != nullptr)
    {
        control->setBounds (juce::Rectangle<float> (0.0f, 0.0f, W, H).toNearestInt());
    }
    else if (! pages.empty())
    {
        // Hidden pages are sized too, so showPage only has to switch visibility.
        for (auto& page : pages)
            page->setBounds (juce::Rectangle<float> (0.0f, 0.0f, W, H).toNearestInt());
    }
    else
    {
        // Both run on across the lines: position is the share of the area used so far, index the
        // next child or slot to place.
        float position = 0.0f;
        std::size_t index = 0;

        for (const auto& line : node.lines)
            layoutLine (line, node.lineOrientation, node.weightSum, position, index, { 0.0f, 0.0f, W, H });
    }

    // Requiring the full size to stay on screen at each edge keeps a dragged block wholly inside
    // its parent. The amounts depend on the size, so they are renewed at each resize.
    constrainer.setMinimumOnscreenAmounts (getHeight(), getWidth(), getHeight(), getWidth());
}

void UIContainer::placeAt (std::size_t index, juce::Rectangle<int> bounds)
{
    // Without slots the index names a child. In a cascade it names a slot, whose place is fixed by
    // the design, and whichever block the slot holds takes its bounds.
    if (slots.empty())
    {
        if (index < children.size())
            children[index]->setBounds (bounds);

        return;
    }

    if (index >= slots.size())
        return;

    slots[index]->setBounds (bounds);
    slotBounds[index] = bounds;

    if (auto* block = slots[index]->getBlock())
        block->setBounds (bounds);
}

// Turns weights into shares: a is the line's share along the owner's orientation, h a child's
// share across it. Take rows with weight sum 4 in an area 200 wide and 100 high: a line of weight
// 1 with two equal children filling its weight sum places them at x 0 and 100, each 100 wide and
// 25 high.
void UIContainer::layoutLine (const Container::Line& line, LineOrientation ownerOrientation, float ownerWeightSum,
                              float& position, std::size_t& index, juce::Rectangle<float> area)
{
    // A weight sum of 0 gives share 0, so the bounds come out empty instead of NaN.
    const float a = ownerWeightSum != 0.0f ? line.weight / ownerWeightSum : 0.0f;
    float sum = 0.0f;

    for (const auto& child : line.children)
    {
        const float h = line.weightSum != 0.0f ? child.weight / line.weightSum : 0.0f;

        // A placeholder has no component and takes no index, yet its weight still adds to sum
        // below, which leaves the gap.
        if (child.kind != ContainerKind::placeholder)
        {
            juce::Rectangle<int> bounds;

            if (ownerOrientation == LineOrientation::rows)
                bounds = roundRectangle (area.getX() + sum * area.getWidth(), area.getY() + position * area.getHeight(),
                                         h * area.getWidth(), a * area.getHeight());
            else if (ownerOrientation == LineOrientation::columns)
                bounds = roundRectangle (area.getX() + position * area.getWidth(), area.getY() + sum * area.getHeight(),
                                         a * area.getWidth(), h * area.getHeight());

            // Remembers the shown child while index steps over its alternatives; they get the same
            // bounds, so switching between them needs no new layout.
            const auto own = index;
            placeAt (index++, bounds);

            for (std::size_t s = 0; s < child.switchedChildren.size(); ++s, ++index)
                if (slots.empty() && index < children.size() && own < children.size())
                    children[index]->setBounds (children[own]->getBounds());
        }

        sum += h;
    }

    float nestedPosition = 0.0f;

    // Nested lines start where this line starts and share the rest of the area, as position moves
    // on only after them: in rows at 0.25 they get the lower three quarters.
    for (const auto& nested : line.lines)
    {
        juce::Rectangle<float> nestedArea;

        if (ownerOrientation == LineOrientation::columns)
            nestedArea = { area.getX() + position * area.getWidth(), area.getY(), (1.0f - position) * area.getWidth(),
                           area.getHeight() };
        else if (ownerOrientation == LineOrientation::rows)
            nestedArea = { area.getX(), area.getY() + position * area.getHeight(), area.getWidth(),
                           (1.0f - position) * area.getHeight() };

        layoutLine (nested, line.lineOrientation, line.weightSum, nestedPosition, index, nestedArea);
    }

    position += a;
}

//==============================================================================
void UIContainer::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    auto* s = getSkin();

    if (s == nullptr)
        return;

    paintState.bounds = area;
    paintState.colour = colour;
    paintState.enabledAmount = activityAmount;

    switch (node.kind)
    {
        case ContainerKind::section: s->drawPanelBackground (g, paintState); break;
        case ContainerKind::draggable: s->drawBlockPanel (g, paintState); break;
        case ContainerKind::box: s->drawBoxPanel (g, paintState); break;
        // These kinds draw no background. Naming them instead of using a default lets a compiler
        // warn when a new kind is not handled.
        case ContainerKind::page:
        case ContainerKind::control:
        case ContainerKind::placeholder: break;
    }
}

std::unique_ptr<juce::AccessibilityHandler> UIContainer::createAccessibilityHandler()
{
    // Control holders and pages only wrap other components, so assistive technology passes over
    // them to their contents.
    const bool ignored = node.controlType.has_value() || node.kind == ContainerKind::page;
    return std::make_unique<juce::AccessibilityHandler> (
        *this, ignored ? juce::AccessibilityRole::ignored : juce::AccessibilityRole::unspecified);
}

//==============================================================================
// The cascade. Blocks renumber their slots at once for feedback, then the order is
// written; the parameter's change comes back through setSlotContents.

UIContainer* UIContainer::getCascade() const noexcept
{
    return parentContainer != nullptr && parentContainer->isCascade() ? parentContainer : nullptr;
}

// Searches by the design's blockIndex, whereas blockAtChoice takes a list position counted from 1.
UIContainer* UIContainer::findBlock (std::int64_t blockIndex) const noexcept
{
    for (const auto& child : children)
        if (child->node.blockIndex == blockIndex)
            return child.get();

    return nullptr;
}

UIContainer* UIContainer::blockAtChoice (int choice) const noexcept
{
    // Choice 0 and numbers past the end give null: with four blocks, 1 to 4 map to children 0 to
    // 3.
    return choice >= 1 && (std::size_t) choice <= children.size() ? children[(std::size_t) choice - 1].get() : nullptr;
}

void UIContainer::placeBlock (UIContainer& block, int newSlot)
{
    // Leaves the slots as they were, so assignSlots has to follow before they are read. Slot -1
    // means unplaced and gives focus order 0, JUCE's value for no explicit order.
    block.slotIndex = newSlot;
    block.setExplicitFocusOrder (newSlot + 1);
}

void UIContainer::beginCascadeTransaction()
{
    beginNewTransaction();
}

void UIContainer::switchOn (UIContainer& block)
{
    if (block.activationButton != nullptr)
        block.activationButton->setToggleState (true);
}

void UIContainer::setSlotContents (const std::vector<OrderEntry>& entries)
{
    if (! isCascade())
        return;

    // The reset has to come first: the loop below takes a slotIndex other than -1 as the sign that
    // a block is placed already.
    for (auto& child : children)
    {
        child->setVisible (false);
        child->slotIndex = -1;
        child->setExplicitFocusOrder (0);
    }

    for (auto& slot : slots)
        slot->setBlock (nullptr, juce::Colour (0x00000000));

    // Stored orders come from presets and hosts: the first slot naming a block holds it;
    // repeats, unknown blocks and entries past the slots stay empty.
    const auto count = std::min (entries.size(), slots.size());
    std::vector<int> used;

    for (std::size_t i = 0; i < count; ++i)
    {
        // With entries 2, 2 and 9, three slots and no block 9, slot 0 gets block 2 and the other
        // two stay empty.
        auto* block = entries[i].has_value() ? findBlock (*entries[i]) : nullptr;

        if (block == nullptr || block->slotIndex != -1)
            continue;

        block->setVisible (true);
        placeBlock (*block, (int) i);
        slots[i]->setBlock (block, block->colour);
        // One up from the block index because item 0 is the empty choice: index 2 disables item 3.
        // This relies on indices that run from 0 without gaps.
        used.push_back ((int) *entries[i] + 1);
    }

    // Placed blocks are disabled in every list, their own included.
    for (auto& child : children)
        if (child->blockDropdown != nullptr)
            child->blockDropdown->setDisabledItems (used);

    for (auto& slot : slots)
        slot->setUsedItems (used);

    stepSlots (1.0f);
}

void UIContainer::assignSlots()
{
    // Emptied first, so a slot does not keep a block that has moved away. Blocks at -1 are passed
    // over below and end up in no slot.
    for (auto& slot : slots)
        slot->setBlock (nullptr, juce::Colour (0x00000000));

    for (auto& child : children)
        if (child->slotIndex >= 0 && (std::size_t) child->slotIndex < slots.size())
            slots[(std::size_t) child->slotIndex]->setBlock (child.get(), child->colour);
}

void UIContainer::writeOrder()
{
    std::vector<OrderEntry> entries;

    // One entry per slot, empty for a free one, so positions are kept: blocks 3 and 1 in slots 0
    // and 2 of three write 3, empty, 1.
    for (auto& slot : slots)
        entries.push_back (slot->getBlock() != nullptr ? slot->getBlock()->node.blockIndex : OrderEntry());

    if (node.orderParameter.has_value())
        factory.setStringArrayParameter ((std::size_t) *node.orderParameter, entries);
}

void UIContainer::selectionChanged (std::int32_t choice)
{
    if (choice >= 0)
        blockChoiceMade (choice);
}

// Runs on the block whose list was used, whereas blockSelected runs on the cascade for a slot's
// list.
void UIContainer::blockChoiceMade (int choice)
{
    auto* cascade = getCascade();

    if (cascade == nullptr || ! isBlock())
        return;

    popupOpenedByClick = false;
    cascade->beginCascadeTransaction();

    if (choice == 0)
    {
        // The block stays visible until the written order returns through setSlotContents, which
        // hides blocks that no entry names.
        placeBlock (*this, -1);
        cascade->assignSlots();
        cascade->slotAnimator = {};
        cascade->writeOrder();
        return;
    }

    auto* other = cascade->blockAtChoice (choice);

    if (other == nullptr)
        return;

    // Choosing the block itself only switches it on; the order is unchanged and is not written.
    if (other == this)
    {
        switchOn (*this);
        return;
    }

    // Both are read before either is changed. From slot 2, a block in slot 5 trades places with
    // this one, while an unplaced block takes slot 2 and leaves this one at -1.
    const auto mine = slotIndex;
    const auto theirs = other->slotIndex;
    placeBlock (*other, mine);
    placeBlock (*this, theirs);

    if (activationButton != nullptr && other->activationButton != nullptr)
    {
        // Read before switchOn changes it: this block takes over the other's state, and the chosen
        // block ends up on.
        const auto otherWasOn = other->activationButton->getToggleState();
        activationButton->setToggleState (otherWasOn);
        switchOn (*other);
    }

    cascade->assignSlots();
    cascade->writeOrder();
}

void UIContainer::blockSelected (UISlot& slot, int choice)
{
    beginCascadeTransaction();
    juce::Component* target = &slot;

    if (choice == 0)
    {
        if (auto* held = slot.getBlock())
            placeBlock (*held, -1);
    }
    else
    {
        auto* block = blockAtChoice (choice);

        if (block == nullptr)
            return;

        // The block leaves the slot it held, if any, for this one; a block the slot still
        // held (its list is shown only while empty) takes the chosen block's place.
        if (auto* held = slot.getBlock(); held != nullptr && held != block)
            placeBlock (*held, block->slotIndex);

        placeBlock (*block, (int) slot.getSlotNumber());
        switchOn (*block);
        target = block;
    }

    // The argument also asks for keyboard focus, which goes to the chosen block, or to the slot
    // when it was emptied.
    target->toFront (true);
    assignSlots();
    writeOrder();
}

// Moves the block to the slot whose centre lies nearest to its own. Only indices and slots change
// here; the order is written in mouseUp, so a drag across several slots stores one change.
void UIContainer::blockDragged (UIContainer& block)
{
    if (slotBounds.empty())
        return;

    const auto centre = [] (juce::Rectangle<int> r) { return juce::Point<int> (r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2); };
    const auto blockCentre = centre (block.getBounds());
    std::size_t target = 0;
    long best = -1;

    for (std::size_t s = 0; s < slotBounds.size(); ++s)
    {
        const auto c = centre (slotBounds[s]);
        const long dx = c.x - blockCentre.x;
        const long dy = c.y - blockCentre.y;
        const long distance = dx * dx + dy * dy;

        // Squared distances rank like real ones without a square root: 30 across and 40 down gives
        // 2500. On a tie the lower slot number stays.
        if (best < 0 || distance < best)
        {
            best = distance;
            target = s;
        }
    }

    // Returning while the own slot is still nearest keeps each small mouse move from restarting
    // the glide.
    if ((int) target == block.slotIndex)
        return;

    const auto old = block.slotIndex;

    // Dragging from slot 0 to slot 2 sends the block of slot 2 to slot 0; slot 1 is left alone.
    if (auto* held = slots[target]->getBlock())
        placeBlock (*held, old);

    placeBlock (block, (int) target);
    assignSlots();
    startSlotAnimation();
}

void UIContainer::startSlotAnimation()
{
    // The call that builds the animator moves the blocks straight to their slots; the glide begins
    // with the next one.
    if (slotAnimator.isEmpty())
    {
        slotAnimator = juce::ValueAnimatorBuilder {}
                           .withDurationMs (slotGlideMs)
                           .withEasing (juce::Easings::createEaseInOut())
                           .withValueChangedCallback ([this] (float t) { stepSlots (t); })
                           .build();
        // Handed to the updater when it starts, as the activity fade is.
        stepSlots (1.0f);
        return;
    }

    // Each block starts from where it stands, so a glide interrupted halfway goes on from there.
    for (auto& child : children)
        child->animationStartBounds = child->getBounds();

    getAnimatorUpdater().addAnimator (slotAnimator);
    slotAnimator.start();
}

void UIContainer::stepSlots (float t)
{
    for (std::size_t s = 0; s < slots.size(); ++s)
    {
        auto* block = slots[s]->getBlock();

        // The pointer places a dragged block, so the glide leaves it alone.
        if (block == nullptr || block->dragging || block->getBounds() == slotBounds[s])
            continue;

        const auto start = block->animationStartBounds.toFloat();
        const auto end = slotBounds[s].toFloat();
        // Cut to whole pixels: from 10 to 110, t = 0.25 gives 35. At t = 1 the start cancels out,
        // so callers can snap blocks without recorded start bounds.
        const auto mix = [t] (float a, float b) { return (int) (a + (b - a) * t); };
        block->setBounds (mix (start.getX(), end.getX()), mix (start.getY(), end.getY()),
                          mix (start.getWidth(), end.getWidth()), mix (start.getHeight(), end.getHeight()));
    }
}

//==============================================================================
void UIContainer::mouseDown (const juce::MouseEvent& event)
{
    if (! isBlock() || ! event.mods.isLeftButtonDown() || getCascade() == nullptr)
        return;

    toFront (true);
    dragger.startDraggingComponent (this, event);
}

void UIContainer::mouseDrag (const juce::MouseEvent& event)
{
    auto* cascade = getCascade();

    if (! isBlock() || ! event.mods.isLeftButtonDown() || cascade == nullptr)
        return;

    // Set before blockDragged, whose animation would otherwise pull this block away from the
    // pointer.
    dragging = true;
    dragger.dragComponent (this, event, &constrainer);
    cascade->blockDragged (*this);
}

void UIContainer::mouseUp (const juce::MouseEvent& event)
{
    auto* cascade = getCascade();

    // JUCE still reports the released button in the modifiers of a mouseUp, so this holds when the
    // left button is let go.
    if (! isBlock() || ! event.mods.isLeftButtonDown() || cascade == nullptr)
        return;

    // Plain clicks alternately open the block's list and do nothing.
    if (blockDropdown != nullptr && ! dragging && ! popupOpenedByClick)
    {
        blockDropdown->showPopup();
        popupOpenedByClick = true;
    }
    else
    {
        // A drag comes here too, so the next plain click opens the list again.
        popupOpenedByClick = false;
    }

    if (dragging)
    {
        cascade->beginCascadeTransaction();
        cascade->writeOrder();
    }

    // Cleared before stepSlots, which would otherwise skip this block and leave it where it was
    // dropped instead of in its slot.
    dragging = false;
    cascade->stepSlots (1.0f);
}

} // namespace Zenket::UI
