#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::UI
{

/** Root of the control-type tags. A tag carries no data: the control factory tests its
    dynamic class to choose the control it builds. */
class ControlTypeObject
{
public:
    virtual ~ControlTypeObject() = default;
};

namespace ControlType
{
    class Knob : public ControlTypeObject {};
    class VerticalSlider : public ControlTypeObject {};
    class HorizontalSlider : public ControlTypeObject {};
    class ToggleButton : public ControlTypeObject {};
    class TriggerButton : public ControlTypeObject {};
    class IncrementButton : public ControlTypeObject {};
    class HorizontalRadioButton : public ControlTypeObject {};
    class VerticalRadioButton : public ControlTypeObject {};
    class DropdownList : public ControlTypeObject {};
    class ParameterDropdownList : public ControlTypeObject {};
    class Filter : public ControlTypeObject {};
    class Spectrogram : public ControlTypeObject {};
    class ValueVisualizer : public ControlTypeObject {};
} // namespace ControlType

//==============================================================================
/** The tags of one design, owned; design nodes refer to them by index. */
class ControlTypeHelper
{
public:
    ControlTypeHelper() = default;
    virtual ~ControlTypeHelper() = default;

    ControlTypeHelper (const ControlTypeHelper&) = delete;
    ControlTypeHelper& operator= (const ControlTypeHelper&) = delete;

    /** Takes ownership and returns the index the tag received. */
    std::uint64_t registerType (std::unique_ptr<ControlTypeObject> type)
    {
        types.push_back (std::move (type));
        return (std::uint64_t) types.size() - 1;
    }

    /** The tag at index, or null when the index is not registered. */
    const ControlTypeObject* getType (std::uint64_t index) const noexcept
    {
        return index < types.size() ? types[(std::size_t) index].get() : nullptr;
    }

    /** The number of tags registered. */
    std::uint64_t size() const noexcept { return (std::uint64_t) types.size(); }

private:
    std::vector<std::unique_ptr<ControlTypeObject>> types;
};

} // namespace Zenket::UI
