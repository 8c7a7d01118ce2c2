/*
 * Checks the biquad coefficient design and the filter that runs it against independent
 * evaluations: closed forms, analog prototypes, recursions in double precision, or a second filter
 * driven another way. Rig owns the sample buffers and builds parameter records over them; a test
 * prepares a filter, passes it a record with a channel range, and finds the output written over
 * the input. Where the arithmetic differs the comparison has a tolerance; where two paths must
 * agree, the bits are compared. Filters carry their memory and last design from call to call, so
 * the order of prepare, setType, setEnabled and process within a test is part of what it checks.
 */
#include "framework/units/BiquadFilter.h"

#include "tests/framework/units/FilterReference.h"
#include "tests/framework/units/ScopedFlushToZero.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <utility>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using Complex = std::complex<double>;
using FilterReference::directForm;
using FilterReference::responseOf;
constexpr auto pi = std::numbers::pi;

/** The analog prototypes, normalised to a corner of 1 rad/s. */
Complex analogPrototype (BiquadType type, double q, double v, bool boost, Complex s)
{
    // The caller passes v as a linear gain of at least 1 and puts the sign of the decibel value
    // into boost. With v = 1 the shelves' sv equals r, so numerator and denominator agree and the
    // response is 1 everywhere.
    const auto s2 = s * s;
    const auto r = std::sqrt (2.0);
    const auto sv = std::sqrt (2.0 * v);

    switch (type)
    {
        // At the corner s = j, so s2 + 1 vanishes and the denominator is j / q: the low-pass and
        // high-pass reach magnitude q there, the band-pass 1 and the notch 0.
        case BiquadType::lowPass:  return 1.0 / (s2 + s / q + 1.0);
        case BiquadType::highPass: return s2 / (s2 + s / q + 1.0);
        case BiquadType::bandPass: return (s / q) / (s2 + s / q + 1.0);
        case BiquadType::notch:    return (s2 + 1.0) / (s2 + s / q + 1.0);
        case BiquadType::allPass:  return (s2 - s / q + 1.0) / (s2 + s / q + 1.0);

        case BiquadType::peak:
        {
            // A cut is the reciprocal of the boost of the same size, not a separate design. At s =
            // j, h is v: a gain of -18 dB arrives as v = 7.94 with boost false, and the result is
            // 1 / 7.94 = 0.126.
            const auto h = (s2 + v * s / q + 1.0) / (s2 + s / q + 1.0);
            return boost ? h : 1.0 / h;
        }

        case BiquadType::lowShelf:
        {
            // At s = 0 this is v and for very large s it tends to 1; the high shelf below puts v
            // on the s2 term instead, which swaps the two ends.
            const auto h = (s2 + sv * s / q + v) / (s2 + r * s / q + 1.0);
            return boost ? h : 1.0 / h;
        }

        case BiquadType::highShelf:
        {
            const auto h = (v * s2 + sv * s / q + 1.0) / (s2 + r * s / q + 1.0);
            return boost ? h : 1.0 / h;
        }
    }

    // Reached only by a value outside the enumerators handled above; the answer is silence, the
    // same as the design's own answer to unknown kinds.
    return 0.0;
}

// Tells apart the kinds whose prototype reads v and boost. The other five ignore both, so whatever
// v is computed for them has no influence on the expected value.
bool usesGain (BiquadType type)
{
    return type == BiquadType::peak || type == BiquadType::lowShelf || type == BiquadType::highShelf;
}

// One point of the design grid: frequency and sampleRate in Hz, resonance and gain in decibels.
// The gain is signed and is also filled in for kinds that do not use it.
struct DesignCase
{
    BiquadType type;
    float frequency;
    float resonance;
    float gain;
    double sampleRate;
};

std::vector<DesignCase> designCases()
{
    const BiquadType types[] = { BiquadType::lowPass, BiquadType::highPass, BiquadType::bandPass, BiquadType::notch,
                                 BiquadType::peak, BiquadType::lowShelf, BiquadType::highShelf, BiquadType::allPass };
    // Every frequency lies below the filter's upper limit of the sample rate divided by 2.1, which
    // is 21000 Hz at the lowest rate here. Tests that send these cases through BiquadFilter
    // therefore get exactly the frequency they ask for; a higher value would be clamped.
    const float frequencies[] = { 50.0f, 1000.0f, 9000.0f };
    const float resonances[] = { -3.0f, 0.0f, 6.0f, 18.0f };
    const float gains[] = { -18.0f, -3.0f, 0.0f, 6.0f, 24.0f };
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

    // The full product of the lists: 8 kinds, 3 frequencies, 4 resonances, 5 gains and 4 rates
    // make 1920 cases. Another value in a list multiplies the run time of each test that walks the
    // grid.
    std::vector<DesignCase> cases;

    for (auto type : types)
        for (auto frequency : frequencies)
            for (auto resonance : resonances)
                for (auto gain : gains)
                    for (auto rate : rates)
                        cases.push_back ({ type, frequency, resonance, gain, rate });

    return cases;
}

std::string describe (const DesignCase& c)
{
    return "type " + std::to_string ((int) c.type) + ", " + std::to_string (c.frequency) + " Hz, resonance "
         + std::to_string (c.resonance) + " dB, gain " + std::to_string (c.gain) + " dB, rate " + std::to_string (c.sampleRate);
}

BiquadCoefficients design (const DesignCase& c)
{
    BiquadCoefficients coefficients;
    // The kind goes in as a plain integer, so update can also be given values that no enumerator
    // has; UnknownTypesDesignSilence relies on that.
    coefficients.update ({ c.frequency, c.resonance, c.gain, (std::int32_t) c.type, c.sampleRate });
    return coefficients;
}

//==============================================================================
TEST (BiquadCoefficients, MagnitudesAtTheDesignFrequencyMatchTheClosedForms)
{
    for (const auto& c : designCases())
    {
        SCOPED_TRACE (describe (c));

        const auto coefficients = design (c);
        // Decibels become factors through 10^(x / 20): a resonance of 6 dB gives q = 1.995, -3 dB
        // gives 0.708. The gain is taken without its sign, so v is at least 1, and gainV puts the
        // sign back: -18 dB gives v = 7.94 and gainV = 0.126.
        const auto q = std::pow (10.0, (double) c.resonance / 20.0);
        const auto v = std::pow (10.0, std::abs ((double) c.gain) / 20.0);
        const auto gainV = c.gain >= 0.0f ? v : 1.0 / v;
        const auto f0 = (double) c.frequency;
        const auto nyquist = c.sampleRate / 2.0;
        const auto at = [&] (double f) { return std::abs (responseOf (coefficients, f)); };
        // Absolute up to an expected value of 1 and relative above it, so large peaks are not held
        // to an absolute error their size cannot keep: for 24 dB, a factor of 15.85, the allowance
        // is about 1.6e-6.
        const auto tolerance = [] (double expected) { return 1.0e-7 * std::max (1.0, expected); };

        switch (c.type)
        {
            case BiquadType::lowPass:
            case BiquadType::highPass:
                EXPECT_NEAR (at (f0), q, tolerance (q));
                break;

            case BiquadType::bandPass:
                EXPECT_NEAR (at (f0), 1.0, tolerance (1.0));
                break;

            case BiquadType::notch:
                // The ideal value is exactly 0, so there is nothing to scale a tolerance by; an
                // upper bound takes its place.
                EXPECT_LT (at (f0), 1.0e-7);
                break;

            case BiquadType::peak:
                EXPECT_NEAR (at (f0), gainV, tolerance (gainV));
                // 0 Hz and Nyquist are where the bilinear map puts s = 0 and infinity. Both ends
                // of a peak stay at 1 for any gain, which makes them tighter checks than the
                // corner.
                EXPECT_NEAR (at (0.0), 1.0, 1.0e-9);
                EXPECT_NEAR (at (nyquist), 1.0, 1.0e-9);
                break;

            case BiquadType::lowShelf:
            case BiquadType::highShelf:
            {
                // The plateau is V on the shelf's side and 1 on the other; at the corner
                // the analog prototype gives sqrt (V + Q^2 (V - 1)^2 / 2) for a boost.
                const auto shelf = c.type == BiquadType::lowShelf ? 0.0 : nyquist;
                const auto flat = c.type == BiquadType::lowShelf ? nyquist : 0.0;
                // Worked through for 6 dB of gain and 0 dB of resonance: v = 1.995 and q = 1, so
                // the corner is sqrt (1.995 + 0.990 / 2) = 1.578. A cut of the same size must give
                // the reciprocal, 0.634.
                const auto corner = std::sqrt (v + q * q * (v - 1.0) * (v - 1.0) / 2.0);

                EXPECT_NEAR (at (shelf), gainV, tolerance (gainV));
                EXPECT_NEAR (at (flat), 1.0, tolerance (1.0));
                EXPECT_NEAR (at (f0), c.gain >= 0.0f ? corner : 1.0 / corner, tolerance (corner));
                break;
            }

            case BiquadType::allPass:
                // On the frequency axis the numerator is the complex conjugate of the denominator,
                // so the magnitude is 1 everywhere and one corner value would prove little. The
                // loop walks from 0 Hz up to just below Nyquist in steps of a 97th of it.
                for (double f = 0.0; f < nyquist; f += nyquist / 97.0)
                    EXPECT_NEAR (at (f), 1.0, 1.0e-9) << f << " Hz";
                break;
        }
    }
}

TEST (BiquadCoefficients, WholeResponseFollowsTheAnalogPrototypeThroughTheBilinearMap)
{
    for (const auto& c : designCases())
    {
        SCOPED_TRACE (describe (c));

        const auto coefficients = design (c);
        const auto q = std::pow (10.0, (double) c.resonance / 20.0);
        // For kinds without a gain the resonance stands in here. The prototype does not read v for
        // them, so the value has no effect on the expectation.
        const auto v = std::pow (10.0, std::abs ((double) (usesGain (c.type) ? c.gain : c.resonance)) / 20.0);
        // The bilinear map sends a digital frequency f to the analog frequency tan (pi f / rate).
        // Dividing by the corner's own tangent makes the corner land on 1 rad/s, where the
        // prototypes are normalised.
        const auto warpedCorner = std::tan (pi * (double) c.frequency / c.sampleRate);

        for (int i = 0; i <= 40; ++i)
        {
            // Forty-one points in equal ratios, from 20 Hz at i = 0 to 0.49 of the rate at i = 40,
            // which is 23520 Hz at 48 kHz. The sweep has to stop short of Nyquist, where the
            // tangent grows without bound.
            const auto f = 20.0 * std::pow (0.49 * c.sampleRate / 20.0, i / 40.0);
            // A point on the imaginary axis: at f equal to the design frequency the two tangents
            // cancel and s is exactly j.
            const auto s = Complex (0.0, std::tan (pi * f / c.sampleRate) / warpedCorner);
            const auto expected = std::abs (analogPrototype (c.type, q, v, c.gain >= 0.0f, s));
            const auto actual = std::abs (responseOf (coefficients, f));

            EXPECT_NEAR (actual, expected, 1.0e-7 * std::max (1.0, expected)) << f << " Hz";
        }
    }
}

// With v = 1 the numerator and denominator polynomials are the same. After division by the leading
// denominator coefficient this must leave b0 = 1, b1 = a1 and b2 = a2, so that feed-forward and
// feedback cancel and the signal passes unchanged.
TEST (BiquadCoefficients, ZeroGainPeakAndShelvesAreFlat)
{
    for (auto type : { BiquadType::peak, BiquadType::lowShelf, BiquadType::highShelf })
    {
        const auto c = design ({ type, 1000.0f, 3.0f, 0.0f, 48000.0 });

        EXPECT_NEAR (c.b0, 1.0, 1.0e-15);
        EXPECT_NEAR (c.b1, c.a1, 1.0e-15);
        EXPECT_NEAR (c.b2, c.a2, 1.0e-15);
    }
}

