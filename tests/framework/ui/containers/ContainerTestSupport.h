#pragma once

#include "framework/parameters/ParameterList.h"
#include "framework/parameters/StringArrayParameter.h"
#include "framework/ui/ControlFactory.h"
#include "framework/ui/containers/UIContainer.h"
#include "tests/framework/ui/controls/ControlTestSupport.h"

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

} // namespace Zenket::Testing
