#include "framework/units/Limiter.h"

#include "framework/dsp/VectorOps.h"
#include "framework/dsp/Conversions.h"
#include "framework/units/DelayLine.h"
#include "framework/units/FIRFilter.h"
#include "framework/units/PeakAnalyser.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if ZENKET_WIDE_VERSIONS
 #include <immintrin.h>
#endif

namespace Zenket::DSP
{

namespace
{
    using LimiterPasses::FactorForm;

    constexpr auto largestFloat = std::numeric_limits<float>::max();

    /** A released reduction above this (dB) ends at 0: see release. */
    constexpr auto releaseEnd = -2.0e-7f;

    bool isFinite (float x) noexcept
    {
        // False for NaN and both infinities; a plain comparison the compiler vectorises.
        return std::fabs (x) <= largestFloat;
    }

    /** Non-finite samples become 0, then everything is held within [-ceiling, ceiling]. */
    void clip (float* x, float ceiling, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const auto finite = isFinite (x[i]) ? x[i] : 0.0f;
            const auto raised = finite < -ceiling ? -ceiling : finite;
            x[i] = raised > ceiling ? ceiling : raised;
        }
    }

    void clip (float* x, const float* ceilings, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const auto finite = isFinite (x[i]) ? x[i] : 0.0f;
            const auto lowered = finite > ceilings[i] ? ceilings[i] : finite;
            x[i] = lowered < -ceilings[i] ? -ceilings[i] : lowered;
        }
    }
    /** Flags samples at or above limit, and samples that are not finite (which take no part
        in the measurement, as in the full path). Two flag reductions over the magnitudes' bit
        patterns, whose order is that of the floats for everything at or above +0 (NaN and
        the infinities lie above the largest finite value): integer lanes, a few operations
        a sample. A limit that is not a positive number never lets the call pass anyway. */
    using MagnitudeLanes = std::uint32_t __attribute__ ((vector_size (32)));

    /** One sample's (or eight samples') flags: the top bit of largest - magnitude is set for
        what is not finite, that of magnitude - limit for what lies below the limit. */
    template <typename Bits>
    ZENKET_CLONE_INLINE void scanMagnitude (Bits bits, std::uint32_t limitBits, Bits& above, Bits& bad) noexcept
    {
        constexpr auto largestBits = std::bit_cast<std::uint32_t> (largestFloat);
        const Bits magnitude = bits & 0x7fffffffu;
        const Bits beyond = largestBits - magnitude;
        above |= ~((magnitude - limitBits) | beyond);
        bad |= beyond;
    }

    /** The flags of every channel of the bus gathered in one set of lanes and reduced once
        (a call and a reduction per channel cost more than a short call's scan): false, the
        flags left alone, when a channel has no samples. */
    ZENKET_WIDE_CLONES
    bool scanChannels (const ValueContainer& bus, ChannelRange channels, std::size_t n, float limit, std::uint32_t& over,
                       std::uint32_t& notFinite) noexcept
    {
        const auto limitBits = std::bit_cast<std::uint32_t> (limit);
        MagnitudeLanes above {}, bad {};
        std::uint32_t aboveRest = 0, badRest = 0;
        constexpr std::size_t width = sizeof (MagnitudeLanes) / sizeof (float);

        if (channels.isEmpty())
            return true;

        for (auto channel = channels.first;; ++channel)
        {
            const auto* x = bus.getChannelPointer (channel);

            if (x == nullptr)
                return false;

            std::size_t i = 0;

            for (; i + width <= n; i += width)
            {
                MagnitudeLanes bits;
                std::memcpy (&bits, x + i, sizeof (bits));
                scanMagnitude (bits, limitBits, above, bad);
            }

            for (; i < n; ++i)
                scanMagnitude (std::bit_cast<std::uint32_t> (x[i]), limitBits, aboveRest, badRest);

            if (channel == channels.last)
                break;
        }

        for (std::size_t lane = 0; lane < width; ++lane)
        {
            aboveRest |= above[lane];
            badRest |= bad[lane];
        }

        over |= aboveRest >> 31;
        notFinite |= badRest >> 31;
        return true;
    }

    /** The one-pole release of the reductions in place, from state; returns the last. A
        shrinking reduction follows the coefficient, a growing one is taken at once. Only
        selects, no branch: a limiter at work flips between the two every few samples. */
    template <typename Coefficients>
    float release (float* reduction, Coefficients c, float state, std::size_t n) noexcept
    {
        // Unrolled: the loop's own counting is a good part of a sample's few instructions.
#pragma GCC unroll 4
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto x = reduction[i];
            const auto released = (x - state) * c (i) + state;
            const auto y = x > state ? released : x;

            // The release ends at 0 once its gain factor rounds to exactly 1 (exp of anything
            // from -2^-25 to 0 does), which a reduction within 2e-7 dB of none has: the
            // samples are the same as if it went on into its tail, and the calls after it
            // pass untouched seconds sooner. No denormals either, whatever the
            // floating-point mode.
            state = y > releaseEnd ? 0.0f : y;
            reduction[i] = state;
        }

        return state;
    }

    /** The plain release, from selects the compiler may turn into branches. */
    float releaseSteps (float* reduction, float c, float state, std::size_t n) noexcept
    {
        return release (reduction, [c] (std::size_t) { return c; }, state, n);
    }

    /** All ones when x lies from -0 up to just above releaseEnd, where the release would
        set it to 0; else 0. Over the bits: from -0 up to just below releaseEnd's they count
        up from 0x80000000, so one unsigned comparison of their distance from -0 finds them. */
    ZENKET_CLONE_INLINE std::uint32_t insideReleaseEnd (float x) noexcept
    {
        constexpr auto span = std::bit_cast<std::uint32_t> (releaseEnd) - 0x80000000u;
        return std::bit_cast<std::uint32_t> (x) - 0x80000000u < span ? ~0u : 0u;
    }

    /** True when each value is either exactly +0 or at most releaseEnd: none is in between
        (-0 included), where the release would set it to 0. */
    ZENKET_WIDE_CLONES
    bool outsideReleaseEnd (const float* x, std::size_t n) noexcept
    {
        std::uint32_t inside = 0;

        // The comparisons' masks as they come, and unrolled: the loop's own counting would
        // cost nearly as much as they do.
#pragma GCC unroll 4
        for (std::size_t i = 0; i < n; ++i)
            inside |= insideReleaseEnd (x[i]);

        return inside == 0;
    }

    /** One step of the release without its end at 0, its select as a minimum. */
    ZENKET_CLONE_INLINE float releasedTowards (float x, float c, float state) noexcept
    {
        const auto released = (x - state) * c + state;
        return x < released ? x : released;
    }

    /** Eight reductions of none (+0 each, as a peak below the limit leaves them): their
        bits read as four words, which the compiler ORs as they are loaded (lanes of a
        vector it took apart one by one). */
    ZENKET_CLONE_INLINE bool eightOfNone (const float* x) noexcept
    {
        std::uint64_t a, b, c, d;
        std::memcpy (&a, x, sizeof (a));
        std::memcpy (&b, x + 2, sizeof (b));
        std::memcpy (&c, x + 4, sizeof (c));
        std::memcpy (&d, x + 6, sizeof (d));
        return (a | b | c | d) == 0;
    }

    /** The release without its end at 0 and with its select as a minimum (see
        LimiterPasses::releaseForGain, which calls it only where both change no factor).

        Most of a limiter's work is the tail after a peak, where no new reduction comes: an
        eight of +0 then releases as state - state c, the very step that (0 - state) c + state
        and the minimum with +0 take (the negation is exact, and so is the sign of a rounded
        product; from +0 both give +0), without the loads, the difference and the minimum. */
    ZENKET_CLONE_INLINE float releaseWithoutEndSteps (float* reduction, float c, float state, std::size_t n) noexcept
    {
        std::size_t i = 0;

        for (; i + 8 <= n; i += 8)
        {
            auto* r = reduction + i;

            if (eightOfNone (r))
            {
#pragma GCC unroll 8
                for (std::size_t k = 0; k < 8; ++k)
                {
                    state = state - state * c;
                    r[k] = state;
                }

                continue;
            }

#pragma GCC unroll 8
            for (std::size_t k = 0; k < 8; ++k)
            {
                state = releasedTowards (r[k], c, state);
                r[k] = state;
            }
        }

        for (; i < n; ++i)
        {
            state = releasedTowards (reduction[i], c, state);
            reduction[i] = state;
        }

        return state;
    }

    ZENKET_WIDE_CLONES
    bool allFinite (const float* x, std::size_t n) noexcept
    {
        // A reduction without an early exit, over an integer (a bool's does not vectorise).
        std::uint32_t notFinite = 0;

        for (std::size_t i = 0; i < n; ++i)
            notFinite |= isFinite (x[i]) ? 0u : 1u;

        return notFinite == 0;
    }

    /** min (x, 0), kept finite (see finiteReductions): the reduction of threshold - peak dB. */
    ZENKET_CLONE_INLINE float reductionOf (float x) noexcept
    {
        const auto lowered = x > 0.0f ? 0.0f : x;
        return lowered != lowered ? 0.0f : (lowered < minusInfinityDecibels ? minusInfinityDecibels : lowered);
    }

    /** The reductions min (threshold - peak dB, 0), kept finite (see finiteReductions). */
    ZENKET_WIDE_CLONES
    void reductionsBelow (const float* peak, float threshold, float* reduction, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            reduction[i] = reductionOf (threshold - peak[i]);
    }

    /** reductionsBelow of the peaks' gainToDecibels (the peaks finite and at least 0), with
        the conversion in the same pass: only a stretch with a peak above limit can find a
        reduction, as a peak below the limit's margin never does, and only the pieces of 64
        with a loud peak pay for logarithms. With every peak below the limit known to find
        none (onlyAbove), the logarithm is that of a normal number, the loud peaks' only.
        bitsAt (i) forms a peak's bits (read twice where a piece is loud); where checkFinite
        asks for it, highest collects the largest of them, above the largest float's where a
        sample is not finite. expectLoud: on the way in, whether to take every piece as loud
        (where onlyAbove), on the way out whether the next call should. Returns
        outsideReleaseEnd of the reductions, found on the way. */
    template <bool checkFinite, typename BitsAt>
    ZENKET_CLONE_INLINE bool loudReductionsOf (BitsAt bitsAt, float limit, float threshold, float* reduction, std::size_t n,
                                               bool onlyAbove, std::uint32_t& highest, bool& expectLoud) noexcept
    {
        constexpr std::size_t piece = 64;
        constexpr std::size_t span = piece * 64;
        const auto limitBits = std::bit_cast<std::uint32_t> (limit);

        // insideReleaseEnd of every reduction as one unsigned minimum of its bits' distance from
        // -0 (+0, at 2^31, lies beyond the end as every reduction at or below it does).
        constexpr auto endDistance = std::bit_cast<std::uint32_t> (releaseEnd) - 0x80000000u;
        std::uint32_t nearest = 0x80000000u;

        // A whole run of loud pieces (nearly all of a loud signal's) in one loop: a loop per
        // piece would set up its constants and fold its lanes four times a short call.
        // unlooked: the run stands for the look as well, and collects the largest bits and
        // the number of loud peaks on the way.
        std::uint32_t loudPeaks = 0;

        const auto reduceRunAbove = [&] (std::size_t start, std::size_t end, auto unlooked) ZENKET_LAMBDA_INLINE
        {
            for (std::size_t i = start; i < end; ++i)
            {
                // What a quiet peak's logarithm would be is never used: 0 stands. A loud one's
                // is finite, and so is the threshold, which reductionOf need not check.
                const auto bits = bitsAt (i);
                const auto x = std::bit_cast<float> (bits);

                if constexpr (decltype (unlooked)::value)
                {
                    loudPeaks += x > limit ? 1u : 0u;

                    if constexpr (checkFinite)
                        highest = std::max (highest, bits);
                }

                const auto loud = threshold - approximateGainToDecibelsOfNormal (x);
                const auto cut = loud > 0.0f ? 0.0f : loud;
                reduction[i] = x > limit ? cut : 0.0f;
                const auto distance = std::bit_cast<std::uint32_t> (reduction[i]) ^ 0x80000000u;
                nearest = distance < nearest ? distance : nearest;
            }
        };

        // Where every peak below the limit finds none, a run gives a quiet piece as the look
        // and the fill would, and a loud signal's calls are loud in every piece: where the
        // last call's were (or, unlooked, one peak in sixteen was), the whole call is one run.
        if (onlyAbove && expectLoud)
        {
            reduceRunAbove (0, n, std::true_type {});
            expectLoud = (std::size_t) loudPeaks * 16 >= n;
            return nearest >= endDistance;
        }

        const auto reduceRun = [&] (std::size_t start, std::size_t end) ZENKET_LAMBDA_INLINE
        {
            if (onlyAbove)
            {
                reduceRunAbove (start, end, std::false_type {});
                return;
            }

            for (std::size_t i = start; i < end; ++i)
            {
                reduction[i] = reductionOf (threshold - approximateGainToDecibels (std::bit_cast<float> (bitsAt (i))));
                const auto distance = std::bit_cast<std::uint32_t> (reduction[i]) ^ 0x80000000u;
                nearest = distance < nearest ? distance : nearest;
            }
        };

        for (std::size_t first = 0; first < n; first += span)
        {
            const auto count = std::min (span, n - first);

            // The pieces with a peak above the limit (or a sample that is not finite, whose
            // bits lie above every finite one's), one bit each: a look without the logarithms.
            std::uint64_t loud = 0;

            for (std::size_t p = 0; p * piece < count; ++p)
            {
                const auto start = first + p * piece;
                std::uint32_t top = 0;

                if (count - p * piece >= piece)
                {
                    for (std::size_t i = 0; i < piece; ++i)
                        top = std::max (top, bitsAt (start + i));
                }
                else
                {
                    for (std::size_t i = start; i < first + count; ++i)
                        top = std::max (top, bitsAt (i));
                }

                loud |= (top > limitBits ? std::uint64_t { 1 } : 0) << p;

                if constexpr (checkFinite)
                    highest = std::max (highest, top);
            }

            const auto pieces = (count + piece - 1) / piece;
            expectLoud = loud == (pieces == 64 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << pieces) - 1);

            // Each run of loud pieces reduced, the quiet ones between them none.
            std::size_t done = first;

            while (loud != 0)
            {
                const auto skipped = (std::size_t) std::countr_zero (loud);
                loud >>= skipped;
                const auto run = (std::size_t) std::countr_one (loud);
                loud = run < 64 ? loud >> run : 0;

                const auto start = done + skipped * piece;
                const auto end = std::min (start + run * piece, first + count);
                std::fill (reduction + done, reduction + start, 0.0f);
                reduceRun (start, end);
                done = end;
            }

            std::fill (reduction + done, reduction + first + count, 0.0f);
        }

        return nearest >= endDistance;
    }

    ZENKET_WIDE_CLONES
    bool loudReductions (const float* peak, float limit, float threshold, float* reduction, std::size_t n,
                         bool onlyAbove) noexcept
    {
        std::uint32_t unused = 0;
        auto expectLoud = false;
        return loudReductionsOf<false> ([peak] (std::size_t i) ZENKET_LAMBDA_INLINE
                                        { return std::bit_cast<std::uint32_t> (peak[i]); },
                                        limit, threshold, reduction, n, onlyAbove, unused, expectLoud);
    }

    /** The peak of a stereo pair as the peak analyser forms it: |left| first, then raised to
        |right| where it lies below it (a NaN on either side keeps what the comparison leaves). */
    ZENKET_CLONE_INLINE float pairPeakOf (float left, float right) noexcept
    {
        const auto a = std::fabs (left);
        const auto b = std::fabs (right);
        return a < b ? b : a;
    }

    /** True when both samples are finite (the peak's own test misses a NaN on the right):
        the sum of their magnitudes is. Also false for two huge ones whose sum overflows,
        which a caller then takes the slower way, to the same samples. */
    ZENKET_CLONE_INLINE bool bothFinite (float left, float right) noexcept
    {
        return isFinite (std::fabs (left) + std::fabs (right));
    }

    /** The bits of the larger magnitude of a pair. For finite samples they are those of
        pairPeakOf (the bits of numbers from +0 up rise with them); a pair with a sample that
        is not finite gives bits above the largest float's. */
    ZENKET_CLONE_INLINE std::uint32_t pairPeakBitsOf (float left, float right) noexcept
    {
        const auto a = std::bit_cast<std::uint32_t> (left) & 0x7fffffffu;
        const auto b = std::bit_cast<std::uint32_t> (right) & 0x7fffffffu;
        return a < b ? b : a;
    }

    /** loudReductions of the pair's peaks, formed on the way instead of in a pass and an
        array of their own; false (the reductions of no use) when a sample is not finite.
        The peaks are formed on the bits, where one integer maximum gives the peak, and the
        largest of them (above the largest float's bits) the finite test. */
    ZENKET_WIDE_CLONES
    bool loudPairReductions (const float* left, const float* right, float limit, float threshold, float* reduction,
                             std::size_t n, bool onlyAbove, bool& outsideEnd, float& largestPeak, bool& expectLoud) noexcept
    {
        constexpr auto largestBits = std::bit_cast<std::uint32_t> (largestFloat);
        std::uint32_t highest = 0;
        outsideEnd = loudReductionsOf<true> ([left, right] (std::size_t i) ZENKET_LAMBDA_INLINE
                                             { return pairPeakBitsOf (left[i], right[i]); },
                                             limit, threshold, reduction, n, onlyAbove, highest, expectLoud);
        largestPeak = std::bit_cast<float> (highest);
        return highest <= largestBits;
    }

    /** The state of the release carries over for the life of the limiter: a reduction that
        is not a number counts as none, and none is below the lowest float. */
    void finiteReductions (float* reduction, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto x = reduction[i];
            reduction[i] = x != x ? 0.0f : (x < minusInfinityDecibels ? minusInfinityDecibels : x);
        }
    }

    /** x times a gain factor, not finite as 0, held within [-ceiling, ceiling]; with every
        sample known finite (knownFinite), the factor (0 to 1) keeps it so. */
    template <bool knownFinite = false>
    ZENKET_CLONE_INLINE float gainedAndClipped (float x, float factor, float ceiling) noexcept
    {
        const auto gained = x * factor;
        const auto finite = knownFinite || isFinite (gained) ? gained : 0.0f;
        const auto raised = finite < -ceiling ? -ceiling : finite;
        return raised > ceiling ? ceiling : raised;
    }

    /** x = x factor, then clipped as clip does, in one pass. */
    ZENKET_WIDE_CLONES
    void applyAndClip (float* x, const float* factors, float ceiling, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            x[i] = gainedAndClipped (x[i], factors[i], ceiling);
    }

    /** Calls body with the gain factor's form for levels that all lie where
        decibelsToGainNeedsNoScale holds, or decibelsToGainHasNormalScale, or for any level
        at most 0 dB. */
    template <typename Body>
    ZENKET_CLONE_INLINE void withFactorForm (FactorForm form, Body body) noexcept
    {
        if (form == FactorForm::withoutScale)
            body ([] (float x) ZENKET_LAMBDA_INLINE { return approximateDecibelsToGainWithoutScale (x); });
        else if (form == FactorForm::normalScale)
            body ([] (float x) ZENKET_LAMBDA_INLINE { return approximateDecibelsToGainWithNormalScale (x); });
        else
            body ([] (float x) ZENKET_LAMBDA_INLINE { return approximateDecibelsToGainOfNonPositive (x); });
    }

    /** The lowest of n levels (finite, at most 0; +0 for none): for numbers of either sign
        no greater than +0, the bits rise as the value falls. */
    ZENKET_WIDE_CLONES
    float lowestOf (const float* x, std::size_t n) noexcept
    {
        std::uint32_t deepest = 0;

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto bits = std::bit_cast<std::uint32_t> (x[i]);
            deepest = bits > deepest ? bits : deepest;
        }

        return std::bit_cast<float> (deepest);
    }

    /** The cheapest factor form for levels from lowest (finite, at most 0) up to 0 dB. */
    FactorForm factorFormOf (float lowest) noexcept
    {
        if (decibelsToGainNeedsNoScale (lowest))
            return FactorForm::withoutScale;

        return decibelsToGainHasNormalScale (lowest) ? FactorForm::normalScale : FactorForm::anyLevel;
    }

    /** Calls body with std::true_type where knownFinite, else std::false_type: one loop for
        each, the test of each sample left out of the first. */
    template <typename Body>
    ZENKET_CLONE_INLINE void withFiniteKnown (bool knownFinite, Body body) noexcept
    {
        if (knownFinite)
            body (std::true_type {});
        else
            body (std::false_type {});
    }

    /** applyAndClip with the factors of the reductions in dB (finite, at most 0, as the
        release leaves them), each formed once in the same pass, over one channel (right
        null) or two; knownFinite: every sample is. */
    ZENKET_WIDE_CLONES
    void applyReductionsAndClip (float* left, float* right, const float* reductions, float ceiling, std::size_t n,
                                 bool knownFinite, FactorForm form) noexcept
    {
        withFiniteKnown (knownFinite, [&] (auto finite) ZENKET_LAMBDA_INLINE
        {
            constexpr bool known = decltype (finite)::value;

            withFactorForm (form, [&] (auto factorOf) ZENKET_LAMBDA_INLINE
            {
                if (right == nullptr)
                {
                    for (std::size_t i = 0; i < n; ++i)
                        left[i] = gainedAndClipped<known> (left[i], factorOf (reductions[i]), ceiling);

                    return;
                }

                for (std::size_t i = 0; i < n; ++i)
                {
                    const auto factor = factorOf (reductions[i]);
                    left[i] = gainedAndClipped<known> (left[i], factor, ceiling);
                    right[i] = gainedAndClipped<known> (right[i], factor, ceiling);
                }
            });
        });
    }

    /** applyReductionsAndClip over two channels that also writes each limited sample plus
        its dry one to an output, as the dry/wet mix of the two at full level does, in the
        same pass. Every array lies apart from the others (the reductions are the limiter's
        own, the rest as processAndAddPair finds them). */
    ZENKET_WIDE_CLONES
    void applyReductionsClipAndAdd (float* __restrict left, float* __restrict right, const float* __restrict reductions,
                                    float ceiling, const float* __restrict dryLeft, const float* __restrict dryRight,
                                    float* __restrict outLeft, float* __restrict outRight, std::size_t n, bool knownFinite,
                                    FactorForm form) noexcept
    {
        withFiniteKnown (knownFinite, [&] (auto finite) ZENKET_LAMBDA_INLINE
        {
            constexpr bool known = decltype (finite)::value;

            withFactorForm (form, [&] (auto factorOf) ZENKET_LAMBDA_INLINE
            {
                for (std::size_t i = 0; i < n; ++i)
                {
                    const auto factor = factorOf (reductions[i]);
                    const auto l = gainedAndClipped<known> (left[i], factor, ceiling);
                    const auto r = gainedAndClipped<known> (right[i], factor, ceiling);
                    left[i] = l;
                    right[i] = r;
                    outLeft[i] = l + dryLeft[i];
                    outRight[i] = r + dryRight[i];
                }
            });
        });
    }

    /** Calls body with the gain factor's form for the states of a quiet pair: they rise from
        the first (the release of no reduction only shrinks them), so the first tells which
        form every one takes. */
    template <typename Body>
    ZENKET_CLONE_INLINE void withQuietFactors (const float* states, Body body) noexcept
    {
        withFactorForm (factorFormOf (states[0]), body);
    }

    /** LimiterPasses::applyToQuietPair over the bus alone: samples that no peak brings near
        the ceiling, each finite, times a factor of at most 1 need no clip. */
    ZENKET_WIDE_CLONES
    void scaleQuietPair (float* left, float* right, const float* __restrict states, std::size_t n) noexcept
    {
        withQuietFactors (states, [&] (auto factorOf) ZENKET_LAMBDA_INLINE
        {
            for (std::size_t i = 0; i < n; ++i)
            {
                const auto factor = factorOf (states[i]);
                left[i] *= factor;
                right[i] *= factor;
            }
        });
    }

    /** scaleQuietPair that also writes each limited sample plus its dry one, as
        applyReductionsClipAndAdd does, every array apart from the others. */
    ZENKET_WIDE_CLONES
    void scaleQuietPairAndAdd (float* __restrict left, float* __restrict right, const float* __restrict states,
                               const float* __restrict dryLeft, const float* __restrict dryRight, float* __restrict outLeft,
                               float* __restrict outRight, std::size_t n) noexcept
    {
        withQuietFactors (states, [&] (auto factorOf) ZENKET_LAMBDA_INLINE
        {
            for (std::size_t i = 0; i < n; ++i)
            {
                const auto factor = factorOf (states[i]);
                const auto l = left[i] * factor;
                const auto r = right[i] * factor;
                left[i] = l;
                right[i] = r;
                outLeft[i] = l + dryLeft[i];
                outRight[i] = r + dryRight[i];
            }
        });
    }

    /** True when the two outputs of n samples lie apart from each other and outside
        [begin, end), and each side of n samples inside it. */
    bool pairFits (const std::array<const float*, 4>& sides, const float* outLeft, const float* outRight, const float* begin,
                   const float* end, std::size_t n) noexcept
    {
        const auto address = [] (const float* p) { return reinterpret_cast<std::uintptr_t> (p); };
        const auto low = address (begin), high = address (end), bytes = n * sizeof (float);
        const auto outside = [&] (const float* p) { return address (p) + bytes <= low || address (p) >= high; };
        const auto inside = [&] (const float* p) { return p != nullptr && address (p) >= low && address (p) + bytes <= high; };

        return outLeft != nullptr && outRight != nullptr && outside (outLeft) && outside (outRight)
            && (address (outLeft) + bytes <= address (outRight) || address (outRight) + bytes <= address (outLeft))
            && inside (sides[0]) && inside (sides[1]) && inside (sides[2]) && inside (sides[3]);
    }
} // namespace

