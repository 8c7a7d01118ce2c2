#include "framework/units/Phasor.h"

#include "framework/dsp/PlayHeadInfo.h"
#include "framework/dsp/SameBits.h"
#include "framework/dsp/VectorOps.h"
#include "framework/units/PhaseMath.h"
#include "framework/units/SigmoidCurve.h"
#include "framework/units/TriggerFinder.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    /** Cycles per sample of a frequency; one that is not finite (or an unprepared rate)
        holds the phase. */
    double incrementOf (float frequency, double reciprocalRate) noexcept
    {
        const auto increment = (double) frequency * reciprocalRate;
        return std::isfinite (increment) ? increment : 0.0;
    }

    /** incrementOf for n frequencies. */
    ZENKET_WIDE_CLONES
    void incrementsOf (const float* frequencies, double reciprocalRate, double* increments, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto increment = (double) frequencies[i] * reciprocalRate;
            increments[i] = std::isfinite (increment) ? increment : 0.0;
        }
    }

    /** out[i] = the phase sums[i] wrapped on the side increments[i] runs, as a float.
        Within the 32-bit range the whole part comes from a conversion that vectorises
        (the same whole part as the 64-bit one there), and the sides are chosen by selects. */
    ZENKET_WIDE_CLONES
    void wrapSums (const double* sums, const double* increments, float* out, std::size_t n) noexcept
    {
        int outside = 0;

        for (std::size_t i = 0; i < n; ++i)
            outside += std::fabs (sums[i]) < 2147483647.0 ? 0 : 1;

        if (outside != 0)
        {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = PhaseMath::toFloatPhase (PhaseMath::wrapPhase (sums[i], increments[i]));

            return;
        }

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto x = sums[i];
            const auto increment = increments[i];
            auto fraction = x - (double) (std::int32_t) x;
            fraction = (increment > 0.0) & (fraction < 0.0) ? fraction + 1.0 : fraction;
            fraction = (increment < 0.0) & (fraction > 0.0) ? fraction - 1.0 : fraction;
            out[i] = PhaseMath::toFloatPhase (fraction);
        }
    }

    /** wrapSums for sums that lie in the cycle on the side of their increments already,
        which its wraps leave as they are: the same whole-part step (whatever the
        compiler makes of it, so the same bits) without the choice of the sides. */
    ZENKET_WIDE_CLONES
    void convertSums (const double* sums, float* out, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto x = sums[i];
            out[i] = PhaseMath::toFloatPhase (x - (double) (std::int32_t) x);
        }
    }

    /** PhaseMath::wrapPhase, with the usual case (a phase already in the cycle on its
        side, which the wrap gives back as it is, the sign of a zero included) decided by
        a branch rather than the whole-part conversion: it sits on the running phase's
        path from sample to sample. */
    inline double wrapPhaseOnce (double x, double increment) noexcept
    {
        // x as seen from the side the phase runs: in the cycle when that lies in [0, 1).
        const auto seen = increment > 0.0 ? x : (increment < 0.0 ? -x : std::fabs (x));

        if (__builtin_expect (seen >= 0.0 && seen < 1.0, 1))
            return x;

        return PhaseMath::wrapPhase (x, increment);
    }

    /** A slope's phase count samples after its anchor. One sample after it (a frequency
        that moves every sample) the product is the increment itself, exactly: the running
        phase then waits on one addition per sample, not on a multiplication as well. */
    inline double slopePhase (double anchor, std::uint32_t count, double increment) noexcept
    {
        return anchor + (count == 1 ? increment : (double) count * increment);
    }

    /** Whether a sample at increment x, after one at previous, goes on with a stretch in
        which every sample moves the frequency and none turns or stops the phase: the two
        differ and their product is above 0 (a product too small for a double stops the
        stretch as well, which only hands that sample to the general rule). */
    inline bool keepsMoving (double x, double previous) noexcept
    {
        return (x != previous) & (x * previous > 0.0);
    }

    /** The length of the leading stretch of the n increments that keepsMoving, the first
        after previous. Checked in chunks whose stops are counted in a pass that vectorises,
        up to the chunk that ends it. */
    ZENKET_WIDE_CLONES
    std::size_t movingStretch (const double* increments, double previous, std::size_t n) noexcept
    {
        if (n == 0 || ! keepsMoving (increments[0], previous))
            return 0;

        constexpr std::size_t chunk = 32;
        std::size_t i = 1;

        while (i < n)
        {
            const auto end = std::min (i + chunk, n);
            int stops = 0;

            for (std::size_t j = i; j < end; ++j)
                stops += keepsMoving (increments[j], increments[j - 1]) ? 0 : 1;

            if (stops != 0)
                break;

            i = end;
        }

        while (i < n && keepsMoving (increments[i], increments[i - 1]))
            ++i;

        return i;
    }

    /** The slope rule's next phase in a moving stretch: a slope one sample old at increment
        on an anchor on its side (-0 and +0 included) reaches the anchor plus the increment,
        which lies strictly on that side, so it is in the cycle exactly when below 1 in
        size; the next increment, on the same side, anchors there unchanged, and its own
        first phase (the anchor plus 0 times it) is the anchor itself, never a -0 where that
        addition would turn it to +0. */
    inline double movedPhase (double anchor, double increment) noexcept
    {
        const auto next = anchor + increment;

        if (__builtin_expect (std::fabs (next) < 1.0, 1))
            return next;

        return PhaseMath::wrapPhase (next, increment);
    }

    /** An offset's first sample on channel in cycles, 0 when absent. */
    double offsetOf (const BlockParameter<1>& p, std::size_t channel) noexcept
    {
        return p.hasValue ? (double) p.getSample (channel, 0) : 0.0;
    }

    /** The record read offset samples later. */
    PhasorData advanced (const PhasorData& data, std::size_t offset) noexcept
    {
        return advancedRecord (data, offset, &PhasorData::output, &PhasorData::frequency, &PhasorData::firstPhaseOffset,
                               &PhasorData::secondPhaseOffset, &PhasorData::curve, &PhasorData::resetSignal);
    }

    /** out[i] = anchor + (first + i) increment, wrapped, with the anchor already on the
        increment's side. Within the 32-bit range the truncation runs through an int
        conversion the compiler vectorises; beyond it each phase is wrapped on its own. */
    ZENKET_WIDE_CLONES
    void writeSlope (double anchor, std::uint32_t first, double increment, float* out, std::size_t numSamples) noexcept
    {
        const auto n = toCount (numSamples);

        // A phase that stands still is the first sample's phase throughout.
        if (increment == 0.0 && n > 1)
        {
            writeSlope (anchor, first, increment, out, 1);
            std::fill (out + 1, out + n, out[0]);
            return;
        }

        const auto from = (double) first;
        const auto within32Bits = std::fabs (anchor + from * increment) < 2147483647.0
                               && std::fabs (anchor + (from + (double) n) * increment) < 2147483647.0;

        if (within32Bits)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto x = anchor + (from + (double) i) * increment;
                out[i] = PhaseMath::toFloatPhase (x - (double) (std::int32_t) x);
            }

            return;
        }

        for (int i = 0; i < n; ++i)
            out[i] = PhaseMath::toFloatPhase (PhaseMath::wrapPhase (anchor + (from + (double) i) * increment, increment));
    }

    ZENKET_WIDE_CLONES
    void wrapEach (float* phase, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            phase[i] = PhaseMath::fractionOf (phase[i]);
    }

    /** phase = frac (phase + offset + second + first), each addition rounded in that
        order, in one pass. An offset that is absent is -0, which changes no value (the sign
        of a zero included), so one loop serves every combination; each of second and first
        is a buffer (its samples) or a constant. */
    template <bool secondIsBuffer, bool firstIsBuffer>
    ZENKET_CLONE_INLINE void offsetAndWrap (float* phase, float offset, const float* second, float secondValue,
                                            const float* first, float firstValue, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            auto x = phase[i] + offset;
            x = x + (secondIsBuffer ? second[i] : secondValue);
            x = x + (firstIsBuffer ? first[i] : firstValue);
            phase[i] = PhaseMath::fractionOf (x);
        }
    }

    ZENKET_WIDE_CLONES
    void offsetAndWrap (float* phase, float offset, const float* second, float secondValue, const float* first,
                        float firstValue, std::size_t n) noexcept
    {
        if (second != nullptr && first != nullptr)
            offsetAndWrap<true, true> (phase, offset, second, secondValue, first, firstValue, n);
        else if (second != nullptr)
            offsetAndWrap<true, false> (phase, offset, second, secondValue, first, firstValue, n);
        else if (first != nullptr)
            offsetAndWrap<false, true> (phase, offset, second, secondValue, first, firstValue, n);
        else
            offsetAndWrap<false, false> (phase, offset, second, secondValue, first, firstValue, n);
    }
} // namespace

