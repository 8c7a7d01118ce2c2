#pragma once

#include "framework/parameters/ParameterList.h"
#include "framework/parameters/StringArrayParameter.h"
#include "framework/ui/ControlFactory.h"
#include "framework/ui/containers/UIContainer.h"
#include "framework/ui/controls/ButtonControls.h"
#include "tests/framework/ui/controls/ControlTestSupport.h"

#include <stdexcept>

#include <functional>
#include <memory>
#include <vector>

namespace Zenket::Testing
{

/** The first node of the tree, depth first through pages, lines and switched children,
    for which the predicate holds. */
inline const UI::Container* findNode (const UI::Container& node, const std::function<bool (const UI::Container&)>& match)
{
    if (match (node))
        return &node;

    for (const auto& page : node.pages)
        if (const auto* found = findNode (page, match))
            return found;

    const std::function<const UI::Container* (const UI::Container::Line&)> inLine = [&] (const UI::Container::Line& line)
        -> const UI::Container*
    {
        for (const auto& child : line.children)
            if (const auto* found = findNode (child, match))
                return found;

        for (const auto& nested : line.lines)
            if (const auto* found = inLine (nested))
                return found;

        return nullptr;
    };

    for (const auto& line : node.lines)
        if (const auto* found = inLine (line))
            return found;

    for (const auto& child : node.switchedChildren)
        if (const auto* found = findNode (child, match))
            return found;

    return nullptr;
}

/** The product's processor with a factory on it: skin and history handed down as the
    editor does. */
struct FactoryFixture : ControlFixture
{
    FactoryFixture()
    {
        factory.initialise (nullptr, &processor, &processor.getDesign(), parameterCount());
        factory.setSkin (&skin);
        factory.setHistoryManager (&history());
    }

    std::size_t parameterCount() const { return processor.getDSPCore().getParameters()->getCount(); }

    DSP::StringArrayParameter& order() const
    {
        return *processor.getDSPCore().getParameters()->getStringArrayParameter (DSP::ParameterId::of (65));
    }

    /** The block indices the order parameter holds, -1 for an empty slot. */
    std::vector<std::int64_t> storedOrder() const
    {
        std::vector<std::int64_t> result;

        for (const auto& item : order().getItems())
            result.push_back (item.tag.value_or (-1));

        return result;
    }

    UI::ControlFactory factory;
};

using Order = std::vector<std::int64_t>;
inline constexpr std::int64_t none = -1;

/** The product's effect-slot row built into a cascade, 1000 x 200, with its stored order
    shown as the editor's first drain would. */
struct CascadeFixture : FactoryFixture
{
    CascadeFixture()
    {
        const auto* row = findNode (processor.getDesign().getRootContainer(),
                                    [] (const UI::Container& node) { return node.orderParameter.has_value(); });
        cascade = factory.createContainer (*row, nullptr);
        cascade->setBounds (0, 0, 1000, 200);
        show();
    }

    /** What the editor's drain does when the order parameter changes. */
    void show()
    {
        std::vector<UI::UIContainer::OrderEntry> entries;

        for (const auto& item : order().getItems())
            entries.push_back (item.tag);

        cascade->setSlotContents (entries);
    }

    void store (const Order& blocks)
    {
        std::vector<std::optional<std::int64_t>> entries;

        for (auto b : blocks)
            entries.push_back (b < 0 ? std::nullopt : std::optional<std::int64_t> (b));

        history().beginNewTransaction();
        ASSERT_TRUE (factory.setStringArrayParameter (65, entries));
        show();
    }

    /** The block index each slot shows, -1 for an empty one. */
    Order shown() const
    {
        Order result;

        for (const auto& slot : cascade->getSlots())
            result.push_back (slot->getBlock() != nullptr ? slot->getBlock()->getNode().blockIndex.value_or (none) : none);

        return result;
    }

    UI::UIContainer& block (std::int64_t index) const
    {
        for (const auto& child : cascade->getChildren())
            if (child->getNode().blockIndex == index)
                return *child;

        throw std::runtime_error ("no block");
    }

    bool isOn (std::int64_t index) const { return block (index).getActivationButton()->getToggleState(); }

    std::unique_ptr<UI::UIContainer> cascade;
};

} // namespace Zenket::Testing