namespace LimiterPasses
{
    bool reductionsAboveLimit (const float* peak, float limit, float threshold, float* reduction, std::size_t n,
                               bool onlyAbove) noexcept
    {
        return loudReductions (peak, limit, threshold, reduction, n, onlyAbove);
    }

    bool pairReductionsAboveLimit (const float* left, const float* right, float limit, float threshold, float* reduction,
                                   std::size_t n, bool onlyAbove, bool& outsideEnd, float& largestPeak, bool& expectLoud) noexcept
    {
        return loudPairReductions (left, right, limit, threshold, reduction, n, onlyAbove, outsideEnd, largestPeak, expectLoud);
    }

    float Plain::releaseConstant (float* reduction, float coefficient, float state, std::size_t n) noexcept
    {
        return releaseSteps (reduction, coefficient, state, n);
    }

    // The versions of the release; callers elsewhere (a test) reach them through
    // releaseConstant below, which calls from this file, where the choice between them is
    // made (a call from a file that sees only the declaration would take the plain one).
    ZENKET_PLAIN_VERSION
    float releaseVersions (float* reduction, float coefficient, float state, std::size_t n) noexcept
    {
        return releaseSteps (reduction, coefficient, state, n);
    }

   #if ZENKET_WIDE_VERSIONS
    /** One step of release in the low lane: the same operations as the plain step, its two
        selects as a blend and a mask, without a branch. Whole-register operations, whose
        upper lanes (all zero, as every operand's are) the single-lane forms would only
        spend a merge each on keeping. Returns the new state. */
    __attribute__ ((target ("avx2"), always_inline)) inline __m128 releaseStep (float* at, __m128 s, __m128 c, __m128 end) noexcept
    {
        const auto x = _mm_load_ss (at);
        const auto released = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (x, s), c), s);
        const auto y = _mm_blendv_ps (x, released, _mm_cmpgt_ps (x, s));
        const auto next = _mm_andnot_ps (_mm_cmpgt_ps (y, end), y);
        _mm_store_ss (at, next);
        return next;
    }

    /** The plain steps without a branch (a limiter at work flips between release and attack
        every few samples, which a branch mispredicts), four to a round. */
    ZENKET_WIDE_VERSION
    float releaseVersions (float* reduction, float coefficient, float state, std::size_t n) noexcept
    {
        const auto c = _mm_set_ss (coefficient);
        const auto end = _mm_set_ss (releaseEnd);
        auto s = _mm_set_ss (state);
        std::size_t i = 0;

        for (; i + 4 <= n; i += 4)
        {
            s = releaseStep (reduction + i, s, c, end);
            s = releaseStep (reduction + i + 1, s, c, end);
            s = releaseStep (reduction + i + 2, s, c, end);
            s = releaseStep (reduction + i + 3, s, c, end);
        }

        for (; i < n; ++i)
            s = releaseStep (reduction + i, s, c, end);

        return _mm_cvtss_f32 (s);
    }
   #endif

    float releaseConstant (float* reduction, float coefficient, float state, std::size_t n) noexcept
    {
        return releaseVersions (reduction, coefficient, state, n);
    }

    // The versions of the release without its end, chosen here as releaseVersions are.
    ZENKET_PLAIN_VERSION
    float releaseWithoutEnd (float* reduction, float coefficient, float state, std::size_t n) noexcept
    {
        return releaseWithoutEndSteps (reduction, coefficient, state, n);
    }

   #if ZENKET_WIDE_VERSIONS
    /** releaseWithoutEndSteps's step of a reduction in the low lane, in releaseStep's form:
        the difference, the product, the sum and the minimum. Returns the new state. */
    __attribute__ ((target ("avx2"), always_inline)) inline __m128 releaseTowardsStep (float* at, __m128 s, __m128 c) noexcept
    {
        const auto x = _mm_load_ss (at);
        const auto next = _mm_min_ps (x, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (x, s), c), s));
        _mm_store_ss (at, next);
        return next;
    }

    /** releaseWithoutEndSteps with its look at an eight in one register test (the plain
        form's words, ORed, take eight steps an eight), and its steps in the low lane. */
    ZENKET_WIDE_VERSION
    float releaseWithoutEnd (float* reduction, float coefficient, float state, std::size_t n) noexcept
    {
        const auto c = _mm_set_ss (coefficient);
        auto s = _mm_set_ss (state);
        auto* r = reduction;

        // Counted in eights: a count against the length costs two more steps an eight.
        for (auto eights = n / 8; eights != 0; --eights, r += 8)
        {
            const auto eight = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (r));

            if (_mm256_testz_si256 (eight, eight))
            {
                for (std::size_t k = 0; k < 8; ++k)
                {
                    s = _mm_sub_ps (s, _mm_mul_ps (s, c));
                    _mm_store_ss (r + k, s);
                }

                continue;
            }

            for (std::size_t k = 0; k < 8; ++k)
                s = releaseTowardsStep (r + k, s, c);
        }

        for (auto* end = reduction + n; r != end; ++r)
            s = releaseTowardsStep (r, s, c);

        return _mm_cvtss_f32 (s);
    }
   #endif

    float releaseForGain (float* reduction, float coefficient, float state, std::size_t n, bool outsideEndKnown) noexcept
    {
        // With c at most 1/2 the released value lies strictly between the state and a new
        // reduction (rounding included), so the select is the smaller of the two. Leaving
        // out the end at 0 changes only values above releaseEnd, whose factor is exactly 1
        // as 0's is: from such a state the release meets the next reduction below the end
        // exactly as it does from 0, and the call ends at 0 as the plain one does. A state
        // left there only decays towards the denormals, by at most e^(-1.39 c n) in a call,
        // which c n <= 32 keeps far from them; a reduction that lies there itself (or a
        // denormal one) could take it closer, and takes the plain path.
        const auto start = state;

        if (! (coefficient >= 0.0f && coefficient <= 0.5f) || coefficient * (float) n > 32.0f
            || ! outsideReleaseEnd (&start, 1) || ! (outsideEndKnown || outsideReleaseEnd (reduction, n)))
            return releaseConstant (reduction, coefficient, state, n);

        const auto last = releaseWithoutEnd (reduction, coefficient, state, n);
        return last > releaseEnd ? 0.0f : last;
    }

    /** The plain form of quietPairLead's test of one sample: both sides apart, not their
        peak (the peak analyser's comparison keeps the left side where the right one is NaN,
        and here nothing is clipped afterwards). */
    ZENKET_CLONE_INLINE bool quietPair (float left, float right, float limit) noexcept
    {
        return std::fabs (left) <= limit && std::fabs (right) <= limit;
    }

    /** quietPairLead's run from i on, a sample at a time (past its last eight). */
    std::size_t quietPairsFrom (const float* left, const float* right, float limit, std::size_t i, std::size_t n) noexcept
    {
        while (i < n && quietPair (left[i], right[i], limit))
            ++i;

        return i;
    }

    /** quietPairLead's plain form, an eight at a time through quietPairsFrom. */
    std::size_t quietPairEights (const float* left, const float* right, float limit, std::size_t n) noexcept
    {
        std::size_t i = 0;

        for (; i + 8 <= n; i += 8)
            if (quietPairsFrom (left, right, limit, i, i + 8) != i + 8)
                return i;

        return quietPairsFrom (left, right, limit, i, n);
    }

    std::size_t Plain::quietPairLead (const float* left, const float* right, float limit, std::size_t n) noexcept
    {
        return quietPairEights (left, right, limit, n);
    }

    ZENKET_PLAIN_VERSION
    std::size_t quietPairLeadVersions (const float* left, const float* right, float limit, std::size_t n) noexcept
    {
        return quietPairEights (left, right, limit, n);
    }

   #if ZENKET_WIDE_VERSIONS
    /** The larger of the two sides' magnitude bits in each lane of an eight. */
    __attribute__ ((target ("avx2"), always_inline)) inline __m256i peakBitsOfEight (const float* left, const float* right,
                                                                                   __m256i magnitude) noexcept
    {
        const auto l = _mm256_and_si256 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (left)), magnitude);
        const auto r = _mm256_and_si256 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (right)), magnitude);
        return _mm256_max_epu32 (l, r);
    }

    /** All ones in the lanes of an eight where the larger of the two sides' magnitude bits
        (whose order is that of the floats, NaN and the infinities above every finite value)
        lies above the limit's. */
    __attribute__ ((target ("avx2"), always_inline)) inline __m256i loudEight (const float* left, const float* right,
                                                                             __m256i magnitude, __m256i limitBits) noexcept
    {
        return _mm256_cmpgt_epi32 (peakBitsOfEight (left, right, magnitude), limitBits);
    }

    constexpr auto noneLoud = std::numeric_limits<std::size_t>::max();

    /** Two eights from at, one test for both: the start of the first with a loud sample,
        else noneLoud. */
    __attribute__ ((target ("avx2"), always_inline)) inline std::size_t loudInTwoEights (const float* left, const float* right,
                                                                                       std::size_t at, __m256i magnitude,
                                                                                       __m256i limitBits) noexcept
    {
        const auto first = loudEight (left + at, right + at, magnitude, limitBits);
        const auto both = _mm256_or_si256 (first, loudEight (left + at + 8, right + at + 8, magnitude, limitBits));
        return _mm256_testz_si256 (both, both) ? noneLoud : (_mm256_testz_si256 (first, first) ? at + 8 : at);
    }

    /** Eights as loudEight finds them. */
    ZENKET_WIDE_VERSION
    std::size_t quietPairLeadVersions (const float* left, const float* right, float limit, std::size_t n) noexcept
    {
        const auto magnitude = _mm256_set1_epi32 (0x7fffffff);
        const auto limitBits = _mm256_set1_epi32 (std::bit_cast<std::int32_t> (limit));
        std::size_t i = 0;

        // A call that meets a peak mostly meets it early: the first two eights alone.
        if (n >= 16)
        {
            if (const auto loud = loudInTwoEights (left, right, 0, magnitude, limitBits); loud != noneLoud)
                return loud;

            i = 16;
        }

        // Four eights a round, one test of their largest bits (a quiet call's rounds, nearly
        // all): the rounds of two below find the eight where it fails.
        for (; i + 32 <= n; i += 32)
        {
            const auto first = _mm256_max_epu32 (peakBitsOfEight (left + i, right + i, magnitude),
                                                 peakBitsOfEight (left + i + 8, right + i + 8, magnitude));
            const auto second = _mm256_max_epu32 (peakBitsOfEight (left + i + 16, right + i + 16, magnitude),
                                                  peakBitsOfEight (left + i + 24, right + i + 24, magnitude));
            const auto loud = _mm256_cmpgt_epi32 (_mm256_max_epu32 (first, second), limitBits);

            if (! _mm256_testz_si256 (loud, loud))
                break;
        }

        for (; i + 16 <= n; i += 16)
            if (const auto loud = loudInTwoEights (left, right, i, magnitude, limitBits); loud != noneLoud)
                return loud;

        for (; i + 8 <= n; i += 8)
        {
            const auto loud = loudEight (left + i, right + i, magnitude, limitBits);

            if (! _mm256_testz_si256 (loud, loud))
                return i;
        }

        return quietPairsFrom (left, right, limit, i, n);
    }
   #endif

    std::size_t quietPairLead (const float* left, const float* right, float limit, std::size_t n) noexcept
    {
        // A limit that is not a positive number finds no sample quiet.
        if (! (limit > 0.0f))
            return 0;

        return quietPairLeadVersions (left, right, limit, n);
    }

    // (Cloned for the AVX2 clone's three-operand forms: the plain ones copy the state each step.)
    ZENKET_WIDE_CLONES
    float releaseOfNone (float* states, float coefficient, float state, std::size_t n) noexcept
    {
        // releaseWithoutEnd's step for an eight of none, which a single reduction of none
        // also takes there (see releaseWithoutEnd). Unrolled by sixteen: the loop's own
        // counting would be an eighth of the work at eight.
#pragma GCC unroll 16
        for (std::size_t i = 0; i < n; ++i)
        {
            state = state - state * coefficient;
            states[i] = state;
        }

        return state;
    }

    void applyToQuietPair (float* left, float* right, const float* states, const float* dryLeft, const float* dryRight,
                           float* outLeft, float* outRight, std::size_t n) noexcept
    {
        if (n == 0)
            return;

        if (outLeft == nullptr)
            scaleQuietPair (left, right, states, n);
        else
            scaleQuietPairAndAdd (left, right, states, dryLeft, dryRight, outLeft, outRight, n);
    }

    ZENKET_WIDE_CLONES
    bool singlePeaks (const float* samples, float* peak, std::size_t n) noexcept
    {
        // The analyser's |x| of one channel, and allFinite's flag.
        std::uint32_t notFinite = 0;

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto p = std::fabs (samples[i]);
            peak[i] = p;
            notFinite |= isFinite (p) ? 0u : 1u;
        }

        return notFinite == 0;
    }

    ZENKET_WIDE_CLONES
    bool pairPeaks (const float* left, const float* right, float* peak, std::size_t n) noexcept
    {
        // The analyser's peaks, and whether every sample is finite.
        std::uint32_t notFinite = 0;

        for (std::size_t i = 0; i < n; ++i)
        {
            peak[i] = pairPeakOf (left[i], right[i]);
            notFinite |= bothFinite (left[i], right[i]) ? 0u : 1u;
        }

        return notFinite == 0;
    }
}

