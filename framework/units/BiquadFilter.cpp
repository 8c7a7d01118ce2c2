#include "framework/units/BiquadFilter.h"

#include "framework/dsp/Conversions.h"
#include "framework/dsp/SameBits.h"
#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#if defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
 #define ZENKET_SERIES_WIDE 1
#elif defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace Zenket::DSP
{

//==============================================================================
void BiquadCoefficients::update (const BiquadData& data) noexcept
{
    current = data;

    if (data == designed)
        return;

    designed = data;

    const auto k = std::tan ((double) data.frequency * std::numbers::pi / data.sampleRate);
    const auto q = std::pow (10.0, 0.05 * (double) data.resonance);
    const auto kq = k / q;
    const auto kk = k * k;
    const auto usesGain = data.type == (std::int32_t) BiquadType::peak
                       || data.type == (std::int32_t) BiquadType::lowShelf
                       || data.type == (std::int32_t) BiquadType::highShelf;
    const auto v = std::pow (10.0, std::abs ((double) (usesGain ? data.gain : data.resonance)) / 20.0);
    const auto r = std::numbers::sqrt2;
    const auto s = std::sqrt (2.0 * v);
    const auto boost = data.gain >= 0.0f;

    // The common second-order denominator of the non-shelving kinds.
    const auto n = 1.0 / (1.0 + kq + kk);
    const auto commonA1 = 2.0 * (kk - 1.0) * n;
    const auto commonA2 = (1.0 - kq + kk) * n;

    switch ((BiquadType) data.type)
    {
        case BiquadType::lowPass:
            b0 = kk * n;
            b1 = 2.0 * b0;
            b2 = b0;
            a1 = commonA1;
            a2 = commonA2;
            break;

        case BiquadType::highPass:
            b0 = n;
            b1 = -2.0 * n;
            b2 = n;
            a1 = commonA1;
            a2 = commonA2;
            break;

        case BiquadType::bandPass:
            b0 = kq * n;
            b1 = 0.0;
            b2 = -b0;
            a1 = commonA1;
            a2 = commonA2;
            break;

        case BiquadType::notch:
            b0 = (1.0 + kk) * n;
            b1 = 2.0 * (kk - 1.0) * n;
            b2 = b0;
            a1 = b1;
            a2 = commonA2;
            break;

        case BiquadType::peak:
            if (boost)
            {
                b0 = (1.0 + v * kq + kk) * n;
                b1 = 2.0 * (kk - 1.0) * n;
                b2 = (1.0 - v * kq + kk) * n;
                a1 = b1;
                a2 = commonA2;
            }
            else
            {
                // The exact inverse of the boost: numerator and denominator swap.
                const auto m = 1.0 / (1.0 + v * kq + kk);
                b0 = (1.0 + kq + kk) * m;
                b1 = 2.0 * (kk - 1.0) * m;
                b2 = (1.0 - kq + kk) * m;
                a1 = b1;
                a2 = (1.0 - v * kq + kk) * m;
            }
            break;

        case BiquadType::lowShelf:
            if (boost)
            {
                const auto shelfN = 1.0 / (1.0 + r * kq + kk);
                b0 = (1.0 + s * kq + v * kk) * shelfN;
                b1 = 2.0 * (v * kk - 1.0) * shelfN;
                b2 = (1.0 - s * kq + v * kk) * shelfN;
                a1 = 2.0 * (kk - 1.0) * shelfN;
                a2 = (1.0 - r * kq + kk) * shelfN;
            }
            else
            {
                const auto m = 1.0 / (1.0 + s * kq + v * kk);
                b0 = (1.0 + r * kq + kk) * m;
                b1 = 2.0 * (kk - 1.0) * m;
                b2 = (1.0 - r * kq + kk) * m;
                a1 = 2.0 * (v * kk - 1.0) * m;
                a2 = (1.0 - s * kq + v * kk) * m;
            }
            break;

        case BiquadType::highShelf:
            if (boost)
            {
                const auto shelfN = 1.0 / (1.0 + r * kq + kk);
                b0 = (v + s * kq + kk) * shelfN;
                b1 = 2.0 * (kk - v) * shelfN;
                b2 = (v - s * kq + kk) * shelfN;
                a1 = 2.0 * (kk - 1.0) * shelfN;
                a2 = (1.0 - r * kq + kk) * shelfN;
            }
            else
            {
                const auto m = 1.0 / (v + s * kq + kk);
                b0 = (1.0 + r * kq + kk) * m;
                b1 = 2.0 * (kk - 1.0) * m;
                b2 = (1.0 - r * kq + kk) * m;
                a1 = 2.0 * (kk - v) * m;
                a2 = (v - s * kq + kk) * m;
            }
            break;

        case BiquadType::allPass:
            b0 = (1.0 - kq + kk) * n;
            b1 = 2.0 * (kk - 1.0) * n;
            b2 = (1.0 + kq + kk) * n;
            a1 = b1;
            a2 = b0;
            break;

        default:
            b0 = b1 = b2 = a1 = a2 = 0.0;
            break;
    }

    sampleRate = data.sampleRate;
}

void BiquadCoefficients::getMagnitudes (const float* frequencies, float* magnitudes, std::size_t count) const noexcept
{
    if (frequencies == nullptr || magnitudes == nullptr)
        return;

    const auto scale = 2.0 / sampleRate * std::numbers::pi;

    // H at z = e^jw, numerator and denominator multiplied by z^2.
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto w = (double) frequencies[i] * scale;
        const auto c = std::cos (w);
        const auto s = std::sin (w);
        const auto c2 = c * c - s * s;
        const auto s2 = 2.0 * c * s;

        const auto reN = b0 * c2 + b1 * c + b2;
        const auto imN = b0 * s2 + b1 * s;
        const auto reD = a1 * c + a2 + c2;
        const auto imD = s2 + a1 * s;

        const auto response = std::sqrt (reN * reN + imN * imN) / std::sqrt (reD * reD + imD * imD);
        magnitudes[i] = (float) ((double) magnitudes[i] * response);
    }
}

bool BiquadCoefficients::consumeChange() noexcept
{
    const auto changed = ! (current == displayed);
    displayed = current;
    return changed;
}

//==============================================================================
void BiquadFilter::PublishedDesign::publish (const BiquadCoefficients& coefficients) noexcept
{
    const auto start = sequence.load (std::memory_order_relaxed);
    sequence.store (start + 1, std::memory_order_relaxed);

    // Release stores and acquire loads of the values order them after the odd count
    // (where fences would, which ThreadSanitizer cannot follow); on x86 both are plain moves.
    values[0].store (coefficients.b0, std::memory_order_release);
    values[1].store (coefficients.b1, std::memory_order_release);
    values[2].store (coefficients.b2, std::memory_order_release);
    values[3].store (coefficients.a1, std::memory_order_release);
    values[4].store (coefficients.a2, std::memory_order_release);
    values[5].store (coefficients.sampleRate, std::memory_order_release);

    sequence.store (start + 2, std::memory_order_release);
}

bool BiquadFilter::PublishedDesign::read (BiquadCoefficients& into) const noexcept
{
    for (int attempt = 0;; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1) == 0)
        {
            double copy[6];

            for (int i = 0; i < 6; ++i)
                copy[i] = values[i].load (std::memory_order_acquire);

            if (sequence.load (std::memory_order_relaxed) == before)
            {
                if (before == 0)
                    return false;

                into.b0 = copy[0];
                into.b1 = copy[1];
                into.b2 = copy[2];
                into.a1 = copy[3];
                into.a2 = copy[4];
                into.sampleRate = copy[5];
                return true;
            }
        }

        // The writer needs a few stores; give it the core if it was preempted mid-way.
        if (attempt > 16)
            std::this_thread::yield();
    }
}

bool BiquadFilter::PublishedDesign::consumeChange() noexcept
{
    const auto version = getVersion();
    return displayedVersion.exchange (version) != version;
}

