#include "framework/units/BiquadFilter.h"

#include "framework/dsp/VectorOps.h"
#include "framework/dsp/Conversions.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

#if defined (__x86_64__)
 #include <immintrin.h>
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
    std::atomic_thread_fence (std::memory_order_release);

    values[0].store (coefficients.b0, std::memory_order_relaxed);
    values[1].store (coefficients.b1, std::memory_order_relaxed);
    values[2].store (coefficients.b2, std::memory_order_relaxed);
    values[3].store (coefficients.a1, std::memory_order_relaxed);
    values[4].store (coefficients.a2, std::memory_order_relaxed);
    values[5].store (coefficients.sampleRate, std::memory_order_relaxed);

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
                copy[i] = values[i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);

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
        {
            entry.dirty = true;
            entry.reachedRequest = false;
        }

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
    auto& entry = channelCoefficients[channel];

    // The fixed filters ask for the same constant setting on every pass: once the design has
    // reached it, there is nothing to read, clamp or compare.
    const auto constant = data.frequency.isConstant() && data.resonance.isConstant() && data.gain.isConstant();

    if (constant && entry.reachedRequest && data.frequency.value == entry.requestedFrequency
        && data.resonance.value == entry.lastResonance && data.gain.value == entry.lastGain && type.load() == entry.lastType)
        return;

    const auto requested = data.frequency.getSample (channel, start);
    const auto frequency = clampValue (requested, 10.0f, getSampleRate() / 2.1f);
    const auto resonance = data.resonance.getSample (channel, start);
    const auto gain = data.gain.getSample (channel, start);

    updateCoefficients (channel, frequency, resonance, gain);

    // Not reached while a jump still glides, nor when a value that is not a number was replaced.
    entry.requestedFrequency = requested;
    entry.reachedRequest = constant && entry.lastFrequency == frequency && entry.lastResonance == resonance
                        && entry.lastGain == gain;
}

