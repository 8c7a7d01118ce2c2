#pragma once

#include "framework/dsp/ParameterId.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <type_traits>
#include <vector>

namespace juce
{
class RangedAudioParameter;
class AudioProcessorValueTreeState;
} // namespace juce

namespace Zenket::DSP
{

class ParameterBase;

/** The parameter bindings of one editor control, slot by slot: the framework parameter,
    its host parameter and the host tree that holds it. Owns nothing it points to; the
    parameter list and the processor's trees outlive every control. */
class ParametersData
{
public:
    struct Binding
    {
        ParameterBase* parameter = nullptr;
        juce::RangedAudioParameter* hostParameter = nullptr;
        juce::AudioProcessorValueTreeState* tree = nullptr;
    };

    /** Slot keys in ascending order of their index, then of their flag. */
    struct SlotOrder
    {
        bool operator() (const ParameterId& a, const ParameterId& b) const noexcept
        {
            return a.index != b.index ? a.index < b.index : a.valid < b.valid;
        }
    };

    using BindingMap = std::map<ParameterId, Binding, SlotOrder>;

    ParametersData() = default;
    ParametersData (const ParametersData&) = default;
    ParametersData& operator= (const ParametersData&) = default;
    virtual ~ParametersData() = default;

    /** A single-parameter control: slot 0 of one map. */
    explicit ParametersData (const Binding& binding);

    /** From a design node's binding maps (each from a slot key to a parameter index) and
        the processor's binding table by parameter index. An index outside the table raises
        std::out_of_range. */
    template <typename NodeMaps>
    static ParametersData fromBindingMaps (const NodeMaps& nodeMaps, const std::vector<Binding>& table)
    {
        ParametersData result;
        result.bindingMaps.resize (std::size (nodeMaps));

        std::size_t c = 0;

        for (const auto& nodeMap : nodeMaps)
        {
            auto& map = result.bindingMaps[c++];

            for (const auto& [slot, index] : nodeMap)
                map[slot] = table.at (toTableIndex (index));

            // The map is ordered by slot, so bindings come out in ascending slot order
            // whatever order the node lists them in.
            for (const auto& entry : map)
                result.bindings.push_back (entry.second);
        }

        return result;
    }

    /** Slot 0 of the first map, or null when there is no first map, it is empty or its
        smallest slot is not 0. */
    const Binding* getMainParameter() const;

    std::vector<BindingMap> bindingMaps;
    std::vector<Binding> bindings;

private:
    static std::size_t toTableIndex (ParameterId id) noexcept { return toTableIndex (id.index); }

    template <std::integral Index>
    static std::size_t toTableIndex (Index index) noexcept
    {
        // A negative index turns into one far past the table, which the lookup rejects.
        if constexpr (std::is_signed_v<Index>)
            if (index < 0)
                return static_cast<std::size_t> (-1);

        return static_cast<std::size_t> (index);
    }
};

} // namespace Zenket::DSP