void BiquadFilter::PublishedDesign::copyFrom (const PublishedDesign& other) noexcept
{
    sequence.store (other.sequence.load() & ~std::uint64_t { 1 });
    displayedVersion.store (other.displayedVersion.load());

    for (int i = 0; i < 6; ++i)
        values[i].store (other.values[i].load());
}

//==============================================================================
BiquadFilter::BiquadFilter (BiquadType typeToUse)
{
    setType (typeToUse);
}

BiquadFilter::BiquadFilter (bool accumulateToUse)
    : FilterUIValueProcessor (accumulateToUse)
{
}

BiquadFilter::~BiquadFilter() = default;

void BiquadFilter::setLookAhead (bool shouldLookAhead) noexcept
{
    lookAhead = shouldLookAhead;

    for (std::size_t c = 0; c < std::min (lookAheadWeights.size(), channelCoefficients.size()); ++c)
        lookAheadWeights[c] = BiquadLookAhead::design (channelCoefficients[c].coefficients);
}

void BiquadFilter::setType (BiquadType newType)
{
    if ((std::int32_t) newType == type.load())
        return;

    type.store ((std::int32_t) newType);
    settledRecord.valid = false;

    for (const auto& child : getChildren())
        child->resetAll();

    reset();
}

std::int32_t BiquadFilter::getFilterType (std::size_t) const
{
    return type.load();
}

void BiquadFilter::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    const auto rateChanged = sampleRateToUse != getSampleRate();
    const auto channelsChanged = numChannelsToUse != getNumChannels();
    settledRecord.valid = false;

    if (channelsChanged)
        channelCoefficients.resize (numChannelsToUse);

    // The stored frequency survives, so the next redesign starts from it at the new rate.
    if (rateChanged)
        for (auto& entry : channelCoefficients)
        {
            entry.dirty = true;
            entry.reachedRequest = false;
            entry.controlPhase = 0;
        }

    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    if (rateChanged)
        for (auto& entry : channelCoefficients)
            entry.coefficients.sampleRate = (double) sampleRateToUse;

    if (channelsChanged)
    {
        memories.assign (numChannelsToUse, Memory {});
        lookAheadMemories.assign (numChannelsToUse, BiquadLookAhead::Memory {});
        lookAheadWeights.resize (numChannelsToUse);

        for (std::size_t c = 0; c < numChannelsToUse; ++c)
            lookAheadWeights[c] = BiquadLookAhead::design (channelCoefficients[c].coefficients);

        // A display may still be reading the old table, so it is kept; the designs of the
        // channels that remain move over.
        auto table = std::make_unique<DisplayTable> (numChannelsToUse);

        if (const auto* old = display.load())
            for (std::size_t c = 0; c < std::min (old->numChannels, numChannelsToUse); ++c)
                table->slots[c].copyFrom (old->slots[c]);

        displayTables.push_back (std::move (table));
        display.store (displayTables.back().get());
    }
}

namespace
{
    bool sameDesign (const BiquadCoefficients& x, const BiquadCoefficients& y) noexcept
    {
        const auto sameSetting = [] (const BiquadData& p, const BiquadData& q)
        {
            return sameBits (p.frequency, q.frequency) && sameBits (p.resonance, q.resonance) && sameBits (p.gain, q.gain)
                && p.type == q.type && sameBits (p.sampleRate, q.sampleRate);
        };

        return sameBits (x.sampleRate, y.sampleRate) && sameBits (x.a1, y.a1) && sameBits (x.a2, y.a2)
            && sameBits (x.b0, y.b0) && sameBits (x.b1, y.b1) && sameBits (x.b2, y.b2) && sameSetting (x.designed, y.designed);
    }
} // namespace

bool BiquadFilter::channelStatesMatch (std::size_t a, std::size_t b) const noexcept
{
    if (! hasChannel (a) || ! hasChannel (b))
        return false;

    const auto& p = memories[a];
    const auto& q = memories[b];
    const auto& e = channelCoefficients[a];
    const auto& f = channelCoefficients[b];

    return sameBits (p.x1, q.x1) && sameBits (p.x2, q.x2) && sameBits (p.y1, q.y1) && sameBits (p.y2, q.y2)
        && p.wasSmall == q.wasSmall && sameBits (e.lastFrequency, f.lastFrequency) && sameBits (e.lastResonance, f.lastResonance)
        && sameBits (e.lastGain, f.lastGain) && e.dirty == f.dirty && e.lastType == f.lastType
        && sameBits (e.requestedFrequency, f.requestedFrequency) && e.reachedRequest == f.reachedRequest
        && e.controlPhase == f.controlPhase && sameDesign (e.coefficients, f.coefficients)
        && BiquadLookAhead::sameMemory (lookAheadMemories[a], lookAheadMemories[b]);
}

void BiquadFilter::copyChannelState (std::size_t from, std::size_t to) noexcept
{
    if (from == to || ! hasChannel (from) || ! hasChannel (to))
        return;

    memories[to] = memories[from];
    lookAheadMemories[to] = lookAheadMemories[from];
    lookAheadWeights[to] = lookAheadWeights[from];

    auto& target = channelCoefficients[to];
    const auto redesigned = ! sameDesign (target.coefficients, channelCoefficients[from].coefficients);
    target = channelCoefficients[from];

    if (! redesigned)
        return;

    settledRecord.valid = false;

    if (auto* table = display.load (std::memory_order_acquire); table != nullptr && to < table->numChannels)
        table->slots[to].publish (target.coefficients);
}

void BiquadFilter::getResponse (std::size_t channel, double cyclesPerSample, double& gainCosine,
                                double& gainSine) const noexcept
{
    gainCosine = 1.0;
    gainSine = 0.0;

    if (! hasChannel (channel))
        return;

    // (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) at z = e^(i w).
    const auto& c = channelCoefficients[channel].coefficients;
    const auto w = 2.0 * std::numbers::pi * cyclesPerSample;
    const auto c1 = std::cos (w), s1 = std::sin (w), c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);
    const auto nr = c.b0 + c.b1 * c1 + c.b2 * c2, ni = -(c.b1 * s1 + c.b2 * s2);
    const auto dr = 1.0 + c.a1 * c1 + c.a2 * c2, di = -(c.a1 * s1 + c.a2 * s2);
    const auto d = dr * dr + di * di;

    if (! (d > 0.0))
        return;

    gainCosine = (nr * dr + ni * di) / d;
    gainSine = (ni * dr - nr * di) / d;
}

void BiquadFilter::skipSamples (std::size_t channel, std::size_t count, const double* inputs, const double* outputs) noexcept
{
    if (! hasChannel (channel) || count == 0)
        return;

    auto& entry = channelCoefficients[channel];
    entry.controlPhase = (entry.controlPhase + count) % controlInterval;
    memories[channel] = { inputs[0], inputs[1], outputs[0], outputs[1], false };

    if (channel >= lookAheadMemories.size())
        return;

    // The look-ahead memory holds the state at the start of the step under way (steps lie
    // every fourth sample of the stream) and the inputs of that step already run.
    auto& m = lookAheadMemories[channel];
    const auto fill = (std::uint32_t) ((m.fill + count) % 4);
    BiquadLookAhead::Memory moved;
    moved.y1 = outputs[fill];
    moved.y2 = outputs[fill + 1];
    moved.x1 = inputs[fill];
    moved.x2 = inputs[fill + 1];

    for (std::uint32_t j = 0; j < fill; ++j)
        moved.inputs[j] = inputs[fill - 1 - j];

    moved.lastOutput = fill > 0 ? outputs[0] : 0.0;
    moved.fill = fill;
    m = moved;
}

void BiquadFilter::resetChannel (std::size_t channel)
{
    if (channel < memories.size())
        memories[channel] = {};

    if (channel < lookAheadMemories.size())
        lookAheadMemories[channel] = {};
}

void BiquadFilter::reset()
{
    std::fill (memories.begin(), memories.end(), Memory {});
    std::fill (lookAheadMemories.begin(), lookAheadMemories.end(), BiquadLookAhead::Memory {});

    for (auto& entry : channelCoefficients)
        entry.controlPhase = 0;
}