Limiter::Limiter()
    : peakAnalyser (std::make_shared<PeakAnalyser>()),
      delay (std::make_shared<SimpleDelay> (5000)),
      smoother (std::make_shared<FIRFilter> (FIRFilter::rectangular)),
      reductionHistory (std::make_unique<SampleHistoryState>())
{
    addChild (peakAnalyser);
    addChild (delay);
    addChild (smoother);
}

Limiter::~Limiter() = default;

void Limiter::reset()
{
    releaseState = 0.0f;
    expectLoud = false;
    reductionHistory->reset();
}

void Limiter::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);
    smoother->prepare (1, sampleRateToUse);

    // As long as the pool's buffers: the calls of the tree are as long as the host's blocks.
    const auto& sharedPool = getBufferPool();
    workLength = sharedPool != nullptr ? sharedPool->getPublishedSizes().bufferLength : bufferPoolBufferSize;
    workLength = std::clamp<std::size_t> (workLength, 1, bufferPoolBufferSize);
    // A first prepare may come before the pool is sized: a shorter length gives back the rest.
    peakStorage.assign (workLength, 0.0f);
    peakStorage.shrink_to_fit();
    reductionStorage.assign (workLength, 0.0f);
    reductionStorage.shrink_to_fit();
}

void Limiter::process (LimiterData& data, std::size_t numSamples, ChannelRange)
{
    // Before any prepare the limiter has no channels and does nothing.
    if (workLength == 0)
        return;

    // A call within the work arrays (every call the core makes) needs no copy of the record.
    if (numSamples <= workLength)
    {
        processPiece (data, numSamples);
        return;
    }

    // Longer calls go in pieces, with every container moved along.
    UnitHelpers::forEachChunk (numSamples, workLength, [&] (std::size_t done, std::size_t piece)
    {
        auto part = data;
        part.inOut.sampleOffset += done;
        part.threshold.sampleOffset += done;
        part.release.sampleOffset += done;

        processPiece (part, piece);
    });
}