//==============================================================================
/** What the transport asks of one call, the same for every channel. */
struct Phasor::Transport
{
    bool following = false;   // a sync mode is on: the playing flag is remembered
    bool playing = false;
    bool canLock = false;     // playing, with a sample rate to place the block by
    bool lockAll = false;     // every channel locks, whatever it saw before
    double position = 0.0;    // quarter notes at the block's first sample
    double beatsPerSecond = 0.0;
    bool loopJump = false;
    std::size_t split = 0;    // samples before the loop end
    double loopStart = 0.0;
};

/** A varying frequency's state through a call: the slope it is on, the phase the last
    slope reached (the channel's until a slope is on, and read only while none is: a fast
    stretch leaves it behind), the frequency run, the trigger
    restarts still to come, the call's sample at the next piece, and the samples listed so
    far while the run that was steady at the start goes on. */
struct Phasor::Walk
{
    Slope slope;
    double reached = 0.0;
    FrequencyRun run;
    const std::uint64_t* restart = nullptr;
    const std::uint64_t* restartsEnd = nullptr;
    std::uint64_t position = 0;
    std::size_t listed = 0;
    bool listing = false;
    bool inCycle = false; // the last piece's sums all lie in the cycle on their side
};

Phasor::Phasor()
    : curve (std::make_shared<SigmoidCurve>())
{
    addChild (curve);
}

