#include "framework/units/Lfo.h"

#include "framework/dsp/PlayHeadInfo.h"
#include "framework/dsp/SameBits.h"
#include "framework/dsp/ValueRamper.h"
#include "framework/dsp/WideClones.h"
#include "framework/units/BiquadFilter.h"
#include "framework/units/Oscillator.h"
#include "framework/units/Phasor.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace Zenket::DSP
{

namespace
{
    // The oscillator waveform each LFO waveform plays, and where its cycle starts: cosine
    // and triangle start at their zero crossing going up.
    constexpr int oscillatorWaveforms[] { Oscillator::cosine, Oscillator::triangle, Oscillator::risingRamp,
                                          Oscillator::fallingRamp, Oscillator::pulse };
    constexpr float cycleStarts[] { 0.75f, 0.75f, 0.0f, 0.0f, 0.0f };

    float fractionalPart (float x) noexcept { return x - std::trunc (x); }

    /** The offset a phase spread that holds still gives channel c, in cycles. */
    float spreadOffset (float phase, std::size_t c) noexcept { return fractionalPart (phase * ((float) c - 0.5f) + 1.0f); }

    /** out = out x amplitude + offset, limited to -1..1, with what is not finite as 0. */
    template <typename Amplitude, typename Offset>
    ZENKET_CLONE_INLINE void limitEach (float* out, Amplitude amplitude, Offset offset, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto x = out[i] * amplitude (i) + offset (i);
            out[i] = std::isfinite (x) ? std::clamp (x, -1.0f, 1.0f) : 0.0f;
        }
    }

    /** limitEach with the amplitude and offset of channel c (none: 1 and -0, which change
        no value, -0 keeping the sign of a zero), read as buffers or as one value. */
    ZENKET_WIDE_CLONES
    void limitOutput (float* out, const BlockParameter<1>* amplitude, const BlockParameter<1>* offset, std::size_t c,
                      std::size_t n) noexcept
    {
        const auto* amplitudes = amplitude != nullptr ? amplitude->getChannelPointer (c) : nullptr;
        const auto* offsets = offset != nullptr ? offset->getChannelPointer (c) : nullptr;
        const auto a = amplitude != nullptr ? amplitude->value : 1.0f;
        const auto o = offset != nullptr ? offset->value : -0.0f;
        const auto fromBuffer = [] (const float* x) { return [x] (std::size_t i) { return x[i]; }; };
        const auto constant = [] (float x) { return [x] (std::size_t) { return x; }; };

        // Neither (the product's LFOs): x times 1 plus -0 is x, so the limit alone, in a
        // form that vectorises to a few selects.
        if (amplitude == nullptr && offset == nullptr)
        {
            for (std::size_t i = 0; i < n; ++i)
            {
                const auto x = out[i];
                const auto limited = std::min (std::max (x, -1.0f), 1.0f);
                out[i] = std::fabs (x) <= std::numeric_limits<float>::max() ? limited : 0.0f;
            }

            return;
        }

        if (amplitudes != nullptr && offsets != nullptr)
            limitEach (out, fromBuffer (amplitudes), fromBuffer (offsets), n);
        else if (amplitudes != nullptr)
            limitEach (out, fromBuffer (amplitudes), constant (o), n);
        else if (offsets != nullptr)
            limitEach (out, constant (a), fromBuffer (offsets), n);
        else
            limitEach (out, constant (a), constant (o), n);
    }
} // namespace

ZENKET_WIDE_CLONES
void Lfo::toUnitRange (float* x, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        x[i] = x[i] * 0.5f + 0.5f;
}

Lfo::Lfo()
    : phasor (std::make_shared<Phasor>()),
      oscillator (std::make_shared<Oscillator>()),
      randomOscillator (std::make_shared<RandomOscillator>()),
      smoother (std::make_shared<BufferRamper> (BufferRamper::smooth)),
      lowPass (std::make_shared<BiquadFilter> (BiquadType::lowPass))
{
    addChild (phasor);
    addChild (oscillator);
    addChild (randomOscillator);
    addChild (smoother);
    addChild (lowPass);

    // A control signal: the filter's few float roundings from the recursion are far below
    // anything a destination resolves, at a third of the recursion's cost.
    lowPass->setLookAhead (true);
    applySettings();
}