bool Limiter::processAndAddPair (LimiterData& data, std::size_t numSamples, const float* dryLeft, const float* dryRight,
                                 float* outLeft, float* outRight, const float* sidesBegin, const float* sidesEnd)
{
    // Only a call the work arrays hold, over a stereo bus of its own buffers.
    const auto stereo = workLength != 0 && numSamples != 0 && numSamples <= workLength && getNumChannels() == 2
                        && data.inOut.hasChannelBuffers();
    const std::array<const float*, 4> sides { stereo ? data.inOut.getChannelPointer (0) : nullptr,
                                              stereo ? data.inOut.getChannelPointer (1) : nullptr, dryLeft, dryRight };

    if (! stereo || ! pairFits (sides, outLeft, outRight, sidesBegin, sidesEnd, numSamples))
    {
        process (data, numSamples, { 0, getNumChannels() > 1 ? 1u : 0u, false });
        return false;
    }

    pairSum = { dryLeft, dryRight, outLeft, outRight };
    pairSummed = false;
    processPiece (data, numSamples);
    pairSum = {};
    return pairSummed;
}

// The members marked inline in this file are called from it alone: the compiler may then
// fold them into their callers. A plain member of the plug-in module counts as replaceable
// from outside and stays a call, one of the many a short audio block pays for.
inline void Limiter::processPiece (LimiterData& data, std::size_t numSamples)
{
    const auto channelCount = getNumChannels();

    if (channelCount == 0 || numSamples == 0)
        return;

    const ChannelRange channels { 0, data.inOut.hasChannelBuffers() ? channelCount - 1 : 0, false };
    const auto lookAhead = (std::size_t) std::clamp<std::int64_t> (data.lookAhead, 0, maxLookAhead);

    if (lookAhead == 0 && passesUntouched (data, channels, numSamples))
        return;

    const auto quiet = lookAhead == 0 ? releaseQuietLead (data, channels, numSamples) : 0;

    if (quiet == 0)
    {
        processLimited (data, channels, lookAhead, numSamples);
        return;
    }

    // The rest from the first eight with a peak to bring down (or a sample that is not
    // finite), as a call of its own that carries on from there.
    // (The record moved along in place and back, cheaper than a copy of it.)
    if (quiet < numSamples)
    {
        const auto moveAlong = [&] (std::ptrdiff_t by)
        {
            data.inOut.sampleOffset += (std::size_t) by;
            data.threshold.sampleOffset += (std::size_t) by;
            data.release.sampleOffset += (std::size_t) by;

            if (pairSum.outLeft != nullptr)
                pairSum = { pairSum.dryLeft + by, pairSum.dryRight + by, pairSum.outLeft + by, pairSum.outRight + by };
        };

        moveAlong ((std::ptrdiff_t) quiet);
        processLimited (data, channels, 0, numSamples - quiet);
        moveAlong (-(std::ptrdiff_t) quiet);
        return;
    }

    pairSummed = pairSum.outLeft != nullptr;
}

