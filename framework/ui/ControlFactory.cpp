/*
 * Turns nodes of the design tree into components and records which of them depend on which
 * parameter. initialise sizes the per-parameter lists and walks the tree for the parameter paths;
 * it has to run before createContainer, since indices are checked against the sizes of those
 * lists. createContainer builds a container, gives it the control selected by the node's type tag,
 * and enters the control in controlLists and the container in conditionLists and pageLists. The
 * container owns its control; the lists only point to them.
 */
#include "framework/ui/ControlFactory.h"

#include "framework/parameters/ParameterList.h"
#include "framework/parameters/StringArrayParameter.h"
#include "framework/processor/PluginProcessor.h"
#include "framework/design/Design.h"
#include "framework/ui/containers/UIContainer.h"
#include "framework/ui/controls/ButtonControls.h"
#include "framework/ui/controls/DropdownListControls.h"
#include "framework/ui/controls/RadioButtonControls.h"
#include "framework/ui/controls/SliderControls.h"
#include "framework/ui/controls/UIControl.h"
#include "framework/ui/displays/FilterControl.h"
#include "framework/ui/displays/VisualizerControls.h"

#include <algorithm>

namespace Zenket::UI
{
namespace
{

template <typename Tag>
bool is (const ControlTypeObject& type) noexcept
{
    // Also true for a tag derived from Tag, so in createControl a derived tag has to be tested
    // before its base.
    return dynamic_cast<const Tag*> (&type) != nullptr;
}

/** A design that names a parameter outside the list is a programming error: caught in
    debug builds, skipped in release builds. */
bool isInside (OptionalIndex index, std::size_t count) noexcept
{
    // An unset index is an ordinary case and raises no assertion; with a count of 10, index 10
    // already does.
    if (! index.has_value())
        return false;

    const bool inside = *index < count;
    jassert (inside);
    return inside;
}

} // namespace

ControlFactory::ControlFactory() = default;
ControlFactory::~ControlFactory() = default;

void ControlFactory::initialise (ControlEditorManager* manager, DSP::PluginProcessor* processorToUse,
                                 Design* designToUse, std::size_t parameterCount)
{
    controlEditorManager = manager;
    processor = processorToUse;
    design = designToUse;
    // resize keeps what is registered below the new count, whereas assign empties every path set
    // so that the walk below starts afresh.
    controlLists.resize (parameterCount);
    conditionLists.resize (parameterCount);
    parameterPaths.assign (parameterCount, {});
    menuCache.clear();

    if (design != nullptr)
        collectParameterPaths (static_cast<const Design&> (*design).getRootContainer(), {});
}

std::unique_ptr<UIControl> ControlFactory::createCustomControl (const ControlTypeObject&)
{
    return nullptr;
}

std::unique_ptr<UIControl> ControlFactory::createControl (const Container& node)
{
    if (! node.controlType.has_value() || design == nullptr)
        return nullptr;

    const auto* type = design->getType (*node.controlType);

    if (type == nullptr)
        return nullptr;

    // Asked first, so a custom control can take the place of a built-in one for the same tag; null
    // falls through to the list below.
    if (auto custom = createCustomControl (*type))
        return custom;

    using namespace ControlType;

    if (is<Knob> (*type))
        return std::make_unique<KnobSliderControl>();
    if (is<VerticalSlider> (*type))
        return std::make_unique<VerticalSliderControl>();
    if (is<HorizontalSlider> (*type))
        return std::make_unique<HorizontalSliderControl>();
    if (is<ToggleButton> (*type))
        return std::make_unique<ToggleButtonControl>();
    if (is<TriggerButton> (*type))
        return std::make_unique<TriggerButtonControl>();
    if (is<IncrementButton> (*type))
        return std::make_unique<IncrementButtonControl>();
    if (is<HorizontalRadioButton> (*type))
        return std::make_unique<HorizontalRadioButtonControl>();
    if (is<VerticalRadioButton> (*type))
        return std::make_unique<VerticalRadioButtonControl>();
    if (is<DropdownList> (*type))
        return std::make_unique<DropdownListControl> (false, false);
    if (is<ParameterDropdownList> (*type))
        return std::make_unique<ParameterDropdownListControl> (this);
    if (is<Filter> (*type))
        return std::make_unique<FilterControl>();
    if (is<Spectrogram> (*type))
        return std::make_unique<SpectrogramControl>();
    if (is<ValueVisualizer> (*type))
        return std::make_unique<ValueVisualizerControl>();

    return nullptr;
}

DSP::ParametersData::Binding ControlFactory::getBinding (OptionalIndex index) const
{
    if (processor == nullptr || ! isInside (index, controlLists.size()))
        return {};

    return processor->getBinding (*index);
}

DSP::ParametersData ControlFactory::makeParametersData (const Container& node) const
{
    DSP::ParametersData data;
    // One entry per map of the node, empty ones included, so position m here matches position m in
    // node.bindings.
    data.bindingMaps.resize (node.bindings.size());

    for (std::size_t m = 0; m < node.bindings.size(); ++m)
    {
        auto& map = data.bindingMaps[m];

        // A slot whose index is unset or out of range is left out, so positions in the flat list
        // are not slot numbers. With slots 0, 1 and 2 and no index in slot 1, the map holds slots
        // 0 and 2, and the second flat binding belongs to slot 2.
        for (const auto& [slot, index] : node.bindings[m])
            if (slot.has_value() && isInside (index, controlLists.size()))
                map[DSP::ParameterId::of ((std::int64_t) *slot)] = getBinding (index);

        // The map orders by slot: the flat list follows slot order whatever the node's.
        for (const auto& entry : map)
            data.bindings.push_back (entry.second);
    }

    return data;
}

std::unique_ptr<UIContainer> ControlFactory::createContainer (const Container& node, UIContainer* parent)
{
    auto container = std::make_unique<UIContainer> (*this, node, parent);
    addSkinUser (container.get());
    addHistoryUser (container.get());

    if (auto newControl = createControl (node))
    {
        // Taken before the move empties newControl; the registration and setup below still need
        // the control.
        auto* c = newControl.get();
        container->setControl (std::move (newControl));

        for (const auto& map : node.bindings)
            for (const auto& [slot, index] : map)
                if (slot.has_value() && isInside (index, controlLists.size()))
                    controlLists[*index].push_back (c);

        c->setup (controlEditorManager, node, makeParametersData (node));
    }

    container->takeTitleFromParameter();

    registerConditions (node.activeCondition, *container);
    registerConditions (node.visibleCondition, *container);

    if (node.hasSwitchedChildren())
        addToConditionList (node.switchParameter, *container);

    addToConditionList (node.orderParameter, *container);

    // This only binds the button. The parameter reaches the condition lists through the active
    // condition that withActivationParameter sets along with it.
    if (node.activationParameter.has_value() && isInside (node.activationParameter, controlLists.size()))
        container->bindActivationButton (node, getBinding (node.activationParameter));

    if (node.hasPages())
        bindPageSelector (node, *container);

    return container;
}

void ControlFactory::registerConditions (const VisibilityConditionGroup& group, UIContainer& container)
{
    if (! group.isSet)
        return;

    for (const auto& condition : group.conditions)
        addToConditionList (condition.parameterIndex, container);

    for (const auto& nested : group.groups)
        registerConditions (nested, container);
}

void ControlFactory::addToConditionList (OptionalIndex index, UIContainer& container)
{
    if (! isInside (index, conditionLists.size()))
        return;

    auto& list = conditionLists[*index];

    // A group testing one parameter twice still updates the container once.
    if (std::find (list.begin(), list.end(), &container) == list.end())
        list.push_back (&container);
}

void ControlFactory::bindPageSelector (const Container& node, UIContainer& container)
{
    if (processor == nullptr || ! node.pageParameter.has_value())
        return;

    // The number becomes part of a parameter's name and is no index into the parameter list, so
    // isInside is not applied to it.
    const auto number = *node.pageParameter;
    const auto id = "PageSelector" + juce::String ((juce::uint64) number);

    for (auto* tree : processor->getParameterTrees())
    {
        if (tree == nullptr || tree->state.getType().toString() != "SystemParameters")
            continue;

        // The first tree of that type decides: when it lacks the parameter, later trees are not
        // tried and the container stays unbound.
        if (tree->getParameter (id) == nullptr)
            return;

        // The list only grows: number 2 makes room for three entries, and those already filled are
        // kept.
        if (pageLists.size() < number + 1)
            pageLists.resize (number + 1);

        pageLists[number].push_back (&container);
        container.bindPageSelector (node, { nullptr, tree->getParameter (id), tree });
        return;
    }
}

bool ControlFactory::setStringArrayParameter (std::size_t index, const std::vector<std::optional<std::int64_t>>& entries)
{
    if (processor == nullptr)
        return false;

    auto* parameter = processor->getDSPCore().getParameters()->getStringArrayParameter (
        DSP::ParameterId::of ((std::int64_t) index));

    if (parameter == nullptr)
        return false;

    // Positions into the selectable items by tag; one past them is an empty slot.
    const auto& available = parameter->getAvailableItems();
    std::vector<std::optional<std::size_t>> positions;

    // Available tags 10, 20 and 30 with entries 20, none and 99 give positions 1, 3 and 3. When
    // several items share a tag the last one wins, as the search runs on to the end.
    for (const auto& entry : entries)
    {
        std::optional<std::size_t> position;

        if (entry.has_value())
            for (std::size_t k = 0; k < available.size(); ++k)
                if (available[k].tag == entry)
                    position = k;

        positions.push_back (position.has_value() ? position : std::optional<std::size_t> (available.size()));
    }

    parameter->setItemPositions (std::move (positions));
    return true;
}

std::set<ParameterPath> ControlFactory::getParameterPaths (const std::string& parameterId)
{
    if (processor == nullptr)
        return {};

    const auto* parameter = processor->getDSPCore().getParameters()->getParameter (std::string_view (parameterId));

    if (parameter == nullptr || parameter->id.index < 0 || (std::size_t) parameter->id.index >= parameterPaths.size())
        return {};

    return parameterPaths[(std::size_t) parameter->id.index];
}

// The path is taken by value, so each branch extends its own copy and siblings never see each
// other's titles. The order of steps decides who gets this node's title: its bindings and switched
// children are handled before it is appended, its activation parameter, pages and lines after. A
// root titled Osc with activation parameter 4 and a child control on parameter 7 gives 4 the path
// Osc, and 7 the path Osc plus a nameless entry.
void ControlFactory::collectParameterPaths (const Container& node, ParameterPath path)
{
    if (node.outOfPaths)
        return;

    const auto colour = node.color.isSet() ? node.color : Colors::skyBlue;

    for (const auto& map : node.bindings)
    {
        for (const auto& [slot, index] : map)
        {
            if (! isInside (index, parameterPaths.size()))
                continue;

            auto withControl = path;
            withControl.push_back ({ {}, colour });
            parameterPaths[*index].insert (std::move (withControl));
        }
    }

    for (const auto& child : node.switchedChildren)
        collectParameterPaths (child, path);

    // Unlike outOfPaths, which ends the walk above, titleOutOfPaths drops only this title and the
    // subtree is still visited.
    if (! node.title.empty() && ! node.titleOutOfPaths)
        path.push_back ({ node.title, colour });

    if (isInside (node.activationParameter, parameterPaths.size()))
        parameterPaths[*node.activationParameter].insert (path);

    for (const auto& page : node.pages)
        collectParameterPaths (page, path);

    // A lambda cannot name itself in its own body, so it is handed in as self. Nested lines add
    // nothing to the path, so the depth of lines around a child does not change it.
    const auto walkLine = [this, &path] (const Container::Line& line, const auto& self) -> void
    {
        for (const auto& child : line.children)
            collectParameterPaths (child, path);

        for (const auto& nested : line.lines)
            self (nested, self);
    };

    for (const auto& line : node.lines)
        walkLine (line, walkLine);
}

} // namespace Zenket::UI