Lfo::~Lfo() = default;

void Lfo::setWaveform (int newWaveform) noexcept
{
    if (newWaveform < cosine || newWaveform > randomAlternative)
        return;

    waveform.store (newWaveform);
}

void Lfo::setSyncMode (int newMode) noexcept
{
    if (newMode >= free && newMode <= beat)
        syncMode.store (newMode);
}

void Lfo::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    // A prepare keeps the filter's memory where the channels stay: it must be where the
    // closed form left it first.
    for (std::size_t c = 0; c < filterRuns.size(); ++c)
        catchUpFilterMemory (c);

    statesShared.store (false, std::memory_order_relaxed);
    ProcessBlockTemplate<LfoData>::prepare (numChannelsToUse, sampleRateToUse);
    filterRuns.assign (numChannelsToUse, FilterRun {});
    responseIncrement = std::numeric_limits<double>::quiet_NaN();
}

void Lfo::resetChannel (std::size_t channel)
{
    statesShared.store (false, std::memory_order_relaxed);

    if (channel < filterRuns.size())
        filterRuns[channel] = {};
}

void Lfo::reset()
{
    statesShared.store (false, std::memory_order_relaxed);
    std::fill (filterRuns.begin(), filterRuns.end(), FilterRun {});
}

void Lfo::resetPhases() noexcept
{
    statesShared.store (false, std::memory_order_relaxed);
    phasesMoved.store (true, std::memory_order_release);
    phasor->clearPhases();
}

void Lfo::copyPhasesFrom (const Lfo& other) noexcept
{
    statesShared.store (false, std::memory_order_relaxed);
    phasesMoved.store (true, std::memory_order_release);
    phasor->copyPhasesFrom (*other.phasor);
}

float Lfo::playedNoteLength (float f) const noexcept
{
    if (tripletsAllowed.load())
        return f;

    const auto sixtyFourths = f * 64.0f;

    if (sixtyFourths - std::trunc (sixtyFourths) == 0.0f)
        return f;

    for (const auto length : noteLengths)
        if (length < f)
            return length;

    return f;
}

void Lfo::applySettings() noexcept
{
    const auto w = waveform.load();

    if (w != appliedWaveform)
    {
        appliedWaveform = w;

        if (w <= square)
            oscillator->setWaveform (oscillatorWaveforms[w]);

        phasor->setPhaseOffset (w > square ? 0.0f : cycleStarts[w]);
    }

    const auto m = syncMode.load();

    if (m != appliedSyncMode)
    {
        appliedSyncMode = m;
        phasor->setSyncMode (m == beat ? Phasor::lockEveryBlock : Phasor::lockOnStart);
    }
}

float Lfo::currentTempo() noexcept
{
    // A tempo of 0 or one that is not finite keeps the last valid one.
    if (const auto* info = getPlayHeadInfo(); info != nullptr && info->bpm > 0.0 && std::isfinite (info->bpm))
        tempo = info->bpm;

    return (float) tempo;
}

bool Lfo::channelsRunAlike (const LfoData& d, ChannelRange range) const noexcept
{
    // The random steps hold their values across channels; they always take the general path.
    if (appliedWaveform > square || range.reverse || range.last <= range.first || ! d.output.hasChannelBuffers())
        return false;

    const auto coversRange = [&] (const ProcessBlock& child)
    {
        const auto childChannels = UnitHelpers::childRange (d.output, child);
        return childChannels.first == range.first && childChannels.last == range.last;
    };

    if (! coversRange (*phasor) || ! coversRange (*oscillator) || ! coversRange (*smoother) || ! coversRange (*lowPass))
        return false;

    // Every member the channels read: a constant, one buffer for all, or the same buffer.
    const auto readsAlike = [&] (const BlockParameter<1>& p)
    {
        if (! p.hasValue || ! p.hasChannelBuffers())
            return true;

        auto alike = true;
        range.forEach ([&] (std::size_t c) { alike = alike && p.getChannelPointer (c) == p.getChannelPointer (range.first); });
        return alike;
    };

    for (const auto* p : { &d.freeRate, &d.syncRate, &d.timeOffset, &d.amplitude, &d.offset, &d.curve, &d.smooth, &d.resetSignal })
        if (! readsAlike (*p))
            return false;

    // A spread that holds still gives each channel one offset; they must all be the same.
    if (d.phase.hasValue && d.phase.getChannelPointer (0) != nullptr)
        return false;

    const auto* lead = d.output.getChannelPointer (range.first);
    auto alike = lead != nullptr;

    range.forEach ([&] (std::size_t c)
    {
        if (! alike || c == range.first)
            return;

        const auto* out = d.output.getChannelPointer (c);
        alike = out != nullptr && out != lead
             && (! d.phase.hasValue || sameBits (spreadOffset (d.phase.value, c), spreadOffset (d.phase.value, range.first)))
             && (statesShared.load (std::memory_order_relaxed)
                 || (phasor->channelStatesMatch (range.first, c) && smoother->channelStatesMatch (range.first, c)
                     && lowPass->channelStatesMatch (range.first, c) && sameFilterRun (range.first, c)));
    });

    return alike;
}

