#include "framework/modulation/DestinationMapping.h"

namespace Zenket::DSP
{

DestinationMapping captureDestinationMapping (const Parameter& parameter)
{
    DestinationMapping mapping;
    mapping.minimum = parameter.minValue;
    mapping.maximum = parameter.maxValue;
    mapping.rampTimeMs = parameter.getRampTime() * 1000.0f;

    if (const auto* floatParameter = dynamic_cast<const FloatParameter*> (&parameter))
    {
        if (floatParameter->fromNormalised)
            mapping.fromNormalised = floatParameter->fromNormalised;

        // Modulation maps every sample back: a frequency there takes the vectorised
        // exponential and a skew the float power, within their bounds of the parameter's
        // own mapping. The choice is made per destination, never per block, so that the
        // values do not depend on how the host splits its blocks.
        using Mapping = void (*) (float, float, float*, std::size_t) noexcept;

        if (const auto* function = mapping.fromNormalised.target<Mapping>();
            function != nullptr && *function == &frequencyFromNormalised)
            mapping.fromNormalised = approximateFrequencyFromNormalised;
        else if (const auto* skew = mapping.fromNormalised.target<SkewFromNormalised>())
            mapping.fromNormalised = approximateSkewFromNormalised (*skew);

        if (floatParameter->toNormalised)
            mapping.toNormalised = floatParameter->toNormalised;

        mapping.snapToLegalValue = floatParameter->snapToLegalValue;
    }
    else if (const auto* intParameter = dynamic_cast<const IntParameter*> (&parameter))
    {
        // A fraction destination is modulated through the positions of its list.
        mapping.valueToStored = intParameter->valueToStored;
        mapping.storedToValue = intParameter->storedToValue;
        mapping.snapToLegalValue = intParameter->snapToLegalValue;
    }
    else if (const auto* boolParameter = dynamic_cast<const BoolParameter*> (&parameter))
    {
        mapping.isBool = true;
        mapping.snapToLegalValue = boolParameter->snapToLegalValue;
    }

    return mapping;
}

} // namespace Zenket::DSP
