#include "framework/units/Waveshapers.h"

#include "framework/units/UnitHelpers.h"

#include <cmath>

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    /** x = shape (x), in place. */
    template <typename Shape>
    void applyShape (const Shape& shape, float* x, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            x[i] = shape (x[i]);
    }

    /** x = Shape (amount) (x), the shape built anew for every sample, in place. */
    template <typename Shape>
    void applyShapeEach (const float* amounts, float* x, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            x[i] = Shape (amounts[i]) (x[i]);
    }

    struct TanHShape;

    /** The tanh curve has no branch: built per sample (a modulated amount) it runs in the
        wide registers too. */
    template <>
    void applyShapeEach<TanHShape> (const float* amounts, float* x, std::size_t n) noexcept;

    /** Runs Shape over every sample of every channel of the range. A Shape is built from
        one amount and maps samples; a single amount, or a buffer of one value, builds it
        once per channel. */
    template <typename Shape>
    void shapeChannels (WaveshaperData& data, std::size_t numSamples, ChannelRange range)
    {
        range.forEach ([&] (std::size_t channel)
        {
            auto* x = data.bus.getChannelPointer (channel);

            if (x == nullptr)
                return;

            const auto* amounts = data.amount.getChannelPointer (channel);

            // An amount that holds still over the call (the usual case) builds the shape once;
            // built from the same value, it maps every sample as a shape per sample would.
            if (amounts != nullptr && ! holdsOneValue (amounts, numSamples))
            {
                applyShapeEach<Shape> (amounts, x, numSamples);
            }
            else
            {
                applyShape (Shape (amounts != nullptr && numSamples > 0 ? amounts[0] : data.amount.value), x, numSamples);
            }
        });
    }

    /** tanh as an odd polynomial of degree 13 over an even one of degree 6, within a few
        float roundings (4e-7) of the true curve; beyond |x| = 7.9 the true value rounds to
        1 anyway. Unlike std::tanh it has no branch, so a loop of it vectorises. NaN stays NaN. */
    inline float rationalTanh (float x) noexcept
    {
        constexpr auto bound = 7.90531110763549805f;
        x = x < -bound ? -bound : x;
        x = x > bound ? bound : x;
        const auto x2 = x * x;

        auto p = -2.76076847742355e-16f;
        p = p * x2 + 2.00018790482477e-13f;
        p = p * x2 - 8.60467152213735e-11f;
        p = p * x2 + 5.12229709037114e-08f;
        p = p * x2 + 1.48572235717979e-05f;
        p = p * x2 + 6.37261928875436e-04f;
        p = p * x2 + 4.89352455891786e-03f;

        auto q = 1.19825839466702e-06f;
        q = q * x2 + 1.18534705686654e-04f;
        q = q * x2 + 2.26843463243900e-03f;
        q = q * x2 + 4.89352518554385e-03f;

        return p * x / q;
    }

    struct TanHShape
    {
        // The scale comes from the same curve, so that 1 and -1 map exactly to themselves.
        explicit TanHShape (float amount) noexcept
            : k (clampOrLower (amount, 0.0f, 1.0f) * 10.0f + 0.5f), scale (rationalTanh (k))
        {
        }

        float operator() (float x) const noexcept { return rationalTanh (k * x) / scale; }

        float k;
        float scale;
    };

    // The curve has no branch, so it runs in the wide registers where there are some.
    ZENKET_WIDE_CLONES
    void applyShape (const TanHShape& shape, float* x, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            x[i] = shape (x[i]);
    }

    ZENKET_WIDE_CLONES
    void tanhEach (const float* amounts, float* x, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            x[i] = TanHShape (amounts[i]) (x[i]);
    }

    template <>
    void applyShapeEach<TanHShape> (const float* amounts, float* x, std::size_t n) noexcept
    {
        tanhEach (amounts, x, n);
    }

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
