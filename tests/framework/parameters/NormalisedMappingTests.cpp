/*
 * Tests the block functions that map parameter values between their plain range and 0..1, along
 * with value rounding and the mappings between list positions and fractions. Each function
 * receives the range, a pointer and a count, and rewrites the values in place. A shared table
 * pairs both directions of a mapping with closed forms in double precision, and two helpers run a
 * function value by value or over a whole block so that the results can be compared. Later tests
 * cover limits, empty ranges, concurrent use, and the approximate mappings, which are held to
 * error bounds against the exact ones.
 */
#include "framework/parameters/NormalisedMapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// Closed forms in double precision, written independently of the code under test.
double noteOf (double hertz) { return 12.0 * std::log2 (hertz / 440.0) + 69.0; }
double sign (double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

// One mapping in both directions with its closed forms. These describe the inside of the range
// only, so values beyond it are tested separately, for the rows that set limitsInputs.
struct MappingCase
{
    const char* label;
    BlockFunction toNormalised;
    BlockFunction fromNormalised;
    float min;
    float max;
    std::function<double (double)> expectedNormalised;   // plain value (inside the range) to 0..1
    std::function<double (double)> expectedPlain;        // 0..1 to plain value
    bool limitsInputs = true;                            // linear mappings pass any value through
};

// The two directions of a skew take reciprocal exponents. With exponent 2 over -50..0, 0.5 becomes
// -50 + 0.25 * 50 = -37.5, and the square root of 12.5 / 50 leads back to 0.5. The bipolar skew
// works outwards from the centre: 0.25 becomes 1000 * (-0.5)^3 = -125. For frequency the ratio of
// the ends is 1000, hence 20 * 1000^n.
std::vector<MappingCase> mappingCases()
{
    return {
        { "skew 3 over 1/64..40", skewToNormalised (1.0f / 3.0f), skewFromNormalised (3.0f), 0.015625f, 40.0f,
          [] (double v) { return std::cbrt ((v - 0.015625) / (40.0 - 0.015625)); },
          [] (double n) { return 0.015625 + n * n * n * (40.0 - 0.015625); } },
        { "skew 2 over -50..0", skewToNormalised (0.5f), skewFromNormalised (2.0f), -50.0f, 0.0f,
          [] (double v) { return std::sqrt ((v + 50.0) / 50.0); },
          [] (double n) { return -50.0 + n * n * 50.0; } },
        { "bipolar skew 3 over -1000..1000", bipolarSkewToNormalised (1.0f / 3.0f), bipolarSkewFromNormalised (3.0f),
          -1000.0f, 1000.0f,
          [] (double v) { return 0.5 + 0.5 * std::cbrt (v / 1000.0); },
          [] (double n) { return 1000.0 * std::pow (2.0 * n - 1.0, 3.0); } },
        { "frequency over 20..20000", frequencyToNormalised, frequencyFromNormalised, 20.0f, 20000.0f,
          [] (double v) { return (noteOf (v) - noteOf (20.0)) / (noteOf (20000.0) - noteOf (20.0)); },
          [] (double n) { return 20.0 * std::pow (1000.0, n); } },
        { "linear over -24..24", linearToNormalised, linearFromNormalised, -24.0f, 24.0f,
          [] (double v) { return (v + 24.0) / 48.0; },
          [] (double n) { return -24.0 + 48.0 * n; }, false },
        { "linear over 0..1 leaves values alone", linearToNormalised, linearFromNormalised, 0.0f, 1.0f,
          [] (double v) { return v; },
          [] (double n) { return n; }, false },
    };
}

// Calls the function once per value, so each call sees a block of length one.
std::vector<float> applyOneByOne (const BlockFunction& function, float min, float max, const std::vector<float>& in)
{
    std::vector<float> out;

    for (auto v : in)
    {
        function (min, max, &v, 1);
        out.push_back (v);
    }

    return out;
}

// Takes the values by copy, because the function overwrites them and callers reuse their input.
std::vector<float> applyAsBlock (const BlockFunction& function, float min, float max, std::vector<float> values)
{
    function (min, max, values.data(), values.size());
    return values;
}

// The tolerance is relative for magnitudes above 1 and absolute below, so an expected value of 0
// still leaves some room: with 1.0e-5, -1000 may be off by 0.01.
void expectNear (double actual, double expected, double relative)
{
    EXPECT_NEAR (actual, expected, relative * std::max (1.0, std::fabs (expected)));
}

TEST (NormalisedMapping, MappingTableAgainstClosedForms)
{
    // All of these are exact in binary, so the conversion to float below loses nothing.
    const std::vector<double> normalised { 0.0, 0.125, 0.25, 0.5, 0.75, 1.0 };

    for (const auto& c : mappingCases())
    {
        SCOPED_TRACE (c.label);

        std::vector<float> ns;
        std::vector<float> plains;

        for (auto n : normalised)
        {
            ns.push_back ((float) n);
            plains.push_back ((float) c.expectedPlain (n));
        }

        // Ends and midpoints against the closed forms, a value at a time and as a block.
        const auto fromScalar = applyOneByOne (c.fromNormalised, c.min, c.max, ns);
        const auto fromBlock = applyAsBlock (c.fromNormalised, c.min, c.max, ns);
        const auto toScalar = applyOneByOne (c.toNormalised, c.min, c.max, plains);
        const auto toBlock = applyAsBlock (c.toNormalised, c.min, c.max, plains);

        for (std::size_t i = 0; i < normalised.size(); ++i)
        {
            SCOPED_TRACE (normalised[i]);
            expectNear (fromScalar[i], c.expectedPlain (normalised[i]), 1.0e-5);
            // The closed form is evaluated at the rounded float the function was given, not at the
            // original position, so the rounding of plains is not counted as an error of the
            // mapping.
            expectNear (toScalar[i], c.expectedNormalised (plains[i]), 1.0e-5);
            // Compared exactly: a value must map the same way alone and inside a block, so even a
            // difference in rounding between the two fails.
            EXPECT_EQ (fromBlock[i], fromScalar[i]);
            EXPECT_EQ (toBlock[i], toScalar[i]);
        }

        // The ends map onto the range and back (the note-space round trip costs a few ulps).
        expectNear (fromScalar.front(), c.min, 1.0e-6);
        expectNear (fromScalar.back(), c.max, 1.0e-6);
        EXPECT_NEAR (toScalar.front(), 0.0f, 1.0e-6f);
        EXPECT_NEAR (toScalar.back(), 1.0f, 1.0e-6f);
    }
}

TEST (NormalisedMapping, OutOfRangeInputsAreLimited)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto& c : mappingCases())
    {
        // Linear mappings extend beyond the range instead of stopping at its ends, so these
        // expectations do not apply to them.
        if (! c.limitsInputs)
            continue;

        SCOPED_TRACE (c.label);
        // For the frequency row the first input is -980 Hz, which has no real logarithm, so the
        // limiting has to come before the conversion to notes.
        const auto to = applyAsBlock (c.toNormalised, c.min, c.max, { c.min - 1000.0f, c.max + 1000.0f, nan });
        const auto from = applyAsBlock (c.fromNormalised, c.min, c.max, { -1.0f, 2.0f, nan });

        EXPECT_NEAR (to[0], 0.0f, 1.0e-6f);
        EXPECT_NEAR (to[1], 1.0f, 1.0e-6f);
        EXPECT_NEAR (to[2], 1.0f, 1.0e-6f);   // NaN is limited to the top of the range
        expectNear (from[0], c.min, 1.0e-6);
        expectNear (from[1], c.max, 1.0e-6);
        expectNear (from[2], c.max, 1.0e-6);
    }
}