void BiquadFilter::runPasses (BiquadFilterData& data, std::size_t numSamples, ChannelRange range) noexcept
{
    const auto step = isPerSample (data) ? std::min (controlInterval, numSamples) : numSamples;

    for (std::size_t start = 0; start < numSamples; start += step)
    {
        const auto count = std::min (step, numSamples - start);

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
            filterChannel (nullptr, channel, samples + start, count);
        });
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
            filterChannel (&next, channel, samples, numSamples);
            return;
        }

        if (samples != nullptr)
            filterChannel (nullptr, channel, samples, numSamples);

        if (nextSamples != nullptr)
            next.filterChannel (nullptr, channel, nextSamples, numSamples);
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
    // Two consecutive samples in one register (GCC and Clang vector extensions).
    using DoublePair = double __attribute__ ((vector_size (16)));

    constexpr auto largestFloat = (double) std::numeric_limits<float>::max();

    /** To float, held to the float range (infinities included); NaN stays NaN. */
    inline float narrow (double y) noexcept
    {
        const auto raised = y < -largestFloat ? -largestFloat : y;
        return (float) (raised > largestFloat ? largestFloat : raised);
    }

    inline double widen (float y) noexcept { return (double) y; }

   #if defined (__SSE2__)
    // The compiler spells the selects of the general version as four logic operations each,
    // and an 8-byte float vector as extra moves; a pair of floats here lives in the low half
    // of a register. max and min take a NaN from their second operand, which keeps it.
    using FloatPair = __m128;

    inline FloatPair narrow (DoublePair y) noexcept
    {
        const auto lowest = _mm_set1_pd (-largestFloat);
        const auto largest = _mm_set1_pd (largestFloat);
        return _mm_cvtpd_ps (_mm_min_pd (largest, _mm_max_pd (lowest, (__m128d) y)));
    }

    inline DoublePair widen (FloatPair y) noexcept { return (DoublePair) _mm_cvtps_pd (y); }

    /** The samples are only float-aligned, so their 8 bytes move through memcpy. */
    inline DoublePair loadPair (const float* samples) noexcept
    {
        double bits;
        std::memcpy (&bits, samples, sizeof (bits));
        return widen (_mm_castpd_ps (_mm_set_sd (bits)));
    }

    inline void storePair (float* samples, FloatPair pair) noexcept
    {
        const auto bits = _mm_cvtsd_f64 (_mm_castps_pd (pair));
        std::memcpy (samples, &bits, sizeof (bits));
    }
   #else
    using FloatPair = float __attribute__ ((vector_size (8)));

    inline FloatPair narrow (DoublePair y) noexcept
    {
        const DoublePair lowest { -largestFloat, -largestFloat };
        const DoublePair largest { largestFloat, largestFloat };
        const auto raised = y < lowest ? lowest : y;
        return __builtin_convertvector (raised > largest ? largest : raised, FloatPair);
    }

    inline DoublePair widen (FloatPair y) noexcept { return __builtin_convertvector (y, DoublePair); }

    inline DoublePair loadPair (const float* samples) noexcept
    {
        FloatPair pair;
        std::memcpy (&pair, samples, sizeof (pair));
        return widen (pair);
    }

    inline void storePair (float* samples, FloatPair pair) noexcept { std::memcpy (samples, &pair, sizeof (pair)); }
   #endif

    using MaskPair = std::int64_t __attribute__ ((vector_size (16)));

    /** The memory circulates: a NaN or infinity would never leave it, and a decaying tail
        would end in denormals. Both values at once, without branches: NaN fails both
        comparisons, infinity the second. */
    inline DoublePair settle (DoublePair values) noexcept
    {
        constexpr auto magnitudeBits = std::numeric_limits<std::int64_t>::max();
        const auto magnitude = (DoublePair) ((MaskPair) values & MaskPair { magnitudeBits, magnitudeBits });
        const auto keep = (magnitude >= 1.0e-30) & (magnitude <= std::numeric_limits<double>::max());
        return (DoublePair) ((MaskPair) values & keep);
    }

    /** One channel's section in double precision.

        Between calls its memory is that of the transposed direct form II, which the first two
        samples of a call read. From there the call runs in the direct form I two samples at a
        time, the second output computed from the same two earlier outputs as the first, so
        the recursion waits on its last outputs once per two samples rather than on three
        dependent operations per sample. The end of the call turns the last two inputs and
        outputs back into the transposed memory. */
    struct Section
    {
        Section (const BiquadCoefficients& c, const std::array<double, 2>& memory) noexcept
            : b0 (c.b0), b1 (c.b1), b2 (c.b2), a1 (c.a1), a2 (c.a2), d1 (memory[0]), d2 (memory[1]),
              fromLast { -c.a1, c.a1 * c.a1 - c.a2 }, fromBeforeLast { -c.a2, c.a1 * c.a2 }
        {
        }

        /** A call of one sample. */
        double transposedStep (double x) noexcept
        {
            const auto y = b0 * x + d1;
            d1 = b1 * x - a1 * y + d2;
            d2 = b2 * x - a2 * y;
            return y;
        }

        /** The first two samples of a longer call: y(0) = b0 x(0) + d1 and
            y(1) = b0 x(1) + b1 x(0) + d2 - a1 y(0). */
        DoublePair headPair (DoublePair x) noexcept
        {
            const auto partial = b0 * x + b1 * __builtin_shufflevector (DoublePair {}, x, 0, 2) + DoublePair { d1, d2 };
            const auto y = partial - a1 * __builtin_shufflevector (DoublePair {}, partial, 0, 2);

            lastInputs = x;
            lastOutputs = y;
            return y;
        }

        double directStep (double x) noexcept
        {
            const auto y = (((b0 * x + b1 * x1) + b2 * x2) - a2 * y2) - a1 * y1;
            remember (x, y);
            return y;
        }

        /** Samples n and n + 1: y(n+1) = f(n+1) - a1 f(n) + (a1 a1 - a2) y(n-1) + a1 a2 y(n-2),
            with f the feed-forward part, is y(n) substituted into the recursion. */
        DoublePair directPair (DoublePair x) noexcept
        {
            const auto shifted = __builtin_shufflevector (lastInputs, x, 1, 2);
            const auto feedForward = (b0 * x + b1 * shifted) + b2 * lastInputs;

            // f(n) moved up a lane, with a zero below it: the first lane is left exactly f(n).
            const auto ahead = feedForward - a1 * __builtin_shufflevector (DoublePair {}, feedForward, 0, 2);
            const auto y = (ahead + fromBeforeLast * __builtin_shufflevector (lastOutputs, lastOutputs, 0, 0))
                         + fromLast * __builtin_shufflevector (lastOutputs, lastOutputs, 1, 1);

            lastInputs = x;
            lastOutputs = y;
            return y;
        }

        void endPairs() noexcept
        {
            x2 = lastInputs[0];
            x1 = lastInputs[1];
            y2 = lastOutputs[0];
            y1 = lastOutputs[1];
        }

        /** The transposed memory after a call of two samples or more, as its own steps would
            leave it. */
        void finish() noexcept
        {
            const auto last = b2 * x2 - a2 * y2;
            d1 = b1 * x1 - a1 * y1 + last;
            d2 = b2 * x1 - a2 * y1;
        }

        void storeInto (std::array<double, 2>& memory) const noexcept
        {
            const auto settled = settle (DoublePair { d1, d2 });
            memory = { settled[0], settled[1] };
        }

        void remember (double x, double y) noexcept
        {
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
        }

        double b0, b1, b2, a1, a2;
        double d1, d2;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        DoublePair fromLast, fromBeforeLast;
        DoublePair lastInputs {}, lastOutputs {};
    };

   #if defined (__x86_64__)
    /** Set once at load: whether this processor runs the four-lane kernel. */
    const bool processorHasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();

    std::atomic<bool> wideKernelsAllowed { true };

    // Helpers of the four-lane kernel; a lambda would not take its target.
    #define ZENKET_WIDE_INLINE __attribute__ ((target ("avx2"), always_inline)) inline

    ZENKET_WIDE_INLINE __m256d lanes (const DoublePair& first, const DoublePair& second) noexcept
    {
        return _mm256_setr_pd (first[0], first[1], second[0], second[1]);
    }

    ZENKET_WIDE_INLINE __m256d splat (double first, double second) noexcept { return _mm256_setr_pd (first, first, second, second); }

    ZENKET_WIDE_INLINE DoublePair low (__m256d v) noexcept { return (DoublePair) _mm256_castpd256_pd128 (v); }

    ZENKET_WIDE_INLINE DoublePair high (__m256d v) noexcept { return (DoublePair) _mm256_extractf128_pd (v, 1); }

    /** Two new samples in the low half, the first section's narrowed outputs from the low half
        of between above. */
    ZENKET_WIDE_INLINE __m256d loadInputs (const float* fresh, __m128 between) noexcept
    {
        double bits;
        std::memcpy (&bits, fresh, sizeof (bits));
        return _mm256_cvtps_pd (_mm_movelh_ps (_mm_castpd_ps (_mm_set_sd (bits)), between));
    }

    #undef ZENKET_WIDE_INLINE

    /** Pair steps the second section runs behind the first in the four-lane kernel. A whole
        register waits for all its lanes, so a second section fed by the step just before
        would put the narrowing and widening on the loop's critical path; this many steps
        later its inputs are long done. They wait in registers: a trip through memory this
        close behind the stores trips the processor's load speculation. */
    constexpr std::size_t skewPairs = 4;

    /** One pair step of both sections in the four-lane register, with the coefficients and
        the last pairs it carries. */
    struct WidePairStep
    {
        /** Filters the pair at samples + at through the first section and the second's pair
            skewPairs steps behind, whose narrowed inputs between holds; between takes this
            step's. */
        __attribute__ ((target ("avx2"), always_inline)) inline void run (float* samples, std::size_t at, __m128& between) noexcept
        {
            const auto x = loadInputs (samples + at, between);
            const auto shifted = _mm256_shuffle_pd (lastInputs, x, 0b0101);
            const auto feedForward = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (b0, x), _mm256_mul_pd (b1, shifted)),
                                                    _mm256_mul_pd (b2, lastInputs));
            const auto raised = _mm256_sub_pd (feedForward, _mm256_mul_pd (a1, _mm256_unpacklo_pd (zero, feedForward)));
            const auto y = _mm256_add_pd (_mm256_add_pd (raised, _mm256_mul_pd (fromBeforeLast, _mm256_movedup_pd (lastOutputs))),
                                          _mm256_mul_pd (fromLast, _mm256_permute_pd (lastOutputs, 0b1111)));

            // Both sections' outputs narrowed at once: the first's wait for the second, the
            // second's are finished.
            const auto narrowed = _mm256_cvtpd_ps (_mm256_min_pd (largest, _mm256_max_pd (lowest, y)));
            _mm_storeh_pi (reinterpret_cast<__m64*> (samples + at - 2 * skewPairs), narrowed);
            between = narrowed;

            lastInputs = x;
            lastOutputs = y;
        }

        __m256d b0, b1, b2, a1, fromLast, fromBeforeLast, lowest, largest, zero;
        __m256d lastInputs, lastOutputs;
    };

    /** The pair steps of both sections in one four-lane register: lanes 0 and 1 hold the
        first section's samples n and n + 1, lanes 2 and 3 the second's, skewPairs pairs
        earlier. The two recursions never wait on each other, and each lane does exactly the
        operations of Section::directPair in the same order, so the results match the
        two-lane path bit for bit. AVX without FMA, so nothing is contracted.

        Starts after both heads (i = 2) and returns the next sample to filter, with both
        sections' last pairs in their two-lane state; samples below it are finished. */
    __attribute__ ((target ("avx2"), noinline))
    std::size_t runSkewedPairsWide (float* samples, Section& first, Section& second, std::size_t count) noexcept
    {
        constexpr auto lag = 2 * skewPairs;
        std::size_t i = 2;

        // The first section runs ahead; its narrowed outputs wait in the low halves.
        __m128 between[skewPairs];

        for (auto& pending : between)
        {
            pending = narrow (first.directPair (loadPair (samples + i)));
            i += 2;
        }

        WidePairStep kernel {
            splat (first.b0, second.b0),
            splat (first.b1, second.b1),
            splat (first.b2, second.b2),
            splat (first.a1, second.a1),
            lanes (first.fromLast, second.fromLast),
            lanes (first.fromBeforeLast, second.fromBeforeLast),
            _mm256_set1_pd (-largestFloat),
            _mm256_set1_pd (largestFloat),
            _mm256_setzero_pd(),
            lanes (first.lastInputs, second.lastInputs),
            lanes (first.lastOutputs, second.lastOutputs),
        };

        // Whole rounds of skewPairs steps, so each waiting output keeps its register.
        for (; i + lag <= count; i += lag)
            for (std::size_t step = 0; step < skewPairs; ++step)
                kernel.run (samples, i + 2 * step, between[step]);

        // The pairs left after the last round, fewer than skewPairs.
        std::size_t leftOver = 0;

        for (; i + 1 < count; i += 2)
            kernel.run (samples, i, between[leftOver++]);

        first.lastInputs = low (kernel.lastInputs);
        first.lastOutputs = low (kernel.lastOutputs);
        second.lastInputs = high (kernel.lastInputs);
        second.lastOutputs = high (kernel.lastOutputs);

        // The second section catches up with the first, oldest waiting outputs first.
        for (std::size_t step = 0; step < skewPairs; ++step)
            storePair (samples + i - lag + 2 * step, narrow (second.directPair (widen (between[(leftOver + step) % skewPairs]))));

        return i;
    }
   #endif

    /** After both heads: the pair steps in series on a processor that has the four-lane
        kernel; otherwise returns 2 and the two-lane loop does them. */
    inline std::size_t runSkewedPairs (float* samples, Section& first, Section& second, std::size_t count) noexcept
    {
       #if defined (__x86_64__)
        // Below a few steps past the run-ahead the skew has little to overlap.
        if (count >= 4 * skewPairs + 2 && processorHasAvx2 && wideKernelsAllowed.load (std::memory_order_relaxed))
            return runSkewedPairsWide (samples, first, second, count);
       #endif

        return 2;
    }

    /** count samples through first and, in series, through second, narrowed to float after
        each section as separate calls would leave them. */
    template <bool series>
    void runSections (float* samples, Section& first, Section& second, std::size_t count) noexcept
    {
        if (count < 2)
        {
            if (count == 1)
            {
                auto y = narrow (first.transposedStep ((double) samples[0]));

                if constexpr (series)
                    y = narrow (second.transposedStep (widen (y)));

                samples[0] = y;
            }

            return;
        }

        auto head = narrow (first.headPair (loadPair (samples)));

        if constexpr (series)
            head = narrow (second.headPair (widen (head)));

        storePair (samples, head);
        std::size_t i = 2;

        if constexpr (series)
            i = runSkewedPairs (samples, first, second, count);

        // The two sections' recursions do not wait on each other within a pair, so the second
        // fills the time the first waits on its own last outputs.
        for (; i + 1 < count; i += 2)
        {
            auto y = narrow (first.directPair (loadPair (samples + i)));

            if constexpr (series)
                y = narrow (second.directPair (widen (y)));

            storePair (samples + i, y);
        }

        first.endPairs();

        if constexpr (series)
            second.endPairs();

        if (i < count)
        {
            auto y = narrow (first.directStep ((double) samples[i]));

            if constexpr (series)
                y = narrow (second.directStep (widen (y)));

            samples[i] = y;
        }

        first.finish();

        if constexpr (series)
            second.finish();
    }

    std::array<double, 2>& memoryOf (BiquadState& state) noexcept
    {
        return static_cast<BiquadStateDouble&> (state).delayLine;
    }
} // namespace

void BiquadFilter::allowWideKernels (bool allowed) noexcept
{
   #if defined (__x86_64__)
    wideKernelsAllowed.store (allowed, std::memory_order_relaxed);
   #else
    (void) allowed;
   #endif
}

void BiquadFilter::filterChannel (BiquadFilter* next, std::size_t channel, float* samples, std::size_t count) noexcept
{
    auto& memory = memoryOf (*states[channel]);
    Section section (channelCoefficients[channel].coefficients, memory);

    if (next == nullptr)
    {
        runSections<false> (samples, section, section, count);
    }
    else
    {
        auto& nextMemory = memoryOf (*next->states[channel]);
        Section nextSection (next->channelCoefficients[channel].coefficients, nextMemory);
        runSections<true> (samples, section, nextSection, count);
        nextSection.storeInto (nextMemory);
    }

    section.storeInto (memory);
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
