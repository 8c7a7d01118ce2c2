#include "framework/units/Gate.h"

#include "framework/dsp/Approximations.h"
#include "framework/dsp/Conversions.h"
#include "framework/dsp/VectorOps.h"
#include "framework/units/DelayLine.h"
#include "framework/units/PeakAnalyser.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    constexpr std::uint64_t delayCapacity = 5000;

    /** The levels the peak is compared with, as gains, and the closed gain held to 0..1
        (a closed level that gives no finite gain closes to silence). */
    struct Levels
    {
        float stayOpen = 0.0f;    // the threshold less the hysteresis
        float stayClosed = 0.0f;  // the threshold
        float closedGain = 0.0f;
    };

    /** 10^(dB / 20) by the vectorised power (minusInfinityDecibels gives 0): the one
        conversion of a level that holds still and of one that moves every sample, so the
        gate opens at the same peaks however the host splits its blocks. */
    ZENKET_CLONE_INLINE float gainOf (float decibels) noexcept
    {
        return approximatePower (10.0f, decibels / 20.0f);
    }

    ZENKET_CLONE_INLINE Levels levelsOf (float threshold, float hysteresis, float closedLevel) noexcept
    {
        return { gainOf (threshold - hysteresis), gainOf (threshold), clampOrLower (gainOf (closedLevel), 0.0f, 1.0f) };
    }

    /** The levels of n moving settings (a null pointer reads value), in vectorised passes. */
    ZENKET_WIDE_CLONES
    void levelsOfEach (const float* thresholds, float threshold, const float* hystereses, float hysteresis,
                       const float* closedLevels, float closedLevel, float* stayOpen, float* stayClosed, float* closedGain,
                       std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto t = thresholds != nullptr ? thresholds[i] : threshold;
            const auto h = hystereses != nullptr ? hystereses[i] : hysteresis;
            stayOpen[i] = gainOf (t - h);
            stayClosed[i] = gainOf (t);
        }

        for (std::size_t i = 0; i < n; ++i)
            closedGain[i] = clampOrLower (gainOf (closedLevels != nullptr ? closedLevels[i] : closedLevel), 0.0f, 1.0f);
    }

    /** x = x g, with samples that are not finite coming out as 0. */
    void multiplyFinite (float* x, const float* gain, std::size_t n) noexcept
    {
        constexpr auto largest = std::numeric_limits<float>::max();

        // Both gains read unconditionally, so the loop vectorises.
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto gained = x[i] * gain[i];
            x[i] = std::fabs (x[i]) <= largest ? gained : 0.0f;
        }
    }

    /** The gain g slewed towards each target in turn, by up[i] rising and down[i] falling,
        into target; returns the last gain. Every value a sample needs is read before any is
        chosen, so the choices compile to selects rather than branches (a gate near its
        threshold turns often enough that guessing them costs more than it saves). */
    ZENKET_WIDE_CLONES
    float slewTowards (float* target, const float* up, const float* down, std::size_t n, float g, float floor) noexcept
    {
        // A target at or below the floor is silence.
        for (std::size_t i = 0; i < n; ++i)
            target[i] = target[i] > floor ? target[i] : 0.0f;

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto aim = target[i];
            const auto rise = up[i];
            const auto fall = -down[i];
            const auto d = aim - g;
            const auto step = d > 0.0f ? rise : (d < 0.0f ? fall : 0.0f);
            const auto moved = g + step;

            g = std::fabs (step) > std::fabs (d) ? aim : moved;

            // Only a falling gain is ended at the floor: a rise slower than the floor per
            // sample must still be able to leave 0.
            g = d < 0.0f && g <= floor ? 0.0f : g;

            target[i] = g;
        }

        return g;
    }

    /** Floats in their order as unsigned keys (-0 just below +0), and back; NaN has none. */
    std::uint32_t keyOf (float x) noexcept
    {
        const auto bits = std::bit_cast<std::uint32_t> (x);
        return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    }

    float floatOf (std::uint32_t key) noexcept
    {
        return std::bit_cast<float> ((key & 0x80000000u) != 0 ? key & 0x7fffffffu : ~key);
    }

    /** The largest float in [from, to] at which holds is true, for a holds that is true at
        from and, once false, stays false for every larger float; from itself when it is the
        only one. By halving, so at most 32 tries. */
    template <typename Holds>
    float lastHolding (float from, float to, Holds&& holds) noexcept
    {
        auto low = keyOf (from), high = keyOf (to);

        if (holds (to))
            return to;

        // holds (low) is true, holds (high) false.
        while (high - low > 1)
        {
            const auto middle = low + (high - low) / 2;
            (holds (floatOf (middle)) ? low : high) = middle;
        }

        return floatOf (low);
    }

    /** The float after x, towards +infinity (x below +infinity). */
    float floatAfter (float x) noexcept { return floatOf (keyOf (x) + 1); }

    /** slewTowards for targets that are each one of two (turns[0].target or
        turns[1].target, which one told by whether the target is 1) at a rise and a fall
        that hold still: every choice a sample makes is a comparison of the gain with a
        turn found beforehand, so each sample waits only on one comparison and the masks
        that pick the result. The sums are slewTowards' own, so every gain is the same bit
        for bit. */
    ZENKET_WIDE_CLONES
    float slewBetweenTwo (float* target, const Gate::SlewTurns (&turns)[2], float rise, float fall, std::size_t n, float g,
                          float floor) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            target[i] = target[i] > floor ? target[i] : 0.0f;

        const auto up = _mm_set_ss (rise);
        const auto down = _mm_set_ss (-fall);
        const auto still = _mm_set_ss (0.0f);
        const auto select = [] (__m128 mask, __m128 a, __m128 b) { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); };
        auto gain = _mm_set_ss (g);

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto& t = turns[target[i] == turns[1].target ? 1 : 0];

            const auto rising = _mm_cmple_ss (gain, _mm_set_ss (t.risingUpTo));
            const auto falling = _mm_cmpge_ss (gain, _mm_set_ss (t.fallingFrom));
            const auto snapUp = _mm_cmpge_ss (gain, _mm_set_ss (t.snapUpFrom));
            const auto snapDown = _mm_cmple_ss (gain, _mm_set_ss (t.snapDownUpTo));
            const auto zero = _mm_cmple_ss (gain, _mm_set_ss (t.zeroUpTo));

            const auto risen = select (snapUp, _mm_set_ss (t.target), _mm_add_ss (gain, up));
            const auto fallen = select (snapDown, _mm_set_ss (t.snapDownTo), _mm_andnot_ps (zero, _mm_add_ss (gain, down)));
            const auto held = _mm_andnot_ps (_mm_or_ps (rising, falling), _mm_add_ss (gain, still));

            gain = _mm_or_ps (_mm_or_ps (_mm_and_ps (rising, risen), held), _mm_and_ps (falling, fallen));
            _mm_store_ss (target + i, gain);
        }

        return _mm_cvtss_f32 (gain);
    }

    /** True when every target, a target at or below the floor read as silence, is g. */
    bool isHeldAt (const float* target, std::size_t n, float g, float floor) noexcept
    {
        // Mostly the first target tells already.
        if (n == 0 || (target[0] > floor ? target[0] : 0.0f) != g)
            return n == 0;

        int different = 0;

        for (std::size_t i = 0; i < n; ++i)
            different += (target[i] > floor ? target[i] : 0.0f) == g ? 0 : 1;

        return different == 0;
    }

    void zeroNonFinite (float* x, std::size_t n) noexcept
    {
        constexpr auto largest = std::numeric_limits<float>::max();

        for (std::size_t i = 0; i < n; ++i)
            x[i] = std::fabs (x[i]) <= largest ? x[i] : 0.0f;
    }
} // namespace