TEST (NormalisedMapping, FrequencyMidpointIsTheGeometricMean)
{
    float n = 0.5f;
    frequencyFromNormalised (20.0f, 20000.0f, &n, 1);
    // The square root of 20 * 20000 is about 632.46, where a linear mapping would give 10010.
    EXPECT_NEAR (n, std::sqrt (20.0 * 20000.0), 0.01);
}

TEST (NormalisedMapping, ZeroWidthRangesGiveZeroNotNaN)
{
    const std::vector<std::pair<const char*, BlockFunction>> functions {
        { "linear", linearToNormalised },
        { "skew", skewToNormalised (0.5f) },
        { "frequency", frequencyToNormalised },
    };

    for (const auto& [label, function] : functions)
    {
        SCOPED_TRACE (label);
        // With both ends at 100 the plain formula would divide by zero: 0 / 0 for the first value
        // and -50 / 0 for the second. Both must come out as 0.
        auto values = applyAsBlock (function, 100.0f, 100.0f, { 100.0f, 50.0f });
        EXPECT_EQ (values[0], 0.0f);
        EXPECT_EQ (values[1], 0.0f);
    }

    // A bipolar mapping falls back to its centre, 0.5, rather than to 0.
    auto centre = applyAsBlock (bipolarSkewToNormalised (0.5f), 0.0f, 0.0f, { 0.0f });
    EXPECT_EQ (centre[0], 0.5f);
}