TEST (BiquadCoefficients, UnknownTypesDesignSilence)
{
    // These integers name no kind. A fresh set is flat, so five exact zeros show that update
    // really overwrote it, and that no old feedback term is left to keep a signal ringing.
    for (auto type : { -1, 8, 1000 })
    {
        BiquadCoefficients c;
        c.update ({ 1000.0f, 0.0f, 0.0f, type, 48000.0 });

        EXPECT_EQ (c.b0, 0.0);
        EXPECT_EQ (c.b1, 0.0);
        EXPECT_EQ (c.b2, 0.0);
        EXPECT_EQ (c.a1, 0.0);
        EXPECT_EQ (c.a2, 0.0);
    }
}

// The magnitudes array is input and output at once: the response is multiplied into what is
// already there, so several filters can be gathered in one curve. Starting from 1 and 0.5 in turn
// tells multiplying from overwriting.
TEST (BiquadCoefficients, GetMagnitudesMultipliesInTheIndependentlyEvaluatedResponse)
{
    const auto c = design ({ BiquadType::peak, 2500.0f, 4.0f, 9.0f, 48000.0 });

    std::vector<float> frequencies, magnitudes;

    for (int i = 0; i < 300; ++i)
    {
        // Spaced in equal ratios from 20 Hz at i = 0 to 20 * 1000 = 20000 Hz at i = 299.
        frequencies.push_back (20.0f * std::pow (1000.0f, (float) i / 299.0f));
        magnitudes.push_back (i % 2 == 0 ? 1.0f : 0.5f);
    }

    c.getMagnitudes (frequencies.data(), magnitudes.data(), frequencies.size());

    for (std::size_t i = 0; i < frequencies.size(); ++i)
    {
        const auto expected = (i % 2 == 0 ? 1.0 : 0.5) * std::abs (responseOf (c, frequencies[i]));
        EXPECT_NEAR (magnitudes[i], expected, 1.0e-6 * expected) << frequencies[i];
    }
}

// Before any update the set passes signals unchanged: the start values come back exactly, and the
// 0.5 shows that a flat response multiplies by 1 rather than writing 1.
TEST (BiquadCoefficients, AFreshSetIsFlat)
{
    const BiquadCoefficients c;
    const float frequencies[] = { 0.0f, 100.0f, 10000.0f, 22049.0f };
    float magnitudes[] = { 1.0f, 1.0f, 1.0f, 0.5f };

    c.getMagnitudes (frequencies, magnitudes, 4);

    EXPECT_EQ (magnitudes[0], 1.0f);
    EXPECT_EQ (magnitudes[1], 1.0f);
    EXPECT_EQ (magnitudes[2], 1.0f);
    EXPECT_EQ (magnitudes[3], 0.5f);
}

TEST (BiquadCoefficients, ConsumeChangeReportsEachNewSettingOnce)
{
    BiquadCoefficients c;
    EXPECT_FALSE (c.consumeChange());

    c.update ({ 500.0f, 0.0f, 0.0f, 0, 48000.0 });
    EXPECT_TRUE (c.consumeChange());
    EXPECT_FALSE (c.consumeChange());

    // The same setting again must not count as a change. What is compared is the setting last
    // reported, not whether update was called.
    c.update ({ 500.0f, 0.0f, 0.0f, 0, 48000.0 });
    EXPECT_FALSE (c.consumeChange());

    // NaN compares unequal to everything, itself included, so this setting stays a change however
    // often it is consumed. Code that redraws on a change would redraw each time until a real
    // number arrives.
    c.update ({ std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0, 48000.0 });
    EXPECT_TRUE (c.consumeChange());
    EXPECT_TRUE (c.consumeChange()) << "a NaN setting never equals the one reported";
}

//==============================================================================
/** Owns the channel buffers and builds the records of one filter. */
struct Rig
{
    // Each entry of pointers is the address of a channel's samples at construction. Anything that
    // moves a channel's storage leaves its entry stale, so tests that swap in other vectors fill
    // pointers again. A copied Rig would still point into the original's buffers.
    explicit Rig (std::size_t numChannels, std::size_t numSamples)
        : samples (numChannels, std::vector<float> (numSamples, 0.0f))
    {
        for (auto& channel : samples)
            pointers.push_back (channel.data());
    }

    // Builds a record whose three parameters are constants and whose audio is each channel from
    // sample offset on. The record refers to this Rig's pointer array and buffers rather than
    // owning samples, so the Rig has to outlive it, and refilling the buffers is enough to use a
    // record again.
    BiquadFilterData record (float frequency, float resonance, float gain, std::size_t offset = 0)
    {
        BiquadFilterData data;
        data.inOut.setValues (ValueContainer (0.0f, nullptr, pointers.data(), offset));
        data.frequency.set (ValueContainer (frequency));
        data.resonance.set (ValueContainer (resonance));
        data.gain.set (ValueContainer (gain));
        return data;
    }

    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
};

TEST (BiquadFilter, ImpulseResponsesMatchADirectFormReference)
{
    ScopedFlushToZero ftz;

    struct Setting
    {
        BiquadType type;
        float frequency, resonance, gain;
    };

    const Setting settings[] = {
        { BiquadType::lowPass, 800.0f, 6.0f, 0.0f },    { BiquadType::highPass, 3000.0f, -3.0f, 0.0f },
        { BiquadType::bandPass, 1200.0f, 12.0f, 0.0f }, { BiquadType::notch, 440.0f, 3.0f, 0.0f },
        { BiquadType::peak, 2000.0f, 0.0f, -9.0f },     { BiquadType::lowShelf, 150.0f, 0.0f, 8.0f },
        { BiquadType::highShelf, 7000.0f, -3.0f, -6.0f }, { BiquadType::allPass, 5000.0f, 0.0f, 0.0f },
    };

    constexpr std::size_t length = 700;
    // A length that does not divide 700: eighteen calls of 37 samples and a last one of 34. The
    // filter's memory has to carry the impulse response across each of those joins.
    constexpr std::size_t block = 37;

    for (const auto& setting : settings)
    {
        SCOPED_TRACE ((int) setting.type);

        BiquadFilter filter (setting.type);
        filter.prepare (2, 48000.0f);

        Rig rig (2, length);
        // The impulses differ in place and sign between the channels, so memory or samples mixed
        // up between them would show.
        rig.samples[0][0] = 1.0f;
        rig.samples[1][3] = -0.5f;

        // Channel 1 runs an octave higher, from its own per-channel frequency buffer.
        std::vector<float> frequency0 (length, setting.frequency), frequency1 (length, setting.frequency * 2.0f);
        std::vector<float*> frequencies { frequency0.data(), frequency1.data() };

        for (std::size_t start = 0; start < length; start += block)
        {
            // The constant 0 Hz is only a placeholder: the next line replaces it with per-channel
            // buffers that advance by the same start as the audio.
            auto data = rig.record (0.0f, setting.resonance, setting.gain, start);
            data.frequency.set (ValueContainer (0.0f, nullptr, frequencies.data(), start));
            filter.process (data, std::min (block, length - start), { 0, 1, false });
        }

        for (std::size_t c = 0; c < 2; ++c)
        {
            std::vector<double> impulse (length, 0.0);
            impulse[c == 0 ? 0 : 3] = c == 0 ? 1.0 : -0.5;

            // The reference runs on the coefficients the filter designed itself, so this
            // comparison judges the recursion alone. The design is checked by the frequency
            // comparison below.
            const auto expected = directForm (filter.getChannelCoefficients (c).coefficients, impulse);

            // Channel 1 must show double the frequency, for example 1600 Hz against 800 Hz. The
            // highest, 14000 Hz, stays below the limit of 48000 / 2.1 = 22857 Hz, so clamping
            // cannot disturb the equality.
            EXPECT_EQ (filter.getChannelCoefficients (c).coefficients.designed.frequency, setting.frequency * (c + 1.0f));

            for (std::size_t i = 0; i < length; ++i)
                ASSERT_NEAR (rig.samples[c][i], expected[i], 1.0e-6 * std::max (1.0, std::abs (expected[i])))
                    << "channel " << c << ", sample " << i;
        }
    }
}

TEST (BiquadFilter, FrequencyIsClampedBeforeTheDesign)
{
    struct Case
    {
        float asked;
        float designed;
    };

    // The allowed range is 10 Hz to the rate divided by 2.1, here 21000 Hz. Zero and negative
    // requests rise to 10, 30000 falls to the limit, and 1000 passes untouched. A new filter's
    // first design goes straight to its target, so one call of 16 samples is enough to see it.
    const Case cases[] = { { 0.0f, 10.0f }, { -100.0f, 10.0f }, { 30000.0f, 44100.0f / 2.1f }, { 1000.0f, 1000.0f } };

    for (const auto& c : cases)
    {
        BiquadFilter filter (BiquadType::lowPass);
        filter.prepare (1, 44100.0f);

        Rig rig (1, 16);
        auto data = rig.record (c.asked, 0.0f, 0.0f);
        filter.process (data, 16, { 0, 0, false });

        EXPECT_EQ (filter.getChannelCoefficients (0).coefficients.designed.frequency, c.designed) << c.asked;
    }
}

TEST (BiquadFilter, AFrequencyJumpTakesTwentyFiveChunksOfSixtyFourSamples)
{
    BiquadFilter filter (BiquadType::lowPass);
    filter.prepare (1, 48000.0f);

    // The longest single call below is 64 * 24 = 1536 samples, so 30 chunks of buffer cover it.
    // Each run starts at the beginning of the buffers again; only the filter's own state moves on.
    constexpr std::size_t length = 64 * 30;
    Rig rig (1, length);
    std::vector<float> frequency (length, 100.0f), resonance (length, 0.0f);

    const auto run = [&] (std::size_t count)
    {
        auto data = rig.record (0.0f, 0.0f, 0.0f);
        data.frequency.set (ValueContainer (0.0f, frequency.data()));
        data.resonance.set (ValueContainer (0.0f, resonance.data()));
        filter.process (data, count, { 0, 0, false });
    };

    run (64);
    ASSERT_EQ (filter.getChannelCoefficients (0).lastFrequency, 100.0f);

    std::fill (frequency.begin(), frequency.end(), 1000.0f);

    // ceil (log 10 / log 1.1) = 25 redesigns of at most a factor 1.1 each.
    run (64 * 24);
    // Twenty-four steps give 100 * 1.1^24 = 984.97 Hz. One more would be 1083 Hz, past the target,
    // so the twenty-fifth has to stop on exactly 1000, which the equality below requires.
    const auto afterTwentyFour = filter.getChannelCoefficients (0).lastFrequency;
    EXPECT_LT (afterTwentyFour, 1000.0f);
    EXPECT_NEAR (afterTwentyFour, 100.0 * std::pow (1.1, 24), 0.01);

    run (64);
    EXPECT_EQ (filter.getChannelCoefficients (0).lastFrequency, 1000.0f);
}

