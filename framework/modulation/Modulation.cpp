#include "framework/modulation/Modulation.h"

#include "framework/dsp/VectorOps.h"
#include "framework/dsp/WideClones.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if ZENKET_WIDE_VERSIONS
 #include <immintrin.h>
#endif

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    /** Limits n values to lower..upper in place; NaN becomes lower, so a bad value never
        reaches a destination. */
    ZENKET_WIDE_CLONES
    void clampInPlace (float* x, float lower, float upper, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            x[i] = clampOrLower (x[i], lower, upper);
    }

    /** Samples of one stream: its buffer, or one value for all of them. */
    struct Stream
    {
        const float* samples = nullptr;
        float value = 0.0f;
    };

    template <bool fromBuffer>
    ZENKET_CLONE_INLINE float sampleOf (const Stream& stream, std::size_t i) noexcept
    {
        if constexpr (fromBuffer)
            return stream.samples[i];
        else
            return stream.value;
    }

    /** A linear destination range the contributions map to at once: v x width + min, then
        limited to min..max, each rounded as the separate passes round it. */
    struct LinearRange
    {
        float min = 0.0f;
        float width = 1.0f;
        float max = 1.0f;
    };

    template <bool baseFromBuffer, bool sourceFromBuffer, bool amountFromBuffer, bool mapped, bool twice>
    ZENKET_CLONE_INLINE void addContributionEach (float* d, float* also, Stream base, Stream source, float centre,
                                                  float sign, Stream amount, float scale, LinearRange range,
                                                  std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto w = ((sampleOf<sourceFromBuffer> (source, i) + centre) * sign) * sampleOf<amountFromBuffer> (amount, i);
            const auto v = clampOrLower (sampleOf<baseFromBuffer> (base, i) + w * scale, 0.0f, 1.0f);
            const auto result = mapped ? clampOrLower (v * range.width + range.min, range.min, range.max) : v;
            d[i] = result;

            if constexpr (twice)
                also[i] = result;
        }
    }

    /** d = clamp (base + ((source + centre) x sign) x amount x scale, 0, 1) in one pass:
        the steps of the general path, each rounded as there, where an unused step is the
        operation that changes no value (adding -0, multiplying by 1). With a range, the
        result is mapped to it in the same pass. A held base (one value) may write the
        result to a second buffer as well (also, else null), which saves copying it after. */
    ZENKET_WIDE_CLONES
    void addContribution (float* d, float* also, Stream base, Stream source, float centre, float sign, Stream amount,
                          float scale, const LinearRange* range, std::size_t n) noexcept
    {
        const auto r = range != nullptr ? *range : LinearRange {};

        const auto pick = [&] (auto baseFromBuffer, auto sourceFromBuffer, auto mapped, auto twice) ZENKET_LAMBDA_INLINE
        {
            if (amount.samples != nullptr)
                addContributionEach<baseFromBuffer, sourceFromBuffer, true, mapped, twice> (d, also, base, source, centre,
                                                                                             sign, amount, scale, r, n);
            else
                addContributionEach<baseFromBuffer, sourceFromBuffer, false, mapped, twice> (d, also, base, source, centre,
                                                                                              sign, amount, scale, r, n);
        };

        const auto fromSource = [&] (auto baseFromBuffer, auto mapped, auto twice) ZENKET_LAMBDA_INLINE
        {
            if (source.samples != nullptr)
                pick (baseFromBuffer, std::true_type {}, mapped, twice);
            else
                pick (baseFromBuffer, std::false_type {}, mapped, twice);
        };

        const auto fromBase = [&] (auto mapped) ZENKET_LAMBDA_INLINE
        {
            if (base.samples != nullptr)
                fromSource (std::true_type {}, mapped, std::false_type {});
            else if (also != nullptr)
                fromSource (std::false_type {}, mapped, std::true_type {});
            else
                fromSource (std::false_type {}, mapped, std::false_type {});
        };

        if (range != nullptr)
            fromBase (std::true_type {});
        else
            fromBase (std::false_type {});
    }

    /** readsZero with its case of one value for all samples (the usual amount and curve)
        worked out here rather than in a call. */
    ZENKET_CLONE_INLINE bool readsZeroHere (const ValueContainer& container, std::size_t channel, std::size_t n) noexcept
    {
        return container.getChannelPointer (channel) == nullptr ? container.value == 0.0f : readsZero (container, channel, n);
    }

    /** Whether a mapping function is the plain one given (linear, both ways). */
    bool isFunction (const BlockFunction& function, decltype (&linearFromNormalised) wanted) noexcept
    {
        const auto* target = function.target<decltype (&linearFromNormalised)>();
        return target != nullptr && *target == wanted;
    }
} // namespace