//==============================================================================
inline bool BiquadFilter::beginCall() noexcept
{
    // A filter switched back on starts from rest: the memory it stopped with belongs to
    // audio long gone and would ring out as a transient.
    const auto on = enabled.load();

    if (on && ! wasEnabled)
        reset();

    wasEnabled = on;
    return on;
}

void BiquadFilter::process (BiquadFilterData& data, std::size_t numSamples, ChannelRange range)
{
    if (beginCall() && numSamples > 0)
        runPasses (data, numSamples, range);
}

void BiquadFilter::redesignFromRecord (BiquadFilterData& data, std::size_t channel, std::size_t start) noexcept
{
    auto& entry = channelCoefficients[channel];
    const auto constant = isConstant (data);
    const auto requested = data.frequency.getSample (channel, start);
    const auto frequency = clampValue (requested, 10.0f, getSampleRate() / 2.1f);
    const auto resonance = data.resonance.getSample (channel, start);
    const auto gain = data.gain.getSample (channel, start);

    updateCoefficients (channel, frequency, resonance, gain);
    settledRecord.valid = false;

    // Not reached while a jump still glides, nor when a value that is not a number was
    // replaced by the last one.
    entry.requestedFrequency = requested;
    entry.reachedRequest = constant && entry.lastFrequency == frequency && entry.lastResonance == resonance
                        && entry.lastGain == gain;
}

inline bool BiquadFilter::isSettled (const BiquadFilterData& data, ChannelRange range) noexcept
{
    if (! isConstant (data))
        return false;

    // The fixed filters ask for one constant setting call after call: once every channel
    // has settled on it, the channel by channel check would only find the same again.
    if (settledRecord.valid && data.frequency.value == settledRecord.frequency && data.resonance.value == settledRecord.resonance
        && data.gain.value == settledRecord.gain && type.load() == settledRecord.type)
        return true;

    return checkSettled (data, range);
}

bool BiquadFilter::checkSettled (const BiquadFilterData& data, ChannelRange range) noexcept
{
    const auto currentType = type.load();
    const auto settledOn = [&] (std::size_t channel)
    {
        const auto& entry = channelCoefficients[channel];
        return entry.reachedRequest && ! entry.dirty && data.frequency.value == entry.requestedFrequency
            && data.resonance.value == entry.lastResonance && data.gain.value == entry.lastGain
            && currentType == entry.lastType;
    };

    bool settled = true;

    range.forEach ([&] (std::size_t channel)
    {
        if (hasChannel (channel))
            settled = settled && settledOn (channel);
    });

    if (! settled || ! settledShortcut)
        return settled;

    auto everyChannel = ! channelCoefficients.empty();

    for (std::size_t channel = 0; everyChannel && channel < channelCoefficients.size(); ++channel)
        everyChannel = settledOn (channel);

    if (everyChannel)
        settledRecord = { true, data.frequency.value, data.resonance.value, data.gain.value, currentType };

    return true;
}

void BiquadFilter::runPasses (BiquadFilterData& data, std::size_t numSamples, ChannelRange range) noexcept
{
    // Redesigns (a ramp's next value, a jump's next step of at most 1.1) happen only at the
    // stream's control points, never where a call happens to start, so the output does not
    // depend on the host's split. Each channel counts its own samples, as a caller may run
    // the channels one by one. A design already settled runs the whole call in one pass.
    std::size_t phase = 0;
    auto found = false, shared = true;

    range.forEach ([&] (std::size_t channel)
    {
        if (! hasChannel (channel))
            return;

        const auto channelPhase = channelCoefficients[channel].controlPhase;
        shared = shared && (! found || channelPhase == phase);
        phase = channelPhase;
        found = true;
    });

    // Channels whose points differ (never the case when they always run together) go alone.
    if (! shared)
    {
        range.forEach ([&] (std::size_t channel) { runPasses (data, numSamples, ChannelRange { channel, channel, false }); });
        return;
    }

    const auto settled = isSettled (data, range);

    for (std::size_t start = 0; start < numSamples;)
    {
        const auto atControlPoint = phase == 0;
        const auto count = settled ? numSamples : std::min (controlInterval - phase, numSamples - start);

        // Channels run two at a time in one loop: their recursions are independent, so the
        // second fills the time the first waits on its own last output.
        std::size_t pending = 0;
        float* pendingSamples = nullptr;

        range.forEach ([&] (std::size_t channel)
        {
            // Channels past the prepared count have no state; the audio thread skips them
            // rather than throwing.
            if (! hasChannel (channel))
                return;

            auto* samples = data.inOut.getChannelPointer (channel);

            if (samples == nullptr)
                return;

            // A design never made (or made for another rate) cannot wait for the next point.
            const auto& entry = channelCoefficients[channel];

            if (! settled && (atControlPoint || entry.dirty || entry.lastFrequency <= 0.0f))
                updateFromRecord (data, channel, start);

            if (lookAhead)
            {
                BiquadLookAhead::filter (lookAheadWeights[channel], lookAheadMemories[channel], samples + start, count);
                return;
            }

            if (pendingSamples == nullptr)
            {
                pending = channel;
                pendingSamples = samples + start;
                return;
            }

            filterPair (pending, pendingSamples, channel, samples + start, count);
            pendingSamples = nullptr;
        });

        if (pendingSamples != nullptr)
            filterPair (pending, pendingSamples, pending, nullptr, count);

        phase = (phase + count) % controlInterval;
        start += count;
    }

    range.forEach ([&] (std::size_t channel)
    {
        if (hasChannel (channel))
            channelCoefficients[channel].controlPhase = phase;
    });
}

void BiquadFilter::processSeries (BiquadFilterData& data, BiquadFilter& next, BiquadFilterData& nextData,
                                  std::size_t numSamples, ChannelRange range)
{
    const auto on = beginCall();
    const auto nextOn = next.beginCall();

    if (numSamples == 0)
        return;

    if (! on || ! nextOn || &next == this || lookAhead || next.lookAhead || ! isSettled (data, range) || ! next.isSettled (nextData, range))
    {
        if (on)
            runPasses (data, numSamples, range);

        if (nextOn)
            next.runPasses (nextData, numSamples, range);

        return;
    }

    if (settledShortcut && runSettledPair (data, next, nextData, numSamples, range))
        return;

    // One pass each, so the channels are independent of one another: each is finished by
    // both filters before the next starts, and two channels that both filters run in place
    // on one buffer each go through the two sections together.
    std::size_t pending = 0;
    float* pendingSamples = nullptr;

    // Counted once: the stores below could otherwise be taken to change the containers,
    // and every channel would count them again.
    const auto channels = std::min (channelCoefficients.size(), memories.size());
    const auto nextChannels = std::min (next.channelCoefficients.size(), next.memories.size());
    const auto advance = numSamples % controlInterval;

    range.forEach ([&] (std::size_t channel)
    {
        const auto ours = channel < channels, nexts = channel < nextChannels;
        auto* samples = ours ? data.inOut.getChannelPointer (channel) : nullptr;
        auto* nextSamples = nexts ? nextData.inOut.getChannelPointer (channel) : nullptr;

        if (ours)
            channelCoefficients[channel].controlPhase = (channelCoefficients[channel].controlPhase + advance) % controlInterval;

        if (nexts)
            next.channelCoefficients[channel].controlPhase = (next.channelCoefficients[channel].controlPhase + advance) % controlInterval;

        if (samples != nullptr && samples == nextSamples)
        {
            // Two channels that share samples run one after the other, as each then filters
            // what the other left.
            if (pendingSamples != nullptr && samples < pendingSamples + numSamples && pendingSamples < samples + numSamples)
            {
                filterSeries (pending, next, pendingSamples, numSamples);
                pendingSamples = nullptr;
            }

            if (pendingSamples == nullptr)
            {
                pending = channel;
                pendingSamples = samples;
                return;
            }

            filterSeriesPair (pending, channel, next, pendingSamples, samples, numSamples);
            pendingSamples = nullptr;
            return;
        }

        if (samples != nullptr)
            filterPair (channel, samples, channel, nullptr, numSamples);

        if (nextSamples != nullptr)
            next.filterPair (channel, nextSamples, channel, nullptr, numSamples);
    });

    if (pendingSamples != nullptr)
        filterSeries (pending, next, pendingSamples, numSamples);
}

