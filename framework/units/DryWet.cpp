#include "framework/units/DryWet.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if ZENKET_WIDE_VERSIONS
 #include <immintrin.h>
#endif

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    /** Both sides at full level: x 1 changes no sample, so the sum alone gives the same result. */
    ZENKET_WIDE_CLONES
    void addSides (const float* dry, const float* wet, float* out, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = wet[i] + dry[i];
    }

    ZENKET_WIDE_CLONES
    void mixSides (const float* dry, float dryGain, const float* wet, float wetGain, float* out, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto dryPart = dry[i] * dryGain;
            out[i] = wet[i] * wetGain + dryPart;
        }
    }

    /** A wet sample's magnitude bits, as a signed number: their order is that of the
        magnitudes, and NaN and the infinities lie above every finite one. */
    ZENKET_CLONE_INLINE std::int32_t magnitudeBits (float x) noexcept
    {
        return std::bit_cast<std::int32_t> (x) & 0x7fffffff;
    }

    // The two sides' loops again, each with the check that no wet sample reaches limitBits
    // (the magnitude bits of a positive finite limit): the sign bit of limitBits - 1 - m is
    // raised by every m at or above it. Integer lanes, no early exit: they vectorise. The
    // caller makes sure the output overlaps neither side, which spares a check for it here.
    ZENKET_WIDE_CLONES
    bool addSidesBelow (const float* __restrict dry, const float* __restrict wet, float* __restrict out, std::size_t n,
                        std::int32_t limitBits) noexcept
    {
        std::int32_t loud = 0;

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto w = wet[i];
            out[i] = w + dry[i];
            loud |= limitBits - 1 - magnitudeBits (w);
        }

        return loud >= 0;
    }

    ZENKET_WIDE_CLONES
    bool mixSidesBelow (const float* __restrict dry, float dryGain, const float* __restrict wet, float wetGain,
                        float* __restrict out, std::size_t n, std::int32_t limitBits) noexcept
    {
        std::int32_t loud = 0;

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto w = wet[i];
            const auto dryPart = dry[i] * dryGain;
            out[i] = w * wetGain + dryPart;
            loud |= limitBits - 1 - magnitudeBits (w);
        }

        return loud >= 0;
    }

    /** Whether n samples from a and from b share none. */
    bool apart (const float* a, const float* b, std::size_t n) noexcept
    {
        const auto x = reinterpret_cast<std::uintptr_t> (a), y = reinterpret_cast<std::uintptr_t> (b);
        const auto bytes = n * sizeof (float);
        return x + bytes <= y || y + bytes <= x;
    }

} // namespace

namespace DryWetPasses
{
// The same two loops for a stereo pair in one pass: one call and one loop's setup where two
// channels would pay each twice.
bool Plain::addSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                               const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                               std::size_t n, std::int32_t limitBits) noexcept
{
    std::int32_t loud = 0;

    for (std::size_t i = 0; i < n; ++i)
    {
        const auto l = wetLeft[i];
        const auto r = wetRight[i];
        outLeft[i] = l + dryLeft[i];
        outRight[i] = r + dryRight[i];
        loud |= (limitBits - 1 - magnitudeBits (l)) | (limitBits - 1 - magnitudeBits (r));
    }

    return loud >= 0;
}

bool Plain::mixSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                               const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                               float dryGain, float wetGain, std::size_t n, std::int32_t limitBits) noexcept
{
    std::int32_t loud = 0;

    for (std::size_t i = 0; i < n; ++i)
    {
        const auto l = wetLeft[i];
        const auto r = wetRight[i];
        const auto dryPartLeft = dryLeft[i] * dryGain;
        const auto dryPartRight = dryRight[i] * dryGain;
        outLeft[i] = l * wetGain + dryPartLeft;
        outRight[i] = r * wetGain + dryPartRight;
        loud |= (limitBits - 1 - magnitudeBits (l)) | (limitBits - 1 - magnitudeBits (r));
    }

    return loud >= 0;
}