//==============================================================================
namespace ModulationPasses
{

void Plain::addHeldToRange (float* d, float* also, float base, const float* source, float centre, float sign, float amount,
                            float scale, float min, float width, float max, std::size_t n) noexcept
{
    const LinearRange range { min, width, max };
    const Stream heldBase { nullptr, base }, samples { source, 0.0f }, heldAmount { nullptr, amount };

    if (also != nullptr)
        addContributionEach<false, true, false, true, true> (d, also, heldBase, samples, centre, sign, heldAmount,
                                                             scale, range, n);
    else
        addContributionEach<false, true, false, true, false> (d, also, heldBase, samples, centre, sign, heldAmount,
                                                              scale, range, n);
}

ZENKET_PLAIN_VERSION
void addHeldToRange (float* d, float* also, float base, const float* source, float centre, float sign, float amount,
                     float scale, float min, float width, float max, std::size_t n) noexcept
{
    Plain::addHeldToRange (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
}

#if ZENKET_WIDE_VERSIONS
// The same eight samples at a time, for a finite range whose width is not negative and whose
// min is not -0 (any other takes the plain loop). The limit of the sum to 0..1 is the vector
// maximum of the sum and 0, then the minimum of 1 and that: a NaN sum gives 0 as clampOrLower
// does, and only a sum of -0 gives another value, +0, which maps to the same bits (for every
// min but -0, 0 x width + min does not depend on the sign of that 0). The mapped value never
// lies below min (v x width is not negative, and rounding keeps the order), so only max
// limits it: the vector minimum with max first, which keeps the value's bits where the two
// are equal, as the compare does. A product by a sign or scale of 1 changes no number.
namespace
{
    /** The pass's values, one in every lane. */
    struct HeldLanes
    {
        __m256 centre, sign, amount, scale, base, min, width, max, zero, one;
    };

    template <bool negated, bool scaled, bool twice, bool limited, bool offset>
    __attribute__ ((target ("avx2"), always_inline)) inline void addHeldStep (float* d, float* also, const float* source,
                                                                                std::size_t i, const HeldLanes& lanes) noexcept
    {
        auto w = _mm256_add_ps (_mm256_loadu_ps (source + i), lanes.centre);

        if constexpr (negated)
            w = _mm256_mul_ps (w, lanes.sign);

        w = _mm256_mul_ps (w, lanes.amount);

        if constexpr (scaled)
            w = _mm256_mul_ps (w, lanes.scale);

        const auto v = _mm256_min_ps (lanes.one, _mm256_max_ps (_mm256_add_ps (lanes.base, w), lanes.zero));
        auto result = _mm256_mul_ps (v, lanes.width);

        if constexpr (offset)
            result = _mm256_add_ps (result, lanes.min);

        if constexpr (limited)
            result = _mm256_min_ps (lanes.max, result);

        _mm256_storeu_ps (d + i, result);

        if constexpr (twice)
            _mm256_storeu_ps (also + i, result);
    }

    template <bool negated, bool scaled, bool twice, bool limited, bool offset>
    __attribute__ ((target ("avx2"), always_inline)) inline void addHeldEight (float* d, float* also, float base,
                                                                                 const float* source, float centre,
                                                                                 float sign, float amount, float scale,
                                                                                 float min, float width, float max,
                                                                                 std::size_t n) noexcept
    {
        const HeldLanes lanes { _mm256_set1_ps (centre), _mm256_set1_ps (sign), _mm256_set1_ps (amount),
                                _mm256_set1_ps (scale), _mm256_set1_ps (base), _mm256_set1_ps (min),
                                _mm256_set1_ps (width), _mm256_set1_ps (max), _mm256_setzero_ps(), _mm256_set1_ps (1.0f) };

        // Four steps a turn: the loop's own count and branch are a fourth of one step.
        std::size_t i = 0;

        for (; i + 32 <= n; i += 32)
            for (std::size_t k = 0; k < 32; k += 8)
                addHeldStep<negated, scaled, twice, limited, offset> (d, also, source, i + k, lanes);

        for (; i + 8 <= n; i += 8)
            addHeldStep<negated, scaled, twice, limited, offset> (d, also, source, i, lanes);

        if (i < n)
            Plain::addHeldToRange (d + i, twice ? also + i : nullptr, base, source + i, centre, sign, amount, scale, min,
                                   width, max, n - i);
    }

    template <bool negated, bool scaled>
    __attribute__ ((target ("avx2"), always_inline)) inline void addHeldEightTo (float* d, float* also, float base,
                                                                                   const float* source, float centre,
                                                                                   float sign, float amount, float scale,
                                                                                   float min, float width, float max,
                                                                                   std::size_t n) noexcept
    {
        // Where even 1 maps no higher than max, nothing mapped can pass it (rounding keeps the
        // order), and the limit is left out.
        const auto limited = ! (width + min <= max);

        // A range from +0 adds +0 to a product that is never -0 (v is +0 or above, the width
        // not negative): no value changes, so that sum is left out.
        const auto offset = std::bit_cast<std::uint32_t> (min) != 0;

        if (also != nullptr && limited)
            addHeldEight<negated, scaled, true, true, true> (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
        else if (also != nullptr && offset)
            addHeldEight<negated, scaled, true, false, true> (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
        else if (also != nullptr)
            addHeldEight<negated, scaled, true, false, false> (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
        else if (limited)
            addHeldEight<negated, scaled, false, true, true> (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
        else if (offset)
            addHeldEight<negated, scaled, false, false, true> (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
        else
            addHeldEight<negated, scaled, false, false, false> (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
    }
} // namespace

ZENKET_WIDE_VERSION
void addHeldToRange (float* d, float* also, float base, const float* source, float centre, float sign, float amount,
                     float scale, float min, float width, float max, std::size_t n) noexcept
{
    const auto minusZero = std::bit_cast<std::uint32_t> (-0.0f);

    if (! std::isfinite (min) || ! std::isfinite (width) || ! (width >= 0.0f)
        || std::bit_cast<std::uint32_t> (min) == minusZero || n < 8)
    {
        Plain::addHeldToRange (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
        return;
    }

    const auto negated = sign != 1.0f, scaled = scale != 1.0f;

    if (negated && scaled)
        addHeldEightTo<true, true> (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
    else if (negated)
        addHeldEightTo<true, false> (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
    else if (scaled)
        addHeldEightTo<false, true> (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
    else
        addHeldEightTo<false, false> (d, also, base, source, centre, sign, amount, scale, min, width, max, n);
}
#endif

} // namespace ModulationPasses

Modulation::Modulation()
    : curveUnit (std::make_shared<SigmoidCurve>()),
      ramper (std::make_shared<BufferRamper> (BufferRamper::ramp))
{
    addChild (curveUnit);
    addChild (ramper);
}

void Modulation::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    if (lastValues.size() != numChannelsToUse)
        lastValues.assign (numChannelsToUse, 0.0f);
}

void Modulation::setDestinationMapping (const DestinationMapping& mapping, Parameter* destination)
{
    routes.publish ([&] (Route& route)
    {
        route.destination = destination;
        route.mapping = mapping;
        route.shared = nullptr;
        route.generation = ++publishedGenerations;
    });
}

bool Modulation::trySetSharedDestinationMapping (const DestinationMapping& mapping, Parameter* destination) noexcept
{
    // The slot's own copy stays as it was: clearing it could free on the audio thread.
    return routes.tryPublish ([&] (Route& route)
    {
        route.destination = destination;
        route.shared = &mapping;
        route.generation = ++publishedGenerations;
    });
}

//==============================================================================
void Modulation::process (ModulationData& data, std::size_t numSamples, ChannelRange range)
{
    takeOverMapping();
    applyMapping (data, numSamples, range);
}

template <bool knownHeld>
ZENKET_CLONE_INLINE Modulation::ChannelKey Modulation::keyWith (const ModulationData& data, std::size_t channel,
                                                                std::size_t numSamples, bool isStereoNow) const noexcept
{
    ChannelKey key;
    key.channel = channel;

    // The plain case: a float destination mapped without steps or ramps, no curve, and an
    // amount (a zero amount leaves the channel alone on the general path).
    auto* d = data.output.getChannelPointer (channel);

    if (d == nullptr || numSamples == 0 || ! facts.plain || (data.curve.hasValue && ! readsZeroHere (data.curve, channel, numSamples))
        || (data.amount.hasValue && readsZeroHere (data.amount, channel, numSamples)))
        return key;

    key.plain = true;

    if constexpr (knownHeld)
        key.held = true;
    else
        key.held = data.outputHeld || holdsOneValue (d, numSamples);

    // Copies need the same contribution on every channel: none opposite on odd ones.
    key.copyable = key.held && ! isStereoNow;
    key.base = d[0];
    key.source = data.input.getChannelPointer (channel);
    key.sourceValue = data.input.value;
    key.amount = data.amount.hasValue ? data.amount.getChannelPointer (channel) : nullptr;
    key.amountValue = data.amount.hasValue ? data.amount.value : 1.0f;
    return key;
}

// Its tests read every sample of the destination, the curve and the amount.
ZENKET_WIDE_CLONES
Modulation::ChannelKey Modulation::keyOf (const ModulationData& data, std::size_t channel, std::size_t numSamples,
                                          bool isStereoNow) const noexcept
{
    return keyWith<false> (data, channel, numSamples, isStereoNow);
}

void Modulation::applyMapping (ModulationData& data, std::size_t numSamples, ChannelRange range)
{
    // Taken before the channels run: a zero amount in this call asks again for the next.
    // A mapping in use for the first time restarts the ramp as well.
    const auto generation = routes.getActive().generation;
    const auto newMapping = generation != appliedGeneration;
    appliedGeneration = generation;

    if (! mappingFactsKept || generation != facts.generation)
        refreshMappingFacts (generation);
    const auto restartRamp = resetRequested.exchange (false) || newMapping;

    if (restartRamp)
    {
        std::fill (lastValues.begin(), lastValues.end(), 0.0f);
        ramper->resetAll();
    }

    if (numSamples == 0)
        return;

    const auto isStereoNow = stereo.load();
    const auto p = getActiveMapping().isBool ? (std::int32_t) unipolar : polarity.load();

    // Only separate channel buffers can take opposite contributions; on one shared buffer
    // the odd channels would undo the even ones.
    if (isStereoNow && data.output.hasChannelBuffers() && getNumChannels() > 0)
        range = ChannelRange { 0, getNumChannels() - 1, false };

    if (applyHeldAlike (data, numSamples, range, p, isStereoNow))
        return;

    applyInChunks (data, numSamples, range, p, isStereoNow, restartRamp);
}

// Apart from applyMapping, whose held calls (most of them) then save what this body's
// registers cost on every entry.
[[gnu::noinline]] void Modulation::applyInChunks (ModulationData& data, std::size_t numSamples, ChannelRange range,
                                                  std::int32_t p, bool isStereoNow, bool restartRamp)
{
    auto work = takeBuffer();
    const auto markWritten = [&] (std::size_t channel) { markChannelWritten (data, channel); };

    const auto fillFromFirst = [&] (std::size_t channel, std::size_t count)
    {
        if (auto* d = data.output.getChannelPointer (channel))
            std::fill (d + 1, d + count, d[0]);
    };

    // Chunks after the first would start past the one written sample: every channel is
    // filled at once.
    auto fromFirst = data.outputFromFirst;

    if (fromFirst && numSamples > work.size())
    {
        range.forEach ([&] (std::size_t channel)
        {
            fillFromFirst (channel, numSamples);
            markWritten (channel);
        });

        fromFirst = false;
    }

    forEachChunk (numSamples, work.size(), [&] (std::size_t offset, std::size_t count)
    {
        ModulationData chunk;
        chunk.input = advancedBy (data.input, offset);
        chunk.output = advancedBy (data.output, offset);
        chunk.amount = advancedBy (data.amount, offset);
        chunk.curve = advancedBy (data.curve, offset);
        chunk.outputHeld = data.outputHeld || fromFirst;
        chunk.outputFromFirst = fromFirst;

        ChannelKey previous;

        // Where the source, the amount and the curve read alike on every channel and the
        // destination is known held, a channel's key differs from a plain one before it only
        // in its destination's value: it need not be worked out again.
        const auto keysAlike = chunk.outputHeld && ! chunk.input.hasChannelBuffers() && ! chunk.amount.hasChannelBuffers()
                            && ! chunk.curve.hasChannelBuffers() && keysTakenAlike;

        range.forEach ([&] (std::size_t channel)
        {
            // A channel that would compute exactly what the one before it did takes its values.
            const auto* d = chunk.output.getChannelPointer (channel);
            const auto key = keysAlike && previous.plain && d != nullptr ? previous.forChannel (channel, d[0])
                                                                         : keyOf (chunk, channel, count, isStereoNow);

            if (key.copyable && previous.copyable && key.matches (previous, count)
                && chunk.output.getChannelPointer (channel) != chunk.output.getChannelPointer (previous.channel))
            {
                takeValuesOf (chunk, channel, previous.channel, count);
                markWritten (channel);
                return;
            }

            // The plain pass of a held channel reads its first sample alone and writes all.
            if (key.plain && key.held)
            {
                processMappedChannel (chunk, channel, count, p, isStereoNow, key);
            }
            else
            {
                if (chunk.outputFromFirst)
                    fillFromFirst (channel, count);

                if (key.plain)
                    processMappedChannel (chunk, channel, count, p, isStereoNow, key);
                else
                    processChannel (chunk, channel, count, work.get(), p, isStereoNow, restartRamp && offset == 0);
            }

            markWritten (channel);
            previous = key;
        });
    });
}

void Modulation::refreshMappingFacts (std::uint64_t generation) noexcept
{
    const auto& mapping = getActiveMapping();
    facts.generation = generation;
    facts.plain = ! mapping.isBool && ! mapping.storedToValue && ! mapping.valueToStored && ! mapping.snapToLegalValue;
    facts.linearFrom = isFunction (mapping.fromNormalised, &linearFromNormalised);
    facts.linearTo = isFunction (mapping.toNormalised, &linearToNormalised);
}

bool Modulation::applyHeldAlike (ModulationData& data, std::size_t numSamples, ChannelRange range, std::int32_t p,
                                 bool isStereoNow)
{
    // Held channels of their own whose source, amount and curve read alike on each, in a
    // call the work buffer's length holds: the general path's single chunk without its
    // work buffer or its chunk record, as the plain pass needs neither.
    if (! heldPathTaken || ! keysTakenAlike || ! data.outputHeld || range.reverse || range.isEmpty()
        || data.input.hasChannelBuffers() || data.amount.hasChannelBuffers() || data.curve.hasChannelBuffers())
        return false;

    ensureBufferPool();

    const auto& shared = getBufferPool();

    if (shared == nullptr || numSamples > shared->getBufferLength())
        return false;

    auto everyChannel = true;
    range.forEach ([&] (std::size_t channel) { everyChannel = everyChannel && data.output.getChannelPointer (channel) != nullptr; });

    if (! everyChannel)
        return false;

    // One plain channel makes every channel plain here, each keyed by its own value.
    const auto first = keyWith<true> (data, range.first, numSamples, isStereoNow);

    if (! first.plain)
        return false;

    // The keys differ in their values alone, so a channel matches the one computed last
    // where its value has the same bits (and the keys are copyable at all). One that follows
    // the channel it matches right away is written in the same pass.
    const auto matchingNext = [&] (std::size_t channel, std::uint32_t base, const float* computed) -> float*
    {
        if (! first.copyable || channel >= range.last)
            return nullptr;

        auto* next = data.output.getChannelPointer (channel + 1);
        return std::bit_cast<std::uint32_t> (next[0]) == base && next != computed ? next : nullptr;
    };

    const float* computed = nullptr;
    auto computedChannel = range.first;
    auto computedBase = std::uint32_t { 0 };

    for (auto channel = range.first; channel <= range.last; ++channel)
    {
        auto* d = data.output.getChannelPointer (channel);
        const auto base = std::bit_cast<std::uint32_t> (d[0]);

        if (computed != nullptr && first.copyable && base == computedBase && d != computed)
        {
            takeValuesOf (data, channel, computedChannel, numSamples);
            continue;
        }

        auto* next = matchingNext (channel, base, d);
        // The first channel's key as it is: a choice between it and a copy would copy it.
        if (channel == range.first)
            processMappedChannel (data, channel, numSamples, p, isStereoNow, first, next);
        else
            processMappedChannel (data, channel, numSamples, p, isStereoNow, first.forChannel (channel, d[0]), next);
        computed = d;
        computedChannel = channel;
        computedBase = base;

        if (next != nullptr)
            takeDisplayValueOf (++channel, computedChannel);
    }

    markChannelsWritten (data, range);
    return true;
}

void Modulation::takeValuesOf (const ModulationData& data, std::size_t channel, std::size_t from, std::size_t numSamples) noexcept
{
    std::memcpy (data.output.getChannelPointer (channel), data.output.getChannelPointer (from), numSamples * sizeof (float));
    takeDisplayValueOf (channel, from);
}

void Modulation::takeDisplayValueOf (std::size_t channel, std::size_t from) noexcept
{
    if (channel < lastValues.size() && from < lastValues.size())
        lastValues[channel] = lastValues[from];
}

void Modulation::markChannelWritten (ModulationData& data, std::size_t channel) noexcept
{
    if (channel < 64)
        data.channelsWritten |= std::uint64_t { 1 } << channel;
}

void Modulation::markChannelsWritten (ModulationData& data, ChannelRange range) noexcept
{
    if (range.isEmpty() || range.first >= 64)
        return;

    // The bits first..last at once, those from 64 on left out.
    const auto last = std::min<std::size_t> (range.last, 63);
    const auto upToLast = last == 63 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << (last + 1)) - 1;
    data.channelsWritten |= upToLast & ~((std::uint64_t { 1 } << range.first) - 1);
}

void Modulation::processMappedChannel (ModulationData& data, std::size_t channel, std::size_t numSamples, std::int32_t p,
                                       bool isStereoNow, const ChannelKey& key, float* also)
{
    auto* d = data.output.getChannelPointer (channel);
    const auto& mapping = getActiveMapping();
    const auto min = mapping.minimum;
    const auto max = mapping.maximum;

    // A destination that stands still over the call (it is not ramping, and no earlier
    // node moved it) is mapped to 0..1 once.
    Stream base { d, 0.0f };

    if (key.held)
    {
        // A held destination mostly holds the value it held in the last call.
        const auto bits = std::bit_cast<std::uint32_t> (d[0]);

        if (! heldBaseKept || bits != heldBase.bits || heldBase.generation != facts.generation)
        {
            auto normalised = d[0];

            if (facts.linearTo)
                linearToNormalised (min, max, &normalised, 1);
            else if (mapping.toNormalised)
                mapping.toNormalised (min, max, &normalised, 1);

            heldBase = { facts.generation, bits, normalised };
        }

        base = { nullptr, heldBase.normalised };
    }
    else if (mapping.toNormalised)
    {
        mapping.toNormalised (min, max, d, numSamples);
    }

    const Stream source { data.input.getChannelPointer (channel), data.input.value };
    const Stream amount { data.amount.hasValue ? data.amount.getChannelPointer (channel) : nullptr,
                          data.amount.hasValue ? data.amount.value : 1.0f };
    const auto centre = p == bipolar ? -0.5f : -0.0f;
    const auto sign = isStereoNow && channel % 2 == 1 ? -1.0f : 1.0f;

    if (channel < lastValues.size())
    {
        const auto s0 = source.samples != nullptr ? source.samples[0] : source.value;
        const auto first = ((s0 + centre) * sign) * (amount.samples != nullptr ? amount.samples[0] : amount.value);
        lastValues[channel] = p == bipolar ? first * 2.0f : first;
    }

    // A linear range (most destinations) maps in the contributions' own pass; over 0..1 it
    // leaves them as they are, already within it.
    if (facts.linearFrom)
    {
        const LinearRange range { min, max - min, max };
        const auto unit = min == 0.0f && max == 1.0f;

        // The usual routing (a source's buffer on a held destination, a held amount) has a
        // pass of its own.
        if (key.held && ! unit && source.samples != nullptr && amount.samples == nullptr)
        {
            ModulationPasses::addHeldToRange (d, also, base.value, source.samples, centre, sign, amount.value,
                                              multiplier.load(), range.min, range.width, range.max, numSamples);
            return;
        }

        addContribution (d, key.held ? also : nullptr, base, source, centre, sign, amount, multiplier.load(),
                         unit ? nullptr : &range, numSamples);

        if (also != nullptr && ! key.held)
            std::memcpy (also, d, numSamples * sizeof (float));

        return;
    }

    addContribution (d, nullptr, base, source, centre, sign, amount, multiplier.load(), nullptr, numSamples);

    if (mapping.fromNormalised)
        mapping.fromNormalised (min, max, d, numSamples);

    clampInPlace (d, min, max, numSamples);

    if (also != nullptr)
        std::memcpy (also, d, numSamples * sizeof (float));
}

// Its chain of passes over every modulated sample runs in an AVX2 clone where it can.
ZENKET_WIDE_CLONES
void Modulation::processChannel (ModulationData& data, std::size_t channel, std::size_t numSamples, float* work,
                                 std::int32_t p, bool isStereoNow, bool restartRamp)
{
    auto* d = data.output.getChannelPointer (channel);

    // A destination that reads one constant has no samples to change.
    if (d == nullptr)
        return;

    if (data.amount.hasValue && readsZero (data.amount, channel, numSamples))
    {
        // The ramp starts afresh once the amount is back.
        resetRequested.store (true);
        return;
    }

    const auto& mapping = getActiveMapping();
    const auto min = mapping.minimum;
    const auto max = mapping.maximum;
    const auto n = toCount (numSamples);
    auto* w = work;

    if (mapping.storedToValue)
        mapping.storedToValue (min, max, d, numSamples);

    if (mapping.toNormalised)
        mapping.toNormalised (min, max, d, numSamples);

    data.input.writeTo (w, channel, numSamples);

    if (p == bipolar)
        addConstant (w, -0.5f, w, n);

    if (isStereoNow && channel % 2 == 1)
    {
        multiplyConstant (w, -1.0f, w, n);

        if (mapping.isBool)
            addConstant (w, 1.0f, w, n);
    }

    if (data.curve.hasValue && ! readsZero (data.curve, channel, numSamples))
    {
        // The curve bends -1..1 (bipolar) or 0..1 (unipolar).
        if (p == bipolar)
            multiplyConstant (w, 2.0f, w, n);

        SigmoidCurveData curveData;
        curveData.bus = BlockBus (0.0f, w);
        curveData.curve.set (data.curve);
        curveUnit->process (curveData, numSamples, ChannelRange { channel, channel, false });

        if (p == bipolar)
            multiplyConstant (w, 0.5f, w, n);
    }

    // A bool destination only asks whether there is an amount, not how much.
    if (! mapping.isBool && data.amount.hasValue)
    {
        if (const auto* amounts = data.amount.getChannelPointer (channel))
            multiply (w, amounts, w, n);
        else
            multiplyConstant (w, data.amount.value, w, n);
    }

    if (channel < lastValues.size())
        lastValues[channel] = p == bipolar ? w[0] * 2.0f : w[0];

    if (mapping.isBool)
    {
        std::memcpy (d, w, numSamples * sizeof (float));
    }
    else
    {
        const auto scale = multiplier.load();

        if (scale != 1.0f)
            multiplyConstant (w, scale, w, n);

        add (d, w, d, n);
    }

    clampInPlace (d, 0.0f, 1.0f, numSamples);

    if (mapping.fromNormalised)
        mapping.fromNormalised (min, max, d, numSamples);

    // Limited in the range of positions, before an integer destination converts them to
    // the values it stores.
    clampInPlace (d, min, max, numSamples);

    auto stepped = false;

    if (mapping.valueToStored)
    {
        mapping.valueToStored (min, max, d, numSamples);
        stepped = true;
    }
    else if (mapping.snapToLegalValue)
    {
        mapping.snapToLegalValue (min, max, d, numSamples);
        stepped = true;
    }

    if (stepped)
    {
        // Right after a reset the ramper takes up the values as they are, so a new
        // destination never glides in from the old one's values.
        BufferRamperData rampData;
        rampData.inOut = BlockBus (0.0f, d);
        rampData.time = BlockParameter<0> (restartRamp ? 0.0f : mapping.rampTimeMs, true);
        ramper->process (rampData, numSamples, ChannelRange { channel, channel, false });
    }

    if (! mapping.valueToStored)
        clampInPlace (d, min, max, numSamples);
}

} // namespace Zenket::DSP