TEST (BiquadFilter, AFallingSampleRateNeverLeavesADesignAboveNyquist)
{
    ScopedFlushToZero ftz;

    BiquadFilter filter (BiquadType::lowPass);
    filter.prepare (1, 96000.0f);

    Rig rig (1, 256);
    // At 96 kHz the limit is 45714 Hz, so 40 kHz is a legal design and is kept as the last
    // frequency. That is the starting point from which the lower rate must not glide.
    auto high = rig.record (40000.0f, 0.0f, 0.0f);
    filter.process (high, 256, { 0, 0, false });
    ASSERT_EQ (filter.getChannelCoefficients (0).lastFrequency, 40000.0f);

    // At 44.1 kHz the limited step from 40 kHz would be 36.4 kHz, above Nyquist.
    filter.prepare (1, 44100.0f);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    float largest = 0.0f;

    for (int block = 0; block < 50; ++block)
    {
        for (auto& x : rig.samples[0])
            x = noise (random);

        auto data = rig.record (40000.0f, 0.0f, 0.0f);
        filter.process (data, 256, { 0, 0, false });

        const auto& c = filter.getChannelCoefficients (0);
        // The limit at the new rate is 21000 Hz. It is tested after each block, the first
        // included, because a single unstable design is enough to fill the memory with huge
        // values.
        ASSERT_LE (c.lastFrequency, 44100.0f / 2.1f);
        // The coefficient a2 is the product of the two poles, so a magnitude of 1 or more would
        // mean that at least one pole lies on or outside the circle.
        ASSERT_LT (std::abs (c.coefficients.a2), 1.0) << "poles stay inside the unit circle";

        for (auto x : rig.samples[0])
            largest = std::max (largest, std::abs (x));
    }

    EXPECT_LT (largest, 4.0f);
}

TEST (BiquadFilter, DisabledFilterPassesAudioAndReportsAFlatResponse)
{
    BiquadFilter filter (BiquadType::highPass);
    filter.prepare (2, 48000.0f);
    filter.setEnabled (false);

    Rig rig (2, 100);

    // The offset of 0.3 is something a high-pass would remove, so any filtering at all would
    // change the buffer and break the exact comparison.
    for (std::size_t i = 0; i < 100; ++i)
        rig.samples[0][i] = rig.samples[1][i] = std::sin (0.1f * (float) i) + 0.3f;

    const auto before = rig.samples;
    auto data = rig.record (2000.0f, 6.0f, 0.0f);
    filter.process (data, 100, { 0, 1, false });
    EXPECT_EQ (rig.samples, before);

    // The output starts at -1, a value no magnitude can have, so the ones must have been written
    // by the call. The forced read reports a flat curve although 2000 Hz and 6 dB were asked for:
    // what counts is what is heard.
    std::vector<float> frequencies { 20.0f, 200.0f, 2000.0f }, out (3, -1.0f);
    EXPECT_TRUE (filter.getMagnitudes (frequencies.data(), out.data(), 3, 1, true));
    EXPECT_EQ (out, std::vector<float> (3, 1.0f));
}

TEST (BiquadFilter, GetMagnitudesReportsTheDesignedResponseOncePerChange)
{
    BiquadFilter filter (BiquadType::bandPass);
    filter.prepare (2, 48000.0f);

    std::vector<float> frequencies;

    for (int i = 0; i < 64; ++i)
        frequencies.push_back (20.0f * std::pow (1000.0f, (float) i / 63.0f));

    // Filled with -1 so that a call that writes nothing can be told from one that writes a flat
    // curve.
    std::vector<float> out (frequencies.size(), -1.0f);

    // Nothing designed yet: unchanged, and flat when forced.
    EXPECT_FALSE (filter.getMagnitudes (frequencies.data(), out.data(), out.size(), 0, false));
    EXPECT_EQ (out, std::vector<float> (out.size(), -1.0f));
    EXPECT_TRUE (filter.getMagnitudes (frequencies.data(), out.data(), out.size(), 0, true));
    EXPECT_EQ (out, std::vector<float> (out.size(), 1.0f));

    Rig rig (2, 32);
    auto data = rig.record (1500.0f, 9.0f, 0.0f);
    filter.process (data, 32, { 0, 1, false });

    // Recomputes the curve from the coefficients of channel 1 and compares point by point. The
    // small absolute term keeps the tolerance above zero where the band-pass response is close to
    // zero.
    const auto check = [&]
    {
        const auto& designed = filter.getChannelCoefficients (1).coefficients;

        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const auto expected = std::abs (responseOf (designed, frequencies[i]));
            EXPECT_NEAR (out[i], expected, 1.0e-6 * expected + 1.0e-12) << frequencies[i];
        }
    };

    // The filter's own getMagnitudes overwrites the array, unlike the one of BiquadCoefficients,
    // which multiplies into it: from a start of -1, check expects the plain response.
    std::fill (out.begin(), out.end(), -1.0f);
    EXPECT_TRUE (filter.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, false));
    check();

    std::fill (out.begin(), out.end(), -1.0f);
    // The call before has reported this design already, so this one returns false and must leave
    // the array untouched. A caller can therefore keep its last curve when it gets false.
    EXPECT_FALSE (filter.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, false));
    EXPECT_EQ (out, std::vector<float> (out.size(), -1.0f));

    EXPECT_TRUE (filter.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, true));
    check();

    // The same setting again designs nothing new.
    filter.process (data, 32, { 0, 1, false });
    EXPECT_FALSE (filter.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, false));

    // The filter was prepared for two channels, numbered 0 and 1. Channel 2 must throw, even when
    // forced, rather than read past the channels.
    EXPECT_THROW (filter.getMagnitudes (frequencies.data(), out.data(), out.size(), 2, true), std::out_of_range);
}

TEST (BiquadFilter, SetTypeClearsTheMemory)
{
    ScopedFlushToZero ftz;

    // Feeds one impulse, optionally changes the kind, then returns the largest output over a block
    // of pure silence, which can only come from the memory. The run without a change is the
    // control: its tail above 1e-3 proves there was something to clear.
    const auto tailAfter = [] (bool changeType)
    {
        BiquadFilter filter (BiquadType::lowPass);
        filter.prepare (1, 48000.0f);

        Rig rig (1, 64);
        rig.samples[0][0] = 1.0f;
        auto data = rig.record (500.0f, 0.0f, 0.0f);
        filter.process (data, 64, { 0, 0, false });

        if (changeType)
            filter.setType (BiquadType::highPass);

        std::fill (rig.samples[0].begin(), rig.samples[0].end(), 0.0f);
        // The record still points at the same buffer, which now holds zeros, so whatever comes out
        // of this call was left in the filter by the first one.
        filter.process (data, 64, { 0, 0, false });

        float largest = 0.0f;

        for (auto x : rig.samples[0])
            largest = std::max (largest, std::abs (x));

        return largest;
    };

    EXPECT_GT (tailAfter (false), 1.0e-3f);
    EXPECT_EQ (tailAfter (true), 0.0f);
}

TEST (BiquadFilter, ParametersThatAreNotNumbersKeepTheLastDesign)
{
    BiquadFilter filter (BiquadType::peak);
    filter.prepare (1, 48000.0f);

    Rig rig (1, 64);
    // A valid design has to exist first: it is what the filter falls back on when the next record
    // brings numbers it cannot use.
    auto good = rig.record (1000.0f, 0.0f, 6.0f);
    filter.process (good, 64, { 0, 0, false });

    for (auto& x : rig.samples[0])
        x = 0.25f;

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // All three parameters are unusable at once. A NaN in a coefficient would pass into the output
    // and, through the feedback, into the memory, which is why the samples are tested for being
    // finite.
    auto bad = rig.record (nan, nan, std::numeric_limits<float>::infinity());
    filter.process (bad, 64, { 0, 0, false });

    for (auto x : rig.samples[0])
        ASSERT_TRUE (std::isfinite (x));
}

TEST (BiquadFilter, DisplayReadsStayConsistentWhileTheAudioThreadRedesignsAndPrepares)
{
    ScopedFlushToZero ftz;

    BiquadFilter filter (BiquadType::lowPass);
    filter.prepare (1, 48000.0f);

    std::atomic<bool> running { true };
    std::atomic<int> torn { 0 }, reads { 0 };

    // A low-pass passes DC at exactly 1 whatever its setting: a read that mixed two designs
    // would not.
    std::thread display ([&]
    {
        const float frequencies[] = { 0.0f };
        float out[1];

        while (running.load())
        {
            // The read is forced, so each pass of the loop fetches a response whether or not the
            // design changed, and it uses channel 0, which exists for both channel counts the
            // audio side switches between.
            filter.getMagnitudes (frequencies, out, 1, 0, true);

            if (std::abs (out[0] - 1.0f) > 1.0e-4f)
                torn.fetch_add (1);

            reads.fetch_add (1);
        }
    });

    Rig rig (2, 256);
    std::vector<float> frequency (256), resonance (256, 3.0f);

    // Runs until both counts are met: 4000 blocks, and at least 1000 reads by the other thread.
    // With the blocks alone, a display thread that started late might hardly overlap with the
    // redesigns.
    for (int block = 0; block < 4000 || reads.load() < 1000; ++block)
    {
        // Alternating between targets 60 times apart keeps the design on the move. Each 64-sample
        // chunk may change the frequency by a factor of 1.1 at most, so one block of four chunks
        // covers a factor of 1.46 before the target flips.
        std::fill (frequency.begin(), frequency.end(), block % 2 == 0 ? 200.0f : 12000.0f);

        // On every hundredth block the channel count changes between 1 and 2, so reads also meet a
        // prepare that has to rebuild the channels. The Rig holds two channels from the start to
        // serve both counts.
        if (block % 100 == 99)
            filter.prepare (filter.getNumChannels() == 1 ? 2 : 1, 48000.0f);

        auto data = rig.record (0.0f, 0.0f, 0.0f);
        data.frequency.set (ValueContainer (0.0f, frequency.data()));
        data.resonance.set (ValueContainer (0.0f, resonance.data()));
        filter.process (data, 256, { 0, filter.getNumChannels() - 1, false });
    }

    // The flag must be cleared before the join, or the display thread would never end. Once
    // joined, it writes no more counts, so torn is final when it is compared.
    running.store (false);
    display.join();

    EXPECT_EQ (torn.load(), 0);
}

TEST (BiquadFilter, TheResponseToASinusoidIsTheTransferFunctionAtItsFrequency)
{
    // Near 0 Hz a low corner's denominator nearly cancels: the two evaluations part there by
    // up to a few 1e-11.
    for (const auto& c : designCases())
    {
        SCOPED_TRACE (describe (c));
        BiquadFilter filter (c.type);
        filter.prepare (1, (float) c.sampleRate);
        Rig rig (1, 64);
        auto data = rig.record (c.frequency, c.resonance, c.gain);
        // Filtering a silent buffer serves only to make the filter design its coefficients; the
        // response is then read from that design.
        filter.process (data, 64, { 0, 0, false });
        const auto& coefficients = filter.getChannelCoefficients (0).coefficients;

        // The list includes 0 Hz, a frequency far below any corner, and a negative one, where the
        // imaginary part changes its sign. An evaluation that assumed positive frequencies would
        // fail on the last.
        for (const auto f : { 0.0, 1.0 / 64.0, 3.0, 440.0, 5000.0, 0.45 * c.sampleRate, -700.0 })
        {
            double gainCosine = 0.0, gainSine = 0.0;
            // The frequency goes in as cycles per sample, so 3000 Hz at 48 kHz is 0.0625. The two
            // results are the real and the imaginary part of the transfer function.
            filter.getResponse (0, f / c.sampleRate, gainCosine, gainSine);
            const auto expected = responseOf (coefficients, f);
            EXPECT_NEAR (gainCosine, expected.real(), 1.0e-9 * (1.0 + std::abs (expected))) << f << " Hz";
            EXPECT_NEAR (gainSine, expected.imag(), 1.0e-9 * (1.0 + std::abs (expected))) << f << " Hz";
        }
    }
}