// The cascade's fixed pair asks for this on every pass of a stereo delay: the walk below
// comes to the same for it, at several times the instructions of a short pass's setup.
inline bool BiquadFilter::runSettledPair (BiquadFilterData& data, BiquadFilter& next, BiquadFilterData& nextData,
                                          std::size_t numSamples, ChannelRange range) noexcept
{
    if (range.first != 0 || range.last != 1 || range.reverse || ! hasChannel (1) || ! next.hasChannel (1))
        return false;

    auto* first = data.inOut.getChannelPointer (0);
    auto* second = data.inOut.getChannelPointer (1);

    if (first == nullptr || second == nullptr || first != nextData.inOut.getChannelPointer (0)
        || second != nextData.inOut.getChannelPointer (1) || (first < second + numSamples && second < first + numSamples))
        return false;

    const auto advance = numSamples % controlInterval;

    for (auto* filter : { this, &next })
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            auto& phase = filter->channelCoefficients[channel].controlPhase;
            phase = (phase + advance) % controlInterval;
        }

    filterSeriesPair (0, 1, next, first, second, numSamples);
    return true;
}

void BiquadFilter::updateCoefficients (std::size_t channel, float frequency, float resonance, float gain) noexcept
{
    auto& entry = channelCoefficients[channel];
    const auto currentType = type.load();

    // A value that is not a number would design a filter that is not one; keep the last.
    if (! std::isfinite (resonance))
        resonance = entry.lastResonance;

    if (! std::isfinite (gain))
        gain = entry.lastGain;

    if (entry.dirty || frequency != entry.lastFrequency || resonance != entry.lastResonance || gain != entry.lastGain
        || currentType != entry.lastType)
    {
        if (entry.lastFrequency > 0.0f)
        {
            const auto upper = entry.lastFrequency * 1.1f;
            const auto lower = entry.lastFrequency / 1.1f;
            frequency = frequency > upper ? upper : std::max (frequency, lower);

            // The last frequency may come from a higher sample rate; a step from it must
            // still land below this rate's Nyquist frequency.
            frequency = clampValue (frequency, 10.0f, getSampleRate() / 2.1f);
        }

        entry.coefficients.update ({ frequency, resonance, gain, currentType, (double) getSampleRate() });

        if (lookAhead && channel < lookAheadWeights.size())
            lookAheadWeights[channel] = BiquadLookAhead::design (entry.coefficients);

        entry.lastFrequency = frequency;
        entry.lastResonance = resonance;
        entry.lastGain = gain;
        entry.lastType = currentType;
        entry.dirty = false;
        settledRecord.valid = false;

        if (auto* table = display.load (std::memory_order_acquire); table != nullptr && channel < table->numChannels)
            table->slots[channel].publish (entry.coefficients);
    }
}

namespace
{
    /** A memory that holds a NaN or an infinity would circulate it for good: the whole
        memory then starts again from rest. */
    ZENKET_CLONE_INLINE void settle (BiquadFilter::Memory& memory) noexcept
    {
        if (! (std::isfinite (memory.x1) && std::isfinite (memory.x2) && std::isfinite (memory.y1) && std::isfinite (memory.y2)))
            memory = {};
    }

    // Two or four doubles in one register (GCC and Clang vector extensions). The four-lane
    // values are never passed to or returned from a function by value: the default clone
    // has no wide registers to pass them in.
    using DoublePair = double __attribute__ ((vector_size (16)));
    using FloatPair = float __attribute__ ((vector_size (8)));
    using MaskPair = std::int64_t __attribute__ ((vector_size (16)));
    using DoubleQuad = double __attribute__ ((vector_size (32)));
    using FloatQuad = float __attribute__ ((vector_size (16)));
    using MaskQuad = std::int64_t __attribute__ ((vector_size (32)));

    /** A decaying tail would end in denormals, so it is let go once it is this small. */
    constexpr double tiny = 1.0e-30;

    /** The step of one section (Value a double) or of several side by side (a vector of
        them, Flag its mask), in the direct form, in double precision. Its memory is the
        last two inputs and outputs, so where a call ends changes nothing. The last output
        enters the sum last: from one output to the next the recursion waits on one multiply
        and one subtraction, the rest of the sum being ready by then.

        A tail is let go when the feed-forward part and the output before last have been
        below tiny for two samples running: the output between them is then below a few
        times tiny as well, and the one due is zeroed. The test reads only values ready a
        step early, so it adds one operation to the recursion, and it depends on nothing but
        the signal, so where a call ends never moves it. A NaN fails it and is left for the
        end of the call to find. */
    template <typename Value, typename Flag>
    struct DirectForm
    {
        /** Turns the input x into the output in place. */
        ZENKET_CLONE_INLINE void step (Value& x) noexcept
        {
            const auto feedForward = (b0 * x + b1 * x1) + b2 * x2;
            const auto sum = (feedForward - a2 * y2) - a1 * y1;
            x2 = x1;
            x1 = x;

            if constexpr (std::is_same_v<Value, double>)
            {
                const auto small = std::fabs (feedForward) < tiny && std::fabs (y2) < tiny;
                x = small && wasSmall ? 0.0 : sum;
                wasSmall = small;
            }
            else
            {
                // The magnitudes as the sign bits cleared: the lanes' fabs.
                constexpr auto magnitudeBits = std::numeric_limits<std::int64_t>::max();
                const auto small = ((Value) ((Flag) feedForward & magnitudeBits) < tiny)
                                 & ((Value) ((Flag) y2 & magnitudeBits) < tiny);
                x = (Value) ((Flag) sum & ~(small & wasSmall));
                wasSmall = small;
            }

            y2 = y1;
            y1 = x;
        }

        Value b0, b1, b2, a1, a2, x1, x2, y1, y2;
        Flag wasSmall;
    };

    struct Section : DirectForm<double, bool>
    {
        Section (const BiquadCoefficients& c, const BiquadFilter::Memory& memory) noexcept
            : DirectForm { c.b0, c.b1, c.b2, c.a1, c.a2, memory.x1, memory.x2, memory.y1, memory.y2, memory.wasSmall }
        {
        }

        ZENKET_CLONE_INLINE void storeInto (BiquadFilter::Memory& memory) const noexcept
        {
            memory = { x1, x2, y1, y2, wasSmall };
            settle (memory);
        }
    };

    /** To float, held to the float range (infinities included); NaN stays NaN. */
    ZENKET_CLONE_INLINE float narrow (double y) noexcept
    {
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        const auto raised = y < -largest ? -largest : y;
        return (float) (raised > largest ? largest : raised);
    }

    /** narrow on both lanes: the same comparisons, selects and rounding. */
    ZENKET_CLONE_INLINE FloatPair narrow (DoublePair y) noexcept
    {
        constexpr auto largest = (double) std::numeric_limits<float>::max();
       #if defined (__SSE2__)
        // The compiler spells the selects below as four logic operations each. max (a, b)
        // is a > b ? a : b and min (a, b) is a < b ? a : b, a NaN taking the second operand:
        // exactly the selects, NaN kept.
        const auto held = _mm_min_pd (_mm_set1_pd (largest), _mm_max_pd (_mm_set1_pd (-largest), (__m128d) y));
        const auto narrowed = _mm_cvtpd_ps (held);
        FloatPair pair;
        std::memcpy (&pair, &narrowed, sizeof (pair));
        return pair;
       #else
        const DoublePair lowest { -largest, -largest }, highest { largest, largest };
        const auto raised = y < lowest ? lowest : y;
        return __builtin_convertvector (raised > highest ? highest : raised, FloatPair);
       #endif
    }

