#include "framework/dsp/Approximations.h"
#include "framework/dsp/Conversions.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace Zenket::DSP
{
namespace
{

constexpr auto lowestFloat = std::numeric_limits<float>::lowest();
constexpr auto infinity = std::numeric_limits<float>::infinity();
constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

/** Floats in their order as unsigned keys, and back. */
std::uint32_t keyOf (float x)
{
    const auto bits = std::bit_cast<std::uint32_t> (x);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float floatOf (std::uint32_t key)
{
    return std::bit_cast<float> ((key & 0x80000000u) != 0 ? key & 0x7fffffffu : ~key);
}

float scalarDecibelsToGain (float x)
{
    approximateDecibelsToGain (&x, &x, 1);
    return x;
}

float scalarGainToDecibels (float x)
{
    approximateGainToDecibels (&x, &x, 1);
    return x;
}

/** An approximation, the exact value it stands for (the C library in double precision),
    the input range it serves and its stated bound: |approximation - exact| at most
    (relative + perInput |x| + perLog |ln exact|) |exact| + absolute (perInput: the rounding
    of a scaled input, which grows with it; perLog: the rounding of a logarithm that is
    scaled and taken back to a power). */
struct BoundCase
{
    std::string name;
    float (*approximation) (float);
    double (*exact) (double);
    float from, to;
    double relative, absolute, perInput = 0.0, perLog = 0.0;
};

TEST (Approximations, StayWithinTheirBoundsOverTheirWholeRange)
{
    // Every 257th float of each range (millions of values), both ends included.
    const std::vector<BoundCase> cases {
        { "approximateExp, results from 2^-125", approximateExp, [] (double x) { return std::exp (x); }, -86.64339f,
          88.72283f, 0x1p-22, 0.0 },
        { "approximateExp, results below 2^-125", approximateExp, [] (double x) { return std::exp (x); }, -200.0f,
          -86.64339f, 0.0, 0x1p-125 },
        { "approximateLog", approximateLog, [] (double x) { return std::log (x); }, std::numeric_limits<float>::denorm_min(),
          std::numeric_limits<float>::max(), 0x1p-22, 0x1p-27 },
        { "approximateDecibelsToGain", scalarDecibelsToGain, [] (double x) { return std::pow (10.0, x / 20.0); }, -2000.0f,
          770.0f, 0x1p-22, 0x1p-125, 0x1p-27 },
        { "approximateGainToDecibels", scalarGainToDecibels, [] (double x) { return 20.0 * std::log10 (x); },
          std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(), 0x1p-21, 0x1p-23 },
        // The skews' exponents, and one that is not a simple fraction: half a unit in the
        // last place (2^-24 relative at most), 2^-40 more, half the smallest denormal.
        { "approximatePower (x, 3)", [] (float x) { return approximatePower (x, 3.0f); },
          [] (double x) { return std::pow (x, 3.0); }, 0.0f, 1.0e12f, 0x1p-24 + 0x1p-40, 0x1p-150 },
        { "approximatePower (x, 1/3)", [] (float x) { return approximatePower (x, 1.0f / 3.0f); },
          [] (double x) { return std::pow (x, (double) (1.0f / 3.0f)); }, 0.0f, std::numeric_limits<float>::max(),
          0x1p-24 + 0x1p-40, 0x1p-150 },
        { "approximatePower (x, 0.2)", [] (float x) { return approximatePower (x, 0.2f); },
          [] (double x) { return std::pow (x, (double) 0.2f); }, 0.0f, std::numeric_limits<float>::max(), 0x1p-24 + 0x1p-40,
          0x1p-150 },
        { "approximatePower (x, 7.3)", [] (float x) { return approximatePower (x, 7.3f); },
          [] (double x) { return std::pow (x, (double) 7.3f); }, 0.0f, 1.0e5f, 0x1p-24 + 0x1p-40, 0x1p-150 },
        { "approximatePower (10, x / 20)", [] (float x) { return approximatePower (10.0f, x / 20.0f); },
          [] (double x) { return std::pow (10.0, (double) ((float) x / 20.0f)); }, -900.0f, 770.0f, 0x1p-24 + 0x1p-40,
          0x1p-150 },
        // The float power over the unit range the skews map, at their exponents and beyond.
        { "approximateFloatPower (x, 5)", [] (float x) { return approximateFloatPower (x, 5.0f); },
          [] (double x) { return std::pow (x, 5.0); }, 0.0f, 1.0f, 0x1p-21, 0x1p-124, 0.0, 0x1p-22 },
        { "approximateFloatPower (x, 3)", [] (float x) { return approximateFloatPower (x, 3.0f); },
          [] (double x) { return std::pow (x, 3.0); }, 0.0f, 1.0f, 0x1p-21, 0x1p-124, 0.0, 0x1p-22 },
        { "approximateFloatPower (x, 2)", [] (float x) { return approximateFloatPower (x, 2.0f); },
          [] (double x) { return std::pow (x, 2.0); }, 0.0f, 1.0f, 0x1p-21, 0x1p-124, 0.0, 0x1p-22 },
        { "approximateFloatPower (x, 1.5)", [] (float x) { return approximateFloatPower (x, 1.5f); },
          [] (double x) { return std::pow (x, 1.5); }, 0.0f, 1.0f, 0x1p-21, 0x1p-124, 0.0, 0x1p-22 },
        { "approximateFloatPower (x, 1/1.5)", [] (float x) { return approximateFloatPower (x, 1.0f / 1.5f); },
          [] (double x) { return std::pow (x, (double) (1.0f / 1.5f)); }, 0.0f, 1.0f, 0x1p-21, 0x1p-125, 0.0,
          0x1p-22 },
        { "approximateFloatPower (x, 1/3)", [] (float x) { return approximateFloatPower (x, 1.0f / 3.0f); },
          [] (double x) { return std::pow (x, (double) (1.0f / 3.0f)); }, 0.0f, 1.0f, 0x1p-21, 0x1p-125, 0.0,
          0x1p-22 },
        { "approximateFloatPower (x, 0.2)", [] (float x) { return approximateFloatPower (x, 0.2f); },
          [] (double x) { return std::pow (x, (double) 0.2f); }, 0.0f, 1.0f, 0x1p-21, 0x1p-124, 0.0, 0x1p-22 },
        { "approximateFloatPower (x, 7.3)", [] (float x) { return approximateFloatPower (x, 7.3f); },
          [] (double x) { return std::pow (x, (double) 7.3f); }, 0.0f, 1.0f, 0x1p-21, 0x1p-124, 0.0, 0x1p-22 },
    };

    for (const auto& c : cases)
    {
        double worst = 0.0;
        float worstAt = 0.0f;
        const auto last = keyOf (c.to);

        for (auto key = keyOf (c.from);; key = last - key > 257 ? key + 257 : last)
        {
            const auto x = floatOf (key);
            const auto exact = c.exact ((double) x);
            const auto error = std::fabs ((double) c.approximation (x) - exact);
            const auto logTerm = exact > 0.0 ? c.perLog * std::fabs (std::log (std::fabs (exact))) : 0.0;
            const auto share = error / (std::fabs (exact) * (c.relative + c.perInput * std::fabs ((double) x) + logTerm)
                                        + c.absolute);

            if (! (share <= worst))
            {
                worst = share;
                worstAt = x;
            }

            if (key == last)
                break;
        }

        EXPECT_LE (worst, 1.0) << c.name << ": the worst error is " << worst << " of the bound, at " << worstAt;
    }
}

TEST (Approximations, EdgeValues)
{
    struct EdgeCase
    {
        std::string name;
        float computed, expected;
    };

    const std::vector<EdgeCase> cases {
        { "exp (0) is exactly 1", approximateExp (0.0f), 1.0f },
        { "exp (-0) is exactly 1", approximateExp (-0.0f), 1.0f },
        { "exp beyond the largest float", approximateExp (89.0f), infinity },
        { "exp of +infinity", approximateExp (infinity), infinity },
        { "exp below 2^-125", approximateExp (-86.7f), 0.0f },
        { "exp of -infinity", approximateExp (-infinity), 0.0f },
        { "exp of the lowest float", approximateExp (lowestFloat), 0.0f },
        { "log (1) is exactly 0", approximateLog (1.0f), 0.0f },
        { "0 to a positive power", approximatePower (0.0f, 0.5f), 0.0f },
        { "-0 to a positive power", approximatePower (-0.0f, 3.0f), 0.0f },
        { "0 to the power 0", approximatePower (0.0f, 0.0f), 1.0f },
        { "0 to a negative power", approximatePower (0.0f, -1.0e-30f), infinity },
        { "1 to any power", approximatePower (1.0f, 123.4f), 1.0f },
        { "a power beyond the largest float", approximatePower (2.0f, 128.0f), infinity },
        { "the smallest denormal", approximatePower (2.0f, -149.0f), std::numeric_limits<float>::denorm_min() },
        { "below the smallest denormal", approximatePower (2.0f, -151.0f), 0.0f },
        { "minus infinity decibels", approximatePower (10.0f, lowestFloat / 20.0f), 0.0f },
        { "float power: 0 to a positive power", approximateFloatPower (0.0f, 0.2f), 0.0f },
        { "float power: -0 to a positive power", approximateFloatPower (-0.0f, 5.0f), 0.0f },
        { "float power: 0 to the power 0", approximateFloatPower (0.0f, 0.0f), 1.0f },
        { "float power: 0 to a negative power", approximateFloatPower (0.0f, -0.5f), infinity },
        { "float power: 1 to any power", approximateFloatPower (1.0f, 5.0f), 1.0f },
        { "float power: a denormal to a small power", approximateFloatPower (std::numeric_limits<float>::denorm_min(), 0.2f)
                                                           > 1.0e-9f ? 1.0f : 0.0f, 1.0f },
        { "float power: no denormal result", approximateFloatPower (std::numeric_limits<float>::denorm_min(), 1.0f), 0.0f },
        { "log (0)", approximateLog (0.0f), lowestFloat },
        { "log (-0)", approximateLog (-0.0f), lowestFloat },
        { "log of a negative number", approximateLog (-2.0f), lowestFloat },
        { "log of -infinity", approximateLog (-infinity), lowestFloat },
        { "log of +infinity", approximateLog (infinity), infinity },
        { "no reduction is a gain of exactly 1", scalarDecibelsToGain (0.0f), 1.0f },
        { "minus infinity decibels is silence", scalarDecibelsToGain (minusInfinityDecibels), 0.0f },
        { "a gain of 1 is exactly 0 dB", scalarGainToDecibels (1.0f), 0.0f },
        { "a gain of -1 is exactly 0 dB", scalarGainToDecibels (-1.0f), 0.0f },
        { "silence is minus infinity decibels", scalarGainToDecibels (0.0f), minusInfinityDecibels },
        { "a denormal gain is a finite level", scalarGainToDecibels (1.0e-45f) > -900.0f ? 1.0f : 0.0f, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.computed, c.expected) << c.name;

    EXPECT_TRUE (std::isnan (approximateExp (nan)));
    EXPECT_TRUE (std::isnan (approximateLog (nan)));
}

TEST (Approximations, TheVectorFormsGiveTheScalarValuesAtEveryPosition)
{
    // The vector loops run in lanes and a scalar tail: each position gives the scalar's value.
    std::vector<float> levels, gains;

    for (int i = 0; i < 37; ++i)
    {
        levels.push_back (-150.0f + 7.3f * (float) i);
        gains.push_back (std::ldexp (1.3f, i - 20));
    }

    auto toGain = levels;
    auto toDecibels = gains;
    approximateDecibelsToGain (toGain.data(), toGain.data(), (int) toGain.size());
    approximateGainToDecibels (toDecibels.data(), toDecibels.data(), (int) toDecibels.size());

    for (std::size_t i = 0; i < levels.size(); ++i)
    {
        EXPECT_EQ (toGain[i], approximateExp (levels[i] * decibelsToNepers)) << i;
        EXPECT_EQ (toDecibels[i], scalarGainToDecibels (gains[i])) << i;
    }
}

TEST (Approximations, TheNormalFormsGiveTheGeneralValuesOfEveryNormalNumber)
{
    // Every 997th float from the smallest normal number to the largest, and the ends and the
    // points where the range reduction turns (sqrt (1/2) and its neighbours, powers of two).
    std::vector<float> inputs { std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), 1.0f,
                                std::bit_cast<float> (0x3f3504f2u), std::bit_cast<float> (0x3f3504f3u),
                                std::bit_cast<float> (0x3f3504f4u), 0.5f, 2.0f, 0x1p-125f, 0x1p127f };

    for (auto bits = std::bit_cast<std::uint32_t> (std::numeric_limits<float>::min());
         bits <= std::bit_cast<std::uint32_t> (std::numeric_limits<float>::max()) - 997; bits += 997)
        inputs.push_back (std::bit_cast<float> (bits));

    for (const auto x : inputs)
    {
        ASSERT_EQ (std::bit_cast<std::uint32_t> (approximateLogOfNormal (x)), std::bit_cast<std::uint32_t> (approximateLog (x))) << x;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (approximateGainToDecibelsOfNormal (x)),
                   std::bit_cast<std::uint32_t> (approximateGainToDecibels (x))) << x;
    }
}

TEST (Approximations, TheNonPositiveFormsGiveTheGeneralValuesOfEveryNumberAtMostZero)
{
    // Every 997th float from -0 down to the lowest, and the ends and the points where the
    // range reduction turns (the underflow bound and its neighbours, -ln 2 / 2); each factor
    // is at most 1, and a level within 2e-7 dB of none gives exactly 1.
    std::vector<float> inputs { -0.0f, 0.0f, lowestFloat, -86.64339f, std::nextafter (-86.64339f, 0.0f),
                                std::nextafter (-86.64339f, -100.0f), -0.34657359f, -1.0e-30f, -2.0e-7f, -1.0e-45f };

    for (auto bits = std::bit_cast<std::uint32_t> (-0.0f); bits <= std::bit_cast<std::uint32_t> (lowestFloat) - 997; bits += 997)
        inputs.push_back (std::bit_cast<float> (bits));

    for (const auto x : inputs)
    {
        const auto factor = approximateExpOfNonPositive (x);
        ASSERT_EQ (std::bit_cast<std::uint32_t> (factor), std::bit_cast<std::uint32_t> (approximateExp (x))) << x;
        ASSERT_LE (factor, 1.0f) << x;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (approximateDecibelsToGainOfNonPositive (x)),
                   std::bit_cast<std::uint32_t> (scalarDecibelsToGain (x))) << x;

        if (x > -2.0e-7f)
        {
            ASSERT_EQ (approximateDecibelsToGainOfNonPositive (x), 1.0f) << x;
        }
    }
}

TEST (Approximations, TheShorterFormsGiveTheGeneralValuesWhereverTheyAreSaidToHold)
{
    // The numbers said to take each shorter form make one run from a bound up to 0 (each one
    // below the bound does not); over it (every 997th float and the thousand next to the
    // bound) the form gives the general value to the bit: the exponential's forms without a
    // scale and with a normal one approximateExp's, the decibel forms the general factor of
    // every level from their own bound up to 0 dB. Each bound is found from just above it.
    struct Form
    {
        float start, expectedBound, boundTolerance;
        bool (*holds) (float);
        float (*shorter) (float);
        float (*general) (float);
    };

    const Form forms[] = {
        { -0.34f, -0.34657359f, 1.0e-6f, [] (float x) { return expNeedsNoScale (x); },
          [] (float x) { return approximateExpWithoutScale (x); }, [] (float x) { return approximateExp (x); } },
        { -3.0f, -3.0103f, 1.0e-4f, [] (float x) { return decibelsToGainNeedsNoScale (x); },
          [] (float x) { return approximateDecibelsToGainWithoutScale (x); },
          [] (float x) { return approximateDecibelsToGainOfNonPositive (x); } },
        { -84.9f, -85.0f, 0.0f, [] (float x) { return expHasNormalScale (x); },
          [] (float x) { return approximateExpWithNormalScale (x); }, [] (float x) { return approximateExp (x); } },
        { -738.0f, -738.3f, 0.1f, [] (float x) { return decibelsToGainHasNormalScale (x); },
          [] (float x) { return approximateDecibelsToGainWithNormalScale (x); },
          [] (float x) { return approximateDecibelsToGainOfNonPositive (x); } },
    };

    EXPECT_FALSE (expNeedsNoScale (1.0e-30f));
    EXPECT_FALSE (expNeedsNoScale (std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE (expHasNormalScale (1.0e-30f));
    EXPECT_FALSE (expHasNormalScale (std::numeric_limits<float>::quiet_NaN()));

    for (const auto& form : forms)
    {
        auto below = form.start;

        while (form.holds (below))
            below = std::nextafter (below, -1000.0f);

        const auto bound = std::nextafter (below, 0.0f);
        EXPECT_NEAR (bound, form.expectedBound, form.boundTolerance);

        for (auto x = below, k = 0.0f; k < 1000.0f; x = std::nextafter (x, -1000.0f), k += 1.0f)
            ASSERT_FALSE (form.holds (x)) << x;

        std::vector<float> inputs { -0.0f, bound, std::nextafter (bound, 0.0f), -1.0e-30f, -2.0e-7f, -1.0e-45f };
        const auto lastBits = std::bit_cast<std::uint32_t> (bound);

        for (auto bits = std::bit_cast<std::uint32_t> (-0.0f); bits <= lastBits; bits += 997)
            inputs.push_back (std::bit_cast<float> (bits));

        for (auto bits = lastBits - 1000; bits < lastBits; ++bits)
            inputs.push_back (std::bit_cast<float> (bits));

        for (const auto x : inputs)
        {
            ASSERT_TRUE (form.holds (x)) << x;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (form.shorter (x)), std::bit_cast<std::uint32_t> (form.general (x))) << x;
        }
    }
}

} // namespace
} // namespace Zenket::DSP
