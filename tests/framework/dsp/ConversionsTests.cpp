/*
 * Checks the conversions between notes and frequencies, decibels and gains, and times and
 * coefficients, along with the rounding, switching and clamping helpers. Scalar forms run through
 * a table of closures with expected values; buffer forms are held against double-precision
 * formulas and against their own in-place variant. The two forms differ at the edges: the scalar
 * note conversion limits its input and the buffer one does not, while the time conversion has to
 * agree in both. The last test compares the inline minimum, maximum and clamp with the C library
 * bit by bit.
 */
#include "framework/dsp/Conversions.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// The lowest finite float takes the place of minus infinity decibels: gainToDecibels answers it
// for a gain of 0, and decibelsToGain turns it back into exactly 0.
constexpr float lowestFloat = -3.4028235e+38f;

// One row of the scalar table. The closure gives functions with one, two or three arguments the
// same signature, and bool answers are mapped to 1 or 0.
struct ScalarCase
{
    std::string name;
    std::function<float()> compute;
    float expected;
    double relativeTolerance; // 0: exact
};

// roundToBool and isSwitchedOn agree on 0.49, 0.5 and -0.5 but part on NaN: true for the first,
// false for the second. clampValue applies the upper limit first and the lower one last, so NaN
// within 0 and 1 becomes 1, and the reversed limits 2 and 1 give 2. timeToCoefficient is 1000 /
// (ms x rate) limited to 1: 0.01 ms at 192000 gives 1000 / 1920, about 0.52, while 0.001 ms at
// 48000 would give 20.8 and becomes 1.
TEST (Conversions, ScalarCases)
{
    // Note 1499 gives 440 x 2^(1430 / 12), about 3.28e38, just under the largest float; note 1500
    // would pass it, so 2000 has to answer the same as 1499. At -1500 the formula would still give
    // about 1.9e-37, yet exactly 0 is expected, and frequencyToNote returns that same -1500 for
    // zero, negative and NaN input.
    const std::vector<ScalarCase> cases {
        { "noteToFrequency (69)", [] { return noteToFrequency (69.0f); }, 440.0f, 1.0e-6 },
        { "noteToFrequency (0)", [] { return noteToFrequency (0.0f); }, 8.175799f, 0.0 },
        { "noteToFrequency (57)", [] { return noteToFrequency (57.0f); }, 220.0f, 1.0e-6 },
        { "noteToFrequency (-1500)", [] { return noteToFrequency (-1500.0f); }, 0.0f, 0.0 },
        { "noteToFrequency (-1e30)", [] { return noteToFrequency (-1.0e30f); }, 0.0f, 0.0 },
        { "noteToFrequency (2000)", [] { return noteToFrequency (2000.0f); }, noteToFrequency (1499.0f), 0.0 },
        { "noteToFrequency (1499)", [] { return noteToFrequency (1499.0f); }, (float) (440.0 * std::pow (2.0, (1499.0 - 69.0) / 12.0)), 1.0e-4 },
        { "frequencyToNote (440)", [] { return frequencyToNote (440.0f); }, 69.0f, 1.0e-6 },
        { "frequencyToNote (1000)", [] { return frequencyToNote (1000.0f); }, (float) (69.0 + 12.0 * std::log2 (1000.0 / 440.0)), 1.0e-6 },
        { "frequencyToNote (0)", [] { return frequencyToNote (0.0f); }, -1500.0f, 0.0 },
        { "frequencyToNote (-5)", [] { return frequencyToNote (-5.0f); }, -1500.0f, 0.0 },
        { "frequencyToNote (NaN)", [] { return frequencyToNote (nan); }, -1500.0f, 0.0 },
        { "roundToBool (0.49)", [] { return roundToBool (0.49f) ? 1.0f : 0.0f; }, 0.0f, 0.0 },
        { "roundToBool (0.5)", [] { return roundToBool (0.5f) ? 1.0f : 0.0f; }, 1.0f, 0.0 },
        { "roundToBool (-0.5)", [] { return roundToBool (-0.5f) ? 1.0f : 0.0f; }, 1.0f, 0.0 },
        { "roundToBool (-0.49)", [] { return roundToBool (-0.49f) ? 1.0f : 0.0f; }, 0.0f, 0.0 },
        { "roundToBool (NaN)", [] { return roundToBool (nan) ? 1.0f : 0.0f; }, 1.0f, 0.0 },
        { "isSwitchedOn (0.5)", [] { return isSwitchedOn (0.5f) ? 1.0f : 0.0f; }, 1.0f, 0.0 },
        { "isSwitchedOn (0.49)", [] { return isSwitchedOn (0.49f) ? 1.0f : 0.0f; }, 0.0f, 0.0 },
        { "isSwitchedOn (-0.5)", [] { return isSwitchedOn (-0.5f) ? 1.0f : 0.0f; }, 1.0f, 0.0 },
        { "isSwitchedOn (NaN)", [] { return isSwitchedOn (nan) ? 1.0f : 0.0f; }, 0.0f, 0.0 },
        { "clampValue (5, 0, 1)", [] { return clampValue (5.0f, 0.0f, 1.0f); }, 1.0f, 0.0 },
        { "clampValue (-5, 0, 1)", [] { return clampValue (-5.0f, 0.0f, 1.0f); }, 0.0f, 0.0 },
        { "clampValue (0.3, 0, 1)", [] { return clampValue (0.3f, 0.0f, 1.0f); }, 0.3f, 0.0 },
        { "clampValue (NaN, 0, 1)", [] { return clampValue (nan, 0.0f, 1.0f); }, 1.0f, 0.0 },
        { "clampValue (0.5, 2, 1)", [] { return clampValue (0.5f, 2.0f, 1.0f); }, 2.0f, 0.0 },
        { "decibelsToGain (lowest)", [] { return decibelsToGain (lowestFloat); }, 0.0f, 0.0 },
        { "decibelsToGain (0)", [] { return decibelsToGain (0.0f); }, 1.0f, 0.0 },
        { "decibelsToGain (-6)", [] { return decibelsToGain (-6.0f); }, (float) std::pow (10.0, -0.3), 1.0e-6 },
        { "decibelsToGain (20)", [] { return decibelsToGain (20.0f); }, 10.0f, 1.0e-6 },
        { "gainToDecibels (0)", [] { return gainToDecibels (0.0f); }, lowestFloat, 0.0 },
        { "gainToDecibels (-0.5)", [] { return gainToDecibels (-0.5f); }, (float) (20.0 * std::log10 (0.5)), 1.0e-6 },
        { "timeToCoefficient (0, 48000)", [] { return timeToCoefficient (0.0f, 48000.0f); }, 1.0f, 0.0 },
        { "timeToCoefficient (100, 48000)", [] { return timeToCoefficient (100.0f, 48000.0f); }, (float) (1000.0 / 4800000.0), 1.0e-6 },
        { "timeToCoefficient (0.001, 48000)", [] { return timeToCoefficient (0.001f, 48000.0f); }, 1.0f, 0.0 },
        { "timeToCoefficient (0.01, 192000)", [] { return timeToCoefficient (0.01f, 192000.0f); }, (float) (1000.0 / 1920.0), 1.0e-6 },
        { "timeToCoefficient (NaN, 48000)", [] { return timeToCoefficient (nan, 48000.0f); }, 1.0f, 0.0 },
        { "timeToCoefficient (100, 0)", [] { return timeToCoefficient (100.0f, 0.0f); }, 1.0f, 0.0 },
        { "timeToCoefficient (100, -44100)", [] { return timeToCoefficient (100.0f, -44100.0f); }, 1.0f, 0.0 },
        { "timeToCoefficient (100, NaN)", [] { return timeToCoefficient (100.0f, nan); }, 1.0f, 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto actual = c.compute();

        // Exact rows hold rules such as a limit or a forced 0, where a nearly right value is
        // wrong.
        if (c.relativeTolerance == 0.0)
        {
            EXPECT_EQ (actual, c.expected) << c.name;
        }
        else
        {
            EXPECT_NEAR (actual, c.expected, c.relativeTolerance * std::abs (c.expected)) << c.name;
        }
    }

    // NaN equals nothing, itself included, so no row of the table could express this check.
    EXPECT_TRUE (std::isnan (noteToFrequency (nan)));
    EXPECT_TRUE (std::isfinite (noteToFrequency (1.0e30f)));
}

TEST (Conversions, RoundToIntRoundsHalvesAwayAndSaturates)
{
    // Halves go away from zero, so 2.5 gives 3 where rounding to even would give 2. 2147483520 is
    // the largest float below 2^31, as floats are 128 apart there; the next one, 2147483648, is
    // one more than INT_MAX and has to saturate. A plain cast of NaN or an out-of-range float to
    // int is undefined in C++, so these inputs need answers of their own.
    const std::vector<std::pair<float, int>> cases {
        { 0.5f, 1 }, { 1.5f, 2 }, { 2.5f, 3 }, { -0.5f, -1 }, { -2.5f, -3 }, { 0.49f, 0 }, { -7.2f, -7 },
        { nan, 0 }, { 1.0e20f, INT_MAX }, { -1.0e20f, INT_MIN }, { std::numeric_limits<float>::infinity(), INT_MAX },
        { -std::numeric_limits<float>::infinity(), INT_MIN }, { 2147483520.0f, 2147483520 }, { -2147483648.0f, INT_MIN },
        { 2147483648.0f, INT_MAX },
    };

    for (const auto& [input, expected] : cases)
        EXPECT_EQ (roundToInt (input), expected) << input;
}

//==============================================================================
// Vector forms against double-precision closed forms, in place and source to destination.

struct VectorCase
{
    std::string name;
    std::function<void (const float*, float*, int)> toDestination;
    std::function<void (float*, int)> inPlace;
    std::function<double (double)> reference;
    std::vector<float> inputs;
    double relativeTolerance;
};

TEST (Conversions, VectorForms)
{
    // The generic lambdas select the overload by their argument lists; an overloaded name alone
    // could not initialise a std::function. The inputs all have a finite closed form, so a gain of
    // 0 is left to the edge test below.
    const std::vector<VectorCase> cases {
        { "noteToFrequency", [] (auto s, auto d, int n) { noteToFrequency (s, d, n); }, [] (auto b, int n) { noteToFrequency (b, n); },
          [] (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); },
          { 69.0f, 0.0f, -24.0f, 127.0f, 60.5f, -1600.0f }, 2.0e-5 },
        { "frequencyToNote", [] (auto s, auto d, int n) { frequencyToNote (s, d, n); }, [] (auto b, int n) { frequencyToNote (b, n); },
          [] (double f) { return 69.0 + 12.0 * std::log2 (f / 440.0); },
          { 440.0f, 20.0f, 20000.0f, 8.175799f, 1000.0f }, 2.0e-6 },
        { "decibelsToGain", [] (auto s, auto d, int n) { decibelsToGain (s, d, n); }, [] (auto b, int n) { decibelsToGain (b, n); },
          [] (double db) { return std::pow (10.0, db / 20.0); },
          { 0.0f, -6.0f, 12.0f, -60.0f, -120.0f, 3.5f }, 2.0e-6 },
        { "gainToDecibels", [] (auto s, auto d, int n) { gainToDecibels (s, d, n); }, [] (auto b, int n) { gainToDecibels (b, n); },
          [] (double g) { return 20.0 * std::log10 (std::abs (g)); },
          { 1.0f, 0.5f, -0.5f, 2.0f, 1.0e-6f, 0.001f }, 2.0e-6 },
    };

    for (const auto& c : cases)
    {
        const auto n = (int) c.inputs.size();
        std::vector<float> separate (c.inputs.size());
        // A copy, because the in-place form overwrites its input while c.inputs still serves as
        // source and reference.
        auto inPlace = c.inputs;

        c.toDestination (c.inputs.data(), separate.data(), n);
        c.inPlace (inPlace.data(), n);

        for (size_t i = 0; i < c.inputs.size(); ++i)
        {
            const auto expected = c.reference ((double) c.inputs[i]);
            // The margin never falls below relativeTolerance itself; for a gain of 1, which is 0
            // dB, a purely relative margin would vanish. In return, note -1600 with about 6e-40 Hz
            // is only checked to within 2.0e-5 here.
            EXPECT_NEAR (separate[i], expected, c.relativeTolerance * std::max (1.0, std::abs (expected))) << c.name << " of " << c.inputs[i];
            EXPECT_EQ (inPlace[i], separate[i]) << c.name;
        }

        // A null source, a count of 0 and a negative count must leave the destination alone. The
        // fill of -1 also reveals a stray write of zeros.
        std::vector<float> untouched (4, -1.0f);
        c.toDestination (nullptr, untouched.data(), 4);
        c.toDestination (c.inputs.data(), untouched.data(), 0);
        c.inPlace (untouched.data(), -2);
        EXPECT_EQ (untouched, std::vector<float> (4, -1.0f)) << c.name;
    }
}