inline void Limiter::processLimited (LimiterData& data, ChannelRange channels, std::size_t lookAhead, std::size_t numSamples)
{
    auto* peak = peakStorage.data();
    auto* reduction = reductionStorage.data();
    auto outsideEnd = false;
    auto finite = true;
    auto largestPeak = 0.0f;
    const auto paired = lookAhead == 0 && reducePairAboveLimit (data, channels, reduction, numSamples, outsideEnd, largestPeak);
    const auto startState = releaseState;

    if (! paired)
    {
        finite = measurePeaks (data, channels, peak, numSamples);
        outsideEnd = computeGainReduction (data, peak, reduction, numSamples);
    }

    smoothGainReduction (data, reduction, peak, lookAhead, numSamples, outsideEnd);

    // Every level from the lowest up takes the factor form that it takes. The release takes
    // a reduction below its state at once and moves the state towards any other (rounding
    // never takes it past the state): no level lies below both the state it starts from and
    // the lowest reduction, which lies no lower than the largest peak's by more than twice
    // the logarithm's error (under 8e-4 dB for any float) and a rounding.
    const auto deepest = paired ? data.threshold.value - approximateGainToDecibels (largestPeak) - 0.01f : 0.0f;
    const auto form = factorFormOf (paired ? std::min ({ startState, deepest, 0.0f }) : lowestOf (reduction, numSamples));

    // (The delayed samples are not the ones measured.)
    delayInput (data, channels, lookAhead, numSamples);
    applyGainReduction (data, channels, reduction, numSamples, finite && lookAhead == 0, form);
}