Phasor::~Phasor() = default;

void Phasor::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);
    repeatable.valid = false;
    phases.resize (numChannelsToUse, 0.0);
    slopes.resize (numChannelsToUse);
    steadyRuns.resize (numChannelsToUse);
    frequencyRuns.resize (numChannelsToUse);
    keptAnchors.resize (numChannelsToUse);
    wasPlaying.resize (numChannelsToUse, 0);

    if (triggerFinder != nullptr)
        triggerFinder->prepare (numChannelsToUse, sampleRateToUse);
}

void Phasor::setTriggerFinder (std::shared_ptr<TriggerFinder> finder) noexcept
{
    triggerFinder = std::move (finder);

    if (triggerFinder != nullptr && getNumChannels() > 0)
        triggerFinder->prepare (getNumChannels(), getSampleRate());
}

void Phasor::findRestarts (const PhasorData& data, std::size_t numSamples, ChannelRange range)
{
    restartsFound = useTriggers.load() && triggerFinder != nullptr && data.resetSignal.hasValue;

    if (! restartsFound)
        return;

    TriggerFinderData find;
    find.input.set (data.resetSignal);
    triggerFinder->process (find, numSamples, range);
}

// A reset also forgets that the transport was playing, so the next playing block locks
// to the song again instead of running on from the cleared phase, off the beat.
void Phasor::resetChannel (std::size_t channel)
{
    resetPhase (channel);

    if (channel < wasPlaying.size())
        wasPlaying[channel] = 0;
}

void Phasor::reset()
{
    clearPhases();
    std::fill (wasPlaying.begin(), wasPlaying.end(), char (0));
}

void Phasor::resetPhase (std::size_t channel) noexcept
{
    if (channel < phases.size())
    {
        phases[channel] = 0.0;
        slopes[channel] = {};
        frequencyRuns[channel] = {};
    }
}

void Phasor::clearPhases() noexcept
{
    std::fill (phases.begin(), phases.end(), 0.0);
    std::fill (slopes.begin(), slopes.end(), Slope {});
    std::fill (frequencyRuns.begin(), frequencyRuns.end(), FrequencyRun {});
}

void Phasor::copyPhasesFrom (const Phasor& other) noexcept
{
    const auto count = std::min (phases.size(), other.phases.size());
    std::copy_n (other.phases.begin(), count, phases.begin());
    std::copy_n (other.slopes.begin(), count, slopes.begin());
    std::copy_n (other.frequencyRuns.begin(), std::min (count, other.frequencyRuns.size()), frequencyRuns.begin());
}

bool Phasor::channelStatesMatch (std::size_t a, std::size_t b) const noexcept
{
    if (triggerFinder != nullptr || a >= phases.size() || b >= phases.size())
        return false;

    const auto& x = slopes[a];
    const auto& y = slopes[b];

    return sameBits (phases[a], phases[b]) && sameBits (x.anchor, y.anchor) && sameBits (x.increment, y.increment)
        && x.count == y.count && wasPlaying[a] == wasPlaying[b]
        && sameBits (frequencyRuns[a].increment, frequencyRuns[b].increment)
        && sameBits (frequencyRuns[a].firstPhase, frequencyRuns[b].firstPhase) && frequencyRuns[a].count == frequencyRuns[b].count;
}

