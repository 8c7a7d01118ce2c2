#include "framework/units/DryWet.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <cmath>

namespace Zenket::DSP
{

using namespace UnitHelpers;

std::shared_ptr<DryWet> DryWet::create()
{
    return std::make_shared<DryWet> (true, true, 1.5f);
}

DryWet::DryWet (bool fullMixAtCentreToUse, bool useCurveToUse, float curveExponentToUse) noexcept
    : fullMixAtCentre (fullMixAtCentreToUse), useCurve (useCurveToUse), curveExponent (curveExponentToUse)
{
}

void DryWet::buildGains (const BlockParameterBase& mix, std::size_t channel, std::size_t offset, std::size_t n,
                         float* wetGain, float* dryGain) const noexcept
{
    const auto count = toCount (n);
    const auto* mixes = mix.getChannelPointer (channel);

    if (mixes == nullptr)
        setConstant (mix.value, wetGain, count);
    else
        std::copy (mixes + offset, mixes + offset + n, wetGain);

    if (! fullMixAtCentre)
    {
        multiplyThenAddConstant (wetGain, -1.0f, 1.0f, dryGain, count);
        return;
    }

    // Clamped so that a NaN mix gives silence rather than reaching the output.
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto wet = wetGain[i] * 2.0f;
        wetGain[i] = clampOrLower (wet, 0.0f, 1.0f);
        dryGain[i] = clampOrLower (wet * -1.0f + 2.0f, 0.0f, 1.0f);
    }

    if (useCurve)
    {
        powerOfConstant (wetGain, curveExponent, wetGain, count);
        powerOfConstant (dryGain, curveExponent, dryGain, count);
    }
}

void DryWet::process (DryWetData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    auto wetGain = takeBuffer();
    auto dryGain = takeBuffer();
    auto temporary = takeBuffer();

    forEachChunk (numSamples, temporary.size(), [&] (std::size_t offset, std::size_t n)
    {
        const auto count = toCount (n);
        bool built = false;

        range.forEach ([&] (std::size_t channel)
        {
            auto* out = data.output.getChannelPointer (channel);

            if (out == nullptr)
                return;

            out += offset;

            if (! built || data.mix.hasChannelBuffers())
            {
                buildGains (data.mix, channel, offset, n, wetGain.get(), dryGain.get());
                built = true;
            }

            // The dry side first: the output may be the dry bus itself.
            if (const auto* dry = data.dry.getChannelPointer (channel))
                multiply (dry + offset, dryGain.get(), temporary.get(), count);
            else
                multiplyConstant (dryGain.get(), data.dry.value, temporary.get(), count);

            if (const auto* wet = data.wet.getChannelPointer (channel))
                multiplyAdd (wet + offset, wetGain.get(), temporary.get(), out, count);
            else
                multiplyScalarAdd (wetGain.get(), data.wet.value, temporary.get(), out, count);
        });
    });
}

} // namespace Zenket::DSP