void Lfo::shareFirstChannel (const LfoData& d, ChannelRange range, std::size_t numSamples) noexcept
{
    // The order of the channels changes nothing here: each takes the first one's alone.
    const auto* lead = d.callerSharesFirstChannel ? nullptr : d.output.getChannelPointer (range.first);
    const auto runsKept = range.first < filterRuns.size();

    // Counting stops at the last channel itself (it may be the largest index).
    for (auto c = range.first; c < range.last;)
    {
        ++c;

        if (lead != nullptr)
            std::memcpy (d.output.getChannelPointer (c), lead, numSamples * sizeof (float));

        phasor->copyChannelState (range.first, c);

        // A smoother that did not run on states shared before holds them shared still.
        if (! smootherKeptShared)
            smoother->copyChannelState (range.first, c);

        // The filter's state stands where the last call left it for every channel: a call
        // that took its output in closed form alone, its memory behind, never moved it.
        if (! lowPassKeptShared)
            lowPass->copyChannelState (range.first, c);

        if (runsKept && c < filterRuns.size())
            filterRuns[c] = filterRuns[range.first];
    }
}

bool Lfo::sameFilterRun (std::size_t a, std::size_t b) const noexcept
{
    if (a >= filterRuns.size() || b >= filterRuns.size())
        return false;

    const auto& x = filterRuns[a];
    const auto& y = filterRuns[b];

    // Memory still to move counts as state: the same behind, from the same piece.
    const auto sameBehind = x.memoryBehind == y.memoryBehind
                         && (x.memoryBehind == 0
                             || (x.lastPiece.at == y.lastPiece.at && sameBits (x.lastPiece.anchor, y.lastPiece.anchor)
                                 && sameBits (x.lastPiece.increment, y.lastPiece.increment)
                                 && x.lastPiece.first == y.lastPiece.first && x.lastPiece.length == y.lastPiece.length
                                 && sameBits (x.lastResponse.gainCosine, y.lastResponse.gainCosine)
                                 && sameBits (x.lastResponse.gainSine, y.lastResponse.gainSine)));

    return x.steady == y.steady && sameBits (x.offset, y.offset) && x.samples == y.samples && sameBehind;
}

[[gnu::always_inline]] inline void Lfo::renderSettledCall (FilterRun& run, const Phasor::SteadyPiece& piece, double offset,
                             const SlopeCosine::Response& through, std::size_t n, float* x, SlopeCosine::Finish finish) noexcept
{
    slopeCosine.renderPiece (piece, offset, 0, n, through, x, finish);
    run.memoryBehind += n;
    run.lastPiece = piece;
    run.lastResponse = through;
    run.samples += n;
}

void Lfo::catchUpFilterMemory (std::size_t c) noexcept
{
    if (c >= filterRuns.size() || filterRuns[c].memoryBehind == 0)
        return;

    auto& run = filterRuns[c];
    lowPassMoved = true;
    double inputs[BiquadFilter::skipDepth], outputs[BiquadFilter::skipDepth];
    slopeCosine.valuesBefore (run.lastPiece, run.offset, run.lastPiece.first + run.lastPiece.length, run.lastResponse,
                              BiquadFilter::skipDepth, inputs, outputs);
    lowPass->skipSamples (c, run.memoryBehind, inputs, outputs);
    run.memoryBehind = 0;
}