    /** narrow on four lanes: the same comparisons, selects and rounding. */
    ZENKET_CLONE_INLINE FloatQuad narrow (const DoubleQuad& y) noexcept
    {
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        const auto lowest = DoubleQuad {} - largest, highest = DoubleQuad {} + largest;
        const auto raised = y < lowest ? lowest : y;
        return __builtin_convertvector (raised > highest ? highest : raised, FloatQuad);
    }

    /** Two or four sections in one register, lane k doing exactly what section k does
        alone (the same operations in the same order, without fused multiply-adds), so each
        lane's output is that section's bit for bit. */
    template <typename Vector, typename Mask, std::size_t numLanes>
    struct SectionLanes : DirectForm<Vector, Mask>
    {
        explicit SectionLanes (const std::array<const Section*, numLanes>& sections) noexcept
            : SectionLanes (sections, std::make_index_sequence<numLanes>())
        {
        }

        /** Each field gathered in one go, which the compiler builds with a few shuffles
            where lane by lane it inserts one value at a time. */
        template <std::size_t... lane>
        SectionLanes (const std::array<const Section*, numLanes>& s, std::index_sequence<lane...>) noexcept
            : DirectForm<Vector, Mask> { { s[lane]->b0... }, { s[lane]->b1... }, { s[lane]->b2... }, { s[lane]->a1... },
                                         { s[lane]->a2... }, { s[lane]->x1... }, { s[lane]->x2... }, { s[lane]->y1... },
                                         { s[lane]->y2... }, { (s[lane]->wasSmall ? std::int64_t { -1 } : std::int64_t { 0 })... } }
        {
        }

        /** Hands each lane's memory back to its section. */
        void storeInto (const std::array<Section*, numLanes>& sections) const noexcept
        {
            for (std::size_t lane = 0; lane < numLanes; ++lane)
            {
                auto& section = *sections[lane];
                section.x1 = this->x1[lane];
                section.x2 = this->x2[lane];
                section.y1 = this->y1[lane];
                section.y2 = this->y2[lane];
                section.wasSmall = this->wasSmall[lane] != 0;
            }
        }
    };

    /** Rows into columns: element k of row r becomes element r of row k. */
    ZENKET_CLONE_INLINE void transpose (std::array<FloatQuad, 4>& rows) noexcept
    {
        const auto low01 = __builtin_shufflevector (rows[0], rows[1], 0, 4, 1, 5);
        const auto high01 = __builtin_shufflevector (rows[0], rows[1], 2, 6, 3, 7);
        const auto low23 = __builtin_shufflevector (rows[2], rows[3], 0, 4, 1, 5);
        const auto high23 = __builtin_shufflevector (rows[2], rows[3], 2, 6, 3, 7);
        rows[0] = __builtin_shufflevector (low01, low23, 0, 1, 4, 5);
        rows[1] = __builtin_shufflevector (low01, low23, 2, 3, 6, 7);
        rows[2] = __builtin_shufflevector (high01, high23, 0, 1, 4, 5);
        rows[3] = __builtin_shufflevector (high01, high23, 2, 3, 6, 7);
    }

    using SectionPair = SectionLanes<DoublePair, MaskPair, 2>;
    using SectionQuad = SectionLanes<DoubleQuad, MaskQuad, 4>;

    /** One section over count samples in place. */
    ZENKET_CLONE_INLINE void runSection (Section& section, float* samples, std::size_t count) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            auto x = (double) samples[i];
            section.step (x);
            samples[i] = narrow (x);
        }
    }

    /** Two sections side by side over count samples each, in place. */
    ZENKET_CLONE_INLINE void runSections (Section& first, float* firstSamples, Section& second, float* secondSamples,
                             std::size_t count) noexcept
    {
        SectionPair both ({ &first, &second });

        for (std::size_t i = 0; i < count; ++i)
        {
            DoublePair x { (double) firstSamples[i], (double) secondSamples[i] };
            both.step (x);
            const auto out = narrow (x);
            firstSamples[i] = out[0];
            secondSamples[i] = out[1];
        }

        both.storeInto ({ &first, &second });
    }
} // namespace

ZENKET_WIDE_CLONES
void BiquadFilter::filterPair (std::size_t first, float* firstSamples, std::size_t second, float* secondSamples,
                               std::size_t count) noexcept
{
    auto& firstMemory = memories[first];
    Section a (channelCoefficients[first].coefficients, firstMemory);

    if (secondSamples == nullptr)
    {
        runSection (a, firstSamples, count);
        a.storeInto (firstMemory);
        return;
    }

    auto& secondMemory = memories[second];
    Section b (channelCoefficients[second].coefficients, secondMemory);

    // The two channels' sections side by side in one register, each lane exactly its own.
    runSections (a, firstSamples, b, secondSamples, count);
    a.storeInto (firstMemory);
    b.storeInto (secondMemory);
}

/** Samples the second section runs behind the first in filterSeries and filterSeriesPair.
    Its input is the first's narrowed output this many samples back: the narrowing, and the
    hand-over from one lane to the other, take several steps of the recursion, so a shorter
    lag would put them on the loop's critical path (in filterSeriesPair a lag of one block
    of four steps costs about half as much time again). */
constexpr std::size_t seriesLag = 8;

namespace
{
    /** Set by tests to run the plain series kernel where the wide one would run. */
    std::atomic<bool> wideKernelsAllowed { true };

   #if defined (ZENKET_SERIES_WIDE)
    // Asked once, when the plug-in loads.
    const bool processorHasWideRegisters = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();

    bool wideKernelsRun() noexcept
    {
        return processorHasWideRegisters && wideKernelsAllowed.load (std::memory_order_relaxed);
    }

    // For the kernels written in the processor's own operations: inlined into their AVX2
    // callers (their operands live in the wide registers).
   #define ZENKET_LANES_INLINE __attribute__ ((target ("avx2"), always_inline)) inline

    /** The double operations the step takes, on two lanes (SSE) or four (AVX). */
    struct TwoLanes
    {
        using Vector = __m128d;
        static ZENKET_LANES_INLINE Vector add (Vector a, Vector b) noexcept { return _mm_add_pd (a, b); }
        static ZENKET_LANES_INLINE Vector sub (Vector a, Vector b) noexcept { return _mm_sub_pd (a, b); }
        static ZENKET_LANES_INLINE Vector mul (Vector a, Vector b) noexcept { return _mm_mul_pd (a, b); }
        static ZENKET_LANES_INLINE Vector both (Vector a, Vector b) noexcept { return _mm_and_pd (a, b); }
        static ZENKET_LANES_INLINE Vector butNot (Vector mask, Vector a) noexcept { return _mm_andnot_pd (mask, a); }
        static ZENKET_LANES_INLINE Vector less (Vector a, Vector b) noexcept { return _mm_cmplt_pd (a, b); }
        static ZENKET_LANES_INLINE Vector splat (double x) noexcept { return _mm_set1_pd (x); }
        static ZENKET_LANES_INLINE Vector bits (std::int64_t x) noexcept { return _mm_castsi128_pd (_mm_set1_epi64x (x)); }
    };

    struct FourLanes
    {
        using Vector = __m256d;
        static ZENKET_LANES_INLINE Vector add (Vector a, Vector b) noexcept { return _mm256_add_pd (a, b); }
        static ZENKET_LANES_INLINE Vector sub (Vector a, Vector b) noexcept { return _mm256_sub_pd (a, b); }
        static ZENKET_LANES_INLINE Vector mul (Vector a, Vector b) noexcept { return _mm256_mul_pd (a, b); }
        static ZENKET_LANES_INLINE Vector both (Vector a, Vector b) noexcept { return _mm256_and_pd (a, b); }
        static ZENKET_LANES_INLINE Vector butNot (Vector mask, Vector a) noexcept { return _mm256_andnot_pd (mask, a); }
        static ZENKET_LANES_INLINE Vector less (Vector a, Vector b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
        static ZENKET_LANES_INLINE Vector splat (double x) noexcept { return _mm256_set1_pd (x); }
        static ZENKET_LANES_INLINE Vector bits (std::int64_t x) noexcept { return _mm256_castsi256_pd (_mm256_set1_epi64x (x)); }
    };