// What a channel that was not prepared reads as its run.
const Phasor::SteadyRun Phasor::noSteadyRun {};

bool Phasor::canSkipSteady (const PhasorData& data, std::size_t channel, std::size_t numSamples) const noexcept
{
    // At most two slopes a generate (one move of the anchor), two generates a call (a loop);
    // no run that starts inside a call grows steady within it.
    if (! skippingSteady || numSamples > steadyAfter || data.output.getChannelPointer (channel) == nullptr)
        return false;

    // Trigger mode's restarts move the phase off its slope.
    if (restartsFound && data.frequency.getChannelPointer (channel) != nullptr)
        return false;

    const auto oneValue = [&] (const BlockParameter<1>& p)
    {
        const auto* samples = p.hasValue ? p.getChannelPointer (channel) : nullptr;
        return samples == nullptr || holdsOneValue (samples, numSamples);
    };

    return oneValue (data.firstPhaseOffset) && oneValue (data.secondPhaseOffset)
        && ! (data.curve.hasValue && ! readsZero (data.curve, channel, numSamples));
}

bool Phasor::goesOnSteady (const PhasorData& data, std::size_t channel, std::size_t numSamples, float offset) noexcept
{
    // Everything canSkipSteady asks, for one value on every member (restarts move only a
    // per-sample frequency), and a run steady already on the slope the frequency is on.
    const auto constant = [&] (const BlockParameter<1>& p) { return ! p.hasValue || p.getChannelPointer (channel) == nullptr; };

    if (! skippingSteady || numSamples > steadyAfter || data.output.getChannelPointer (channel) == nullptr
        || data.frequency.getChannelPointer (channel) != nullptr || ! constant (data.firstPhaseOffset)
        || ! constant (data.secondPhaseOffset) || ! constant (data.curve) || (data.curve.hasValue && data.curve.value != 0.0f))
        return false;

    const auto rate = (double) getSampleRate();
    const auto increment = incrementOf (data.frequency.value, rate > 0.0 ? 1.0 / rate : 0.0);
    const auto second = data.secondPhaseOffset.hasValue ? (double) data.secondPhaseOffset.value : 0.0;
    const auto first = data.firstPhaseOffset.hasValue ? (double) data.firstPhaseOffset.value : 0.0;

    if (! steadyRunGoesOn (channel, numSamples, increment))
        return false;

    advanceSteadyRun (channel, numSamples, increment, (double) offset + second + first);
    repeatable = { true, channel, numSamples, increment, second, first, data.resetSignal.hasValue };
    return true;
}

// Inlined where they are called: each steady call takes them.
[[gnu::always_inline]] inline bool Phasor::steadyRunGoesOn (std::size_t channel, std::size_t numSamples, double increment) const noexcept
{
    const auto& slope = slopes[channel];
    const auto& frequencyRun = frequencyRuns[channel];

    // A slope that would reach its length in this call moves its anchor: the general path.
    if (! (slope.increment == increment) || ! (frequencyRun.increment == increment) || ! frequencyRun.isSteady()
        || numSamples >= Slope::length - slope.count)
        return false;

    // The run's anchor depends on its first phase and increment alone: the general path's
    // first piece of the run keeps it.
    const auto& kept = keptAnchors[channel];
    return sameBits (kept.firstPhase, frequencyRun.firstPhase) && sameBits (kept.increment, frequencyRun.increment);
}

[[gnu::always_inline]] inline void Phasor::advanceSteadyRun (std::size_t channel, std::size_t numSamples, double increment, double offset) noexcept
{
    auto& slope = slopes[channel];
    auto& frequencyRun = frequencyRuns[channel];
    auto& run = steadyRuns[channel];
    run.steady = true;
    run.offset = offset;
    run.pieces[0] = { 0, keptAnchors[channel].anchor, increment, frequencyRun.count, (std::uint32_t) numSamples };
    run.numPieces = 1;

    frequencyRun.count += numSamples;
    slope.count += (std::uint32_t) numSamples;
    phases[channel] = PhaseMath::wrapPhase (slope.anchor + (double) slope.count * increment, increment);
}