TEST (Conversions, VectorEdgeValues)
{
    // The vector note conversion has no clamp, unlike the scalar one.
    std::array<float, 2> notes { -1600.0f, 1600.0f };
    // Note -1600 gives about 6e-40, a denormal still above 0, so the first check fails if
    // denormals are flushed to zero. Note 1600 gives 440 x 2^127.6, which overflows to infinity.
    noteToFrequency (notes.data(), 2);
    EXPECT_GT (notes[0], 0.0f);
    EXPECT_TRUE (std::isinf (notes[1]));

    // Silence becomes the lowest float instead of minus infinity.
    std::array<float, 2> gains { 0.0f, -0.0f };
    gainToDecibels (gains.data(), 2);
    EXPECT_EQ (gains[0], lowestFloat);
    EXPECT_EQ (gains[1], lowestFloat);

    std::array<float, 1> minusInfinity { lowestFloat };
    decibelsToGain (minusInfinity.data(), 1);
    EXPECT_EQ (minusInfinity[0], 0.0f);
}

TEST (Conversions, VectorTimeToCoefficient)
{
    const std::vector<float> times { 100.0f, 0.0f, 0.005f, 1.0f, -3.0f, 1000.0f, nan, 1.0e30f };
    const auto n = (int) times.size();
    std::vector<float> out ((size_t) n);

    timeToCoefficient (times.data(), 48000.0f, out.data(), n);

    for (size_t i = 0; i < times.size(); ++i)
    {
        // 1000 / (t x rate) with t at least 0.01 ms, limited to 0..1.
        const auto t = std::isnan (times[i]) ? 0.01 : std::max ((double) times[i], 0.01);
        const auto expected = std::min (1000.0 / (t * 48000.0), 1.0);
        EXPECT_NEAR (out[i], expected, 1.0e-6 * expected) << times[i];
    }

    // An unusable rate yields 1 for every time, also for 100 ms, whose coefficient was far below 1
    // in the call before, so the buffer must really be rewritten.
    for (const auto rate : { 0.0f, -48000.0f, nan })
    {
        timeToCoefficient (times.data(), rate, out.data(), n);

        for (const auto v : out)
            EXPECT_EQ (v, 1.0f) << rate;
    }
}