    /** Sections side by side in the processor's registers, one a lane (the compiler spells
        SectionPair's and SectionQuad's masks and selects as blends, and their conversions
        through the stack). */
    template <typename Ops>
    struct LaneSections
    {
        typename Ops::Vector b0, b1, b2, a1, a2, x1, x2, y1, y2, wasSmall;
    };

    /** DirectForm's step on every lane: the same operations in the same order, so each
        lane's output is its section's bit for bit. */
    template <typename Ops>
    ZENKET_LANES_INLINE typename Ops::Vector stepLanes (LaneSections<Ops>& s, typename Ops::Vector x) noexcept
    {
        const auto feedForward = Ops::add (Ops::add (Ops::mul (s.b0, x), Ops::mul (s.b1, s.x1)), Ops::mul (s.b2, s.x2));
        const auto sum = Ops::sub (Ops::sub (feedForward, Ops::mul (s.a2, s.y2)), Ops::mul (s.a1, s.y1));
        const auto magnitudeBits = Ops::bits (std::numeric_limits<std::int64_t>::max());
        const auto limit = Ops::splat (tiny);
        const auto small = Ops::both (Ops::less (Ops::both (feedForward, magnitudeBits), limit),
                                      Ops::less (Ops::both (s.y2, magnitudeBits), limit));
        const auto y = Ops::butNot (Ops::both (small, s.wasSmall), sum);
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        s.wasSmall = small;
        return y;
    }

    using PairLanes = LaneSections<TwoLanes>;

    /** narrow on both lanes, into the low two floats: the same selects and rounding. */
    __attribute__ ((target ("avx2"), always_inline)) inline __m128 narrowPair (__m128d y) noexcept
    {
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        return _mm_cvtpd_ps (_mm_min_pd (_mm_set1_pd (largest), _mm_max_pd (_mm_set1_pd (-largest), y)));
    }

    /** filterSeries in the wide registers: the first section in lane 0 and the second, lag
        samples behind, in lane 1; in the steady part four samples at a time, their inputs
        gathered from two loads and their outputs spread back by shuffles in place of a load
        and a store per lane and step. The steps stay in order, and the row lag behind holds
        only outputs of the first section. In the lead and the tail, where one section steps
        alone, the other lane runs on silence from rest and its outputs are dropped. */
    __attribute__ ((target ("avx2"))) void runSeriesWide (Section& first, Section& second, float* samples, std::size_t count,
                                                          std::size_t lag) noexcept
    {
        const auto pair = [] (double lane0, double lane1) { return _mm_setr_pd (lane0, lane1); };
        const auto zero = _mm_setzero_pd();
        PairLanes s { pair (first.b0, second.b0), pair (first.b1, second.b1), pair (first.b2, second.b2),
                      pair (first.a1, second.a1), pair (first.a2, second.a2), pair (first.x1, 0.0),
                      pair (first.x2, 0.0), pair (first.y1, 0.0), pair (first.y2, 0.0),
                      _mm_castsi128_pd (_mm_set_epi64x (0, first.wasSmall ? -1 : 0)) };

        const auto lead = std::min (lag, count);

        for (std::size_t i = 0; i < lead; ++i)
            _mm_store_ss (samples + i, narrowPair (stepLanes (s, pair ((double) samples[i], 0.0))));

        // The second section joins in lane 1.
        s.x1 = _mm_unpacklo_pd (s.x1, _mm_set_sd (second.x1));
        s.x2 = _mm_unpacklo_pd (s.x2, _mm_set_sd (second.x2));
        s.y1 = _mm_unpacklo_pd (s.y1, _mm_set_sd (second.y1));
        s.y2 = _mm_unpacklo_pd (s.y2, _mm_set_sd (second.y2));
        s.wasSmall = _mm_unpacklo_pd (s.wasSmall, _mm_castsi128_pd (_mm_set_epi64x (0, second.wasSmall ? -1 : 0)));

        auto i = lag;

        for (; i + 4 <= count; i += 4)
        {
            const auto now = _mm_loadu_ps (samples + i);
            const auto behind = _mm_loadu_ps (samples + (i - lag));
            const auto low = _mm_unpacklo_ps (now, behind);   // now 0, behind 0, now 1, behind 1
            const auto high = _mm_unpackhi_ps (now, behind);  // now 2, behind 2, now 3, behind 3
            const auto o0 = narrowPair (stepLanes (s, _mm_cvtps_pd (low)));
            const auto o1 = narrowPair (stepLanes (s, _mm_cvtps_pd (_mm_movehl_ps (low, low))));
            const auto o2 = narrowPair (stepLanes (s, _mm_cvtps_pd (high)));
            const auto o3 = narrowPair (stepLanes (s, _mm_cvtps_pd (_mm_movehl_ps (high, high))));
            const auto o01 = _mm_movelh_ps (o0, o1);
            const auto o23 = _mm_movelh_ps (o2, o3);
            _mm_storeu_ps (samples + i, _mm_shuffle_ps (o01, o23, _MM_SHUFFLE (2, 0, 2, 0)));
            _mm_storeu_ps (samples + (i - lag), _mm_shuffle_ps (o01, o23, _MM_SHUFFLE (3, 1, 3, 1)));
        }

        for (; i < count; ++i)
        {
            const auto out = narrowPair (stepLanes (s, pair ((double) samples[i], (double) samples[i - lag])));
            _mm_store_ss (samples + i, out);
            _mm_store_ss (samples + (i - lag), _mm_shuffle_ps (out, out, 1));
        }

        // The first section is done: its lane hands its memory back and runs on from rest.
        _mm_storel_pd (&first.x1, s.x1);
        _mm_storel_pd (&first.x2, s.x2);
        _mm_storel_pd (&first.y1, s.y1);
        _mm_storel_pd (&first.y2, s.y2);
        first.wasSmall = (_mm_movemask_pd (s.wasSmall) & 1) != 0;

        for (auto* field : { &s.x1, &s.x2, &s.y1, &s.y2, &s.wasSmall })
            *field = _mm_unpackhi_pd (zero, *field);

        for (auto k = count - lead; k < count; ++k)
        {
            const auto out = narrowPair (stepLanes (s, pair (0.0, (double) samples[k])));
            _mm_store_ss (samples + k, _mm_shuffle_ps (out, out, 1));
        }

        _mm_storeh_pd (&second.x1, s.x1);
        _mm_storeh_pd (&second.x2, s.x2);
        _mm_storeh_pd (&second.y1, s.y1);
        _mm_storeh_pd (&second.y2, s.y2);
        second.wasSmall = (_mm_movemask_pd (s.wasSmall) & 2) != 0;
    }
   #endif
} // namespace

ZENKET_WIDE_CLONES
void BiquadFilter::filterSeries (std::size_t channel, BiquadFilter& next, float* samples, std::size_t count) noexcept
{
    auto& firstMemory = memories[channel];
    auto& secondMemory = next.memories[channel];
    Section a (channelCoefficients[channel].coefficients, firstMemory);
    Section b (next.channelCoefficients[channel].coefficients, secondMemory);

    // Both sections step once per sample in one register, the second seriesLag samples
    // behind, its input waiting in the buffer where the first left it. Each still sees its
    // own samples in order through its own operations, so the output is that of the plain
    // loop bit for bit, whatever the call length.
   #if defined (ZENKET_SERIES_WIDE)
    if (wideKernelsRun())
    {
        runSeriesWide (a, b, samples, count, seriesLag);
        a.storeInto (firstMemory);
        b.storeInto (secondMemory);
        return;
    }
   #endif

    const auto lead = std::min (seriesLag, count);
    runSection (a, samples, lead);

    if (count > seriesLag)
    {
        SectionPair both ({ &a, &b });

        for (std::size_t i = seriesLag; i < count; ++i)
        {
            DoublePair x { (double) samples[i], (double) samples[i - seriesLag] };
            both.step (x);
            const auto out = narrow (x);
            samples[i] = out[0];
            samples[i - seriesLag] = out[1];
        }

        both.storeInto ({ &a, &b });
    }

    runSection (b, samples + (count - lead), lead);
    a.storeInto (firstMemory);
    b.storeInto (secondMemory);
}

namespace
{
   #if defined (ZENKET_SERIES_WIDE)
    using WideLanes = LaneSections<FourLanes>;