bool Phasor::canRepeatSteadyCall (std::size_t numSamples, ChannelRange range, RepeatStep& step) noexcept
{
    const auto channel = repeatable.channel;

    if (! repeatable.valid || ! skippingSteady || range.first != channel || range.last != channel || range.reverse
        || numSamples != repeatable.numSamples || channel >= phases.size()
        || ! steadyRunGoesOn (channel, numSamples, repeatable.increment))
        return false;

    // What process does before its channel's call, short of a lock or trigger restarts
    // (those take process itself, which reads the transport again to the same result).
    const auto transport = readTransport (numSamples, syncMode.load());

    if (transport.loopJump || (transport.canLock && (transport.lockAll || wasPlaying[channel] == 0))
        || (repeatable.resetSignalGiven && useTriggers.load() && triggerFinder != nullptr))
        return false;

    step = { repeatable.increment, (double) phaseOffset.load() + repeatable.secondOffset + repeatable.firstOffset,
             transport.following, transport.playing };
    return true;
}

void Phasor::takeRepeatedCall (std::size_t numSamples, const RepeatStep& step) noexcept
{
    const auto channel = repeatable.channel;
    restartsFound = false;

    if (step.following)
        wasPlaying[channel] = step.playing ? 1 : 0;

    advanceSteadyRun (channel, numSamples, step.increment, step.offset);
}

double Phasor::getPhase (std::size_t channel) const noexcept
{
    return channel < phases.size() ? phases[channel] : 0.0;
}

//==============================================================================
void Phasor::process (PhasorData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0)
        return;

    const auto transport = readTransport (numSamples, syncMode.load());
    findRestarts (data, numSamples, range);
    const auto offset = phaseOffset.load();
    repeatable.valid = false;
    auto channelsRun = 0;

    range.forEach ([&] (std::size_t channel)
    {
        if (channel >= phases.size())
            return;

        ++channelsRun;

        if (transport.following)
        {
            if (transport.canLock && (transport.lockAll || wasPlaying[channel] == 0))
                lockToPosition (data, channel, transport.position, transport.beatsPerSecond);

            wasPlaying[channel] = transport.playing ? 1 : 0;
        }

        // A lock starts a new run, which is not steady yet.
        if (! transport.loopJump && goesOnSteady (data, channel, numSamples, offset))
            return;

        auto& run = steadyRuns[channel];
        run.offset = (double) offset + offsetOf (data.secondPhaseOffset, channel) + offsetOf (data.firstPhaseOffset, channel);
        run.steady = canSkipSteady (data, channel, numSamples);
        run.numPieces = 0;

        if (! transport.loopJump)
        {
            generate (data, channel, numSamples, 0, run.steady);
            return;
        }

        generate (data, channel, transport.split, 0, run.steady);

        // The frequency at the loop end places the loop start; a loop end on the block's
        // last sample boundary reads the last sample there is.
        auto rest = advanced (data, transport.split);
        auto lockAt = transport.split < numSamples ? rest : advanced (data, numSamples - 1);
        lockToPosition (lockAt, channel, transport.loopStart, transport.beatsPerSecond);

        generate (rest, channel, numSamples - transport.split, transport.split, run.steady);
    });

    if (channelsRun != 1)
        repeatable.valid = false;
}

Phasor::Transport Phasor::readTransport (std::size_t numSamples, int mode) noexcept
{
    Transport transport;

    if (mode == freeRunning)
        return transport;

    transport.following = true;

    const auto* info = getPlayHeadInfo();

    if (info == nullptr || ! info->isPlaying)
        return transport;

    transport.playing = true;

    // A tempo of 0, below 0 or not finite keeps the last valid one.
    if (info->bpm > 0.0 && std::isfinite (info->bpm))
        tempo = info->bpm;

    const auto rate = (double) getSampleRate();

    if (! (rate > 0.0))
        return transport;

    transport.canLock = true;
    transport.beatsPerSecond = tempo / 60.0;

    const auto songPosition = std::isfinite (info->ppqPosition) ? std::max (info->ppqPosition, 0.0) : 0.0;
    const auto beatsPerSample = transport.beatsPerSecond / rate;
    transport.position = songPosition + (double) getSampleOffset() * beatsPerSample;

    const auto loopEnd = info->ppqLoopEnd;

    if (info->isLooping && transport.position < loopEnd && loopEnd <= transport.position + (double) numSamples * beatsPerSample)
    {
        const auto split = std::floor ((loopEnd - transport.position) / beatsPerSample);

        transport.loopJump = true;
        transport.split = (std::size_t) std::clamp (split, 0.0, (double) numSamples);
        transport.loopStart = std::isfinite (info->ppqLoopStart) ? info->ppqLoopStart : 0.0;
    }

    transport.lockAll = mode == lockEveryBlock || transport.loopJump;
    return transport;
}