TEST (Conversions, VectorTimeToCoefficientMatchesTheSingleValueAtEveryRate)
{
    // A buffer of times and the same times one at a time must follow alike: which form a
    // setting comes in depends on where the host's block starts. Above 100 kHz a time of 0
    // raised to 0.01 ms would glide in a buffer while it jumps as a single value.
    const std::vector<float> times { 0.0f, -0.0f, 0.005f, 0.01f, 1.0f, -3.0f, 100.0f, nan };
    const auto n = (int) times.size();
    std::vector<float> out ((size_t) n);

    // Up to 96000 the 0.01 ms minimum gives more than 1 and is limited, so both treatments of a
    // time of 0 end at 1. At 176400 it would give 1000 / 1764, about 0.57, so only the two upper
    // rates can reveal a difference for that input.
    for (const auto rate : { 44100.0f, 48000.0f, 96000.0f, 176400.0f, 192000.0f })
    {
        timeToCoefficient (times.data(), rate, out.data(), n);

        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_FLOAT_EQ (out[i], timeToCoefficient (times[i], rate)) << times[i] << " ms at " << rate;
    }
}

} // namespace
} // namespace Zenket::DSP

namespace Zenket::DSP
{
namespace
{

TEST (Conversions, TheInlineMinimumAndMaximumAreTheLibrarysToTheBit)
{
    // Every pair of the values where the orders could part: NaN on either side, zeros of
    // both signs, the infinities, denormals and the extremes.
    const std::vector<float> values { 0.0f, -0.0f, 1.0f, -1.0f, nan, -nan, std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), 1.0e-45f, -1.0e-45f, 0.5f, 3.4e38f,
                                      lowestFloat };
    // NaN results are folded into one pattern, leaving their sign and payload out of the
    // comparison. Other values are compared by their bits, since == would accept -0 for 0.
    const auto bitsOf = [] (float x) { return std::isnan (x) ? 0x7fc00000u : std::bit_cast<std::uint32_t> (x); };

    // Through pointers, so the library's own functions run (the compiler's built-in forms
    // order the zeros differently).
    float (*volatile libraryMinimum) (float, float) = ::fminf;
    float (*volatile libraryMaximum) (float, float) = ::fmaxf;

    for (const auto a : values)
    {
        for (const auto b : values)
        {
            EXPECT_EQ (bitsOf (minimumOf (a, b)), bitsOf (libraryMinimum (a, b))) << a << ", " << b;
            EXPECT_EQ (bitsOf (maximumOf (a, b)), bitsOf (libraryMaximum (a, b))) << a << ", " << b;

            // The limits run through the same values, so reversed and NaN limits are covered too.
            // The nesting fixes the order: the lower limit b is applied last and wins when it lies
            // above c.
            for (const auto c : values)
                EXPECT_EQ (bitsOf (clampValue (a, b, c)), bitsOf (libraryMaximum (b, libraryMinimum (a, c))))
                    << a << ", " << b << ", " << c;
        }
    }
}

} // namespace
} // namespace Zenket::DSP
