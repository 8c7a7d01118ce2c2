#include "framework/units/Waveshapers.h"

#include "framework/units/UnitHelpers.h"

#include <cmath>

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    /** Runs Shape over every sample of every channel of the range. A Shape is built from
        one amount and maps samples; a single amount builds it once per channel. */
    template <typename Shape>
    void shapeChannels (WaveshaperData& data, std::size_t numSamples, ChannelRange range)
    {
        range.forEach ([&] (std::size_t channel)
        {
            auto* x = data.bus.getChannelPointer (channel);

            if (x == nullptr)
                return;

            if (const auto* amounts = data.amount.getChannelPointer (channel))
            {
                for (std::size_t i = 0; i < numSamples; ++i)
                    x[i] = Shape (amounts[i]) (x[i]);
            }
            else
            {
                const Shape shape (data.amount.value);

                for (std::size_t i = 0; i < numSamples; ++i)
                    x[i] = shape (x[i]);
            }
        });
    }

    struct TanHShape
    {
        explicit TanHShape (float amount) noexcept
            : k (clampOrLower (amount, 0.0f, 1.0f) * 10.0f + 0.5f), scale (std::tanh (k))
        {
        }

        float operator() (float x) const noexcept { return std::tanh (k * x) / scale; }

        float k;
        float scale;
    };

    // Only negative amounts are raised; the upper bound merely keeps the curvature finite,
    // so that silence stays silent.
    constexpr float largestExpAmount = 1.0e6f;

    struct ExpShape
    {
        explicit ExpShape (float amount) noexcept
            : c (clampOrLower (amount, 0.0f, largestExpAmount) * 14.0f + 0.5f),
              scale (1.0f - std::exp (-c))
        {
        }

        // One exponential per sample: the curve is odd, so it is shaped on |x| and given
        // the sign back.
        float operator() (float x) const noexcept
        {
            // A sample that is not a number comes out as silence.
            const auto sample = x == x ? x : 0.0f;
            const auto shaped = (1.0f - std::exp (-c * std::fabs (sample))) / scale;
            return std::copysign (shaped, sample);
        }

        float c;
        float scale;
    };

    struct PowShape
    {
        explicit PowShape (float amount) noexcept
            : g (clampOrLower (amount, 0.0f, 1.0f) * -0.95f + 1.0f)
        {
        }

        // One power per sample, on |x|, with the sign given back.
        float operator() (float x) const noexcept
        {
            const auto sample = x == x ? x : 0.0f;
            return std::copysign (std::pow (std::fabs (sample), g), sample);
        }

        float g;
    };
} // namespace

void TanH::process (TanHData& data, std::size_t numSamples, ChannelRange range)
{
    shapeChannels<TanHShape> (data, numSamples, range);
}

void Exp::process (ExpData& data, std::size_t numSamples, ChannelRange range)
{
    shapeChannels<ExpShape> (data, numSamples, range);
}

void Pow::process (PowData& data, std::size_t numSamples, ChannelRange range)
{
    shapeChannels<PowShape> (data, numSamples, range);
}

} // namespace Zenket::DSP