void Phasor::lockToPosition (const PhasorData& data, std::size_t channel, double position, double beatsPerSecond) noexcept
{
    // Cycles since the song start: the frequency times the seconds to the position.
    const auto frequency = (double) data.frequency.getSample (channel, 0);
    phases[channel] = PhaseMath::wrapPhase (frequency * position / beatsPerSecond, frequency);
    slopes[channel] = {};
    frequencyRuns[channel] = {};
}

double Phasor::FrequencyRun::anchor() const noexcept
{
    return (double) PhaseMath::toFloatPhase (PhaseMath::wrapPhase (firstPhase, increment));
}

void Phasor::generate (PhasorData& data, std::size_t channel, std::size_t numSamples, std::size_t firstSample,
                       bool skipSteady)
{
    if (numSamples == 0)
        return;

    const auto rate = (double) getSampleRate();
    const auto reciprocalRate = rate > 0.0 ? 1.0 / rate : 0.0;

    auto& phase = phases[channel];
    auto* out = data.output.getChannelPointer (channel);
    const auto* frequencies = data.frequency.getChannelPointer (channel);

    // Trigger mode's restarts, for a per-sample frequency: the positions from firstSample.
    // Such a frequency then always takes the per-sample path, with or without a restart in
    // the call, so its phases do not depend on where the calls fall.
    const auto triggered = restartsFound && frequencies != nullptr && channel < triggerFinder->getPositions().size();
    const std::uint64_t* restart = nullptr;
    const std::uint64_t* restartsEnd = nullptr;

    if (triggered)
    {
        const auto& positions = triggerFinder->getPositions()[channel];
        restart = std::lower_bound (positions.data(), positions.data() + positions.size(), (std::uint64_t) firstSample);
        restartsEnd = positions.data() + positions.size();
    }

    // A buffer that holds one value runs the slope, exactly as that single value would.
    auto constant = data.frequency.value;

    if (frequencies != nullptr && ! triggered && holdsOneValue (frequencies, numSamples))
    {
        constant = frequencies[0];
        frequencies = nullptr;
    }

    if (frequencies == nullptr)
    {
        const auto increment = incrementOf (constant, reciprocalRate);
        auto& slope = slopes[channel];

        // Each phase of a slope is its anchor plus the samples since then times the
        // increment: the same number whichever call a sample falls in, where a sum carried
        // from call to call would round differently for every host split. A new increment,
        // or a phase set from outside, anchors a new slope at the phase reached. From an
        // anchor on the side the phase runs, every later phase lies on that side too.
        if (! (slope.increment == increment))
            slope = { PhaseMath::wrapPhase (phase, increment), increment, 0 };

        // Skipping, the samples from where the frequency has held long enough are listed for
        // the caller instead: a suffix of the call, as the run only grows along it.
        auto& frequencyRun = frequencyRuns[channel];
        frequencyRun.extend (increment, slope.anchor + (double) slope.count * increment, 0);
        const auto held = frequencyRun.count;
        const auto toSteady = held >= steadyAfter ? 0 : std::min<std::uint64_t> (numSamples, steadyAfter - held);
        const auto unlisted = skipSteady ? (std::size_t) toSteady : numSamples;
        frequencyRun.count += numSamples;

        for (std::size_t done = 0; done < numSamples;)
        {
            const auto piece = std::min<std::size_t> (numSamples - done, Slope::length - slope.count);
            const auto written = std::min (piece, unlisted > done ? unlisted - done : 0);
            auto& run = steadyRuns[channel];

            if (out != nullptr && written > 0)
                writeSlope (slope.anchor, slope.count, increment, out + done, written);

            // canSkipSteady made sure there is room.
            if (written < piece && run.numPieces < SteadyRun::capacity)
            {
                const auto anchor = frequencyRun.anchor();
                keptAnchors[channel] = { frequencyRun.firstPhase, frequencyRun.increment, anchor };
                run.pieces[run.numPieces++] = { firstSample + done + written, anchor, increment, held + done + written,
                                                (std::uint32_t) (piece - written) };
            }

            done += piece;
            slope.count += (std::uint32_t) piece;

            // Moved on at fixed points of the slope, so the products stay small.
            if (slope.count == Slope::length)
                slope = { PhaseMath::wrapPhase (slope.anchor + (double) Slope::length * increment, increment), increment, 0 };
        }

        phase = PhaseMath::wrapPhase (slope.anchor + (double) slope.count * increment, increment);
    }
    else
    {
        // Sample by sample the slope's own rule: each phase is its run's anchor plus the
        // samples since times the increment, and a new increment anchors at the phase
        // reached. So a varying frequency gives the same numbers as calls of one sample each
        // (every one of which holds one value and runs the slope), and however else the
        // host splits its blocks; a sum carried through a call and wrapped at its end would
        // round differently for every split.
        const auto startRun = frequencyRuns[channel];
        Walk walk { slopes[channel], phase, startRun, restart, restartsEnd, firstSample, 0, skipSteady };

        // In pieces: the increments, the phases (the only step that must go sample by
        // sample), then the wraps of all of them in a pass that vectorises.
        constexpr std::size_t piece = 256;
        double sums[piece];
        double increments[piece];

        for (std::size_t start = 0; start < numSamples; start += piece)
        {
            const auto count = std::min (piece, numSamples - start);
            incrementsOf (frequencies + start, reciprocalRate, increments, count);

            if (plainPhases)
                followSlopesPlain (walk, increments, sums, count);
            else
                followSlopes (walk, increments, sums, count);

            walk.position += count;

            if (out != nullptr && walk.inCycle)
                convertSums (sums, out + start, count);
            else if (out != nullptr)
                wrapSums (sums, increments, out + start, count);
        }

        const auto& slope = walk.slope;
        const auto listed = walk.listed;
        slopes[channel] = slope;
        frequencyRuns[channel] = walk.run;
        phase = PhaseMath::wrapPhase (slope.anchor + (double) slope.count * slope.increment, slope.increment);

        if (auto& run = steadyRuns[channel]; listed > 0 && run.numPieces < SteadyRun::capacity)
            run.pieces[run.numPieces++] = { firstSample, startRun.anchor(), startRun.increment, startRun.count, (std::uint32_t) listed };

        // Written in full: the listed samples are the caller's to replace.
        if (out != nullptr)
            shape (data, channel, out, numSamples);

        return;
    }

    // The listed suffix has no phases to shape.
    if (out != nullptr)
    {
        const auto& run = steadyRuns[channel];
        auto unlistedCount = numSamples;

        for (std::size_t p = 0; p < run.numPieces; ++p)
            if (run.pieces[p].at >= firstSample && run.pieces[p].at < firstSample + unlistedCount)
                unlistedCount = run.pieces[p].at - firstSample;

        shape (data, channel, out, unlistedCount);
    }
}