TEST (NormalisedMapping, FractionalBipolarExponentMirrorsInsteadOfNaN)
{
    // 0.25 lies at 2 * 0.25 - 1 = -0.5, and a negative base with a fractional exponent gives NaN.
    // The power has to be taken of the magnitude and the sign put back, which gives about -70.71
    // here and 70.71 for 0.75.
    const auto values = applyAsBlock (bipolarSkewFromNormalised (0.5f), -100.0f, 100.0f, { 0.25f, 0.75f });
    EXPECT_NEAR (values[0], -100.0 * std::sqrt (0.5), 1.0e-3);
    EXPECT_NEAR (values[1], 100.0 * std::sqrt (0.5), 1.0e-3);
}

TEST (NormalisedMapping, BipolarMappingHasNoSharedScratch)
{
    // Two callers map blocks of opposite sign at the same time; each must get its own signs.
    constexpr std::size_t blockSize = 4096;
    std::atomic<bool> wrong { false };
    // Both threads call this one function object, so any state it kept between or during calls
    // would be shared by them.
    const auto toNormalised = bipolarSkewToNormalised (1.0f / 3.0f);

    auto run = [&] (float plain)
    {
        // About 0.897 for 500 and 0.185 for -250. The two lie on opposite sides of 0.5, so a sign
        // taken from the other thread's block misses by far more than the tolerance.
        const float expected = (float) (0.5 + 0.5 * sign (plain) * std::cbrt (std::fabs (plain) / 1000.0));
        std::vector<float> block (blockSize);

        // Many rounds give the two calls a chance to overlap; either thread stops early once a
        // wrong value has been seen.
        for (int round = 0; round < 200 && ! wrong; ++round)
        {
            std::fill (block.begin(), block.end(), plain);
            toNormalised (-1000.0f, 1000.0f, block.data(), block.size());

            for (auto v : block)
                if (std::fabs (v - expected) > 1.0e-5f)
                    wrong = true;
        }
    };

    std::thread audio (run, 500.0f);
    std::thread editor (run, -250.0f);
    audio.join();
    editor.join();
    EXPECT_FALSE (wrong);
}

TEST (NormalisedMapping, RoundValuesRoundsHalvesAwayFromZero)
{
    // Rounding halves to even would give 0 for 0.5 and 2 for 2.5. The range passed in does not
    // limit anything: 3 and -1 lie outside 0..1.
    const auto values = applyAsBlock (roundValues, 0.0f, 1.0f, { 0.49f, 0.5f, -0.5f, 2.5f, -1.4f });
    EXPECT_EQ (values, (std::vector<float> { 0.0f, 1.0f, -1.0f, 3.0f, -1.0f }));
}