ZENKET_PLAIN_VERSION
bool addSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                        const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                        std::size_t n, std::int32_t limitBits) noexcept
{
    return Plain::addSidesBelowPair (dryLeft, wetLeft, outLeft, dryRight, wetRight, outRight, n, limitBits);
}

ZENKET_PLAIN_VERSION
bool mixSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                        const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                        float dryGain, float wetGain, std::size_t n, std::int32_t limitBits) noexcept
{
    return Plain::mixSidesBelowPair (dryLeft, wetLeft, outLeft, dryRight, wetRight, outRight, dryGain, wetGain, n, limitBits);
}

#if ZENKET_WIDE_VERSIONS
// The same, eight samples at a time in the processor's own operations and the last few under
// a mask (lanes left out read as 0, which is below every limit, and are not written): the
// compiler's own loop pays a short call more to set up and leave, a four-wide step and an
// unrolled tail among it, than the call's samples do. The same operations on every sample.
namespace
{
    /** The sign bit of limitBits - 1 - the magnitude bits of w, raised by every w at or above it. */
    __attribute__ ((target ("avx2"), always_inline)) inline __m256i loudBits (__m256 w, __m256i limitLess1) noexcept
    {
        return _mm256_sub_epi32 (limitLess1, _mm256_and_si256 (_mm256_castps_si256 (w), _mm256_set1_epi32 (0x7fffffff)));
    }

    __attribute__ ((target ("avx2"), always_inline)) inline __m256i tailMask (std::size_t count) noexcept
    {
        return _mm256_cmpgt_epi32 (_mm256_set1_epi32 ((int) count), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
    }

    /** Runs mix (dry, wet) -> out over both channels and answers whether no lane was loud. */
    template <typename Mix>
    __attribute__ ((target ("avx2"), always_inline)) inline bool runPairBelow (const float* dryLeft, const float* wetLeft,
                                                                                 float* outLeft, const float* dryRight,
                                                                                 const float* wetRight, float* outRight,
                                                                                 std::size_t n, std::int32_t limitBits, Mix mix) noexcept
    {
        const auto limitLess1 = _mm256_set1_epi32 (limitBits - 1);
        auto loud = _mm256_setzero_si256();
        std::size_t i = 0;

        for (; i + 8 <= n; i += 8)
        {
            const auto l = _mm256_loadu_ps (wetLeft + i);
            const auto r = _mm256_loadu_ps (wetRight + i);
            _mm256_storeu_ps (outLeft + i, mix (_mm256_loadu_ps (dryLeft + i), l));
            _mm256_storeu_ps (outRight + i, mix (_mm256_loadu_ps (dryRight + i), r));
            loud = _mm256_or_si256 (loud, _mm256_or_si256 (loudBits (l, limitLess1), loudBits (r, limitLess1)));
        }

        if (i < n)
        {
            const auto mask = tailMask (n - i);
            const auto l = _mm256_maskload_ps (wetLeft + i, mask);
            const auto r = _mm256_maskload_ps (wetRight + i, mask);
            _mm256_maskstore_ps (outLeft + i, mask, mix (_mm256_maskload_ps (dryLeft + i, mask), l));
            _mm256_maskstore_ps (outRight + i, mask, mix (_mm256_maskload_ps (dryRight + i, mask), r));
            const auto tailLoud = _mm256_or_si256 (loudBits (l, limitLess1), loudBits (r, limitLess1));

            if (_mm256_movemask_ps (_mm256_castsi256_ps (tailLoud)) != 0)
                return false;
        }

        return _mm256_movemask_ps (_mm256_castsi256_ps (loud)) == 0;
    }

    struct SumSides
    {
        __attribute__ ((target ("avx2"), always_inline)) __m256 operator() (__m256 dry, __m256 wet) const noexcept
        {
            return _mm256_add_ps (wet, dry);
        }
    };

    struct ScaleSides
    {
        __m256 dryGain, wetGain;

        __attribute__ ((target ("avx2"), always_inline)) __m256 operator() (__m256 dry, __m256 wet) const noexcept
        {
            return _mm256_add_ps (_mm256_mul_ps (wet, wetGain), _mm256_mul_ps (dry, dryGain));
        }
    };
} // namespace

ZENKET_WIDE_VERSION
bool addSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                        const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                        std::size_t n, std::int32_t limitBits) noexcept
{
    return runPairBelow (dryLeft, wetLeft, outLeft, dryRight, wetRight, outRight, n, limitBits, SumSides {});
}