inline double Phasor::Slope::take (double x, double& reached, bool& started) noexcept
{
    started = ! (increment == x);

    if (started)
    {
        if (increment == increment)
            reached = wrapPhaseOnce (slopePhase (anchor, count, increment), increment);

        *this = { wrapPhaseOnce (reached, x), x, 0 };
    }

    const auto phase = anchor + (double) count * x;

    if (++count == length)
        *this = { PhaseMath::wrapPhase (anchor + (double) length * x, x), x, 0 };

    return phase;
}

void Phasor::followSlopesPlain (Walk& walk, const double* increments, double* sums, std::size_t n) noexcept
{
    // The states are held in locals, which nothing else the loop writes can alias, so they
    // stay in registers.
    auto slope = walk.slope;
    auto reached = walk.reached;
    auto frequencyRun = walk.run;
    auto restart = walk.restart;
    auto listing = walk.listing;
    auto listed = walk.listed;

    for (std::size_t i = 0; i < n; ++i)
    {
        const auto increment = increments[i];

        // A restart sets the phase from outside: the run starts again.
        if (restart != walk.restartsEnd && *restart == walk.position + i)
        {
            reached = 0.0;
            slope = {};
            ++restart;
            frequencyRun = {};
        }

        auto started = false;
        sums[i] = slope.take (increment, reached, started);

        // Skipping, the samples from the start whose frequency has held long enough are
        // listed (a prefix: the frequency changes later in the call, or a run that starts
        // here cannot grow steady within it), while the run that was steady goes on.
        listing = listing && frequencyRun.isSteady() && increment == frequencyRun.increment;
        listed += listing ? 1 : 0;
        frequencyRun.extend (increment, sums[i], 1);
    }

    walk.slope = slope;
    walk.reached = reached;
    walk.run = frequencyRun;
    walk.restart = restart;
    walk.listing = listing;
    walk.listed = listed;
}