// Inlined where they are called: each settled call takes them.
[[gnu::always_inline]] inline bool Lfo::decisionsHold (const LfoData& d, ChannelRange range, std::size_t numSamples) const noexcept
{
    // The channels' own buffers, as the decisions compared them; the children's channel
    // counts change only with a prepare, which ends the shared states.
    if (d.membersStamp == 0 || d.membersStamp != decisions.stamp || appliedWaveform != decisions.waveform
        || closedFormFilter != decisions.closedForm || range.first != decisions.range.first || range.last != decisions.range.last
        || range.reverse != decisions.range.reverse || numSamples != decisions.numSamples
        || d.output.channelBuffers != decisions.channelBuffers || range.last >= Decisions::maxChannels)
        return false;

    // In any order: every channel must match (the range ends below maxChannels).
    for (auto c = range.first; c <= range.last; ++c)
        if (d.output.getChannelPointer (c) != decisions.channels[c])
            return false;

    return true;
}

void Lfo::keepDecisions (const LfoData& d, ChannelRange range, std::size_t numSamples, bool alike, bool smoothing,
                         bool filterInCosine) noexcept
{
    decisions.stamp = range.last < Decisions::maxChannels ? d.membersStamp : 0;
    decisions.waveform = appliedWaveform;
    decisions.closedForm = closedFormFilter;
    decisions.range = range;
    decisions.numSamples = numSamples;
    decisions.channelBuffers = d.output.channelBuffers;
    range.forEach ([&] (std::size_t c) { if (c < Decisions::maxChannels) decisions.channels[c] = d.output.getChannelPointer (c); });
    decisions.alike = alike;
    decisions.smoothing = smoothing;
    decisions.filterInCosine = filterInCosine;
}

bool Lfo::smoothsAny (const LfoData& d, ChannelRange range, std::size_t numSamples) noexcept
{
    auto smoothing = false;

    if (d.smooth.hasValue)
        range.forEach ([&] (std::size_t c) { smoothing = smoothing || ! UnitHelpers::readsZero (d.smooth, c, numSamples); });

    return smoothing;
}

bool Lfo::canFilterInCosine (const LfoData& d, ChannelRange cosineRange, ChannelRange filterRange, bool link,
                             bool smoothing) const noexcept
{
    // The smoothing sits between the cosine and the filter (at 0 it passes every sample as
    // it is); linked channels share the first one's cosine, not its filtered output.
    if (! closedFormFilter || ! lowPass->isLookingAhead() || cosineRange.reverse
        || cosineRange.first != filterRange.first || cosineRange.last != filterRange.last || cosineRange.last >= filterRuns.size()
        || (link && cosineRange.last != cosineRange.first) || smoothing)
        return false;

    // Each channel its own buffer.
    auto eligible = true;

    cosineRange.forEach ([&] (std::size_t c)
    {
        const auto* x = d.output.getChannelPointer (c);

        for (auto other = cosineRange.first; eligible && x != nullptr && other < c; ++other)
            eligible = d.output.getChannelPointer (other) != x;
    });

    return eligible;
}

void Lfo::filterChannel (const LfoData& d, std::size_t c, std::size_t from, std::size_t to)
{
    if (to <= from)
        return;

    catchUpFilterMemory (c);
    lowPassMoved = true;

    BiquadFilterData filterData;
    filterData.inOut.setValues (UnitHelpers::advancedBy (d.output, from));
    filterData.frequency.set (ValueContainer (1000.0f));
    filterData.resonance.set (ValueContainer (-3.0f));
    filterData.gain.set (ValueContainer (0.0f));
    lowPass->process (filterData, to - from, ChannelRange { c, c, false });
}