ZENKET_WIDE_VERSION
bool mixSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                        const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                        float dryGain, float wetGain, std::size_t n, std::int32_t limitBits) noexcept
{
    return runPairBelow (dryLeft, wetLeft, outLeft, dryRight, wetRight, outRight, n, limitBits,
                         ScaleSides { _mm256_set1_ps (dryGain), _mm256_set1_ps (wetGain) });
}
#endif
} // namespace DryWetPasses

std::shared_ptr<DryWet> DryWet::create()
{
    return std::make_shared<DryWet> (true, true, 1.5f);
}

DryWet::DryWet (bool fullMixAtCentreToUse, bool useCurveToUse, float curveExponentToUse) noexcept
    : fullMixAtCentre (fullMixAtCentreToUse), useCurve (useCurveToUse), curveExponent (curveExponentToUse)
{
}

float DryWet::shape (float gain) const noexcept
{
    // The factory exponent: x^1.5 is x times its square root, without a power function.
    return curveExponent == 1.5f ? gain * std::sqrt (gain) : std::pow (gain, curveExponent);
}

void DryWet::gainsFor (float mix, float& wetGain, float& dryGain) const noexcept
{
    if (! fullMixAtCentre)
    {
        wetGain = mix;
        dryGain = mix * -1.0f + 1.0f;
        return;
    }

    // Clamped so that a NaN mix gives silence rather than reaching the output.
    const auto wet = mix * 2.0f;
    wetGain = clampOrLower (wet, 0.0f, 1.0f);
    dryGain = clampOrLower (wet * -1.0f + 2.0f, 0.0f, 1.0f);

    if (useCurve)
    {
        wetGain = shape (wetGain);
        dryGain = shape (dryGain);
    }
}

void DryWet::buildGains (const BlockParameterBase& mix, std::size_t channel, std::size_t offset, std::size_t n,
                         float* wetGain, float* dryGain) const noexcept
{
    const auto* mixes = mix.getChannelPointer (channel) + offset;

    // The factory curve in a loop of its own that vectorises; the same arithmetic as a
    // single value gets from gainsFor.
    if (fullMixAtCentre && useCurve && curveExponent == 1.5f)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto wet = mixes[i] * 2.0f;
            const auto w = clampOrLower (wet, 0.0f, 1.0f);
            const auto d = clampOrLower (wet * -1.0f + 2.0f, 0.0f, 1.0f);
            wetGain[i] = w * std::sqrt (w);
            dryGain[i] = d * std::sqrt (d);
        }

        return;
    }

    for (std::size_t i = 0; i < n; ++i)
        gainsFor (mixes[i], wetGain[i], dryGain[i]);
}

void DryWet::setSingleGains (float mix) noexcept
{
    singleMixBits = std::bit_cast<std::uint32_t> (mix);
    gainsFor (mix, singleWetGain, singleDryGain);
    singleSum = singleWetGain == 1.0f && singleDryGain == 1.0f;
    singleGainsKnown = true;
}