    /** narrow on four lanes: the same selects (as the two-lane form spells them) and rounding. */
    __attribute__ ((target ("avx2"), always_inline)) inline __m128 narrowWide (__m256d y) noexcept
    {
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        return _mm256_cvtpd_ps (_mm256_min_pd (_mm256_set1_pd (largest), _mm256_max_pd (_mm256_set1_pd (-largest), y)));
    }

    /** Lanes 2 and 3 of v replaced by the memories' values: the second sections joining. */
    __attribute__ ((target ("avx2"), always_inline)) inline __m256d withUpper (__m256d v, double lane2, double lane3) noexcept
    {
        return _mm256_insertf128_pd (v, _mm_setr_pd (lane2, lane3), 1);
    }

    __attribute__ ((target ("avx2"), always_inline)) inline __m128d maskPair (bool lane0, bool lane1) noexcept
    {
        return _mm_castsi128_pd (_mm_set_epi64x (lane1 ? -1 : 0, lane0 ? -1 : 0));
    }

    /** Hands lanes 0 and 1 (upper false) or 2 and 3 (upper true) back to their memories,
        settled: a memory with a field that is not finite starts again from rest. */
    __attribute__ ((target ("avx2"), always_inline)) inline void storeLanes (const WideLanes& s, bool upper, BiquadFilter::Memory& first,
                                                                           BiquadFilter::Memory& second) noexcept
    {
        const __m256d* const fields[] { &s.x1, &s.x2, &s.y1, &s.y2 };
        double* const firstFields[] { &first.x1, &first.x2, &first.y1, &first.y2 };
        double* const secondFields[] { &second.x1, &second.x2, &second.y1, &second.y2 };
        const auto magnitudeBits = _mm256_castsi256_pd (_mm256_set1_epi64x (std::numeric_limits<std::int64_t>::max()));
        const auto infinity = _mm256_set1_pd (std::numeric_limits<double>::infinity());
        auto notFinite = _mm256_setzero_pd();

        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto half = upper ? _mm256_extractf128_pd (*fields[k], 1) : _mm256_castpd256_pd128 (*fields[k]);
            _mm_storel_pd (firstFields[k], half);
            _mm_storeh_pd (secondFields[k], half);

            // Not below infinity in magnitude, or unordered: what std::isfinite rejects.
            notFinite = _mm256_or_pd (notFinite, _mm256_cmp_pd (_mm256_and_pd (*fields[k], magnitudeBits), infinity, _CMP_NLT_UQ));
        }

        const auto shift = upper ? 2 : 0;
        const auto mask = _mm256_movemask_pd (s.wasSmall) >> shift;
        first.wasSmall = (mask & 1) != 0;
        second.wasSmall = (mask & 2) != 0;

        const auto reset = _mm256_movemask_pd (notFinite) >> shift;

        if ((reset & 1) != 0)
            first = {};

        if ((reset & 2) != 0)
            second = {};
    }

    /** Lanes 0 and 1 (upper false) or 2 and 3 of every memory field cleared. */
    __attribute__ ((target ("avx2"), always_inline)) inline void clearLanes (WideLanes& s, bool upper) noexcept
    {
        const auto zero = _mm256_setzero_pd();

        for (auto* field : { &s.x1, &s.x2, &s.y1, &s.y2, &s.wasSmall })
            *field = upper ? _mm256_blend_pd (*field, zero, 0b1100) : _mm256_blend_pd (*field, zero, 0b0011);
    }

    /** Four rows of four samples, one per lane, turned into four steps' inputs and the
        outputs back into rows. */
    __attribute__ ((target ("avx2"), always_inline)) inline void stepFourRows (WideLanes& s, __m128& r0, __m128& r1, __m128& r2,
                                                                             __m128& r3) noexcept
    {
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        r0 = narrowWide (stepLanes (s, _mm256_cvtps_pd (r0)));
        r1 = narrowWide (stepLanes (s, _mm256_cvtps_pd (r1)));
        r2 = narrowWide (stepLanes (s, _mm256_cvtps_pd (r2)));
        r3 = narrowWide (stepLanes (s, _mm256_cvtps_pd (r3)));
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    }