TEST (BiquadFilter, SkippedSamplesOfASettledSinusoidLeaveTheMemoryTheRecursionReaches)
{
    // A caller writes the settled response of a sinusoid itself for a while and moves the
    // memory on: the recursion afterwards follows one that ran all along, for every place
    // in a look-ahead step the skip starts and ends at.
    for (const auto lookingAhead : { false, true })
        for (const auto rate : { 48000.0f, 192000.0f })
            for (const auto frequency : { 5.0, 300.0, 3000.0 })
                for (std::size_t start = 6000; start < 6004; ++start)
                    for (std::size_t skipped = 1; skipped <= 9; ++skipped)
                    {
                        SCOPED_TRACE ((lookingAhead ? "looking ahead, " : "sample by sample, ") + std::to_string (rate) + " Hz, "
                                      + std::to_string (frequency) + " Hz from " + std::to_string (start) + " skipping "
                                      + std::to_string (skipped));
                        // The latest skip ends at 6003 + 9 = 6012, which leaves at least 188
                        // samples in which a wrong memory could show. The 6000 samples before it,
                        // 31 ms at 192 kHz, let the start-up transient of the 1 kHz low-pass die
                        // away, as the closed form holds only for a settled filter.
                        constexpr std::size_t length = 6200;
                        const auto cycles = frequency / (double) rate;
                        // The cosine is rounded to float and widened again, so the input history
                        // handed to the filter holds exactly the values it would have read from
                        // the buffer.
                        const auto input = [&] (std::size_t i) { return (double) (float) std::cos (2.0 * pi * cycles * (double) i + 0.3); };

                        const auto makeFilter = [&]
                        {
                            auto filter = std::make_unique<BiquadFilter> (BiquadType::lowPass);
                            filter->setLookAhead (lookingAhead);
                            filter->prepare (1, rate);
                            return filter;
                        };

                        auto all = makeFilter(), skipping = makeFilter();
                        Rig whole (1, length), parted (1, length);

                        for (std::size_t i = 0; i < length; ++i)
                            whole.samples[0][i] = parted.samples[0][i] = (float) input (i);

                        auto data = whole.record (1000.0f, -3.0f, 0.0f);
                        all->process (data, length, { 0, 0, false });

                        auto first = parted.record (1000.0f, -3.0f, 0.0f);
                        skipping->process (first, start, { 0, 0, false });

                        // The settled response, in closed form.
                        double gainCosine = 0.0, gainSine = 0.0;
                        skipping->getResponse (0, cycles, gainCosine, gainSine);
                        // The real part of the response times a rotating phasor: for an input cos
                        // (a) the settled output is gainCosine cos (a) - gainSine sin (a). The
                        // minus sign follows from that product.
                        const auto output = [&] (std::size_t i)
                        {
                            const auto angle = 2.0 * pi * cycles * (double) i + 0.3;
                            return gainCosine * std::cos (angle) - gainSine * std::sin (angle);
                        };

                        const auto end = start + skipped;
                        double inputs[BiquadFilter::skipDepth], outputs[BiquadFilter::skipDepth];

                        // The histories are ordered newest first. With start 6000 and 3 samples
                        // skipped, end is 6003 and entry 0 is sample 6002. Where skipDepth reaches
                        // back past the start, the closed form supplies those older samples too.
                        for (std::size_t k = 0; k < BiquadFilter::skipDepth; ++k)
                        {
                            inputs[k] = input (end - 1 - k);
                            outputs[k] = output (end - 1 - k);
                        }

                        // The skipped stretch is filled by the caller, as skipSamples gets no
                        // audio buffer. The comparison below begins at start, so it covers these
                        // samples as well as the recursion that follows.
                        for (auto i = start; i < end; ++i)
                            parted.samples[0][i] = (float) output (i);

                        skipping->skipSamples (0, skipped, inputs, outputs);
                        auto rest = parted.record (1000.0f, -3.0f, 0.0f, end);
                        skipping->process (rest, length - end, { 0, 0, false });

                        double largest = 0.0;

                        for (std::size_t i = start; i < length; ++i)
                            largest = std::max (largest, std::abs ((double) parted.samples[0][i] - (double) whole.samples[0][i]));

                        ASSERT_LE (largest, 2.0e-7);
                    }
}

} // namespace
} // namespace Zenket::DSP

namespace Zenket::DSP
{
namespace
{

TEST (BiquadFilter, AFilterSwitchedBackOnStartsFromRest)
{
    ScopedFlushToZero ftz;
    constexpr std::size_t length = 256;

    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> loud (length), later (length);

    for (auto& x : loud)
        x = noise (random);

    for (auto& x : later)
        x = 0.5f * noise (random);

    BiquadFilter filter (BiquadType::lowPass);
    filter.prepare (1, 48000.0f);

    Rig rig (1, length);
    rig.samples[0] = loud;
    // A resonance of 12 dB, a q of about 4, makes the filter ring on after the loud block. This
    // one record is reused throughout; each stage only refills the buffer it points to.
    auto data = rig.record (300.0f, 12.0f, 0.0f);
    filter.process (data, length, { 0, 0, false });

    // Off for a block, then on again: the loud block's ringing must not come back.
    filter.setEnabled (false);
    // The block with the filter off matters: the memory must neither survive it nor be filled by
    // the samples that pass through.
    filter.process (data, length, { 0, 0, false });
    filter.setEnabled (true);

    rig.samples[0].assign (length, 0.0f);
    filter.process (data, length, { 0, 0, false });
    EXPECT_EQ (rig.samples[0], std::vector<float> (length, 0.0f)) << "silence in, silence out";

    // And on a signal it behaves as a filter that never heard the loud block.
    BiquadFilter fresh (BiquadType::lowPass);
    fresh.prepare (1, 48000.0f);
    Rig reference (1, length);
    reference.samples[0] = later;
    auto referenceData = reference.record (300.0f, 12.0f, 0.0f);
    fresh.process (referenceData, length, { 0, 0, false });

    rig.samples[0] = later;
    // Equality with a filter that has never run is asked for exactly, not within a tolerance, so
    // even a tiny remainder in the memory would fail here.
    filter.process (data, length, { 0, 0, false });
    EXPECT_EQ (rig.samples[0], reference.samples[0]);
}

TEST (BiquadFilter, ASampleRateChangeWithUnchangedSettingsKeepsTheResponseInHertz)
{
    ScopedFlushToZero ftz;

    // A low-pass of resonance 0 dB (Q = 1) passes its corner at exactly unit gain.
    constexpr float corner = 1000.0f;

    // One pair goes up and one comes down. Had the filter kept its old coefficients, the corner
    // would scale with the rate: 1000 Hz designed at 48 kHz would sit at 2000 Hz at 96 kHz, and
    // one designed at 96 kHz at 459 Hz at 44.1 kHz.
    for (const auto& rates : { std::pair { 48000.0f, 96000.0f }, std::pair { 96000.0f, 44100.0f } })
    {
        BiquadFilter filter (BiquadType::lowPass);
        filter.prepare (1, rates.first);

        // Plays half a second of a sine at the corner through the filter in blocks of 512 and
        // returns the peak of the output, which equals the gain because the sine has amplitude 1.
        const auto measureAtCorner = [&] (float rate)
        {
            const auto length = (std::size_t) rate / 2;
            Rig rig (1, length);

            for (std::size_t i = 0; i < length; ++i)
                rig.samples[0][i] = (float) std::sin (2.0 * pi * corner * (double) i / rate);

            for (std::size_t start = 0; start < length; start += 512)
            {
                auto data = rig.record (corner, 0.0f, 0.0f, start);
                filter.process (data, std::min<std::size_t> (512, length - start), { 0, 0, false });
            }

            float largest = 0.0f;

            // The second half, well past the start-up transient.
            for (auto i = length / 2; i < length; ++i)
                largest = std::max (largest, std::abs (rig.samples[0][i]));

            return largest;
        };

        EXPECT_NEAR (measureAtCorner (rates.first), 1.0f, 2.0e-3f) << rates.first << " Hz";

        // The frequency and resonance requested next are the same as before, so only the new rate
        // can tell the filter that its coefficients are out of date.
        filter.prepare (1, rates.second);
        EXPECT_NEAR (measureAtCorner (rates.second), 1.0f, 2.0e-3f) << "after " << rates.first << " -> " << rates.second;

        const auto& designed = filter.getChannelCoefficients (0).coefficients;
        EXPECT_NEAR (std::abs (responseOf (designed, corner)), 1.0, 1.0e-9);
        EXPECT_EQ (designed.designed.sampleRate, (double) rates.second);
    }
}

TEST (BiquadFilter, ASeriesCallMatchesTwoSeparateCallsBitForBit)
{
    ScopedFlushToZero ftz;
    constexpr std::size_t length = 200;

    // Steady, then switched off and on, then per-sample (the separate passes), then a
    // changed setting: the one-loop path and each way out of it.
    struct Step
    {
        bool firstOn, secondOn, perSample;
        float frequency;
        std::size_t numSamples;
    };

    // The filters are not prepared again between steps, so each step starts from the memory and
    // design the last one left. Reordering the list changes which transitions are covered.
    const Step steps[] = {
        { true, true, false, 15.0f, 64 },   { true, true, false, 15.0f, 200 }, { false, true, false, 15.0f, 64 },
        { true, true, false, 15.0f, 64 },   { true, false, false, 15.0f, 37 }, { true, true, false, 15.0f, 1 },
        { true, true, true, 900.0f, 200 },  { true, true, false, 900.0f, 64 }, { true, true, false, 2000.0f, 128 },
    };

    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // Two identical pairs: one runs through processSeries, the other through two process calls.
    // They see the same noise and the same switches, so any difference comes from the way they are
    // called.
    BiquadFilter seriesFirst (BiquadType::highPass), seriesSecond (BiquadType::lowPass);
    BiquadFilter first (BiquadType::highPass), second (BiquadType::lowPass);

    for (auto* filter : { &seriesFirst, &seriesSecond, &first, &second })
        filter->prepare (2, 48000.0f);

    Rig series (2, length), separate (2, length);
    std::vector<float> sweep (length), lowSweep (length);

    for (const auto& step : steps)
    {
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < length; ++i)
                series.samples[c][i] = separate.samples[c][i] = noise (random);

        for (std::size_t i = 0; i < length; ++i)
        {
            // For the 900 Hz step the first filter sweeps up to 900 * 2.99 = 2691 Hz over the 200
            // samples while the second falls from 22000 to 18020 Hz. Opposite directions would
            // expose a design given to the wrong section.
            sweep[i] = step.frequency * (1.0f + 0.01f * (float) i);
            lowSweep[i] = 22000.0f - 20.0f * (float) i;
        }

        const auto records = [&] (Rig& rig)
        {
            auto high = rig.record (step.frequency, -3.0f, 0.0f);
            auto low = rig.record (22000.0f, -3.0f, 0.0f);

            if (step.perSample)
            {
                high.frequency.set (ValueContainer (0.0f, sweep.data()));
                high.resonance.set (ValueContainer (0.0f, sweep.data()));
                low.frequency.set (ValueContainer (0.0f, lowSweep.data()));
                low.resonance.set (ValueContainer (0.0f, lowSweep.data()));
            }

            return std::pair { high, low };
        };

        for (auto* filter : { &seriesFirst, &first })
            filter->setEnabled (step.firstOn);

        for (auto* filter : { &seriesSecond, &second })
            filter->setEnabled (step.secondOn);

        auto [seriesHigh, seriesLow] = records (series);
        // The first filter's output is the second one's input, both in the same buffers. The
        // separate calls below must keep this order as well.
        seriesFirst.processSeries (seriesHigh, seriesSecond, seriesLow, step.numSamples, { 0, 1, false });

        auto [high, low] = records (separate);
        first.process (high, step.numSamples, { 0, 1, false });
        second.process (low, step.numSamples, { 0, 1, false });

        // Bits are compared instead of values, because == takes -0 and +0 as equal and a NaN as
        // different from itself. The loop runs over the whole buffer, not just numSamples, so a
        // write beyond the end of a call would also show.
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < length; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (series.samples[c][i]), std::bit_cast<std::uint32_t> (separate.samples[c][i]))
                    << "frequency " << step.frequency << ", channel " << c << ", sample " << i;
    }
}