[[gnu::always_inline]] inline SlopeCosine::Response Lfo::filterResponse (std::size_t c, double increment) noexcept
{
    const auto& design = lowPass->getChannelCoefficients (c).coefficients;

    // Compared where they lie: a copy of the design to compare costs as much again.
    if (! (increment == responseIncrement) || ! (design.b0 == responseDesign[0]) || ! (design.b1 == responseDesign[1])
        || ! (design.b2 == responseDesign[2]) || ! (design.a1 == responseDesign[3]) || ! (design.a2 == responseDesign[4]))
    {
        responseIncrement = increment;
        responseDesign = { design.b0, design.b1, design.b2, design.a1, design.a2 };
        lowPass->getResponse (c, increment, response.gainCosine, response.gainSine);
    }

    return response;
}

void Lfo::renderCosine (const LfoData& d, std::size_t n, ChannelRange range, bool link, bool filtered)
{
    // As the oscillator renders (linked channels copy the first one), each channel from its
    // slopes where the phasor left them, else from its phases.
    const float* first = nullptr;
    limitedInCosine = 0;

    // Without an amplitude or offset the limit follows the filter at once: the closed form
    // takes it in its own pass.
    const auto limitHere = filtered && ! d.amplitude.hasValue && ! d.offset.hasValue;
    const auto finish = d.unitRangeOutput ? SlopeCosine::limitedToUnitRange : SlopeCosine::limited;

    range.forEach ([&] (std::size_t c)
    {
        auto* x = d.output.getChannelPointer (c);

        if (x == nullptr || x == first)
            return;

        if (link && first != nullptr)
        {
            std::memcpy (x, first, n * sizeof (float));
            return;
        }

        // The oscillator's cosine over the phases written from offset on, count samples.
        const auto fromPhases = [&] (std::size_t offset, std::size_t count)
        {
            if (count == 0)
                return;

            OscillatorData oscillatorData;
            oscillatorData.output.setValues (UnitHelpers::advancedBy (d.output, offset));
            oscillatorData.frequency = d.freeRate;
            oscillatorData.pulseWidth = 0.5f;
            oscillatorData.phaseSupplied = true;
            oscillatorData.linkChannels = link;
            oscillator->process (oscillatorData, count, ChannelRange { c, c, false });
        };

        const auto& run = phasor->getSteadyRun (c);
        std::size_t done = 0;

        // The filter's run on this cosine: it goes on while the offsets hold (a call that is
        // not steady may move them sample by sample).
        auto* filterRun = filtered ? &filterRuns[c] : nullptr;

        if (filterRun != nullptr && ! (run.steady && filterRun->steady && sameBits (run.offset, filterRun->offset)))
        {
            catchUpFilterMemory (c);
            *filterRun = { run.steady, run.steady ? run.offset : 0.0, 0 };
        }

        // A design still gliding to the filter's setting (after a prepare) is not settled.
        if (filterRun != nullptr && ! lowPass->getChannelCoefficients (c).reachedRequest)
            filterRun->samples = 0;

        // Where the output may come in closed form: the filter has run long enough on this
        // cosine, a point of the stream however the calls fall.
        const auto settledFrom = filterRun == nullptr ? n
                               : (std::size_t) std::min<std::uint64_t> (n, filterSettleSamples - std::min (filterSettleSamples, filterRun->samples));
        std::size_t filteredUpTo = 0;

        // The usual call, all of it one piece of a settled run: the steps below would take
        // it whole in closed form, limited in the same pass.
        if (steadyShortcut && limitHere && run.steady && filterRun->steady && settledFrom == 0 && run.numPieces == 1 && c < 64
            && run.pieces[0].at == 0 && run.pieces[0].length == n && ! memoryMovedAtOnce)
        {
            const auto& piece = run.pieces[0];
            const auto through = filterResponse (c, piece.increment);

            if (std::isfinite (through.gainCosine) && std::isfinite (through.gainSine))
            {
                renderSettledCall (*filterRun, piece, run.offset, through, n, x, finish);
                limitedInCosine |= std::uint64_t { 1 } << c;
                first = x;
                return;
            }
        }

        // Where the closed form covers the whole call, the limit (and the map) go in its own
        // pass; else the limit pass runs over the call as ever.
        auto wholeCall = limitHere && run.steady && settledFrom == 0 && run.numPieces > 0;

        // The responses worked out here serve the pieces below as well, where the whole call
        // comes in closed form: no filter runs between, so the design cannot move.
        std::array<SlopeCosine::Response, Phasor::SteadyRun::capacity> responses;

        for (std::size_t p = 0, covered = 0; wholeCall && p < run.numPieces; ++p)
        {
            const auto through = filterResponse (c, run.pieces[p].increment);
            responses[p] = through;
            wholeCall = run.pieces[p].at == covered && std::isfinite (through.gainCosine) && std::isfinite (through.gainSine);
            covered = run.pieces[p].at + run.pieces[p].length;
            wholeCall = wholeCall && (p + 1 < run.numPieces || covered == n);
        }

        // The listed pieces lie in order; the samples between them have their phases.
        for (std::size_t p = 0; run.steady && p < run.numPieces; ++p)
        {
            const auto& piece = run.pieces[p];
            fromPhases (done, piece.at - done);
            done = piece.at + piece.length;

            const auto closedAt = std::clamp (settledFrom, piece.at, done);

            if (closedAt > piece.at)
                slopeCosine.renderPiece (piece, run.offset, 0, closedAt - piece.at, {}, x);

            if (closedAt == done)
                continue;

            // The samples before run through the filter; from here its steady output, and
            // its memory moved on to where those samples leave it.
            filterChannel (d, c, filteredUpTo, closedAt);
            const auto through = wholeCall ? responses[p] : filterResponse (c, piece.increment);
            slopeCosine.renderPiece (piece, run.offset, closedAt - piece.at, done - closedAt, through, x,
                                     wholeCall ? finish : SlopeCosine::asIs);

            // The memory moves to the piece's end later (catchUpFilterMemory), once, for
            // however many calls go on like this; the filter run's offset is the phasor
            // run's here, as the closed form comes only on a run that held it.
            filterRun->memoryBehind += done - closedAt;
            filterRun->lastPiece = piece;
            filterRun->lastResponse = through;
            filteredUpTo = done;

            if (memoryMovedAtOnce)
                catchUpFilterMemory (c);
        }

        fromPhases (done, n - done);

        if (filterRun != nullptr)
        {
            filterChannel (d, c, filteredUpTo, n);
            filterRun->samples += n;

            if (wholeCall && c < 64)
                limitedInCosine |= std::uint64_t { 1 } << c;
        }

        first = x;
    });
}

