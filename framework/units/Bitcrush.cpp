#include "framework/units/Bitcrush.h"

#include "framework/dsp/Approximations.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    bool passesUntouched (float bits, float factor) noexcept
    {
        return bits == 16.0f && factor == 1.0f;
    }

    /** 2 ^ (bits - 1), the exponent held to 0..15 (a NaN depth counts as 1 bit). */
    float scaleOf (float bits) noexcept
    {
        return (float) std::exp2 ((double) clampOrLower (bits - 1.0f, 0.0f, 15.0f));
    }

    /** What may be held: NaN and the infinities are held as 0, and so are values too small
        to survive any step (the held value is kept across blocks). */
    ZENKET_CLONE_INLINE float holdable (float x) noexcept
    {
        const auto magnitude = std::fabs (x);
        return magnitude >= 1.0e-30f && magnitude <= std::numeric_limits<float>::max() ? x : 0.0f;
    }

    /** True when every q x[i] is finite and below 2^23 in magnitude. */
    bool crushesThroughIntegers (const float* x, float scale, std::size_t n) noexcept
    {
        const auto bound = 8388608.0f / scale;
        int outside = 0;

        for (std::size_t i = 0; i < n; ++i)
            outside += std::fabs (x[i]) < bound ? 0 : 1;

        return outside == 0;
    }

    /** trunc (q x) / q. */
    float crush (float held, float scale) noexcept
    {
        return truncateTowardsZero (scale * held) / scale;
    }

    /** crush with the whole part taken without a select on the conversion (which keeps a
        loop from vectorising): from 2^23 on, where every float is whole, the conversion of
        the held bound gives the bound back and adds nothing. The same value as crush for
        every input, -0, NaN and the infinities included. */
    ZENKET_CLONE_INLINE float crushWithoutSelect (float held, float scale) noexcept
    {
        constexpr float limit = 8388608.0f;
        const auto v = scale * held;
        const auto inRange = v > -limit ? (v < limit ? v : limit) : -limit;
        return (v + ((float) (std::int32_t) inRange - inRange)) / scale;
    }

    /** Every sample taken (a factor of 1 or less) at a depth per sample: the steps of the
        general path, the scale by the vectorised power (within a unit in the last place of
        the library's: the same float but for values within 2^-40 of a rounding tie), a
        sample at 16 bits and factor 1 left as it is. */
    template <bool factorIsOne>
    ZENKET_CLONE_INLINE void crushEachTaken (float* x, const float* bits, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto scale = approximatePower (2.0f, clampOrLower (bits[i] - 1.0f, 0.0f, 15.0f));

            // holdable, with the two tests joined without a branch.
            const auto magnitude = std::fabs (x[i]);
            const auto keep = (magnitude >= 1.0e-30f) & (magnitude <= std::numeric_limits<float>::max());
            const auto crushed = crushWithoutSelect (keep ? x[i] : 0.0f, scale);

            // The sample at 16 bits chosen by its bits, so that the compiler does not move the
            // crushing (a conversion) under a branch, which would keep the loop scalar.
            if constexpr (factorIsOne)
            {
                const auto passes = (std::uint32_t) 0 - (std::uint32_t) (bits[i] == 16.0f);
                x[i] = std::bit_cast<float> ((std::bit_cast<std::uint32_t> (x[i]) & passes)
                                             | (std::bit_cast<std::uint32_t> (crushed) & ~passes));
            }
            else
            {
                x[i] = crushed;
            }
        }
    }

    ZENKET_WIDE_CLONES
    void crushEachTaken (float* x, const float* bits, bool factorIsOne, std::size_t n) noexcept
    {
        if (factorIsOne)
            crushEachTaken<true> (x, bits, n);
        else
            crushEachTaken<false> (x, bits, n);
    }
} // namespace

void Bitcrush::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);
    states.resize (numChannelsToUse);
}

void Bitcrush::resetChannel (std::size_t channel)
{
    if (channel < states.size())
        states[channel] = {};
}

void Bitcrush::reset()
{
    for (auto& state : states)
        state = {};
}

void Bitcrush::process (BitcrushData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0)
        return;

    limitedTo (range, states.size()).forEach ([&] (std::size_t channel)
    {
        auto* x = data.inOut.getChannelPointer (channel);

        if (x == nullptr)
            return;

        auto& state = states[channel];
        const auto* bits = data.bitDepth.getChannelPointer (channel);
        const auto* factors = data.downsampleFactor.getChannelPointer (channel);

        if (bits == nullptr && factors == nullptr)
        {
            if (passesUntouched (data.bitDepth.value, data.downsampleFactor.value))
                return;

            const auto scale = scaleOf (data.bitDepth.value);
            const auto factor = data.downsampleFactor.value;

            // A factor of 1 or less takes every sample: nothing is held across samples.
            if (factor <= 1.0f)
            {
                const auto last = holdable (x[numSamples - 1]);

                if (crushesThroughIntegers (x, scale, numSamples))
                {
                    // Finite and small enough for a 32-bit conversion (denormals give 0
                    // either way): one conversion per sample, vectorised.
                    for (std::size_t i = 0; i < numSamples; ++i)
                        x[i] = (float) (std::int32_t) (scale * x[i]) / scale;
                }
                else
                {
                    for (std::size_t i = 0; i < numSamples; ++i)
                        x[i] = crush (holdable (x[i]), scale);
                }

                state.held = last;
                state.counter = 0;
                return;
            }

            // Constant settings that hold: the crushed value changes only when a sample
            // is taken, and the counter meets a whole number (counter >= f is counter >=
            // ceil (f); a NaN or enormous factor never takes one).
            const auto takeAt = factor < 4294967296.0f ? (std::uint64_t) std::ceil (factor)
                                                       : std::numeric_limits<std::uint64_t>::max();
            auto counter = state.counter;
            auto held = state.held;
            auto crushed = crush (held, scale);

            for (std::size_t i = 0; i < numSamples; ++i)
            {
                if ((std::uint64_t) ++counter >= takeAt)
                {
                    held = holdable (x[i]);
                    counter = 0;
                    crushed = crush (held, scale);
                }

                x[i] = crushed;
            }

            state.held = held;
            state.counter = counter;
            return;
        }

        // A depth per sample with every sample taken (the factor held at 1 or less): nothing
        // is held from sample to sample but the last one taken.
        if (bits != nullptr && factors == nullptr && data.downsampleFactor.value <= 1.0f)
        {
            const auto factorIsOne = data.downsampleFactor.value == 1.0f;
            const auto untouched = [&] (std::size_t i) { return factorIsOne && bits[i] == 16.0f; };
            auto last = numSamples;

            while (last > 0 && untouched (last - 1))
                --last;

            if (last > 0)
            {
                state.held = holdable (x[last - 1]);
                state.counter = 0;
            }

            crushEachTaken (x, bits, factorIsOne, numSamples);
            return;
        }

        // Per-sample settings: the state advances sample by sample.
        auto lastBits = std::numeric_limits<float>::quiet_NaN();
        auto scale = 1.0f;

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            const auto e = bits != nullptr ? bits[i] : data.bitDepth.value;
            const auto f = factors != nullptr ? factors[i] : data.downsampleFactor.value;

            if (passesUntouched (e, f))
                continue;

            if (! (e == lastBits))
            {
                scale = scaleOf (e);
                lastBits = e;
            }

            if (++state.counter >= f)
            {
                state.held = holdable (x[i]);
                state.counter = 0;
            }

            x[i] = crush (state.held, scale);
        }
    });
}

} // namespace Zenket::DSP