TEST (BiquadFilter, TwoChannelsInOneSeriesCallMatchOneSeriesCallPerChannelForAnySplit)
{
    ScopedFlushToZero ftz;

    // The cascade's fixed pair on noise with a NaN, an infinity and the ends of the float
    // range in it, then silence that decays to rest (the 15 Hz high-pass takes a while),
    // split into calls of every size: both channels in one call against one call per
    // channel, bit for bit.
    constexpr std::size_t length = 120000;
    auto left = std::vector<float> (length), right = std::vector<float> (length);
    std::mt19937 random (17);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // Noise fills the first 6000 samples, 125 ms. The 114000 that follow are silent for 2.4 s,
    // some 158 time constants of the 15 Hz high-pass, so its tail has time to end.
    for (std::size_t i = 0; i < 6000; ++i)
    {
        left[i] = noise (random);
        right[i] = noise (random);
    }

    // The bad values sit at different places in the two channels, so a reset caused by one channel
    // must not touch its neighbour in the same call. They come early enough for a long stretch of
    // normal noise to follow.
    left[700] = std::numeric_limits<float>::quiet_NaN();
    right[1900] = std::numeric_limits<float>::infinity();
    left[3100] = std::numeric_limits<float>::max();
    right[3101] = -std::numeric_limits<float>::max();

    for (const auto split : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 64 }, std::size_t { 256 }, std::size_t { 4096 } })
    {
        const auto render = [&] (bool together)
        {
            BiquadFilter highPass (BiquadType::highPass), lowPass (BiquadType::lowPass);
            highPass.prepare (2, 48000.0f);
            lowPass.prepare (2, 48000.0f);
            Rig rig (2, length);
            rig.samples = { left, right };
            // The channel vectors have just been replaced, so the pointer array is filled again
            // before any record is made from it.
            rig.pointers = { rig.samples[0].data(), rig.samples[1].data() };

            for (std::size_t start = 0; start < length; start += split)
            {
                const auto n = std::min (split, length - start);
                auto high = rig.record (15.0f, -3.0f, 0.0f, start);
                auto low = rig.record (22000.0f, -3.0f, 0.0f, start);

                if (together)
                {
                    highPass.processSeries (high, lowPass, low, n, { 0, 1, false });
                }
                else
                {
                    for (std::size_t c = 0; c < 2; ++c)
                        highPass.processSeries (high, lowPass, low, n, { c, c, false });
                }
            }

            return rig.samples;
        };

        const auto apart = render (false);
        const auto together = render (true);

        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < length; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (together[c][i]), std::bit_cast<std::uint32_t> (apart[c][i]))
                    << "split " << split << ", channel " << c << ", sample " << i;

        EXPECT_EQ (together[0].back(), 0.0f) << "the tail comes to rest";
    }
}

//==============================================================================
/** The textbook transposed direct form II in doubles over a whole signal in one go, each
    output narrowed to float and held to the float range as the filter stores it. */
std::vector<float> transposedReference (const BiquadCoefficients& c, const std::vector<float>& x)
{
    std::vector<float> y (x.size());
    // Two delay values are the whole memory of the transposed form. They stay in double precision
    // and run without a break over the signal, so no call boundary can influence this reference.
    double d1 = 0.0, d2 = 0.0;
    const auto largest = (double) std::numeric_limits<float>::max();

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const auto in = (double) x[i];
        const auto out = c.b0 * in + d1;
        // d1 takes in the old d2, so it must be updated first. Both feedback terms use the output
        // before it is clamped and narrowed; only the stored sample is limited to the float range.
        d1 = c.b1 * in - c.a1 * out + d2;
        d2 = c.b2 * in - c.a2 * out;
        y[i] = (float) std::clamp (out, -largest, largest);
    }

    return y;
}

/** Call lengths of 1, 2 and 3 samples (the edges of the in-call form) among longer ones. */
std::vector<std::size_t> randomSplits (std::size_t length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> pick (0, 9);
    std::uniform_int_distribution<std::size_t> longer (4, 300);
    std::vector<std::size_t> sizes;

    for (std::size_t done = 0; done < length;)
    {
        // Of ten equally likely choices, 0 to 2 give calls of 1 to 3 samples, 3 gives 64, and the
        // other six draw a length from 4 to 300. So about a third of the calls are very short.
        const auto choice = pick (random);
        auto size = choice < 3 ? (std::size_t) choice + 1 : choice == 3 ? (std::size_t) 64 : longer (random);
        // The last call is cut to what is left, so the lengths add up to exactly length and a
        // caller that steps through them never runs past its buffers.
        size = std::min (size, length - done);
        sizes.push_back (size);
        done += size;
    }

    return sizes;
}

/** run (call lengths) over length samples in one call and in random splits by each seed:
    every split must give the one call's output bit for bit. */
template <typename Run>
void expectTheSameForEverySplit (Run&& run, std::size_t length, std::initializer_list<unsigned> seeds)
{
    // The callable is invoked once per split and has to build its filters and its input afresh
    // each time; state kept from one run to the next would look like a dependence on the split.
    const auto whole = run (std::vector<std::size_t> { length });

    for (const auto seed : seeds)
    {
        const auto split = run (randomSplits (length, seed));

        for (std::size_t i = 0; i < length; ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (split[i]), std::bit_cast<std::uint32_t> (whole[i])) << "sample " << i;
    }
}

struct LongRunCase
{
    BiquadType type;
    float frequency, resonance, gain;
    float sampleRate;
};

/** The fixed filters of the cascade, high resonance, near Nyquist and very low corners. */
const LongRunCase longRunCases[] = {
    { BiquadType::highPass, 15.0f, -3.0f, 0.0f, 44100.0f },   { BiquadType::highPass, 15.0f, -3.0f, 0.0f, 192000.0f },
    { BiquadType::lowPass, 22000.0f, -3.0f, 0.0f, 48000.0f }, { BiquadType::lowPass, 20500.0f, 18.0f, 0.0f, 44100.0f },
    { BiquadType::lowPass, 85000.0f, 12.0f, 0.0f, 192000.0f }, { BiquadType::highPass, 10.0f, 18.0f, 0.0f, 192000.0f },
    { BiquadType::bandPass, 1000.0f, 24.0f, 0.0f, 48000.0f },  { BiquadType::peak, 40.0f, 18.0f, 18.0f, 96000.0f },
    { BiquadType::lowShelf, 12.0f, 0.0f, -24.0f, 192000.0f },  { BiquadType::notch, 21000.0f, 6.0f, 0.0f, 44100.0f },
};

/** Noise, then silence long enough that the ringing left in the memory shows. */
std::vector<float> noiseThenSilence (std::size_t length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // Starts out as zeros, so the last quarter is silent without further work: of 120000 samples,
    // 90000 are noise and 30000 silence. The seed fixes the noise, which lets two runs of a test
    // regenerate the same input.
    std::vector<float> x (length, 0.0f);

    for (std::size_t i = 0; i < length * 3 / 4; ++i)
        x[i] = noise (random);

    return x;
}

// Gives the peak that scales a relative tolerance. An empty signal yields 0.
float largestMagnitude (const std::vector<float>& x)
{
    float largest = 0.0f;

    for (auto v : x)
        largest = std::max (largest, std::abs (v));

    return largest;
}

TEST (BiquadFilter, TheWideSeriesKernelSoundsAsTheCompilersKernelBitForBitForAnySplit)
{
    // Two channels (or one) through both sections in one call run the processor's wide kernel where
    // it has AVX2, and else the form the compiler builds from the lanes' vector code: they
    // must agree bit for bit for every call length (the lead, the tail, whole and partial
    // blocks of four), on the cascade's fixed pair at every rate and on a resonant pair, with
    // a NaN, infinities, inputs that overflow the float range and a tail decaying to rest.
    // No flush to zero: the kernels themselves must keep denormals out.
    // The silence lets the 15 Hz high-pass come to rest at the lower rates only (its tail
    // takes about 70 time constants of 15 ms), and a resonant tail is let go only where two
    // outputs running are tiny, so it may hover near tiny; none of them reaches a denormal.
    struct Design
    {
        float rate, highFrequency, highResonance, lowFrequency, lowResonance;
        // Set where the silence outlasts the high-pass's tail of about 70 time constants, 1.05 s.
        // The 72000 silent samples last 1.5 s at 48 kHz but only 0.75 s at 96 kHz. A changed
        // length or corner frequency means working this out again.
        bool comesToRest;
    };

    const Design designs[] = {
        { 44100.0f, 15.0f, -3.0f, 22000.0f, -3.0f, true },   { 48000.0f, 15.0f, -3.0f, 22000.0f, -3.0f, true },
        { 96000.0f, 15.0f, -3.0f, 22000.0f, -3.0f, false },  { 192000.0f, 15.0f, -3.0f, 22000.0f, -3.0f, false },
        { 48000.0f, 900.0f, 18.0f, 2500.0f, 24.0f, false },
    };

    // Noise for a tenth of the length, then silence long enough for the 15 Hz high-pass to
    // come to rest; the right channel overflows and so rings for longer.
    constexpr std::size_t length = 80000;
    std::vector<float> left (length, 0.0f), right (length, 0.0f);
    std::mt19937 random (61);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (std::size_t i = 0; i < length / 10; ++i)
    {
        left[i] = noise (random);
        right[i] = noise (random);
    }

    // These overwrite noise samples inside the first 8000, so ordinary signal surrounds each bad
    // value and the long silence still follows.
    left[300] = std::numeric_limits<float>::quiet_NaN();
    right[1300] = std::numeric_limits<float>::infinity();
    left[2600] = -std::numeric_limits<float>::infinity();

    for (std::size_t i = 4000; i < 4040; ++i)
        right[i] = std::numeric_limits<float>::max() * (i % 2 == 0 ? 1.0f : -1.0f);

    std::vector<std::vector<std::size_t>> splits;

    // Each entry is one fixed call length, repeated often enough to cover the signal by rounding
    // the division up: for calls of 3 that is 26667 entries. The loop in render trims the last of
    // them, here to 2 samples.
    for (const std::size_t size : std::initializer_list<std::size_t> { 1, 2, 3, 4, 5, 8, 9, 12, 13, 64, 4096 })
        splits.push_back (std::vector<std::size_t> ((length + size - 1) / size, size));

    splits.push_back (randomSplits (length, 67));

    // Also each channel in calls of its own (as a mono instance runs the fixed pair), where
    // the two sections of one channel share the lanes.
    for (const auto oneByOne : { false, true })
    for (const auto& design : designs)
    {
        for (const auto& sizes : splits)
        {
            const auto render = [&] (bool wide)
            {
                // This switch is static, shared by all filters in the process. It is set before
                // the filters are built and turned back on at the end of render, so that later
                // tests do not run with the kernel still off.
                BiquadFilter::setWideKernelsAllowed (wide);
                BiquadFilter highPass (BiquadType::highPass), lowPass (BiquadType::lowPass);
                highPass.prepare (2, design.rate);
                lowPass.prepare (2, design.rate);
                Rig rig (2, length);
                rig.samples = { left, right };
                rig.pointers = { rig.samples[0].data(), rig.samples[1].data() };
                std::size_t start = 0;

                for (const auto size : sizes)
                {
                    const auto n = std::min (size, length - start);
                    auto high = rig.record (design.highFrequency, design.highResonance, 0.0f, start);
                    auto low = rig.record (design.lowFrequency, design.lowResonance, 0.0f, start);
                    if (oneByOne)
                        for (std::size_t c = 0; c < 2; ++c)
                            highPass.processSeries (high, lowPass, low, n, { c, c, false });
                    else
                        highPass.processSeries (high, lowPass, low, n, { 0, 1, false });

                    start += n;
                }

                BiquadFilter::setWideKernelsAllowed (true);
                return rig.samples;
            };

            // The run without the wide kernel is the reference. On a processor that lacks AVX2
            // both runs take the same form, and the comparison holds trivially.
            const auto compilers = render (false);
            const auto wide = render (true);

            for (std::size_t c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < length; ++i)
                {
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (wide[c][i]), std::bit_cast<std::uint32_t> (compilers[c][i]))
                        << (oneByOne ? "a call per channel, " : "") << design.rate << " Hz, " << design.highFrequency
                        << " Hz high-pass, calls of " << sizes.front()
                        << (sizes.size() > 1 && sizes[0] != sizes[1] ? " (random)" : "") << ", channel " << c << ", sample " << i;
                    // Worth asking only because this test does not flush denormals to zero: a
                    // subnormal output would really appear in the buffer.
                    ASSERT_NE (std::fpclassify (wide[c][i]), FP_SUBNORMAL) << "channel " << c << ", sample " << i;
                }

            if (design.comesToRest)
            {
                EXPECT_EQ (wide[0].back(), 0.0f) << design.rate << " Hz: the tail comes to rest";
            }
        }
    }
}