bool Lfo::goesOnSettled (LfoData& d, std::size_t n, ChannelRange range)
{
    // The steps below are those the general ones take for such a call: channels that run
    // alike with their states shared, a record whose decisions hold, a free cosine whose
    // filter has settled on the run it is on, the limit in the closed form's pass.
    const auto c = range.first;

    if (! statesShared.load (std::memory_order_relaxed) || phasesMoved.load (std::memory_order_relaxed)
        || appliedWaveform != cosine || appliedSyncMode != free || memoryMovedAtOnce || d.amplitude.hasValue
        || d.offset.hasValue || c >= 64 || c >= filterRuns.size() || ! decisionsHold (d, range, n) || ! decisions.alike
        || decisions.smoothing || ! decisions.filterInCosine)
        return false;

    auto& filterRun = filterRuns[c];
    auto* x = d.output.getChannelPointer (c);

    if (x == nullptr || ! filterRun.steady || filterRun.samples < filterSettleSamples
        || ! lowPass->getChannelCoefficients (c).reachedRequest)
        return false;

    // The phasor goes on steady only where its piece keeps the filter run's offsets and the
    // response at its rate is finite: the closed form then takes the whole call.
    SlopeCosine::Response through;
    const auto accept = [&] (double increment, double offset)
    {
        through = filterResponse (c, increment);
        return sameBits (offset, filterRun.offset) && std::isfinite (through.gainCosine) && std::isfinite (through.gainSine);
    };

    lowPassMoved = false;
    phasor->setSkippingSteadyOutput (true);
    const auto repeated = phasor->repeatSteadyCall (n, ChannelRange { c, c, false }, accept);
    phasor->setSkippingSteadyOutput (false);

    if (! repeated)
        return false;

    const auto& run = phasor->getSteadyRun (c);
    renderSettledCall (filterRun, run.pieces[0], run.offset, through, n, x,
                       d.unitRangeOutput ? SlopeCosine::limitedToUnitRange : SlopeCosine::limited);
    limitedInCosine = std::uint64_t { 1 } << c;

    // Nothing moved the filter's state, nor the smoother's.
    lowPassKeptShared = true;
    smootherKeptShared = true;
    shareFirstChannel (d, range, n);
    sharedLastCall = true;
    statesShared.store (true, std::memory_order_relaxed);
    return true;
}