//==============================================================================
TEST (NormalisedMapping, FractionMappingsAtEndsAndMidpoints)
{
    // Positions 0, 1 and 2 stand for the values 0.25, 0.5 and 1.
    const std::vector<Fraction> list { { 1, 4 }, { 1, 2 }, { 1, 1 } };
    const auto toValue = fractionPositionToValue (list);
    const auto toPosition = fractionValueToPosition (getFractionValues (list));

    struct Case
    {
        float in;
        float expected;
    };

    // Positions are rounded to the nearest entry with halves going up, so 0.5 selects entry 1 and
    // 1.49 does too. Positions outside the list stop at its ends, and NaN selects the last entry.
    const std::vector<Case> positions {
        { 0.0f, 0.25f }, { 1.0f, 0.5f }, { 2.0f, 1.0f }, { 0.5f, 0.5f }, { 1.49f, 0.5f }, { -3.0f, 0.25f }, { 9.0f, 1.0f },
        { std::numeric_limits<float>::quiet_NaN(), 1.0f },
    };

    // The nearest value wins: 0.8 is 0.2 away from 1 but 0.3 away from 0.5, so it gives position
    // 2. 0.375 lies exactly between 0.25 and 0.5 and goes to the lower position.
    const std::vector<Case> values {
        { 0.25f, 0.0f }, { 0.5f, 1.0f }, { 1.0f, 2.0f }, { 0.3f, 0.0f }, { 0.8f, 2.0f }, { 0.375f, 0.0f }, { 100.0f, 2.0f },
    };

    std::vector<float> block;
    for (const auto& c : positions)
        block.push_back (c.in);

    const auto blockResult = applyAsBlock (toValue, 0.0f, 2.0f, block);

    for (std::size_t i = 0; i < positions.size(); ++i)
    {
        SCOPED_TRACE (positions[i].in);
        EXPECT_EQ (applyOneByOne (toValue, 0.0f, 2.0f, { positions[i].in })[0], positions[i].expected);
        EXPECT_EQ (blockResult[i], positions[i].expected);
    }

    for (const auto& c : values)
    {
        SCOPED_TRACE (c.in);
        EXPECT_EQ (applyOneByOne (toPosition, 0.0f, 2.0f, { c.in })[0], c.expected);
    }

    // A whole block of one value, the form automation ramps reach most often.
    EXPECT_EQ (applyAsBlock (toValue, 0.0f, 2.0f, std::vector<float> (64, 1.0f)), std::vector<float> (64, 0.5f));
    EXPECT_EQ (applyAsBlock (toPosition, 0.0f, 2.0f, std::vector<float> (64, 1.0f)), std::vector<float> (64, 2.0f));
}

TEST (NormalisedMapping, FractionPositionsStayInsideTheList)
{
    // A range wider than the list, or an empty list, must not read past it.
    const std::vector<Fraction> list { { 1, 4 }, { 1, 2 } };
    // The range admits position 7, but the list ends at position 1, so its last value is returned.
    EXPECT_EQ (applyAsBlock (fractionPositionToValue (list), 0.0f, 10.0f, { 7.0f })[0], 0.5f);
    EXPECT_EQ (applyAsBlock (fractionPositionToValue (list), -5.0f, 1.0f, { -5.0f })[0], 0.25f);
    // For an empty list the last position would be -1, so the range arrives upside down as 0..-1.
    // The result must be 0 in both directions.
    EXPECT_EQ (applyAsBlock (fractionPositionToValue ({}), 0.0f, -1.0f, { 0.0f })[0], 0.0f);
    EXPECT_EQ (applyAsBlock (fractionValueToPosition ({}), 0.0f, -1.0f, { 0.3f })[0], 0.0f);
}

TEST (NormalisedMapping, TheApproximateFrequencyMappingIsWithinItsBoundOfTheExactOneOverTheWholeRange)
{
    // Every 257th float of 0..1 (the low bits vary, so every stretch of the mantissa is
    // met), both ends and what lies beyond them, over the product's frequency ranges and one
    // that starts at 0 Hz (its lowest note gives 0 Hz, and the notes just above it give what
    // the exponential holds at 0 rather than as denormals: within 2^-120 absolute).
    const std::pair<float, float> ranges[] { { 20.0f, 20000.0f }, { 10.0f, 22000.0f }, { 0.1f, 50.0f }, { 0.0f, 1000.0f } };

    for (const auto& [min, max] : ranges)
    {
        std::vector<float> inputs { -1.0f, 0.0f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN() };

        // Counting up the bit pattern visits the positive floats in ascending order, with about as
        // many inputs in each power of two. Tiny values are thus tested as densely as large ones,
        // with about 4.1 million inputs per range.
        for (auto bits = std::bit_cast<std::uint32_t> (0.0f); bits < std::bit_cast<std::uint32_t> (1.0f); bits += 257)
            inputs.push_back (std::bit_cast<float> (bits));

        auto exact = inputs;
        auto approximate = inputs;
        frequencyFromNormalised (min, max, exact.data(), exact.size());
        approximateFrequencyFromNormalised (min, max, approximate.data(), approximate.size());

        double worst = 0.0;

        for (std::size_t i = 0; i < inputs.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (approximate[i])) << inputs[i];

            // A relative error cannot be formed against 0, so here the approximation has to match
            // exactly.
            if (exact[i] == 0.0f)
            {
                ASSERT_EQ (approximate[i], 0.0f) << inputs[i];
                continue;
            }

            // The absolute allowance is taken off before dividing, so only the excess counts; a
            // negative result leaves worst unchanged.
            const auto error = std::fabs ((double) approximate[i] - (double) exact[i]) - std::ldexp (1.0, -120);
            worst = std::max (worst, error / (double) exact[i]);
        }

        // 2^-21 is about 4.8e-7, or roughly 0.01 Hz at 20000 Hz.
        EXPECT_LT (worst, std::ldexp (1.0, -21)) << min << " to " << max;
    }
}