TEST (BiquadFilter, AnySplitIntoCallsStaysWithinFloatRoundingOfOneContinuousRun)
{
    ScopedFlushToZero ftz;
    constexpr std::size_t length = 120000;

    for (const auto& c : longRunCases)
    {
        SCOPED_TRACE ("type " + std::to_string ((int) c.type) + ", " + std::to_string (c.frequency) + " Hz at "
                      + std::to_string (c.sampleRate));

        const auto input = noiseThenSilence (length, 3);
        BiquadFilter filter (c.type);
        filter.prepare (1, c.sampleRate);

        Rig rig (1, length);
        rig.samples[0] = input;
        std::size_t start = 0;

        for (auto size : randomSplits (length, 17))
        {
            auto data = rig.record (c.frequency, c.resonance, c.gain, start);
            filter.process (data, size, { 0, 0, false });
            start += size;
        }

        // The coefficients are read after the run. The settings never change during it and a new
        // filter designs its target at once, so one fixed set describes the whole signal.
        const auto expected = transposedReference (filter.getChannelCoefficients (0).coefficients, input);
        // Scaled by the loudest expected sample rather than by each sample, since rounding left
        // over from loud passages is still in the memory when the signal gets quiet.
        const auto tolerance = 1.0e-6f * largestMagnitude (expected);

        for (std::size_t i = 0; i < length; ++i)
            ASSERT_NEAR (rig.samples[0][i], expected[i], tolerance) << "sample " << i;
    }
}

TEST (BiquadFilter, TheOutputIsTheSameBitForBitHoweverTheCallsAreSplit)
{
    // Hosts split their blocks as they like, and the delay splits its passes from the start of
    // each host block: the cascade's fixed pair must sound the same for every split.
    ScopedFlushToZero ftz;
    constexpr std::size_t length = 30000;

    for (const auto rate : { 44100.0f, 192000.0f })
    {
        SCOPED_TRACE (rate);
        const auto run = [&] (const std::vector<std::size_t>& sizes)
        {
            BiquadFilter highPass (BiquadType::highPass), lowPass (BiquadType::lowPass);
            highPass.prepare (1, rate);
            lowPass.prepare (1, rate);

            Rig rig (1, length);
            // The input is regenerated from the same seed on each run, and the filters above are
            // new, so the call lengths are the only thing that differs.
            const auto input = noiseThenSilence (length, 5);
            std::copy (input.begin(), input.end(), rig.samples[0].begin());
            std::size_t start = 0;

            for (auto size : sizes)
            {
                auto high = rig.record (15.0f, -3.0f, 0.0f, start);
                auto low = rig.record (22000.0f, -3.0f, 0.0f, start);
                highPass.processSeries (high, lowPass, low, size, { 0, 0, false });
                start += size;
            }

            return rig.samples[0];
        };

        expectTheSameForEverySplit (run, length, { 29u, 31u });
    }
}

TEST (BiquadFilter, MovingSettingsSoundTheSameBitForBitHoweverTheCallsAreSplit)
{
    // A frequency ramp that ends mid-call (its record then turning into one value, as a
    // parameter's does), a jump that glides in steps of 1.1, and a resonance moving alone:
    // redesigns must fall on the same samples for every split, alone, in series, and with
    // two channels called one at a time (as the delay's feedback path calls them).
    ScopedFlushToZero ftz;
    constexpr std::size_t length = 12000, rampEnd = 3100, jumpAt = 5120, resonanceAt = 8192;
    const auto input = noiseThenSilence (length, 43);

    std::vector<float> sweep (length), lowSweep (length), resonance (length, -3.0f);

    for (std::size_t i = 0; i < length; ++i)
    {
        // Runs from 0 to 1 over the first 3100 samples and then stays at 1. Halfway, at sample
        // 1550, the high-pass is at 1350 Hz and the low-pass at 6000 Hz; they end at 2500 and 3000
        // Hz.
        const auto t = std::min (i, rampEnd) / (float) rampEnd;
        sweep[i] = 200.0f + 2300.0f * t;
        lowSweep[i] = 9000.0f - 6000.0f * t;

        if (i >= resonanceAt)
            resonance[i] = -3.0f + 9.0f * std::min (1.0f, (float) (i - resonanceAt) / 1500.0f);
    }

    // Calls never straddle the points where the record's kind changes, as a core's blocks
    // never straddle a parameter's change.
    enum Mode { alone, series, channelByChannel };

    const auto run = [&] (std::size_t blockSize, Mode mode)
    {
        BiquadFilter high (BiquadType::highPass), low (BiquadType::lowPass);
        high.prepare (2, 48000.0f);
        low.prepare (2, 48000.0f);
        Rig rig (2, length);
        rig.samples = { input, noiseThenSilence (length, 47) };
        rig.pointers = { rig.samples[0].data(), rig.samples[1].data() };

        for (std::size_t start = 0; start < length;)
        {
            // A block that would cross an edge is cut there: with blocks of 333, a call starting
            // at 4995 ends at 5120 instead of 5328. The ramp's end is left out on purpose, as
            // calls may run across it.
            auto end = std::min (start + blockSize, length);

            for (const auto edge : { jumpAt, resonanceAt })
                if (start < edge && end > edge)
                    end = edge;

            auto highData = rig.record (0.0f, 0.0f, 0.0f, start);
            auto lowData = rig.record (0.0f, 0.0f, 0.0f, start);

            // The ramp's record is a buffer until the first call that starts past its end.
            if (start < rampEnd)
            {
                // A single shared buffer is given here by its address at the current sample, so
                // start is added by hand; the audio gets the same start through the record's
                // offset.
                highData.frequency.set (ValueContainer (0.0f, sweep.data() + start));
                lowData.frequency.set (ValueContainer (0.0f, lowSweep.data() + start));
            }
            else
            {
                // The jump from 2500 to 90 Hz takes about 35 steps of 1.1, or 2240 samples, and
                // the low-pass's jump from 3000 to 15000 Hz about 17. Both end before sample 8192,
                // so the resonance then really moves alone.
                highData.frequency.set (ValueContainer (start < jumpAt ? sweep.back() : 90.0f));
                lowData.frequency.set (ValueContainer (start < jumpAt ? lowSweep.back() : 15000.0f));
            }

            if (start < resonanceAt)
                lowData.resonance.set (ValueContainer (-3.0f));
            else
                lowData.resonance.set (ValueContainer (0.0f, resonance.data() + start));

            highData.resonance.set (ValueContainer (-3.0f));

            if (mode == series)
            {
                high.processSeries (highData, low, lowData, end - start, { 0, 1, false });
            }
            else if (mode == alone)
            {
                high.process (highData, end - start, { 0, 1, false });
                low.process (lowData, end - start, { 0, 1, false });
            }
            else
            {
                // Channel 0 finishes both sections before channel 1 starts, so each channel must
                // keep its own place in the glide and in the grid of redesigns.
                for (const std::size_t channel : { 0u, 1u })
                    high.processSeries (highData, low, lowData, end - start, { channel, channel, false });
            }

            start = end;
        }

        return rig.samples;
    };

    for (const auto mode : { alone, series, channelByChannel })
    {
        // Calls of 512 serve as the reference for each mode separately; the modes are not compared
        // with one another.
        const auto reference = run (512, mode);

        for (const auto blockSize : { (std::size_t) 1, (std::size_t) 7, (std::size_t) 64, (std::size_t) 333, (std::size_t) 4096 })
        {
            const auto out = run (blockSize, mode);

            for (std::size_t c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < length; ++i)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (out[c][i]), std::bit_cast<std::uint32_t> (reference[c][i]))
                        << "mode " << (int) mode << ", blocks of " << blockSize << ", channel " << c << ", sample " << i;
        }
    }
}