void Lfo::runPhasor (const LfoData& d, std::size_t n, std::size_t firstChannel, ChannelRange runRange,
                     ChannelRange phasorRange, bool alike, float** offsets)
{
    PhasorData phasorData;
    phasorData.output.setValues (d.output);
    phasorData.frequency = d.freeRate;

    if (d.phase.hasValue)
        phasorData.firstPhaseOffset.set (alike ? ValueContainer (spreadOffset (d.phase.value, firstChannel))
                                               : ValueContainer (0.0f, nullptr, offsets));

    phasorData.secondPhaseOffset = d.timeOffset;
    phasorData.curve = d.curve;
    phasorData.resetSignal = d.resetSignal;

    if (appliedSyncMode == free)
    {
        phasor->process (phasorData, n, phasorRange);
        return;
    }

    auto rates = takeBufferArray();
    const auto beatsPerSecond = currentTempo() / 60.0f;

    runRange.forEach ([&] (std::size_t c)
    {
        const auto cycleInBeats = std::max (playedNoteLength (d.syncRate.getSample (c, 0)) * beatsPerWhole, 1.0e-8f);
        std::fill (rates.get()[c], rates.get()[c] + n, beatsPerSecond / cycleInBeats);
    });

    phasorData.frequency.set (ValueContainer (0.0f, nullptr, rates.get()));
    phasor->process (phasorData, n, phasorRange);
}

void Lfo::process (LfoData& d, std::size_t numSamples, ChannelRange range)
{
    sharedLastCall = false;

    if (numSamples == 0 || range.isEmpty())
        return;

    applySettings();

    if (steadyShortcut && goesOnSettled (d, std::min (numSamples, bufferPoolBufferSize), range))
        return;

    processGenerally (d, numSamples, range);
}