    /** Four steps of two rows in lanes 0 and 1 (upper false) or 2 and 3, the other two lanes
        stepping on silence, their outputs dropped. */
    template <bool upper>
    __attribute__ ((target ("avx2"), always_inline)) inline void stepFourInHalf (WideLanes& s, float* first, float* second) noexcept
    {
        const auto a = _mm_loadu_ps (first), b = _mm_loadu_ps (second);
        const auto low = _mm_unpacklo_ps (a, b);   // a 0, b 0, a 1, b 1
        const auto high = _mm_unpackhi_ps (a, b);  // a 2, b 2, a 3, b 3
        const auto zero = _mm256_setzero_pd();
        __m128 out[4];
        const __m128 inputs[4] { low, _mm_movehl_ps (low, low), high, _mm_movehl_ps (high, high) };

        for (std::size_t k = 0; k < 4; ++k)
        {
            const auto pair = _mm_cvtps_pd (inputs[k]);
            const auto y = narrowWide (stepLanes (s, _mm256_insertf128_pd (zero, pair, upper ? 1 : 0)));
            out[k] = upper ? _mm_movehl_ps (y, y) : y;
        }

        const auto o01 = _mm_movelh_ps (out[0], out[1]);
        const auto o23 = _mm_movelh_ps (out[2], out[3]);
        _mm_storeu_ps (first, _mm_shuffle_ps (o01, o23, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (second, _mm_shuffle_ps (o01, o23, _MM_SHUFFLE (3, 1, 3, 1)));
    }

    /** filterSeriesPair's loop in the wide registers: the same lanes, steps and order, with
        the lanes of the sections that do not step yet (the lead) or any more (the tail)
        running on silence from rest. sections: first's and second's first sections, then
        their second ones; memories likewise. */
    __attribute__ ((target ("avx2"))) void runSeriesPairWide (const std::array<const BiquadCoefficients*, 4>& sections,
                                                              const std::array<BiquadFilter::Memory*, 4>& memories,
                                                              float* firstSamples, float* secondSamples, std::size_t count,
                                                              std::size_t lag) noexcept
    {
        const auto& [c0, c1, c2, c3] = sections;
        const auto& [m0, m1, m2, m3] = memories;
        const auto zero = _mm256_setzero_pd();

        WideLanes s { _mm256_setr_pd (c0->b0, c1->b0, c2->b0, c3->b0), _mm256_setr_pd (c0->b1, c1->b1, c2->b1, c3->b1),
                      _mm256_setr_pd (c0->b2, c1->b2, c2->b2, c3->b2), _mm256_setr_pd (c0->a1, c1->a1, c2->a1, c3->a1),
                      _mm256_setr_pd (c0->a2, c1->a2, c2->a2, c3->a2), _mm256_setr_pd (m0->x1, m1->x1, 0.0, 0.0),
                      _mm256_setr_pd (m0->x2, m1->x2, 0.0, 0.0), _mm256_setr_pd (m0->y1, m1->y1, 0.0, 0.0),
                      _mm256_setr_pd (m0->y2, m1->y2, 0.0, 0.0),
                      _mm256_insertf128_pd (zero, maskPair (m0->wasSmall, m1->wasSmall), 0) };

        const auto lead = std::min (lag, count);

        // A full lead or tail runs four steps at a time as the main loop does, the idle
        // lanes' rows silent and their outputs dropped: at small host blocks the two take a
        // quarter of a call's steps, and single loads, stores and lane inserts cost more than
        // the steps. Short calls run them a sample at a time.
        const auto blocksOfFour = count >= lag && lag % 4 == 0;

        if (blocksOfFour)
        {
            for (std::size_t i = 0; i < lag; i += 4)
                stepFourInHalf<false> (s, firstSamples + i, secondSamples + i);
        }
        else
        {
            for (std::size_t i = 0; i < lead; ++i)
            {
                const auto out = narrowWide (stepLanes (s, _mm256_setr_pd ((double) firstSamples[i], (double) secondSamples[i], 0.0, 0.0)));
                _mm_store_ss (firstSamples + i, out);
                _mm_store_ss (secondSamples + i, _mm_shuffle_ps (out, out, 1));
            }
        }

        s.x1 = withUpper (s.x1, m2->x1, m3->x1);
        s.x2 = withUpper (s.x2, m2->x2, m3->x2);
        s.y1 = withUpper (s.y1, m2->y1, m3->y1);
        s.y2 = withUpper (s.y2, m2->y2, m3->y2);
        s.wasSmall = _mm256_insertf128_pd (s.wasSmall, maskPair (m2->wasSmall, m3->wasSmall), 1);

        if (count > lag)
        {
            auto i = lag;

            // As filterSeriesPair: four rows of four samples turned into four steps' inputs
            // and back, the rows lag behind holding outputs of the first sections only.
            for (; i + 4 <= count; i += 4)
            {
                float* const rows[4] { firstSamples + i, secondSamples + i, firstSamples + (i - lag), secondSamples + (i - lag) };
                auto r0 = _mm_loadu_ps (rows[0]), r1 = _mm_loadu_ps (rows[1]), r2 = _mm_loadu_ps (rows[2]), r3 = _mm_loadu_ps (rows[3]);
                stepFourRows (s, r0, r1, r2, r3);
                _mm_storeu_ps (rows[0], r0);
                _mm_storeu_ps (rows[1], r1);
                _mm_storeu_ps (rows[2], r2);
                _mm_storeu_ps (rows[3], r3);
            }

            for (; i < count; ++i)
            {
                const auto x = _mm256_setr_pd ((double) firstSamples[i], (double) secondSamples[i],
                                               (double) firstSamples[i - lag], (double) secondSamples[i - lag]);
                const auto out = narrowWide (stepLanes (s, x));
                _mm_store_ss (firstSamples + i, out);
                _mm_store_ss (secondSamples + i, _mm_shuffle_ps (out, out, 1));
                _mm_store_ss (firstSamples + (i - lag), _mm_shuffle_ps (out, out, 2));
                _mm_store_ss (secondSamples + (i - lag), _mm_shuffle_ps (out, out, 3));
            }
        }

        storeLanes (s, false, *m0, *m1);
        clearLanes (s, false);

        if (blocksOfFour)
        {
            for (auto i = count - lag; i < count; i += 4)
                stepFourInHalf<true> (s, firstSamples + i, secondSamples + i);
        }
        else
        {
            for (auto i = count - lead; i < count; ++i)
            {
                const auto out = narrowWide (stepLanes (s, _mm256_setr_pd (0.0, 0.0, (double) firstSamples[i], (double) secondSamples[i])));
                _mm_store_ss (firstSamples + i, _mm_shuffle_ps (out, out, 2));
                _mm_store_ss (secondSamples + i, _mm_shuffle_ps (out, out, 3));
            }
        }

        storeLanes (s, true, *m2, *m3);
    }
   #endif
} // namespace

void BiquadFilter::setWideKernelsAllowed (bool allowed) noexcept
{
    wideKernelsAllowed.store (allowed);
}

ZENKET_WIDE_CLONES
void BiquadFilter::filterSeriesPair (std::size_t first, std::size_t second, BiquadFilter& next, float* firstSamples,
                                     float* secondSamples, std::size_t count) noexcept
{
   #if defined (ZENKET_SERIES_WIDE)
    if (wideKernelsRun())
    {
        runSeriesPairWide ({ &channelCoefficients[first].coefficients, &channelCoefficients[second].coefficients,
                             &next.channelCoefficients[first].coefficients, &next.channelCoefficients[second].coefficients },
                           { &memories[first], &memories[second], &next.memories[first], &next.memories[second] },
                           firstSamples, secondSamples, count, seriesLag);
        return;
    }
   #endif

    // The form the compiler builds from the lanes' vector code, for processors without the
    // wide registers, and for the tests and the benchmark that compare the two.
    Section a (channelCoefficients[first].coefficients, memories[first]);
    Section b (channelCoefficients[second].coefficients, memories[second]);
    Section nextA (next.channelCoefficients[first].coefficients, next.memories[first]);
    Section nextB (next.channelCoefficients[second].coefficients, next.memories[second]);

    // filterSeries for two channels at once: the lanes hold the first section of each
    // channel and, seriesLag samples behind, the second of each. The lead and the tail,
    // where only one section of each channel steps, run the two channels side by side.
    const auto lead = std::min (seriesLag, count);
    runSections (a, firstSamples, b, secondSamples, lead);

    if (count > seriesLag)
    {
        SectionQuad all ({ &a, &b, &nextA, &nextB });
        auto i = seriesLag;

        // Four samples at a time: four rows of four samples (each channel now and seriesLag
        // behind) turn into four steps' inputs, and the outputs back into rows, by two
        // transposes, in place of four single loads and stores per step. The steps stay in
        // order, and a row seriesLag behind holds only outputs of the first sections.
        for (; i + 4 <= count; i += 4)
        {
            float* const rows[4] { firstSamples + i, secondSamples + i, firstSamples + (i - seriesLag),
                                   secondSamples + (i - seriesLag) };
            std::array<FloatQuad, 4> samples;

            for (std::size_t r = 0; r < 4; ++r)
                std::memcpy (&samples[r], rows[r], sizeof (FloatQuad));

            transpose (samples);

            for (auto& step : samples)
            {
                auto x = __builtin_convertvector (step, DoubleQuad);
                all.step (x);
                step = narrow (x);
            }

            transpose (samples);

            for (std::size_t r = 0; r < 4; ++r)
                std::memcpy (rows[r], &samples[r], sizeof (FloatQuad));
        }

        for (; i < count; ++i)
        {
            DoubleQuad x { (double) firstSamples[i], (double) secondSamples[i], (double) firstSamples[i - seriesLag],
                           (double) secondSamples[i - seriesLag] };
            all.step (x);
            const auto out = narrow (x);
            firstSamples[i] = out[0];
            secondSamples[i] = out[1];
            firstSamples[i - seriesLag] = out[2];
            secondSamples[i - seriesLag] = out[3];
        }

        all.storeInto ({ &a, &b, &nextA, &nextB });
    }

    runSections (nextA, firstSamples + (count - lead), nextB, secondSamples + (count - lead), lead);
    a.storeInto (memories[first]);
    b.storeInto (memories[second]);
    nextA.storeInto (next.memories[first]);
    nextB.storeInto (next.memories[second]);
}

//==============================================================================
BiquadFilter::PublishedDesign& BiquadFilter::getPublishedDesign (std::size_t index) const
{
    auto* table = display.load (std::memory_order_acquire);

    if (table == nullptr || index >= table->numChannels)
        throw std::out_of_range ("BiquadFilter: no coefficient set with this index");

    return table->slots[index];
}

bool BiquadFilter::consumeChange (std::size_t index)
{
    return getPublishedDesign (index).consumeChange();
}

bool BiquadFilter::getMagnitudes (const float* frequencies, float* out, std::size_t count, std::size_t index, bool force)
{
    auto& published = getPublishedDesign (index);
    const auto n = (int) std::min<std::size_t> (count, (std::size_t) std::numeric_limits<int>::max());

    if (! isAccumulating())
    {
        if (! published.consumeChange() && ! force)
            return false;

        setConstant (1.0f, out, n);
    }

    // Until a first design there is nothing to show but the flat line.
    BiquadCoefficients snapshot;

    if (enabled.load() && published.read (snapshot))
        snapshot.getMagnitudes (frequencies, out, (std::size_t) n);

    return true;
}

} // namespace Zenket::DSP
