#include "framework/units/Gate.h"

#include "framework/dsp/Conversions.h"
#include "framework/dsp/VectorOps.h"
#include "framework/units/DelayLine.h"
#include "framework/units/PeakAnalyser.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

    Levels levelsOf (float threshold, float hysteresis, float closedLevel) noexcept
    {
        return { decibelsToGain (threshold - hysteresis), decibelsToGain (threshold),
                 clampOrLower (decibelsToGain (closedLevel), 0.0f, 1.0f) };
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
    computeTargets (data, peak.get(), gain.get(), numSamples, state);
    slew (data, gain.get(), numSamples, state);

    applyGain (data, gain.get(), numSamples, range);
}

void Gate::computeTargets (GateData& data, const float* peak, float* target, std::size_t numSamples,
                           ChannelState& state) noexcept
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

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        if (! constant)
            levels = levelsOf (thresholds != nullptr ? thresholds[i] : data.threshold.value,
                               hystereses != nullptr ? hystereses[i] : data.hysteresis.value,
                               closedLevels != nullptr ? closedLevels[i] : data.closedLevel.value);

        // An open gate stays open down to the threshold less the hysteresis, a closed one
        // stays closed up to the threshold, so a level between the two never flips it.
        const auto p = peak[i];

        if (! closed)
            closed = ! (p >= levels.stayOpen);
        else
            closed = p <= levels.stayClosed;

        target[i] = closed ? levels.closedGain : 1.0f;
    }

    state.closed = closed;
}

void Gate::slew (GateData& data, float* gain, std::size_t numSamples, ChannelState& state)
{
    // A gain that sits at every target of the call already (a gate held open or shut) takes
    // no step: it stays, and no attack or release is worked out.
    if (const auto held = state.gain; isHeldAt (gain, numSamples, held, silenceFloor))
    {
        std::fill (gain, gain + numSamples, held);
        return;
    }

    auto attack = takeBuffer();
    auto release = takeBuffer();
    timeToCoefficient (data.attack, attack.get(), 0, numSamples);
    timeToCoefficient (data.release, release.get(), 0, numSamples);

    state.gain = slewTowards (gain, attack.get(), release.get(), numSamples, state.gain, silenceFloor);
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