// Apart from process, whose settled calls (most of them) then save what this body's
// registers cost on every entry.
[[gnu::noinline]] void Lfo::processGenerally (LfoData& d, std::size_t numSamples, ChannelRange range)
{
    // Shared before this call, and the filter not moved by it (see shareFirstChannel).
    const auto sharedBefore = statesShared.load (std::memory_order_relaxed);
    lowPassMoved = false;

    if (phasesMoved.exchange (false, std::memory_order_acquire))
    {
        for (std::size_t c = 0; c < filterRuns.size(); ++c)
            catchUpFilterMemory (c);

        std::fill (filterRuns.begin(), filterRuns.end(), FilterRun {});
    }

    const auto n = std::min (numSamples, bufferPoolBufferSize);

    // Channels that would compute the same samples from the same state (the stereo spread
    // at 0, the usual case) run as one: the first alone, the others taking its output and
    // its state, which is exactly what they would have reached themselves.
    const auto known = sharedBefore && decisionsHold (d, range, n);
    const auto alike = known ? decisions.alike : channelsRunAlike (d, range);
    const auto runRange = alike ? ChannelRange { range.first, range.first, false } : range;
    const auto childRange = [&] (const ProcessBlock& child) { return alike ? runRange : UnitHelpers::childRange (d.output, child); };

    const auto spread = d.phase.hasValue;

    // Channels that run as one share one offset (a spread that holds still): one value
    // serves, as a buffer holding it would, and no loan is needed for it.
    std::optional<WorkArrayBuf<float>> offsets;

    if (spread && ! alike)
    {
        offsets.emplace (takeBufferArray());

        runRange.forEach ([&] (std::size_t c)
        {
            auto* o = offsets->get()[c];
            const auto position = (float) c - 0.5f;

            // A phase that holds still (the usual case) spreads by one value.
            if (const auto* phases = d.phase.getChannelPointer (0))
            {
                for (std::size_t i = 0; i < n; ++i)
                    o[i] = fractionalPart (phases[i] * position + 1.0f);
            }
            else
            {
                std::fill (o, o + n, spreadOffset (d.phase.value, c));
            }
        });
    }

    // The cosine takes its values straight from the phasor's slopes where they hold: the
    // phasor then writes no phases for those channels.
    phasor->setSkippingSteadyOutput (appliedWaveform == cosine);

    // An unchanged record makes the phasor's record of the last call again, which it may
    // then take again without reading it (the usual call, one channel going on steady).
    const auto phasorRange = childRange (*phasor);
    const auto repeated = steadyShortcut && known && appliedSyncMode == free && phasorRange.first == phasorRange.last
                       && phasor->repeatSteadyCall (n, phasorRange, [] (double, double) { return true; });

    if (! repeated)
        runPhasor (d, n, range.first, runRange, phasorRange, alike, offsets.has_value() ? offsets->get() : nullptr);

    phasor->setSkippingSteadyOutput (false);

    // A time of 0 on every channel leaves the samples and the smoother's states alone.
    const auto smootherRange = childRange (*smoother);
    const auto smoothing = known ? decisions.smoothing : smoothsAny (d, smootherRange, n);

    // A cosine that can run the filter itself takes its settled output in closed form.
    const auto cosineRange = childRange (*oscillator);
    const auto sameAsSmoother = cosineRange.first == smootherRange.first && cosineRange.last == smootherRange.last
                             && cosineRange.reverse == smootherRange.reverse;
    const auto filterInCosine = known ? decisions.filterInCosine
                                      : appliedWaveform == cosine
                                            && canFilterInCosine (d, cosineRange, childRange (*lowPass), ! spread,
                                                                  sameAsSmoother ? smoothing : smoothsAny (d, cosineRange, n));

    if (! known)
        keepDecisions (d, range, n, alike, smoothing, filterInCosine);

    limitedInCosine = 0;

    if (appliedWaveform == cosine)
    {
        renderCosine (d, n, cosineRange, ! spread, filterInCosine);
    }
    else if (appliedWaveform <= square)
    {
        OscillatorData oscillatorData;
        oscillatorData.output.setValues (d.output);
        oscillatorData.frequency = d.freeRate;
        oscillatorData.pulseWidth = 0.5f;
        oscillatorData.phaseSupplied = true;
        oscillatorData.linkChannels = ! spread;
        oscillator->process (oscillatorData, n, childRange (*oscillator));
    }
    else
    {
        RandomOscillatorData randomData;
        randomData.bus.setValues (d.output);
        randomOscillator->process (randomData, n, childRange (*randomOscillator));
    }

    if (smoothing)
    {
        BufferRamperData smoothData;
        smoothData.inOut.setValues (d.output);
        smoothData.time.set (d.smooth);
        smoother->process (smoothData, n, smootherRange);
    }

    if (! filterInCosine)
    {
        childRange (*lowPass).forEach ([&] (std::size_t c) { catchUpFilterMemory (c); });
        lowPassMoved = true;

        BiquadFilterData filterData;
        filterData.inOut.setValues (d.output);
        filterData.frequency.set (ValueContainer (1000.0f));
        filterData.resonance.set (ValueContainer (-3.0f));
        filterData.gain.set (ValueContainer (0.0f));
        lowPass->process (filterData, n, childRange (*lowPass));

        // The filter ran on what is not a settled cosine: each run starts again.
        childRange (*lowPass).forEach ([&] (std::size_t c)
        {
            if (c < filterRuns.size())
                filterRuns[c] = {};
        });
    }

    runRange.forEach ([&] (std::size_t c)
    {
        auto* out = d.output.getChannelPointer (c);

        // Limited (and mapped) in the cosine's own pass already.
        if (out == nullptr || (c < 64 && ((limitedInCosine >> c) & 1) != 0))
            return;

        limitOutput (out, d.amplitude.hasValue ? &d.amplitude : nullptr, d.offset.hasValue ? &d.offset : nullptr, c, n);

        if (d.unitRangeOutput)
            toUnitRange (out, n);
    });

    if (alike)
    {
        lowPassKeptShared = sharedBefore && ! lowPassMoved;
        smootherKeptShared = sharedBefore && ! smoothing;
        shareFirstChannel (d, range, n);
    }

    sharedLastCall = alike;
    statesShared.store (alike, std::memory_order_relaxed);
}

} // namespace Zenket::DSP