Gate::Gate (bool envelopeOnlyToUse)
    : envelopeOnly (envelopeOnlyToUse),
      peakAnalyser (std::make_shared<PeakAnalyser>())
{
    addChild (peakAnalyser);

    if (! envelopeOnly)
    {
        delay = std::make_shared<SimpleDelay> (delayCapacity);
        addChild (delay);
    }
}

Gate::~Gate() = default;

void Gate::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);
    states.resize (std::max<std::size_t> (numChannelsToUse, 1));
}

void Gate::clearState() noexcept
{
    std::fill (states.begin(), states.end(), ChannelState {});
    currentGain = 0.0f;
}

Gate::SlewTurns Gate::findSlewTurns (float target, float rise, float fall) noexcept
{
    // Each turn is slewTowards' own test, tried at gains until the last (or first) at which
    // it comes out one way: every test is monotonic in the gain (a difference or a sum with
    // the gain, compared with a value that holds still), so that one gain splits all the
    // others. The tests run in this thread's floating-point mode, as the slew's do.
    constexpr auto lowest = -std::numeric_limits<float>::infinity();
    constexpr auto highest = std::numeric_limits<float>::infinity();
    const auto floor = silenceFloor;
    const auto step = -fall;

    SlewTurns turns;
    turns.target = target;
    turns.risingUpTo = lastHolding (lowest, highest, [=] (float g) { return target - g > 0.0f; });
    turns.fallingFrom = floatAfter (lastHolding (lowest, highest, [=] (float g) { return ! (target - g < 0.0f); }));

    // Within the rising gains the snap holds from some gain on, within the falling ones up
    // to some gain; where it never holds the turn lies outside them.
    const auto neverSnapsUp = [=] (float g) { return ! (std::fabs (rise) > std::fabs (target - g)); };
    turns.snapUpFrom = neverSnapsUp (turns.risingUpTo) ? highest
                                                       : (neverSnapsUp (lowest) ? floatAfter (lastHolding (lowest, turns.risingUpTo, neverSnapsUp))
                                                                                : lowest);

    const auto snapsDown = [=] (float g) { return std::fabs (step) > std::fabs (target - g); };
    turns.snapDownUpTo = snapsDown (turns.fallingFrom) ? lastHolding (turns.fallingFrom, highest, snapsDown) : lowest;
    turns.snapDownTo = target <= floor ? 0.0f : target;
    turns.zeroUpTo = lastHolding (lowest, highest, [=] (float g) { return g + step <= floor; });
    return turns;
}

