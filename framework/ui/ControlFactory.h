#pragma once

#include "framework/dsp/HistoryManager.h"
#include "framework/parameters/ParametersData.h"
#include "framework/design/Container.h"
#include "framework/design/ControlType.h"
#include "framework/ui/SkinUser.h"
#include "framework/ui/controls/DropdownListControls.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zenket::DSP
{
class PluginProcessor;
}

namespace Zenket::UI
{

class ControlEditorManager;
class Design;
class UIContainer;
class UIControl;

/** Turns design nodes into containers and controls, and files each under the parameters
    that concern it, so the editor can route a parameter's changes, visualiser data and
    frame updates to exactly the objects that need them. It also works out once under
    which titled places each parameter's controls sit, for the parameter lists.

    A product derives from it to add its own control types. Message thread only.
*/
class ControlFactory : public SkinUser,
                       public DSP::HistoryUser,
                       public ParameterDropdownListControl::Delegate
{
public:
    ControlFactory();
    ~ControlFactory() override;

    /** Stores the services and computes the parameter paths. Called once, first. */
    void initialise (ControlEditorManager* manager, DSP::PluginProcessor* processor, Design* design,
                     std::size_t parameterCount);

    /** The node's control, or null when it has no (known) control type. */
    std::unique_ptr<UIControl> createControl (const Container& node);

    /** The container of the node and, through its constructor, of its whole subtree. */
    std::unique_ptr<UIContainer> createContainer (const Container& node, UIContainer* parent);

    /** The controls bound to the parameter whose class is T or derives from it. */
    template <typename T>
    std::vector<T*> getControlsForParameter (DSP::ParameterId id) const
    {
        std::vector<T*> result;

        if (id.index < 0 || (std::size_t) id.index >= controlLists.size())
            return result;

        for (auto* c : controlLists[(std::size_t) id.index])
            if (auto* typed = dynamic_cast<T*> (c))
                result.push_back (typed);

        return result;
    }

    const std::vector<std::vector<UIControl*>>& getControlLists() const noexcept { return controlLists; }
    const std::vector<std::vector<UIContainer*>>& getConditionLists() const noexcept { return conditionLists; }
    const std::vector<std::vector<UIContainer*>>& getPageLists() const noexcept { return pageLists; }

    /** Writes a string-array parameter from block indices (one per slot, none for an
        empty slot), as one undoable event of the current transaction. False when the
        index names no string-array parameter. */
    bool setStringArrayParameter (std::size_t index, const std::vector<std::optional<std::int64_t>>& entries);

    /** The places at which the named parameter's controls sit; empty for an unknown name. */
    std::set<ParameterPath> getParameterPaths (const std::string& parameterId) override;

    /** One menu for every destination list of the design. */
    ParameterDropdownListControl::MenuCache* getMenuCache() override { return &menuCache; }

    /** The processor's binding of a design index; empty for an unset or unknown index. */
    DSP::ParametersData::Binding getBinding (OptionalIndex index) const;

    /** The node's bindings as a control takes them. An unset slot or index binds nothing. */
    DSP::ParametersData makeParametersData (const Container& node) const;

    ControlEditorManager* getControlEditorManager() const noexcept { return controlEditorManager; }
    DSP::PluginProcessor* getProcessor() const noexcept { return processor; }
    Design* getDesign() const noexcept { return design; }

protected:
    /** A product's own control for a tag; it takes precedence over the built-in types. */
    virtual std::unique_ptr<UIControl> createCustomControl (const ControlTypeObject& type);

private:
    void collectParameterPaths (const Container& node, ParameterPath path);
    void registerConditions (const VisibilityConditionGroup& group, UIContainer& container);
    void addToConditionList (OptionalIndex index, UIContainer& container);
    void bindPageSelector (const Container& node, UIContainer& container);

    ControlEditorManager* controlEditorManager = nullptr;
    DSP::PluginProcessor* processor = nullptr;
    Design* design = nullptr;
    std::vector<std::set<ParameterPath>> parameterPaths;
    ParameterDropdownListControl::MenuCache menuCache;
    std::vector<std::vector<UIControl*>> controlLists;
    std::vector<std::vector<UIContainer*>> conditionLists;
    std::vector<std::vector<UIContainer*>> pageLists;
};

} // namespace Zenket::UI
