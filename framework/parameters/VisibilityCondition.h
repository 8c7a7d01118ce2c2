#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

/*  Conditions on parameter values under which a design node is active or visible.

    Plain data with no dependencies: the DSP core evaluates these groups against the
    current parameter values, and the parameter list's link rules hold groups of the
    same type, so this header is shared by the audio-side code and the editor.
*/

namespace Zenket::UI
{

/** A parameter index, a slot or any other position that may be absent. */
using OptionalIndex = std::optional<std::uint64_t>;

enum class ConditionComparison : std::int32_t
{
    equal = 0,      // equal to value, or to one of values when that list is not empty
    notEqual = 1,   // the negation of equal
    greater = 2,
    less = 3
};

enum class ConditionCombination : std::int32_t
{
    all = 0,
    any = 1
};

//==============================================================================
/** One test of one parameter's current plain value. */
struct VisibilityCondition
{
    VisibilityCondition() = default;

    VisibilityCondition (OptionalIndex parameter, float valueToCompare, ConditionComparison comparisonToUse) noexcept
        : parameterIndex (parameter), comparison (comparisonToUse), value (valueToCompare)
    {
    }

    /** Equal to any of the listed values. */
    VisibilityCondition (OptionalIndex parameter, std::vector<float> valuesToMatch) noexcept
        : parameterIndex (parameter), value (1.0f), values (std::move (valuesToMatch))
    {
    }

    OptionalIndex parameterIndex;
    ConditionComparison comparison = ConditionComparison::equal;
    float value = 0.0f;
    std::vector<float> values;  // consulted by equal and notEqual only
};

//==============================================================================
/** Conditions and nested groups combined by all or any; ignored while not set. */
struct VisibilityConditionGroup
{
    /** Appends the condition and marks the group set. */
    VisibilityConditionGroup withCondition (VisibilityCondition condition)
    {
        conditions.push_back (std::move (condition));
        isSet = true;
        return *this;
    }

    std::vector<VisibilityCondition> conditions;
    std::vector<VisibilityConditionGroup> groups;
    ConditionCombination combination = ConditionCombination::all;
    bool isSet = false;
};

} // namespace Zenket::UI
