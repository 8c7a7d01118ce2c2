#include "framework/units/BiquadFilter.h"

#include "framework/dsp/VectorOps.h"
#include "framework/dsp/Conversions.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>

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

void BiquadFilter::setType (BiquadType newType)
{
    if ((std::int32_t) newType == type.load())
        return;

    type.store ((std::int32_t) newType);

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

    if (channelsChanged)
        channelCoefficients.resize (numChannelsToUse);

    // The stored frequency survives, so the next redesign starts from it at the new rate.
    if (rateChanged)
        for (auto& entry : channelCoefficients)
            entry.dirty = true;

    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    if (rateChanged)
        for (auto& entry : channelCoefficients)
            entry.coefficients.sampleRate = (double) sampleRateToUse;

    if (channelsChanged)
    {
        states.clear();
        states.reserve ((std::size_t) stagesPerChannel * numChannelsToUse);

        for (std::size_t i = 0; i < (std::size_t) stagesPerChannel * numChannelsToUse; ++i)
            states.push_back (makeBiquadStateDouble());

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

void BiquadFilter::resetChannel (std::size_t channel)
{
    if (channel < states.size())
        states[channel]->reset();
}

void BiquadFilter::reset()
{
    for (auto& state : states)
        state->reset();
}

//==============================================================================
bool BiquadFilter::beginCall() noexcept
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

void BiquadFilter::updateFromRecord (BiquadFilterData& data, std::size_t channel, std::size_t start) noexcept
{
    const auto frequency = clampValue (data.frequency.getSample (channel, start), 10.0f, getSampleRate() / 2.1f);
    const auto resonance = data.resonance.getSample (channel, start);
    const auto gain = data.gain.getSample (channel, start);

    updateCoefficients (channel, frequency, resonance, gain);
}

void BiquadFilter::runPasses (BiquadFilterData& data, std::size_t numSamples, ChannelRange range) noexcept
{
    const auto step = isPerSample (data) ? std::min (controlInterval, numSamples) : numSamples;

    for (std::size_t start = 0; start < numSamples; start += step)
    {
        const auto count = std::min (step, numSamples - start);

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

            updateFromRecord (data, channel, start);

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
    }
}

void BiquadFilter::processSeries (BiquadFilterData& data, BiquadFilter& next, BiquadFilterData& nextData,
                                  std::size_t numSamples, ChannelRange range)
{
    const auto on = beginCall();
    const auto nextOn = next.beginCall();

    if (numSamples == 0)
        return;

    if (! on || ! nextOn || &next == this || isPerSample (data) || isPerSample (nextData))
    {
        if (on)
            runPasses (data, numSamples, range);

        if (nextOn)
            next.runPasses (nextData, numSamples, range);

        return;
    }

    // One pass each, so the channels are independent of one another: each is finished by
    // both filters before the next starts.
    range.forEach ([&] (std::size_t channel)
    {
        auto* samples = hasChannel (channel) ? data.inOut.getChannelPointer (channel) : nullptr;
        auto* nextSamples = next.hasChannel (channel) ? nextData.inOut.getChannelPointer (channel) : nullptr;

        if (samples != nullptr)
            updateFromRecord (data, channel, 0);

        if (nextSamples != nullptr)
            next.updateFromRecord (nextData, channel, 0);

        if (samples != nullptr && samples == nextSamples)
        {
            filterSeries (channel, next, samples, numSamples);
            return;
        }

        if (samples != nullptr)
            filterPair (channel, samples, channel, nullptr, numSamples);

        if (nextSamples != nullptr)
            next.filterPair (channel, nextSamples, channel, nullptr, numSamples);
    });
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

        entry.lastFrequency = frequency;
        entry.lastResonance = resonance;
        entry.lastGain = gain;
        entry.lastType = currentType;
        entry.dirty = false;

        if (auto* table = display.load (std::memory_order_acquire); table != nullptr && channel < table->numChannels)
            table->slots[channel].publish (entry.coefficients);
    }
}

namespace
{
    /** One channel's section in transposed direct form II, in double precision. */
    struct Section
    {
        Section (const BiquadCoefficients& c, const std::array<double, 2>& memory) noexcept
            : b0 (c.b0), b1 (c.b1), b2 (c.b2), a1 (c.a1), a2 (c.a2), d1 (memory[0]), d2 (memory[1])
        {
        }

        /** The input is read before the output is written, so the two may be one buffer. */
        double step (double x) noexcept
        {
            const auto y = b0 * x + d1;
            d1 = b1 * x - a1 * y + d2;
            d2 = b2 * x - a2 * y;
            return y;
        }

        void storeInto (std::array<double, 2>& memory) const noexcept
        {
            memory = { settledMemory (d1), settledMemory (d2) };
        }

        double b0, b1, b2, a1, a2, d1, d2;
    };

    /** To float, held to the float range (infinities included); NaN stays NaN. */
    inline float narrow (double y) noexcept
    {
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        const auto raised = y < -largest ? -largest : y;
        return (float) (raised > largest ? largest : raised);
    }
} // namespace

void BiquadFilter::filterPair (std::size_t first, float* firstSamples, std::size_t second, float* secondSamples,
                               std::size_t count) noexcept
{
    auto& firstMemory = static_cast<BiquadStateDouble&> (*states[first]).delayLine;
    Section a (channelCoefficients[first].coefficients, firstMemory);

    if (secondSamples == nullptr)
    {
        for (std::size_t i = 0; i < count; ++i)
            firstSamples[i] = narrow (a.step ((double) firstSamples[i]));

        a.storeInto (firstMemory);
        return;
    }

    auto& secondMemory = static_cast<BiquadStateDouble&> (*states[second]).delayLine;
    Section b (channelCoefficients[second].coefficients, secondMemory);

    for (std::size_t i = 0; i < count; ++i)
    {
        firstSamples[i] = narrow (a.step ((double) firstSamples[i]));
        secondSamples[i] = narrow (b.step ((double) secondSamples[i]));
    }

    a.storeInto (firstMemory);
    b.storeInto (secondMemory);
}

void BiquadFilter::filterSeries (std::size_t channel, BiquadFilter& next, float* samples, std::size_t count) noexcept
{
    auto& firstMemory = static_cast<BiquadStateDouble&> (*states[channel]).delayLine;
    auto& secondMemory = static_cast<BiquadStateDouble&> (*next.states[channel]).delayLine;
    Section a (channelCoefficients[channel].coefficients, firstMemory);
    Section b (next.channelCoefficients[channel].coefficients, secondMemory);

    for (std::size_t i = 0; i < count; ++i)
        samples[i] = narrow (b.step ((double) narrow (a.step ((double) samples[i]))));

    a.storeInto (firstMemory);
    b.storeInto (secondMemory);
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