TEST (BiquadFilter, ASettledDesignSkippingItsCheckSoundsAsTheChannelByChannelCheck)
{
    // A call asking for the record every channel has settled on skips the check of each
    // channel's design: against the filters that always check, every change that must end
    // the shortcut (a jump away and straight back while the design still glides, channels
    // asked for different settings, a new kind, a new gain, a new rate) sounds the same.
    ScopedFlushToZero ftz;

    struct Step
    {
        std::size_t length;
        float frequency, secondFrequency, gain;
        BiquadType type;
        float rate;
    };

    constexpr auto hp = BiquadType::highPass, lp = BiquadType::lowPass, pk = BiquadType::peak;
    // The second step lasts only 70 samples, while a glide from 1000 to 1500 Hz needs five steps
    // of 64. The third step therefore asks for the old record again while the design is still away
    // from it, and a shortcut that looked at the request alone would go wrong here.
    const Step steps[] = {
        { 3000, 1000.0f, 1000.0f, 0.0f, hp, 48000.0f },  { 70, 1500.0f, 1500.0f, 0.0f, hp, 48000.0f },
        { 2000, 1000.0f, 1000.0f, 0.0f, hp, 48000.0f },  { 1000, 1000.0f, 1200.0f, 0.0f, hp, 48000.0f },
        { 2000, 1000.0f, 1000.0f, 0.0f, hp, 48000.0f },  { 1000, 1000.0f, 1000.0f, 0.0f, lp, 48000.0f },
        { 1000, 1000.0f, 1000.0f, 6.0f, pk, 48000.0f },  { 1000, 1000.0f, 1000.0f, -6.0f, pk, 48000.0f },
        { 3000, 1000.0f, 1000.0f, -6.0f, pk, 96000.0f },
    };

    std::size_t length = 0;

    for (const auto& step : steps)
        length += step.length;

    const auto run = [&] (bool shortcut)
    {
        BiquadFilter first (hp), second (BiquadType::lowPass), single (BiquadType::bandPass);
        Rig rig (2, length), singleRig (2, length);
        rig.samples = { noiseThenSilence (length, 51), noiseThenSilence (length, 52) };
        rig.pointers = { rig.samples[0].data(), rig.samples[1].data() };
        // The single band-pass gets its own copy of the input, since filters work in place and
        // sharing a Rig would chain it behind the series pair.
        singleRig.samples = rig.samples;
        singleRig.pointers = { singleRig.samples[0].data(), singleRig.samples[1].data() };

        for (auto* filter : { &first, &second, &single })
        {
            filter->setSettledShortcut (shortcut);
            filter->prepare (2, 48000.0f);
        }

        std::size_t start = 0;

        for (const auto& step : steps)
        {
            // Only a real change of rate prepares the filters again, so the steps before it run on
            // one uninterrupted state, and the last step tests how a new rate ends the shortcut.
            if (step.rate != first.getSampleRate())
                for (auto* filter : { &first, &second, &single })
                    filter->prepare (2, step.rate);

            first.setType (step.type);

            for (std::size_t done = 0; done < step.length;)
            {
                const auto n = std::min<std::size_t> (48, step.length - done);
                const auto offset = start + done;

                for (const std::size_t channel : { 0u, 1u })
                {
                    const auto frequency = channel == 0 ? step.frequency : step.secondFrequency;
                    auto firstData = rig.record (frequency, -3.0f, step.gain, offset);
                    auto secondData = rig.record (frequency * 4.0f, 0.0f, 0.0f, offset);
                    auto singleData = singleRig.record (frequency, 6.0f, 0.0f, offset);
                    const ChannelRange range { channel, channel, false };

                    // Channels asked for one setting run in one call, as the cascade runs them.
                    if (step.frequency == step.secondFrequency)
                    {
                        // The pass for channel 0 has already filtered both channels in one call,
                        // so a second pass would filter them twice.
                        if (channel == 1)
                            break;

                        first.processSeries (firstData, second, secondData, n, { 0, 1, false });
                        single.process (singleData, n, { 0, 1, false });
                        continue;
                    }

                    first.processSeries (firstData, second, secondData, n, range);
                    single.process (singleData, n, range);
                }

                done += n;
            }

            start += step.length;
        }

        return std::make_pair (rig.samples, singleRig.samples);
    };

    // The run without the shortcut checks the design on each call and is the reference for the
    // other.
    const auto general = run (false), shortcut = run (true);

    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < length; ++i)
        {
            ASSERT_EQ (std::bit_cast<std::uint32_t> (shortcut.first[c][i]), std::bit_cast<std::uint32_t> (general.first[c][i]))
                << "series, channel " << c << ", sample " << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (shortcut.second[c][i]), std::bit_cast<std::uint32_t> (general.second[c][i]))
                << "alone, channel " << c << ", sample " << i;
        }
}

TEST (BiquadFilter, ASettledSeriesPairSoundsAsTheChannelWalkWhereverItsChannelsLie)
{
    // The settled stereo pair skips processSeries's channel walk only where the walk would
    // pair its channels: elsewhere it must fall back, as the walk filters them apart.
    ScopedFlushToZero ftz;
    // The calls of 48, 64, 7, 1 and 128 samples are used in turn, 248 per round, so that the
    // settled pair is met at many different alignments.
    constexpr std::size_t length = 2000, shift = 24;
    const std::size_t calls[] { 48, 64, 7, 1, 128 };

    enum class Layout { apart, oneBuffer, overlapping, secondMissing, nextOnOtherBuffers, reversed };
    const Layout layouts[] { Layout::apart, Layout::oneBuffer, Layout::overlapping, Layout::secondMissing,
                             Layout::nextOnOtherBuffers, Layout::reversed };

    for (const auto layout : layouts)
    {
        const auto run = [&] (bool shortcut)
        {
            BiquadFilter first (BiquadType::highPass), second (BiquadType::lowPass);
            auto store = noiseThenSilence (3 * length, 61);
            auto other = noiseThenSilence (2 * length, 62);

            for (auto* filter : { &first, &second })
            {
                filter->setSettledShortcut (shortcut);
                filter->prepare (2, 48000.0f);
            }

            float* left = store.data();
            // In the overlapping layout channel 1 starts 24 samples into channel 0, so one channel
            // reads samples the other has written. The result then depends on the order of the
            // work, and filtering both side by side would sound different.
            float* right = layout == Layout::oneBuffer     ? left
                         : layout == Layout::overlapping   ? left + shift
                         : layout == Layout::secondMissing ? nullptr
                                                           : left + length;
            std::array<float*, 2> pointers { left, right };
            // In one layout the second filter works on buffers of its own, so it does not continue
            // from the first one's output. The two sections must then not be merged into one pass
            // over a single buffer.
            std::array<float*, 2> nextPointers { layout == Layout::nextOnOtherBuffers ? other.data() : left,
                                                 layout == Layout::nextOnOtherBuffers ? other.data() + length : right };
            const ChannelRange range { 0, 1, layout == Layout::reversed };

            // Stops 24 samples short of length because the overlapping channel is shifted by that
            // much: its last sample is then 24 + 1976 = 2000, still within the stretch it is meant
            // to use.
            for (std::size_t offset = 0, k = 0; offset < length - shift; ++k)
            {
                const auto n = std::min (calls[k % std::size (calls)], length - shift - offset);
                BiquadFilterData firstData, secondData;
                firstData.inOut.setValues (ValueContainer (0.0f, nullptr, pointers.data(), offset));
                secondData.inOut.setValues (ValueContainer (0.0f, nullptr, nextPointers.data(), offset));
                firstData.frequency.set (ValueContainer (300.0f));
                firstData.resonance.set (ValueContainer (-3.0f));
                firstData.gain.set (ValueContainer (0.0f));
                secondData.frequency.set (ValueContainer (5000.0f));
                secondData.resonance.set (ValueContainer (3.0f));
                secondData.gain.set (ValueContainer (0.0f));
                first.processSeries (firstData, second, secondData, n, range);
                offset += n;
            }

            // The whole stores are returned, including parts no channel covers, so a write to a
            // place that the walk leaves alone would be caught too.
            return std::make_pair (store, other);
        };

        const auto general = run (false), shortcut = run (true);
        const auto name = static_cast<int> (layout);

        for (std::size_t i = 0; i < general.first.size(); ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (shortcut.first[i]), std::bit_cast<std::uint32_t> (general.first[i]))
                << "layout " << name << ", sample " << i;

        for (std::size_t i = 0; i < general.second.size(); ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (shortcut.second[i]), std::bit_cast<std::uint32_t> (general.second[i]))
                << "layout " << name << ", other buffers' sample " << i;
    }
}

TEST (BiquadFilter, TwoChannelsInOneCallSoundTheSameBitForBitHoweverTheCallsAreSplit)
{
    // Two channels run side by side in one register: neither the pairing of the channels
    // nor where a call ends may show in the output, nor may a channel run alone differ.
    ScopedFlushToZero ftz;
    constexpr std::size_t length = 20000;
    const std::vector<std::vector<float>> inputs { noiseThenSilence (length, 11), noiseThenSilence (length, 12) };

    const auto run = [&] (const std::vector<std::size_t>& sizes, bool together)
    {
        BiquadFilter filter (BiquadType::peak);
        filter.prepare (2, 44100.0f);
        Rig rig (2, length);
        rig.samples = inputs;
        rig.pointers = { rig.samples[0].data(), rig.samples[1].data() };
        std::size_t start = 0;

        for (auto size : sizes)
        {
            auto data = rig.record (900.0f, 12.0f, 9.0f, start);

            if (together)
            {
                filter.process (data, size, { 0, 1, false });
            }
            else
            {
                // Channel 1 goes first here, the reverse of the usual order, so a channel that
                // depended on the other having run before it would give itself away.
                filter.process (data, size, { 1, 1, false });
                filter.process (data, size, { 0, 0, false });
            }

            start += size;
        }

        return rig.samples;
    };

    const auto whole = run ({ length }, true);

    // Each seed brings its own random splits: 37 runs both channels in one call, 41 runs them one
    // by one. Both are held to the same single long call.
    for (const auto& [seed, together] : { std::pair { 37u, true }, std::pair { 41u, false } })
    {
        const auto split = run (randomSplits (length, seed), together);

        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < length; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (split[c][i]), std::bit_cast<std::uint32_t> (whole[c][i]))
                    << (together ? "together" : "one by one") << ", channel " << c << ", sample " << i;
    }
}

TEST (BiquadFilter, TheCascadeSeriesStaysWithinFloatRoundingOfTwoContinuousSections)
{
    ScopedFlushToZero ftz;
    constexpr std::size_t length = 100000;

    for (const auto rate : { 44100.0f, 48000.0f, 96000.0f, 192000.0f })
    {
        SCOPED_TRACE (rate);

        std::vector<std::vector<float>> inputs { noiseThenSilence (length, 8), noiseThenSilence (length, 9) };
        BiquadFilter highPass (BiquadType::highPass), lowPass (BiquadType::lowPass);
        highPass.prepare (2, rate);
        lowPass.prepare (2, rate);

        Rig rig (2, length);
        rig.samples = inputs;
        std::size_t start = 0;

        for (auto size : randomSplits (length, 23))
        {
            auto high = rig.record (15.0f, -3.0f, 0.0f, start);
            auto low = rig.record (22000.0f, -3.0f, 0.0f, start);
            highPass.processSeries (high, lowPass, low, size, { 0, 1, false });
            start += size;
        }

        for (std::size_t c = 0; c < 2; ++c)
        {
            // The high-pass reference over the entire input feeds the low-pass reference. It is
            // narrowed to float between the sections, since transposedReference returns floats.
            const auto expected = transposedReference (lowPass.getChannelCoefficients (c).coefficients,
                                                       transposedReference (highPass.getChannelCoefficients (c).coefficients, inputs[c]));
            const auto tolerance = 1.0e-6f * largestMagnitude (expected);

            for (std::size_t i = 0; i < length; ++i)
                ASSERT_NEAR (rig.samples[c][i], expected[i], tolerance) << "channel " << c << ", sample " << i;
        }
    }
}

