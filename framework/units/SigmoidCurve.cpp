#include "framework/units/SigmoidCurve.h"

#include "framework/units/UnitHelpers.h"

#include <cmath>

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    // At a curve of exactly +-1 the ends of the range divide 0 by 0; the curve is held just
    // inside, and a NaN curve bends nothing.
    constexpr float largestCurve = 0.99999994f;

    float bend (float x, float k) noexcept
    {
        if (std::isnan (k))
            return x;

        k = clampOrLower (k, -largestCurve, largestCurve);
        return x * (k + 1.0f) / ((std::fabs (x) * 2.0f - 1.0f) * k + 1.0f);
    }
} // namespace

void SigmoidCurve::process (SigmoidCurveData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || ! data.curve.hasValue)
        return;

    range.forEach ([&] (std::size_t channel)
    {
        auto* x = data.bus.getChannelPointer (channel);

        if (x == nullptr || readsZero (data.curve, channel, numSamples))
            return;

        if (const auto* curves = data.curve.getChannelPointer (channel))
        {
            for (std::size_t i = 0; i < numSamples; ++i)
                x[i] = bend (x[i], curves[i]);
        }
        else
        {
            const auto k = data.curve.value;

            for (std::size_t i = 0; i < numSamples; ++i)
                x[i] = bend (x[i], k);
        }
    });
}

} // namespace Zenket::DSP