bool DryWet::processIfWetBelow (DryWetData& data, std::size_t numSamples, ChannelRange range, float limit) noexcept
{
    if (numSamples == 0 || range.isEmpty() || ! isPassLimit (limit)
        || data.mix.getChannelPointer (range.first) != nullptr || data.mix.hasChannelBuffers())
        return false;

    updateSingleGains (data);
    const auto wetGain = singleWetGain, dryGain = singleDryGain;
    const auto sum = singleSum;
    const auto limitBits = magnitudeBits (limit);

    // A stereo pair goes in one pass when its outputs lie apart from each other and from
    // every side (the usual case: the host's outputs and the caller's own arrays); else
    // channel by channel, as below.
    if (range.last == range.first + 1)
    {
        const auto first = range.first, second = range.last;
        const float* const sides[4] { data.dry.getChannelPointer (first), data.wet.getChannelPointer (first),
                                      data.dry.getChannelPointer (second), data.wet.getChannelPointer (second) };
        auto* const outLeft = data.output.getChannelPointer (first);
        auto* const outRight = data.output.getChannelPointer (second);

        // Each output against the span from the lowest side to the end of the highest: one
        // test for the four sides.
        const auto address = [] (const float* p) { return reinterpret_cast<std::uintptr_t> (p); };
        const auto bytes = numSamples * sizeof (float);
        const auto low = std::min (std::min (address (sides[0]), address (sides[1])), std::min (address (sides[2]), address (sides[3])));
        const auto high = std::max (std::max (address (sides[0]), address (sides[1])), std::max (address (sides[2]), address (sides[3])))
                          + bytes;

        if (sides[0] != nullptr && sides[1] != nullptr && sides[2] != nullptr && sides[3] != nullptr
            && pairOutputsFit (outLeft, outRight, low, high, numSamples))
        {
            return sum ? DryWetPasses::addSidesBelowPair (sides[0], sides[1], outLeft, sides[2], sides[3], outRight,
                                                          numSamples, limitBits)
                       : DryWetPasses::mixSidesBelowPair (sides[0], sides[1], outLeft, sides[2], sides[3], outRight, dryGain,
                                                          wetGain, numSamples, limitBits);
        }
    }

    // The channels are independent, so their order is of no matter here.
    for (auto channel = range.first;; ++channel)
    {
        const auto* dry = data.dry.getChannelPointer (channel);
        const auto* wet = data.wet.getChannelPointer (channel);
        auto* out = data.output.getChannelPointer (channel);

        // An output written in place of a side goes the usual way.
        if (dry == nullptr || wet == nullptr || out == nullptr || ! apart (out, dry, numSamples) || ! apart (out, wet, numSamples))
            return false;

        // The same arithmetic as process, sample for sample.
        if (! (sum ? addSidesBelow (dry, wet, out, numSamples, limitBits)
                   : mixSidesBelow (dry, dryGain, wet, wetGain, out, numSamples, limitBits)))
            return false;

        if (channel == range.last)
            return true;
    }
}

void DryWet::process (DryWetData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    // A single mix: two gains for the whole call, and one pass over each channel.
    if (data.mix.getChannelPointer (range.first) == nullptr && ! data.mix.hasChannelBuffers())
    {
        updateSingleGains (data);
        const auto wetGain = singleWetGain, dryGain = singleDryGain;

        range.forEach ([&] (std::size_t channel)
        {
            auto* out = data.output.getChannelPointer (channel);

            if (out == nullptr)
                return;

            const auto* dry = data.dry.getChannelPointer (channel);
            const auto* wet = data.wet.getChannelPointer (channel);

            // The dry side first: the output may be the dry bus itself.
            if (dry != nullptr && wet != nullptr && wetGain == 1.0f && dryGain == 1.0f)
                addSides (dry, wet, out, numSamples); // the centre of the factory curve
            else if (dry != nullptr && wet != nullptr)
                mixSides (dry, dryGain, wet, wetGain, out, numSamples);
            else
            {
                const auto dryValue = data.dry.value;
                const auto wetValue = data.wet.value;

                for (std::size_t i = 0; i < numSamples; ++i)
                {
                    const auto dryPart = (dry != nullptr ? dry[i] : dryValue) * dryGain;
                    out[i] = (wet != nullptr ? wet[i] : wetValue) * wetGain + dryPart;
                }
            }
        });

        return;
    }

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