TEST (BiquadFilter, ANonFiniteInputAnywhereInACallLeavesTheMemoryAtRest)
{
    ScopedFlushToZero ftz;
    constexpr std::size_t after = 200;

    std::mt19937 random (4);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> clean (after);

    for (auto& x : clean)
        x = noise (random);

    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() })
    {
        for (const auto callLength : std::initializer_list<std::size_t> { 1, 2, 3, 4, 64 })
        {
            // The bad sample visits each position of each call length, 74 places for each of the
            // three values, because the first and last samples of a call and those inside a block
            // may be handled by different code.
            for (std::size_t where = 0; where < callLength; ++where)
            {
                SCOPED_TRACE (std::to_string (bad) + " at " + std::to_string (where) + " of " + std::to_string (callLength));

                BiquadFilter filter (BiquadType::lowPass);
                filter.prepare (1, 48000.0f);

                Rig rig (1, std::max (callLength, after));

                for (std::size_t i = 0; i < callLength; ++i)
                    rig.samples[0][i] = noise (random);

                rig.samples[0][where] = bad;
                auto data = rig.record (2000.0f, 12.0f, 0.0f);
                filter.process (data, callLength, { 0, 0, false });

                // The next call sounds exactly like a filter that never heard the bad one.
                BiquadFilter fresh (BiquadType::lowPass);
                fresh.prepare (1, 48000.0f);
                Rig reference (1, after);
                reference.samples[0] = clean;
                auto referenceData = reference.record (2000.0f, 12.0f, 0.0f);
                fresh.process (referenceData, after, { 0, 0, false });

                std::copy (clean.begin(), clean.end(), rig.samples[0].begin());
                // The record is used again from sample 0 with the refilled buffer. Equality with
                // the fresh filter means the bad call left neither a NaN nor an ordinary remainder
                // of its noise in the memory.
                filter.process (data, after, { 0, 0, false });

                for (std::size_t i = 0; i < after; ++i)
                    ASSERT_EQ (rig.samples[0][i], reference.samples[0][i]) << "sample " << i;
            }
        }
    }
}


TEST (BiquadFilter, ConstantSettingsDesignExactlyAsTheSameValuesReadFromBuffers)
{
    ScopedFlushToZero ftz;
    constexpr std::size_t callLength = 64;
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    // Steady, a jump that glides over many calls, a sample-rate change, a kind change, a
    // value that is not a number and back: constant records may skip the redesign only
    // where it would change nothing.
    struct Step
    {
        float frequency, resonance, gain;
        int calls;
        float sampleRate;
        BiquadType type;
    };

    // Moving from 200 to 5000 Hz takes 34 steps of 1.1, so of the 40 calls the last few run on a
    // settled design. The 60000 Hz steps lie above the limit at both rates, so there the target is
    // the clamped value, not the number asked for.
    const Step steps[] = {
        { 200.0f, 3.0f, 0.0f, 4, 48000.0f, BiquadType::peak },     { 200.0f, 3.0f, 6.0f, 2, 48000.0f, BiquadType::peak },
        { 5000.0f, 3.0f, 6.0f, 40, 48000.0f, BiquadType::peak },   { 5000.0f, 3.0f, 6.0f, 3, 96000.0f, BiquadType::peak },
        { 5000.0f, 3.0f, 6.0f, 3, 96000.0f, BiquadType::lowPass }, { 5000.0f, nan, 6.0f, 3, 96000.0f, BiquadType::lowPass },
        { 5000.0f, 9.0f, nan, 3, 96000.0f, BiquadType::lowPass },  { 60000.0f, 9.0f, 0.0f, 3, 96000.0f, BiquadType::lowPass },
        { 60000.0f, 9.0f, 0.0f, 3, 44100.0f, BiquadType::lowPass },
    };

    std::mt19937 random (2);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    BiquadFilter fromConstants (BiquadType::peak), fromBuffers (BiquadType::peak);
    Rig constantRig (1, callLength), bufferRig (1, callLength);
    std::vector<float> frequency (callLength), resonance (callLength), gain (callLength);

    for (const auto& step : steps)
    {
        for (auto* filter : { &fromConstants, &fromBuffers })
        {
            // Both filters are prepared and given their kind at the start of each step, even when
            // neither changes, so they pass through the same sequence and differ only in where the
            // frequency comes from.
            filter->prepare (1, step.sampleRate);
            filter->setType (step.type);
        }

        for (int call = 0; call < step.calls; ++call)
        {
            for (std::size_t i = 0; i < callLength; ++i)
                constantRig.samples[0][i] = bufferRig.samples[0][i] = noise (random);

            std::fill (frequency.begin(), frequency.end(), step.frequency);
            std::fill (resonance.begin(), resonance.end(), step.resonance);
            std::fill (gain.begin(), gain.end(), step.gain);

            auto constantData = constantRig.record (step.frequency, step.resonance, step.gain);
            fromConstants.process (constantData, callLength, { 0, 0, false });

            // Only the frequency per sample: still one design per call, read from the buffer.
            auto bufferData = bufferRig.record (0.0f, step.resonance, step.gain);
            bufferData.frequency.set (ValueContainer (0.0f, frequency.data()));
            fromBuffers.process (bufferData, callLength, { 0, 0, false });

            ASSERT_EQ (fromConstants.getChannelCoefficients (0).lastFrequency, fromBuffers.getChannelCoefficients (0).lastFrequency)
                << step.frequency << " Hz, call " << call;
            // Beyond matching each other, this shows that no NaN reached the design in the steps
            // that send one, since a setting holding NaN would not compare equal.
            ASSERT_EQ (fromConstants.getChannelCoefficients (0).coefficients.designed, fromBuffers.getChannelCoefficients (0).coefficients.designed)
                << step.frequency << " Hz, call " << call;

            for (std::size_t i = 0; i < callLength; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (constantRig.samples[0][i]), std::bit_cast<std::uint32_t> (bufferRig.samples[0][i]))
                    << step.frequency << " Hz, call " << call << ", sample " << i;
        }
    }
}


TEST (BiquadFilter, ADecayingTailEndsInExactSilenceRatherThanDenormals)
{
    // No flush to zero here: the filter itself must stop the tail, stepping sample by sample
    // or looking ahead.
    constexpr std::size_t callLength = 64;

    for (const auto lookingAhead : { false, true })
    {
        SCOPED_TRACE (lookingAhead ? "looking ahead" : "sample by sample");
        BiquadFilter filter (BiquadType::lowPass);
        filter.setLookAhead (lookingAhead);
        filter.prepare (1, 48000.0f);

        Rig rig (1, callLength);
        rig.samples[0][0] = 1.0f;
        // Tracks the smallest non-zero output. Exact zeros are left out, as they are the wanted
        // end of the tail and would hide how far it fell before it stopped.
        float smallestHeard = 1.0f;

        // The tail falls by about 1e-4 per call: the memory is let go below 1e-30, long before
        // the output could reach the float denormals near 1e-38.
        for (int call = 0; call < 200; ++call)
        {
            auto data = rig.record (2000.0f, 0.0f, 0.0f);
            filter.process (data, callLength, { 0, 0, false });

            for (auto y : rig.samples[0])
                if (y != 0.0f)
                    smallestHeard = std::min (smallestHeard, std::abs (y));

            // Only the first call carries the impulse. From here on the input is silent, and at
            // about 1e-4 per call the tail passes 1e-30 after some eight of the 200 calls.
            std::fill (rig.samples[0].begin(), rig.samples[0].end(), 0.0f);
        }

        EXPECT_GT (smallestHeard, 1.0e-36f);

        auto data = rig.record (2000.0f, 0.0f, 0.0f);
        filter.process (data, callLength, { 0, 0, false });
        EXPECT_EQ (rig.samples[0], std::vector<float> (callLength, 0.0f));
    }
}

/** A control signal like the LFO's: a cosine at rate Hz whose level jumps every half second. */
std::vector<float> steppedCosine (std::size_t length, float sampleRate, double rate)
{
    std::vector<float> x (length);
    // The number of samples in half a second. Dividing the index by it picks the level, 1 or -0.5
    // in turn: at 48 kHz and 3 Hz the signal is near -1 just before sample 24000 and jumps to 0.5
    // there.
    const auto half = (std::size_t) (sampleRate / 2.0f);

    for (std::size_t i = 0; i < length; ++i)
        x[i] = (float) (std::cos (2.0 * pi * rate * (double) i / (double) sampleRate) * ((i / half) % 2 == 0 ? 1.0 : -0.5));

    return x;
}

TEST (BiquadFilter, LookingAheadStaysWithinItsToleranceOfTheRecursion)
{
    // Against the difference equation in double precision, for the settings of the long runs
    // and the LFO's own filter (1 kHz, -3 dB), on noise and on a control signal, in calls of
    // every length: within the stated share of the signal's peak.
    ScopedFlushToZero ftz;
    constexpr std::size_t length = 96000;
    std::vector<LongRunCase> cases (std::begin (longRunCases), std::end (longRunCases));
    cases.push_back ({ BiquadType::lowPass, 1000.0f, -3.0f, 0.0f, 48000.0f });
    cases.push_back ({ BiquadType::lowPass, 1000.0f, -3.0f, 0.0f, 192000.0f });

    for (const auto& c : cases)
        for (const auto signal : { 0, 1 })
        {
            SCOPED_TRACE ("type " + std::to_string ((int) c.type) + ", " + std::to_string (c.frequency) + " Hz at "
                          + std::to_string (c.sampleRate) + (signal == 0 ? ", noise" : ", control signal"));

            // The two signals strain the look-ahead differently: noise excites all frequencies at
            // once, while the slow cosine keeps the output large and nearly steady for long
            // stretches.
            const auto input = signal == 0 ? noiseThenSilence (length, 7) : steppedCosine (length, c.sampleRate, 3.0);
            BiquadFilter filter (c.type);
            filter.setLookAhead (true);
            filter.prepare (1, c.sampleRate);

            Rig rig (1, length);
            rig.samples[0] = input;
            std::size_t start = 0;

            for (auto size : randomSplits (length, 23))
            {
                auto data = rig.record (c.frequency, c.resonance, c.gain, start);
                filter.process (data, size, { 0, 0, false });
                start += size;
            }

            // The recursion runs in double precision on the filter's own coefficients, so the
            // difference measured is that of the look-ahead form and not of the design.
            const auto reference = directForm (filter.getChannelCoefficients (0).coefficients,
                                               std::vector<double> (input.begin(), input.end()));
            double peak = 0.0, largestError = 0.0;

            for (std::size_t i = 0; i < length; ++i)
            {
                peak = std::max (peak, std::abs (reference[i]));
                largestError = std::max (largestError, std::abs ((double) rig.samples[0][i] - reference[i]));
            }

            // The allowed error is a share of the largest reference sample, plus a tiny absolute
            // part that keeps the bound above zero for a signal that is almost silent.
            EXPECT_LE (largestError, BiquadLookAhead::tolerance * peak + BiquadLookAhead::tiny);
        }
}

TEST (BiquadFilter, LookingAheadSoundsTheSameBitForBitHoweverTheCallsAreSplit)
{
    // Its steps lie on every fourth sample of the stream, and a call that ends inside one
    // carries the step over: one long call and calls of 1, 2, 3 or more samples agree.
    constexpr std::size_t length = 30000;

    for (const auto rate : { 48000.0f, 192000.0f })
    {
        SCOPED_TRACE (rate);
        const auto run = [&] (const std::vector<std::size_t>& sizes)
        {
            BiquadFilter filter (BiquadType::lowPass);
            filter.setLookAhead (true);
            filter.prepare (1, rate);

            Rig rig (1, length);
            const auto noise = noiseThenSilence (length, 11);
            // The first 15000 samples are the cosine; from there the noise takes over until sample
            // 22500, and the rest is silence. One run thus covers smooth input, a hard change and
            // a decaying tail.
            const auto control = steppedCosine (length, rate, 5.0);

            for (std::size_t i = 0; i < length; ++i)
                rig.samples[0][i] = i < length / 2 ? control[i] : noise[i];

            std::size_t start = 0;

            for (auto size : sizes)
            {
                auto data = rig.record (1000.0f, -3.0f, 0.0f, start);
                filter.process (data, size, { 0, 0, false });
                start += size;
            }

            return rig.samples[0];
        };

        expectTheSameForEverySplit (run, length, { 37u, 41u });
    }
}

} // namespace
} // namespace Zenket::DSP