TEST (NormalisedMapping, TheApproximateSkewsAreWithinTheirBoundOfTheExactOnesOverTheWholeRange)
{
    // The product's skews (and a fractional exponent), each by its block function as
    // modulation takes it, against the parameter's own mapping on every 257th float of 0..1,
    // the ends and beyond. The bound: the float power's own, carried through the scaling,
    // plus a rounding of the scaled power and of the result on either side.
    struct SkewCase
    {
        float exponent;
        bool bipolar;
        float min, max;
    };

    const SkewCase cases[] { { 3.0f, false, 0.015625f, 40.0f }, { 2.0f, false, -50.0f, 0.0f }, { 5.0f, false, 0.0f, 1.0f },
                             { 1.5f, false, 1.0f, 2000.0f }, { 3.0f, true, -1000.0f, 1000.0f }, { 3.0f, true, -1.0f, 1.0f },
                             { 0.4f, true, -24.0f, 24.0f } };

    for (const auto& c : cases)
    {
        std::vector<float> inputs { -1.0f, 0.0f, 0.5f, 1.0f, 2.0f };

        for (auto bits = std::bit_cast<std::uint32_t> (0.0f); bits < std::bit_cast<std::uint32_t> (1.0f); bits += 257)
            inputs.push_back (std::bit_cast<float> (bits));

        const auto exact = applyAsBlock (c.bipolar ? bipolarSkewFromNormalised (c.exponent) : skewFromNormalised (c.exponent),
                                         c.min, c.max, inputs);
        const auto approximate = applyAsBlock (approximateSkewFromNormalised (SkewFromNormalised { c.exponent, c.bipolar }),
                                               c.min, c.max, inputs);
        // The factor applied to the power: the upper end for a bipolar range, which is symmetric
        // about 0 in these cases, and otherwise the width, such as 50 for -50..0.
        const auto scale = c.bipolar ? (double) c.max : (double) c.max - (double) c.min;
        double worst = 0.0;

        for (std::size_t i = 0; i < inputs.size(); ++i)
        {
            // Repeats in double precision what the mappings do: inputs beyond 0..1 count as the
            // ends, and a bipolar skew raises the distance from the centre.
            const auto n = std::clamp ((double) inputs[i], 0.0, 1.0);
            const auto base = c.bipolar ? std::fabs (2.0 * n - 1.0) : n;
            const auto power = std::pow (base, (double) c.exponent);
            // The permitted relative error grows with the logarithm of the power, so small results
            // get more room: a power of 0.125 is allowed about twice as much as a power of 1. At 0
            // the logarithm is infinite, so the term is left out.
            const auto relative = 0x1p-21 + (power > 0.0 ? 0x1p-22 * std::fabs (std::log (power)) : 0.0);
            // The 0x1p-124 keeps the bound above zero where both the power and the exact result
            // are 0, so the division below stays defined.
            const auto bound = (relative * power + 0x1p-124) * std::fabs (scale)
                               + 0x1p-23 * (power * std::fabs (scale) + std::fabs ((double) exact[i]));
            const auto error = std::fabs ((double) approximate[i] - (double) exact[i]);
            // Each error is measured against the bound for its own input, so one limit of 1.0
            // serves all inputs and ranges.
            worst = std::max (worst, error / bound);
        }

        EXPECT_LE (worst, 1.0) << "exponent " << c.exponent << (c.bipolar ? ", bipolar, " : ", ") << c.min << " to " << c.max;

        // The ends of the range are met exactly, as by the parameter's own mapping.
        for (const auto end : { 0.0f, 1.0f })
        {
            // Both ends are in the hand-written start of inputs, so the search finds them there.
            const auto at = (std::size_t) (std::find (inputs.begin(), inputs.end(), end) - inputs.begin());
            EXPECT_EQ (approximate[at], exact[at]) << "exponent " << c.exponent << " at " << end;
        }
    }
}

} // namespace
} // namespace Zenket::DSP
