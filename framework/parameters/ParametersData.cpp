/*
 * Stores a control's single binding both by slot and in a flat list, and finds slot 0 again.
 */
#include "framework/parameters/ParametersData.h"

namespace Zenket::DSP
{

ParametersData::ParametersData (const Binding& binding)
    : bindingMaps { BindingMap { { ParameterId::of (0), binding } } },
      bindings { binding }
{
}

const ParametersData::Binding* ParametersData::getMainParameter() const
{
    if (bindingMaps.empty() || bindingMaps.front().empty())
        return nullptr;

    const auto& first = bindingMaps.front();

    if (first.begin()->first.index != 0)
        return nullptr;

    // Index 0 may carry another flag than the key sought, so this can miss.
    const auto found = first.find (ParameterId::of (0));
    return found != first.end() ? &found->second : nullptr;
}

} // namespace Zenket::DSP