void Phasor::followSlopes (Walk& walk, const double* increments, double* sums, std::size_t n) noexcept
{
    auto slope = walk.slope;
    auto reached = walk.reached;
    auto restart = walk.restart;
    const auto* restartsEnd = walk.restartsEnd;
    const auto position = walk.position;

    // The restart at sample i of the piece, if there is one (a position behind the
    // piece's samples can never match again).
    const auto restartsAt = [&] (std::size_t i)
    {
        return restart != restartsEnd && *restart == position + i;
    };

    // The listed prefix: samples at the increment of the run that was steady at the start,
    // up to the first restart, which starts the run again.
    if (walk.listing)
    {
        std::size_t held = 0;

        if (walk.run.isSteady())
            while (held < n && ! restartsAt (held) && increments[held] == walk.run.increment)
                ++held;

        walk.listed += held;
        walk.listing = held == n;
    }

    // The last sample of the piece that starts a run of one increment: its slope's anchor
    // moves exactly where the frequency run starts again (both follow the same increments
    // and are set back together), so the run is taken from there once, at the end.
    auto lastChange = n;

    // Only a sample further along a slope than its anchor may leave the cycle.
    auto inCycle = true;

    for (std::size_t i = 0; i < n;)
    {
        // A restart sets the phase from outside: the run starts again.
        if (restartsAt (i))
        {
            reached = 0.0;
            slope = {};
            ++restart;
        }

        // The samples up to the next restart have none.
        const auto next = restart != restartsEnd && *restart > position + i ? *restart - position : (std::uint64_t) n;
        const auto end = (std::size_t) std::min<std::uint64_t> (next, n);

        while (i < end)
        {
            // A slope one sample old (a frequency that moves every sample, the usual case
            // while a modulation moves it): each sample that moves it again on the same side
            // takes one addition and a check that the wrap leaves it as it is.
            if (slope.count == 1)
            {
                if (const auto moving = movingStretch (increments + i, slope.increment, end - i); moving > 0)
                {
                    auto anchor = movedPhase (slope.anchor, slope.increment);
                    sums[i] = anchor;

                    for (std::size_t j = i + 1; j < i + moving; ++j)
                    {
                        anchor = movedPhase (anchor, increments[j - 1]);
                        sums[j] = anchor;
                    }

                    i += moving;
                    slope.anchor = anchor;
                    slope.increment = increments[i - 1];
                    lastChange = i - 1;

                    if (i == end)
                        break;
                }
            }

            // Any other sample by the rule itself.
            const auto increment = increments[i];

            auto started = false;
            sums[i] = slope.take (increment, reached, started);
            lastChange = started ? i : lastChange;
            inCycle = inCycle && slope.count == 1;
            ++i;
        }
    }

    walk.inCycle = inCycle;

    if (lastChange < n)
        walk.run = { increments[lastChange], sums[lastChange], n - lastChange };
    else
        walk.run.count += n;

    walk.slope = slope;
    walk.reached = reached;
    walk.restart = restart;
}

void Phasor::shape (PhasorData& data, std::size_t channel, float* phase, std::size_t numSamples)
{
    // A call whose samples were all listed for the caller has none to shape.
    if (numSamples == 0)
        return;

    // The generated phases lie within one cycle already: without offsets or a curve
    // there is nothing to wrap.
    const auto offset = phaseOffset.load();
    const auto shaped = offset != 0.0f || data.secondPhaseOffset.hasValue || data.firstPhaseOffset.hasValue
                     || data.curve.hasValue;

    if (! shaped)
        return;

    // The offsets and the wrap in one pass: an absent offset adds -0.
    const auto second = data.secondPhaseOffset.hasValue ? data.secondPhaseOffset.getChannelPointer (channel) : nullptr;
    const auto secondValue = data.secondPhaseOffset.hasValue ? data.secondPhaseOffset.value : -0.0f;
    const auto first = data.firstPhaseOffset.hasValue ? data.firstPhaseOffset.getChannelPointer (channel) : nullptr;
    const auto firstValue = data.firstPhaseOffset.hasValue ? data.firstPhaseOffset.value : -0.0f;
    offsetAndWrap (phase, offset != 0.0f ? offset : -0.0f, second, secondValue, first, firstValue, numSamples);

    // A curve of 0 bends nothing, and the phases are wrapped already.
    if (data.curve.hasValue && ! readsZero (data.curve, channel, numSamples))
    {
        SigmoidCurveData bend;
        bend.bus = BlockBus (0.0f, phase);
        bend.curve.set (channelView (data.curve, channel));
        curve->process (bend, numSamples, { 0, 0, false });

        wrapEach (phase, numSamples);
    }
}

} // namespace Zenket::DSP