float Gate::getChannelGain (std::size_t channel) const noexcept
{
    return channel < states.size() ? states[channel].gain : 0.0f;
}

bool Gate::isChannelClosed (std::size_t channel) const noexcept
{
    return channel < states.size() && states[channel].closed;
}

void Gate::process (GateData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty() || getNumChannels() == 0 || range.first >= states.size())
        return;

    auto& state = states[range.first];

    // The work buffers hold one pool buffer; longer calls run in pieces.
    forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t done, std::size_t n)
    {
        if (done == 0)
        {
            processPiece (data, n, range, state);
            return;
        }

        auto part = advancedRecord (data, done, &GateData::detector, &GateData::audio, &GateData::threshold,
                                    &GateData::attack, &GateData::release, &GateData::hysteresis, &GateData::closedLevel);
        processPiece (part, n, range, state);
    });

    currentGain = state.gain;
}

void Gate::processPiece (GateData& data, std::size_t numSamples, ChannelRange range, ChannelState& state)
{
    const auto lastChannel = getNumChannels() - 1;

    auto peak = takeBuffer();

    PeakAnalyserData analysis;
    analysis.input.setValues (data.detector);
    analysis.output.setValues (ValueContainer (0.0f, peak.get()));
    peakAnalyser->process (analysis, numSamples, { 0, data.detector.hasChannelBuffers() ? lastChannel : 0, false });

    auto gain = takeBuffer();
    auto closedGain = 0.0f;
    const auto twoTargets = computeTargets (data, peak.get(), gain.get(), numSamples, state, closedGain);
    slew (data, gain.get(), numSamples, state, twoTargets ? &closedGain : nullptr);

    applyGain (data, gain.get(), numSamples, range);
}

bool Gate::computeTargets (GateData& data, const float* peak, float* target, std::size_t numSamples,
                           ChannelState& state, float& closedGain) noexcept
{
    // The threshold, hysteresis and closed level of channel 0 serve every channel.
    const auto* thresholds = data.threshold.getChannelPointer (0);
    const auto* hystereses = data.hysteresis.getChannelPointer (0);
    const auto* closedLevels = data.closedLevel.getChannelPointer (0);
    const auto constant = holdsOneValue (thresholds, numSamples) && holdsOneValue (hystereses, numSamples)
                       && holdsOneValue (closedLevels, numSamples);
    const auto first = [numSamples] (const float* samples, float value)
    {
        return samples != nullptr && numSamples > 0 ? samples[0] : value;
    };

    // The peak is compared as a gain with the levels turned into gains: one conversion per
    // call for settings that hold still (buffers of one value among them) instead of three
    // per sample.
    auto levels = levelsOf (first (thresholds, data.threshold.value), first (hystereses, data.hysteresis.value),
                            first (closedLevels, data.closedLevel.value));
    auto closed = state.closed;
    closedGain = levels.closedGain;

    if (constant)
    {
        // The same choices as below, as bits: the peak of a signal near the threshold goes
        // either way from sample to sample, which a branch would guess wrong half the time.
        const float targets[2] { 1.0f, levels.closedGain };
        auto shut = closed ? 1u : 0u;

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            const auto p = peak[i];
            const auto staysShut = p <= levels.stayClosed ? 1u : 0u;
            const auto shutsNow = ! (p >= levels.stayOpen) ? 1u : 0u;
            shut = shutsNow ^ ((staysShut ^ shutsNow) & shut);
            target[i] = targets[shut];
        }

        state.closed = shut != 0;
        return true;
    }

    // The levels in pieces on the stack, converted together, then the choices in order.
    constexpr std::size_t piece = 64;
    float stayOpen[piece], stayClosed[piece], closedGains[piece];

    for (std::size_t start = 0; start < numSamples; start += piece)
    {
        const auto count = std::min (piece, numSamples - start);
        const auto from = [start] (const float* samples) { return samples != nullptr ? samples + start : nullptr; };
        levelsOfEach (from (thresholds), data.threshold.value, from (hystereses), data.hysteresis.value, from (closedLevels),
                      data.closedLevel.value, stayOpen, stayClosed, closedGains, count);

        for (std::size_t k = 0; k < count; ++k)
        {
            // An open gate stays open down to the threshold less the hysteresis, a closed one
            // stays closed up to the threshold, so a level between the two never flips it.
            const auto p = peak[start + k];

            if (! closed)
                closed = ! (p >= stayOpen[k]);
            else
                closed = p <= stayClosed[k];

            target[start + k] = closed ? closedGains[k] : 1.0f;
        }
    }

    state.closed = closed;
    return false;
}