inline std::size_t Limiter::releaseQuietLead (LimiterData& data, ChannelRange channels, std::size_t numSamples) noexcept
{
    // Releasing (a state left at the end of a call is 0 or at most releaseEnd), a stereo
    // bus, a single threshold where a peak at or below the pass limit finds exactly no
    // reduction (see computeGainReduction), a single release time where releaseForGain
    // would take the release of none as releaseOfNone does.
    if (! quietReleaseShortcut || ! (releaseState <= releaseEnd) || ! (channels.first == 0 && channels.last == 1)
        || ! data.threshold.isConstant() || ! (std::fabs (data.threshold.value) <= 100.0f)
        || data.release.getChannelPointer (0) != nullptr)
        return 0;

    auto* left = data.inOut.getChannelPointer (0);
    auto* right = data.inOut.getChannelPointer (1);
    const auto limit = passLimitFor (data.threshold.value);
    const auto c = releaseCoefficientFor (data.release.value);

    if (left == nullptr || right == nullptr || ! (limit > 0.0f) || ! (c >= 0.0f && c <= 0.5f) || c * (float) numSamples > 32.0f)
        return 0;

    // The general path measures every peak before it changes a sample: channels that share
    // samples would read some already scaled here.
    if (left < right + numSamples && right < left + numSamples)
        return 0;

    const auto quiet = LimiterPasses::quietPairLead (left, right, limit, numSamples);

    if (quiet == 0)
        return 0;

    auto* states = reductionStorage.data();
    const auto last = LimiterPasses::releaseOfNone (states, c, releaseState, quiet);
    LimiterPasses::applyToQuietPair (left, right, states, pairSum.dryLeft, pairSum.dryRight, pairSum.outLeft, pairSum.outRight,
                                     quiet);

    // As releaseForGain ends a call (the rest, if any, carries on from here).
    releaseState = last > releaseEnd ? 0.0f : last;
    quietReleaseSamples += quiet;
    return quiet;
}