void Gate::slew (GateData& data, float* gain, std::size_t numSamples, ChannelState& state, const float* closedGain)
{
    // A gain that sits at every target of the call already (a gate held open or shut) takes
    // no step: it stays, and no attack or release is worked out.
    if (const auto held = state.gain; isHeldAt (gain, numSamples, held, silenceFloor))
    {
        std::fill (gain, gain + numSamples, held);
        return;
    }

    // Single-value times (the usual case) give their coefficient once.
    if (closedGain != nullptr && data.attack.getChannelPointer (0) == nullptr && data.release.getChannelPointer (0) == nullptr)
    {
        const auto rise = DSP::timeToCoefficient (data.attack.value, getSampleRate());
        const auto fall = DSP::timeToCoefficient (data.release.value, getSampleRate());

        if (rise > 0.0f && fall > 0.0f && std::isfinite (rise) && std::isfinite (fall))
        {
            state.gain = slewBetweenTwo (gain, turnsFor (state.turnCache, rise, fall, *closedGain), rise, fall, numSamples,
                                         state.gain, silenceFloor);
            return;
        }
    }

    auto attack = takeBuffer();
    auto release = takeBuffer();
    timeToCoefficient (data.attack, attack.get(), 0, numSamples);
    timeToCoefficient (data.release, release.get(), 0, numSamples);

    state.gain = slewTowards (gain, attack.get(), release.get(), numSamples, state.gain, silenceFloor);
}

const Gate::SlewTurns (&Gate::turnsFor (SlewTurnCache& cache, float rise, float fall, float closedGain) noexcept)[2]
{
    // The turns depend on the floating-point mode too (flushing tiny results to 0 moves
    // them): the mode's flush bits are part of what they were found for.
    const auto floatMode = _mm_getcsr() & 0x8040u;

    if (cache.rise != rise || cache.fall != fall || cache.closedGain != closedGain || cache.floatMode != floatMode)
    {
        // The targets as the slew reads them: one at or below the floor is silence.
        const auto closedTarget = closedGain > silenceFloor ? closedGain : 0.0f;
        cache = { rise, fall, closedGain, floatMode, { findSlewTurns (closedTarget, rise, fall), findSlewTurns (1.0f, rise, fall) } };
    }

    return cache.turns;
}

void Gate::applyGain (GateData& data, const float* gain, std::size_t numSamples, ChannelRange range)
{
    if (envelopeOnly)
    {
        range.forEach ([&] (std::size_t channel)
        {
            if (auto* out = data.audio.getChannelPointer (channel))
                std::memcpy (out, gain, numSamples * sizeof (float));
        });

        return;
    }

    // Per-channel buffers are gated together; one buffer is the call's channel alone.
    const ChannelRange channels = data.audio.hasChannelBuffers() ? ChannelRange { 0, getNumChannels() - 1, false }
                                                                 : ChannelRange { range.first, range.first, false };

    if (data.lookAhead > 0)
    {
        // What enters the look-ahead store is finite.
        channels.forEach ([&] (std::size_t channel)
        {
            if (auto* x = data.audio.getChannelPointer (channel))
                zeroNonFinite (x, numSamples);
        });

        SimpleDelayData delayed;
        delayed.bus.setValues (data.audio);
        delayed.delay = (std::uint64_t) std::min<std::int64_t> (data.lookAhead, (std::int64_t) delayCapacity - 1);
        delay->process (delayed, numSamples, channels);
    }

    channels.forEach ([&] (std::size_t channel)
    {
        if (auto* x = data.audio.getChannelPointer (channel))
            multiplyFinite (x, gain, numSamples);
    });
}

} // namespace Zenket::DSP