inline float Limiter::releaseCoefficientFor (float releaseMs) noexcept
{
    // The release time rarely moves: its coefficient is worked out again only when it does.
    const auto bits = std::bit_cast<std::uint32_t> (releaseMs);

    if (! releaseCoefficientKnown || bits != releaseBits || getSampleRate() != releaseRate)
    {
        releaseCoefficient = DSP::timeToCoefficient (releaseMs, getSampleRate());
        releaseBits = bits;
        releaseRate = getSampleRate();
        releaseCoefficientKnown = true;
    }

    return releaseCoefficient;
}

void Limiter::setPassLimit (float threshold) noexcept
{
    // Clear of the ceiling by a margin far wider than the rounding of the dB conversions, so
    // the full path finds no reduction at a peak at or below it.
    passThresholdBits = std::bit_cast<std::uint32_t> (threshold);
    passCeiling = decibelsToGain (threshold);
    passLimit = passCeiling * 0.99999f;
    passLimitKnown = true;
}

inline bool Limiter::passesUntouched (LimiterData& data, ChannelRange channels, std::size_t numSamples) noexcept
{
    const auto limit = getPassLimit (data);
    std::uint32_t over = 0;
    std::uint32_t notFinite = 0;

    // A channel without samples leaves the call to the full path, which reads it as 0.
    if (! (limit > 0.0f) || ! scanChannels (data.inOut, channels, numSamples, limit, over, notFinite) || over != 0)
        return false;

    // The full path would also have dropped what is not finite.
    if (notFinite != 0)
        clipToCeiling (data, channels, numSamples);

    return true;
}

inline bool Limiter::reducePairAboveLimit (LimiterData& data, ChannelRange channels, float* reduction, std::size_t numSamples,
                                           bool& outsideEnd, float& largestPeak) noexcept
{
    // The stereo bus at a single threshold, as measurePeaks and computeGainReduction take it
    // in their own passes (see there for the bounds on the threshold).
    if (! (channels.first == 0 && channels.last == 1) || ! data.threshold.isConstant()
        || ! (std::fabs (data.threshold.value) <= 200.0f))
        return false;

    const auto* left = data.inOut.getChannelPointer (0);
    const auto* right = data.inOut.getChannelPointer (1);
    const auto threshold = data.threshold.value;
    const auto limit = passLimitFor (threshold);

    if (left == nullptr || right == nullptr || ! (limit > 0.0f))
        return false;

    return LimiterPasses::pairReductionsAboveLimit (left, right, limit, threshold, reduction, numSamples,
                                                    std::fabs (threshold) <= 100.0f, outsideEnd, largestPeak, expectLoud);
}

bool Limiter::measurePeaks (LimiterData& data, ChannelRange channels, float* peak, std::size_t numSamples)
{
    const auto stereo = channels.first == 0 && channels.last == 1;
    const auto* left = stereo || channels.first == channels.last ? data.inOut.getChannelPointer (channels.first) : nullptr;
    const auto* right = stereo ? data.inOut.getChannelPointer (1) : nullptr;
    bool finite = false;
    bool analysed = false;

    // A stereo bus (the product's) or a single channel in one pass that also looks for what
    // is not finite.
    if (left != nullptr && right != nullptr)
    {
        finite = LimiterPasses::pairPeaks (left, right, peak, numSamples);
    }
    else if (left != nullptr && ! stereo)
    {
        finite = LimiterPasses::singlePeaks (left, peak, numSamples);
    }
    else
    {
        PeakAnalyserData analysis;
        analysis.input.setValues (data.inOut);
        analysis.output.setValues (ValueContainer (0.0f, peak));
        peakAnalyser->process (analysis, numSamples, channels);
        finite = allFinite (peak, numSamples);
        // (What the analyser makes of a sample that is not finite is its own affair.)
        analysed = true;
    }

    // A sample that is not finite is dropped at the clip, so it must not drive the
    // reduction either: its peak is that of the finite samples beside it.
    if (! finite)
    {
        for (std::size_t i = 0; i < numSamples; ++i)
        {
            if (isFinite (peak[i]))
                continue;

            auto largest = 0.0f;

            channels.forEach ([&] (std::size_t channel)
            {
                const auto x = std::fabs (data.inOut.getSample (channel, i));

                if (isFinite (x) && x > largest)
                    largest = x;
            });

            peak[i] = largest;
        }
    }

    return finite && ! analysed;
}

bool Limiter::computeGainReduction (LimiterData& data, float* peak, float* reduction, std::size_t numSamples) noexcept
{
    const auto n = (int) numSamples;

    // Only a peak above the pass limit can find a reduction: where none is, the reduction
    // is what the clamp makes of the threshold's own (threshold - threshold, +0), and only
    // the pieces with a loud peak pay for logarithms. Kept to thresholds where the limit's
    // margin dwarfs the rounding of the dB values (the product's is 0 dB).
    if (data.threshold.isConstant() && std::fabs (data.threshold.value) <= 200.0f)
    {
        const auto threshold = data.threshold.value;
        const auto limit = passLimitFor (threshold);

        if (limit > 0.0f)
        {
            // At thresholds within 100 dB of 0 the limit's margin (8.7e-5 dB) is wider than
            // the conversions' error (2^-21 of the threshold plus 2^-23 dB, and the ceiling's
            // rounding): a peak at or below the limit then finds exactly no reduction, and
            // one above it (at least 1e-5) is a normal number.
            return LimiterPasses::reductionsAboveLimit (peak, limit, threshold, reduction, numSamples, std::fabs (threshold) <= 100.0f);
        }
    }

    approximateGainToDecibels (peak, peak, n);

    if (const auto* thresholds = data.threshold.getChannelPointer (0))
    {
        subtract (thresholds, peak, reduction, n);
        clampAbove (reduction, 0.0f, reduction, n);
        finiteReductions (reduction, numSamples);
        return false;
    }

    reductionsBelow (peak, data.threshold.value, reduction, numSamples);
    return false;
}

void Limiter::smoothGainReduction (LimiterData& data, float* reduction, float* scratch, std::size_t lookAhead,
                                   std::size_t numSamples, bool outsideEnd)
{
    const auto n = (int) numSamples;

    if (lookAhead != 0)
    {
        // Hold each reduction over itself and the 4 L samples that follow it, then average
        // over the L values before each sample: the average that meets a peak delayed by L
        // samples is then made of its full reduction. (Without the current sample the hold
        // would start one sample late, and the delayed peak would meet only L - 1 of them.)
        slidingMinimum (reduction, 4 * (int) lookAhead, scratch, n, reductionHistory.get());
        minOf (scratch, reduction, reduction, n);

        FIRFilterData average;
        average.inOut.setValues (ValueContainer (0.0f, reduction));
        average.length = lookAhead;
        smoother->process (average, numSamples, { 0, 0, false });

        // A sum of reductions near the lowest float overflows.
        finiteReductions (reduction, numSamples);
    }

    // A single release time (the usual case) gives its coefficient once.
    if (data.release.getChannelPointer (0) == nullptr)
    {
        const auto c = releaseCoefficientFor (data.release.value);
        // Only the reductions' factors are used from here on.
        // The hold and the average form new reductions.
        releaseState = LimiterPasses::releaseForGain (reduction, c, releaseState, numSamples, outsideEnd && lookAhead == 0);
    }
    else
    {
        auto coefficients = takeBuffer();
        timeToCoefficient (data.release, coefficients.get(), 0, numSamples);
        const auto* c = coefficients.get();
        releaseState = release (reduction, [c] (std::size_t i) { return c[i]; }, releaseState, numSamples);
    }

}

void Limiter::delayInput (LimiterData& data, ChannelRange channels, std::size_t lookAhead, std::size_t numSamples)
{
    if (lookAhead == 0)
        return;

    SimpleDelayData delayed;
    delayed.bus.setValues (data.inOut);
    delayed.delay = lookAhead;
    delay->process (delayed, numSamples, channels);
}

void Limiter::applyGainReduction (LimiterData& data, ChannelRange channels, float* reductions, std::size_t numSamples,
                                  bool samplesFinite, FactorForm form)
{
    const auto n = (int) numSamples;

    // A single threshold's ceiling clips in the same pass, where one or two channels take
    // their gain factors (no reduction gives exactly 1) as they are formed.
    if (data.threshold.getChannelPointer (0) == nullptr)
    {
        const auto ceiling = ceilingFor (data.threshold.value);
        auto* left = data.inOut.getChannelPointer (channels.first);
        auto* right = channels.last == channels.first + 1 && ! channels.reverse ? data.inOut.getChannelPointer (channels.last) : nullptr;

        if (left != nullptr && (channels.first == channels.last || right != nullptr))
        {
            // The caller's mix in the same pass, where it asked for it (see processAndAddPair).
            if (right != nullptr && pairSum.outLeft != nullptr)
            {
                applyReductionsClipAndAdd (left, right, reductions, ceiling, pairSum.dryLeft, pairSum.dryRight, pairSum.outLeft,
                                           pairSum.outRight, numSamples, samplesFinite, form);
                pairSummed = true;
                return;
            }

            applyReductionsAndClip (left, right, reductions, ceiling, numSamples, samplesFinite, form);
            return;
        }

        approximateDecibelsToGain (reductions, reductions, n);

        channels.forEach ([&] (std::size_t channel)
        {
            if (auto* x = data.inOut.getChannelPointer (channel))
                applyAndClip (x, reductions, ceiling, numSamples);
        });

        return;
    }

    approximateDecibelsToGain (reductions, reductions, n);

    channels.forEach ([&] (std::size_t channel)
    {
        if (auto* x = data.inOut.getChannelPointer (channel))
            multiply (x, reductions, x, n);
    });

    clipToCeiling (data, channels, numSamples);
}

void Limiter::clipToCeiling (LimiterData& data, ChannelRange channels, std::size_t numSamples)
{
    const auto n = (int) numSamples;

    if (const auto* thresholds = data.threshold.getChannelPointer (0))
    {
        // Each by the single value's formula, so that a threshold which stops moving, or
        // whose ramp ends inside a call, meets the same ceiling however the calls fall.
        auto ceilings = takeBuffer();

        for (int i = 0; i < n; ++i)
            ceilings[(std::size_t) i] = decibelsToGain (thresholds[i]);

        channels.forEach ([&] (std::size_t channel)
        {
            if (auto* x = data.inOut.getChannelPointer (channel))
                clip (x, ceilings.get(), n);
        });

        return;
    }

    const auto ceiling = ceilingFor (data.threshold.value);

    channels.forEach ([&] (std::size_t channel)
    {
        if (auto* x = data.inOut.getChannelPointer (channel))
            clip (x, ceiling, n);
    });
}

} // namespace Zenket::DSP
