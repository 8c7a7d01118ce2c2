/*
 * Checks vector operations against slower models worked out in double precision or with standard
 * algorithms. The element-wise operations are described as a table of cases, and two shared
 * checkers run each case over several lengths, over aliased buffers and with unusable arguments.
 * Operations with other shapes, such as ramps, reductions, table lookup and windows, have their
 * own tests. The filter and sliding-minimum tests carry one history object through blocks of
 * varying size and compare with a model that keeps the whole signal. Guard values past the end of
 * many buffers show when an operation writes too far.
 */
#include "framework/dsp/VectorOps.h"

#include "framework/dsp/Random.h"
#include "framework/dsp/VectorStates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// Lengths 7 and 33 are not multiples of four, so code that works on groups of four has to finish a
// remainder: 7 is 4 + 3 and 33 is 32 + 1. Length 1 has no full group at all.
constexpr std::array testLengths { 1, 7, 33, 4096 };

// Written past the end of every destination: an operation must never reach it.
constexpr float sentinel = -12345.0f;

// The engine is seeded from the argument alone, so equal arguments give equal values and a failure
// can be repeated. Values are drawn in double and then narrowed to T. Low may equal high, which
// yields a constant and suits sources that a case ignores.
template <typename T>
std::vector<T> randomValues (int n, T low, T high, unsigned seed)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<double> distribution ((double) low, (double) high);
    std::vector<T> values ((size_t) n);

    for (auto& v : values)
        v = (T) distribution (engine);

    return values;
}

//==============================================================================
// Element-wise operations of up to three sources, against a double-precision reference.

template <typename T>
struct ElementwiseCase
{
    std::string name;
    // How many of a, b and c the operation really reads. The checkers use it to decide which
    // sources may serve as the destination and which may be replaced by null, so a count that is
    // too high would make them test arguments the operation never sees.
    int numSources;
    // Adapts an operation to one common signature. Arguments the operation has no use for are left
    // unnamed in the lambda.
    std::function<void (const T* a, const T* b, const T* c, T* destination, int n)> run;
    // Gives the expected value of one element from the widened inputs. It has to use the same
    // constants as run, including their rounding to float.
    std::function<double (double a, double b, double c)> reference;
    // Source s is drawn between low[s] and high[s], which lets a case keep its inputs inside the
    // domain of the function, for instance divisors between 0.5 and 3 or positive arguments for a
    // logarithm.
    std::array<double, 3> low { -4.0, -4.0, -4.0 };
    std::array<double, 3> high { 4.0, 4.0, 4.0 };
    // Zero demands an exact match. Otherwise an expected value of 1000 with a tolerance of 4.0e-7
    // allows an error of 4.0e-4, while an expected value of 0.01 still allows 4.0e-7.
    double tolerance = 0.0; // relative to max (|expected|, 1)
};

// The in-place operations run on a copy of their source in the destination (unless the two
// are already the same buffer); a missing source stands for a missing in-place buffer.
template <typename T>
T* inPlaceTarget (const T* source, T* destination, int n)
{
    // Passing null on lets the null-source check reach the in-place operation, and leaves the
    // destination untouched so that its sentinels can still be verified.
    if (source == nullptr)
        return nullptr;

    // When both pointers are equal the data is already in place. The count test also keeps the
    // destination unchanged for zero or negative n, where the caller expects to find only
    // sentinels.
    if (source != destination && destination != nullptr && n > 0)
        std::copy_n (source, n, destination);

    return destination;
}

// Runs one case at each test length, first into a separate buffer and then once over each source
// it reads. With two sources the modes are -1, 0 and 1. The assertion inside the loop leaves only
// this function, so after a failure the remaining lengths of this case are skipped while the
// caller goes on to the next case.
template <typename T>
void checkElementwise (const ElementwiseCase<T>& testCase)
{
    for (const auto n : testLengths)
    {
        // aliasMode -1: separate destination; k >= 0: the destination is source k.
        for (int aliasMode = -1; aliasMode < testCase.numSources; ++aliasMode)
        {
            SCOPED_TRACE (testCase.name + ", n = " + std::to_string (n) + ", alias " + std::to_string (aliasMode));

            std::array<std::vector<T>, 3> sources;

            for (int s = 0; s < 3; ++s)
            {
                // The seed depends on the length and the source but not on the alias mode, so each
                // mode sees the same input. For n = 7 the three seeds are 49, 50 and 51. All three
                // sources are filled even when fewer are read, because the reference takes three
                // values.
                sources[(size_t) s] = randomValues<T> (n, (T) testCase.low[(size_t) s], (T) testCase.high[(size_t) s],
                                                       (unsigned) (n * 7 + s));
                // A source can become the destination, so it needs the same guard element after
                // its n values as the separate buffer has.
                sources[(size_t) s].push_back (sentinel);
            }

            // The expected values must be worked out before the run, since an aliased destination
            // overwrites one of the sources they are computed from.
            std::vector<double> expected ((size_t) n);

            for (size_t i = 0; i < (size_t) n; ++i)
                expected[i] = testCase.reference ((double) sources[0][i], (double) sources[1][i], (double) sources[2][i]);

            std::vector<T> separate ((size_t) n + 1, (T) sentinel);
            T* destination = aliasMode < 0 ? separate.data() : sources[(size_t) aliasMode].data();

            testCase.run (sources[0].data(), sources[1].data(), sources[2].data(), destination, n);

            for (size_t i = 0; i < (size_t) n; ++i)
            {
                const auto limit = testCase.tolerance * std::max (std::abs (expected[i]), 1.0);
                ASSERT_NEAR ((double) destination[i], expected[i], limit) << "at " << i;
            }

            // Index n is valid in both kinds of destination, as each holds n + 1 elements.
            EXPECT_EQ (destination[n], (T) sentinel);
        }
    }
}

// Calls one case with counts of zero and below, then with each source it reads missing in turn,
// and requires that the destination still holds its sentinels. The contents of a, b and c are
// never checked here.
template <typename T>
void checkDoesNothingWhenUnusable (const ElementwiseCase<T>& testCase)
{
    SCOPED_TRACE (testCase.name);

    std::vector<T> a (8, (T) 1.5), b (8, (T) 2.5), c (8, (T) 0.5);
    std::vector<T> destination (8, (T) sentinel);

    for (const auto n : { 0, -1, -4096 })
        testCase.run (a.data(), b.data(), c.data(), destination.data(), n);

    const std::array<const T*, 3> given { a.data(), b.data(), c.data() };

    // Only the sources that the operation reads are removed. Replacing an ignored one would leave
    // a valid call, which would rightly write its result and break the sentinel check.
    for (int missing = 0; missing < testCase.numSources; ++missing)
    {
        auto sources = given;
        sources[(size_t) missing] = nullptr;
        testCase.run (sources[0], sources[1], sources[2], destination.data(), 8);
    }

    // The earlier calls are judged together, after the last one that has a destination, so a
    // failure names the case but not the argument that caused it.
    for (const auto v : destination)
        EXPECT_EQ (v, (T) sentinel);

    testCase.run (a.data(), b.data(), c.data(), nullptr, 8); // must not crash
}

// The float ops that IEEE rounds exactly are checked for equality with the rounded double.
std::vector<ElementwiseCase<float>> floatCases()
{
    using C = ElementwiseCase<float>;
    // A little over three float epsilons, for functions such as tanh and pow whose float results
    // need not be the nearest representable value.
    constexpr double mathTolerance = 4.0e-7;
    constexpr double twoRoundings = 1.2e-6; // a product of up to 16 rounded before the sum

    // Sums, differences, products and quotients of two floats can be formed in double and then
    // rounded to float with the same result as one float rounding, because 53 bits are at least 2
    // * 24 + 2. That is what the (double) (float) casts rely on. Constants appear as (double) 0.3f
    // rather than 0.3, since the two differ. Selections such as maxOf need no cast, as they return
    // a value that is already a float. The fraction keeps the sign of its input: -2.75 gives
    // -0.75.
    return {
        C { "add", 2, [] (auto a, auto b, auto, auto d, int n) { add (a, b, d, n); },
            [] (double a, double b, double) { return (double) (float) (a + b); } },
        C { "addConstant", 1, [] (auto a, auto, auto, auto d, int n) { addConstant (a, 0.3f, d, n); },
            [] (double a, double, double) { return (double) (float) (a + (double) 0.3f); } },
        C { "subtract", 2, [] (auto a, auto b, auto, auto d, int n) { subtract (a, b, d, n); },
            [] (double a, double b, double) { return (double) (float) (a - b); } },
        C { "multiply", 2, [] (auto a, auto b, auto, auto d, int n) { multiply (a, b, d, n); },
            [] (double a, double b, double) { return (double) (float) (a * b); } },
        C { "multiplyConstant", 1, [] (auto a, auto, auto, auto d, int n) { multiplyConstant (a, -1.7f, d, n); },
            [] (double a, double, double) { return (double) (float) (a * (double) -1.7f); } },
        C { "divide", 2, [] (auto a, auto b, auto, auto d, int n) { divide (a, b, d, n); },
            [] (double a, double b, double) { return (double) (float) (a / b); }, { -4, 0.5, 0 }, { 4, 3, 0 } },
        C { "divideConstant", 1, [] (auto a, auto, auto, auto d, int n) { divideConstant (a, 3.0f, d, n); },
            [] (double a, double, double) { return (double) (float) (a / 3.0); } },
        C { "divideConstantBy", 1, [] (auto a, auto, auto, auto d, int n) { divideConstantBy (a, 1000.0f, d, n); },
            [] (double a, double, double) { return (double) (float) (1000.0 / a); }, { 0.5, 0, 0 }, { 40, 0, 0 } },
        C { "absolute", 1, [] (auto a, auto, auto, auto d, int n) { absolute (a, d, n); },
            [] (double a, double, double) { return std::abs (a); } },
        C { "squareInPlace", 1, [] (auto a, auto, auto, auto d, int n) { squareInPlace (inPlaceTarget (a, d, n), n); },
            [] (double a, double, double) { return (double) (float) (a * a); } },
        C { "maxOf", 2, [] (auto a, auto b, auto, auto d, int n) { maxOf (a, b, d, n); },
            [] (double a, double b, double) { return std::max (a, b); } },
        C { "minOf", 2, [] (auto a, auto b, auto, auto d, int n) { minOf (a, b, d, n); },
            [] (double a, double b, double) { return std::min (a, b); } },
        C { "clampBelow", 1, [] (auto a, auto, auto, auto d, int n) { clampBelow (a, -1.0f, d, n); },
            [] (double a, double, double) { return std::max (a, -1.0); } },
        C { "clampAbove", 1, [] (auto a, auto, auto, auto d, int n) { clampAbove (a, 0.5f, d, n); },
            [] (double a, double, double) { return std::min (a, 0.5); } },
        C { "clampRange", 1, [] (auto a, auto, auto, auto d, int n) { clampRange (a, -1.0f, 2.0f, d, n); },
            [] (double a, double, double) { return std::clamp (a, -1.0, 2.0); } },
        C { "stepAround", 1, [] (auto a, auto, auto, auto d, int n) { stepAround (a, 0.25f, 3.0f, d, n); },
            [] (double a, double, double) { return a < 0.25 ? -3.0 : (a > 0.25 ? 3.0 : a); } },
        C { "multiplyScalarAdd", 2, [] (auto a, auto b, auto, auto d, int n) { multiplyScalarAdd (a, 1.3f, b, d, n); },
            [] (double a, double b, double) { return a * (double) 1.3f + b; }, {}, {}, twoRoundings },
        C { "multiplyAdd", 3, [] (auto a, auto b, auto c, auto d, int n) { multiplyAdd (a, b, c, d, n); },
            [] (double a, double b, double c) { return a * b + c; }, {}, {}, twoRoundings },
        C { "multiplyThenAddConstant", 1, [] (auto a, auto, auto, auto d, int n) { multiplyThenAddConstant (a, 0.5f, -0.25f, d, n); },
            [] (double a, double, double) { return a * 0.5 - 0.25; }, {}, {}, twoRoundings },
        C { "tanhOf", 1, [] (auto a, auto, auto, auto d, int n) { tanhOf (a, d, n); },
            [] (double a, double, double) { return std::tanh (a); }, {}, {}, mathTolerance },
        C { "powerOf", 2, [] (auto a, auto b, auto, auto d, int n) { powerOf (a, b, d, n); },
            [] (double a, double b, double) { return std::pow (a, b); }, { 0.1, -3, 0 }, { 5, 3, 0 }, mathTolerance },
        C { "powerOfConstant", 1, [] (auto a, auto, auto, auto d, int n) { powerOfConstant (a, 2.5f, d, n); },
            [] (double a, double, double) { return std::pow (a, 2.5); }, { 0, 0, 0 }, { 4, 0, 0 }, mathTolerance },
        C { "sineOf", 1, [] (auto a, auto, auto, auto d, int n) { sineOf (a, d, n); },
            [] (double a, double, double) { return std::sin (a); }, {}, {}, mathTolerance },
        C { "cosineOf", 1, [] (auto a, auto, auto, auto d, int n) { cosineOf (a, d, n); },
            [] (double a, double, double) { return std::cos (a); }, {}, {}, mathTolerance },
        C { "exponentialOf", 1, [] (auto a, auto, auto, auto d, int n) { exponentialOf (a, d, n); },
            [] (double a, double, double) { return std::exp (a); }, { -20, 0, 0 }, { 20, 0, 0 }, mathTolerance },
        C { "logarithmOf", 1, [] (auto a, auto, auto, auto d, int n) { logarithmOf (a, d, n); },
            [] (double a, double, double) { return std::log (a); }, { 1.0e-6, 0, 0 }, { 1000, 0, 0 }, mathTolerance },
        C { "decimalLogarithmOf", 1, [] (auto a, auto, auto, auto d, int n) { decimalLogarithmOf (a, d, n); },
            [] (double a, double, double) { return std::log10 (a); }, { 1.0e-6, 0, 0 }, { 1000, 0, 0 }, mathTolerance },
        C { "fractionOf", 1, [] (auto a, auto, auto, auto d, int n) { fractionOf (inPlaceTarget (a, d, n), n); },
            [] (double a, double, double) { double whole; return std::modf (a, &whole); }, { -100, 0, 0 }, { 100, 0, 0 } },
        C { "truncateOf", 1, [] (auto a, auto, auto, auto d, int n) { truncateOf (a, d, n); },
            [] (double a, double, double) { return std::trunc (a); }, { -100, 0, 0 }, { 100, 0, 0 } },
        C { "roundOf", 1, [] (auto a, auto, auto, auto d, int n) { roundOf (a, d, n); },
            [] (double a, double, double) { return std::nearbyint (a); }, { -100, 0, 0 }, { 100, 0, 0 } },
    };
}

// The double counterpart of the float table. There is no wider type to rely on everywhere, so the
// cases allow a small tolerance instead of asking for equality.
std::vector<ElementwiseCase<double>> doubleCases()
{
    using C = ElementwiseCase<double>;
    // About four and a half double epsilons, scaled by the size of the expected value once that
    // exceeds 1.
    constexpr double exact = 1.0e-15;
    constexpr double mathTolerance = 1.0e-15;

    // Sine and cosine take their reference through long double, which is more precise on platforms
    // where that type is wider than double. Their results stay within -1 to 1, so the allowed
    // error is the plain tolerance.
    return {
        C { "addDouble", 2, [] (auto a, auto b, auto, auto d, int n) { addDouble (a, b, d, n); },
            [] (double a, double b, double) { return a + b; }, {}, {}, exact },
        C { "addConstantDouble", 1, [] (auto a, auto, auto, auto d, int n) { addConstantDouble (a, 0.3, d, n); },
            [] (double a, double, double) { return a + 0.3; }, {}, {}, exact },
        C { "multiplyDouble", 2, [] (auto a, auto b, auto, auto d, int n) { multiplyDouble (a, b, d, n); },
            [] (double a, double b, double) { return a * b; }, {}, {}, exact },
        C { "multiplyConstantDouble", 1, [] (auto a, auto, auto, auto d, int n) { multiplyConstantDouble (a, -1.7, d, n); },
            [] (double a, double, double) { return a * -1.7; }, {}, {}, exact },
        C { "divideDouble", 2, [] (auto a, auto b, auto, auto d, int n) { divideDouble (a, b, d, n); },
            [] (double a, double b, double) { return a / b; }, { -4, 0.5, 0 }, { 4, 3, 0 }, exact },
        C { "squareDouble", 1, [] (auto a, auto, auto, auto d, int n) { squareDouble (a, d, n); },
            [] (double a, double, double) { return a * a; }, {}, {}, exact },
        C { "squareInPlaceDouble", 1, [] (auto a, auto, auto, auto d, int n) { squareInPlaceDouble (inPlaceTarget (a, d, n), n); },
            [] (double a, double, double) { return a * a; }, {}, {}, exact },
        C { "squareRootDouble", 1, [] (auto a, auto, auto, auto d, int n) { squareRootDouble (a, d, n); },
            [] (double a, double, double) { return std::sqrt (a); }, { 0, 0, 0 }, { 100, 0, 0 }, exact },
        C { "sineOfDouble", 1, [] (auto a, auto, auto, auto d, int n) { sineOfDouble (a, d, n); },
            [] (double a, double, double) { return std::sin ((long double) a); }, {}, {}, mathTolerance },
        C { "cosineOfDouble", 1, [] (auto a, auto, auto, auto d, int n) { cosineOfDouble (a, d, n); },
            [] (double a, double, double) { return std::cos ((long double) a); }, {}, {}, mathTolerance },
    };
}

TEST (VectorOps, FloatOperationsMatchDoubleReference)
{
    for (const auto& testCase : floatCases())
        checkElementwise (testCase);
}

TEST (VectorOps, DoubleOperationsMatchReference)
{
    for (const auto& testCase : doubleCases())
        checkElementwise (testCase);
}

TEST (VectorOps, NullPointersAndNonPositiveCountsDoNothing)
{
    for (const auto& testCase : floatCases())
        checkDoesNothingWhenUnusable (testCase);

    for (const auto& testCase : doubleCases())
        checkDoesNothingWhenUnusable (testCase);
}

//==============================================================================
TEST (VectorOps, FillsAndRampsWriteExactlyTheirCount)
{
    for (const auto n : testLengths)
    {
        // One buffer serves all three operations in turn. Clearing follows the constant fill, so
        // the zeros can only come from the clear, and the last element must outlive each step.
        std::vector<float> buffer ((size_t) n + 1, sentinel);

        setConstant (0.625f, buffer.data(), n);
        EXPECT_TRUE (std::all_of (buffer.begin(), buffer.end() - 1, [] (float v) { return v == 0.625f; }));
        EXPECT_EQ (buffer.back(), sentinel);

        clear (buffer.data(), n);
        EXPECT_TRUE (std::all_of (buffer.begin(), buffer.end() - 1, [] (float v) { return v == 0.0f; }));
        EXPECT_EQ (buffer.back(), sentinel);

        linearRamp (-3.0f, 0.01f, buffer.data(), n);

        // Element i is start + i * step. The step is widened from 0.01f because 0.01 itself
        // differs by about 2.2e-10, which grows to about 9e-7 by index 4095. The limit follows the
        // size of the value: near 37.95, at the end of the longest ramp, it is about 3.8e-5.
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (buffer[(size_t) i], -3.0 + (double) 0.01f * i, 1.0e-6 * std::max (1.0, std::abs (-3.0 + 0.01 * i)));

        EXPECT_EQ (buffer.back(), sentinel);
    }

    // This fill takes no count and writes a fixed number of elements, so a destination has to hold
    // at least constantDoubleLength doubles. The extra element at the end must keep its -1.
    std::vector<double> doubles ((size_t) constantDoubleLength + 1, -1.0);
    setConstantDouble (0.25, doubles.data());
    EXPECT_EQ (std::count (doubles.begin(), doubles.end(), 0.25), constantDoubleLength);
    EXPECT_EQ (doubles.back(), -1.0);

    setConstantDouble (0.25, nullptr); // must not crash
}

// Comparisons with NaN are false, so the result depends on how each limit is tested and on operand
// order. These operations must hand a NaN on instead of replacing it with a limit.
TEST (VectorOps, ThresholdsPassNaNThrough)
{
    const std::array<float, 3> source { nan, -5.0f, 5.0f };
    std::array<float, 3> out {};

    const std::vector<std::pair<std::string, std::function<void()>>> operations {
        { "clampBelow", [&] { clampBelow (source.data(), 0.0f, out.data(), 3); } },
        { "clampAbove", [&] { clampAbove (source.data(), 0.0f, out.data(), 3); } },
        { "clampRange", [&] { clampRange (source.data(), -1.0f, 1.0f, out.data(), 3); } },
        { "stepAround", [&] { stepAround (source.data(), 0.0f, 1.0f, out.data(), 3); } },
    };

    for (const auto& [name, run] : operations)
    {
        // Starting from zero means the NaN in element 0 has to be written by this operation and
        // cannot be left over from the previous one.
        out.fill (0.0f);
        run();
        EXPECT_TRUE (std::isnan (out[0])) << name;
        // The neighbour of the NaN must come out as an ordinary number, so one bad element does
        // not spread to others handled with it.
        EXPECT_FALSE (std::isnan (out[1])) << name;
    }
}

TEST (VectorOps, ClampRangeAndStepAroundEdgeCases)
{
    const std::array<float, 3> clampIn { -0.5f, 0.25f, 3.0f };
    std::array<float, 3> out {};
    clampRange (clampIn.data(), 0.0f, 1.0f, out.data(), 3);
    EXPECT_EQ (out, (std::array { 0.0f, 0.25f, 1.0f }));

    // With threshold 0 and magnitude 1, -3 becomes -1 and 5 becomes 1, while an input equal to the
    // threshold is returned as it is.
    const std::array<float, 3> stepIn { -3.0f, 5.0f, 0.0f };
    stepAround (stepIn.data(), 0.0f, 1.0f, out.data(), 3);
    EXPECT_EQ (out, (std::array { -1.0f, 1.0f, 0.0f }));

    // Between the threshold and the threshold plus the smallest normal float nothing changes.
    const std::array<float, 3> tiny { FLT_MIN * 0.5f, FLT_MIN, FLT_MIN * 2.0f };
    // The upper edge belongs to the unchanged band: FLT_MIN comes back as FLT_MIN, and twice that
    // value is the first input here to become 1.
    stepAround (tiny.data(), 0.0f, 1.0f, out.data(), 3);
    EXPECT_EQ (out, (std::array { FLT_MIN * 0.5f, FLT_MIN, 1.0f }));
}

TEST (VectorOps, RoundOfTiesGoToEven)
{
    // Besides plain ties, the list holds values that defeat common shortcuts. Adding 0.5 to
    // 0.49999997f rounds to 1 in float, so taking the floor afterwards would give 1 instead of 0.
    // 8388609 is already whole, 1.0e10 does not fit a 32-bit integer, and 4194304.5 is a tie at a
    // size where floats are only 0.5 apart.
    const std::vector<std::pair<float, float>> cases {
        { 0.5f, 0.0f }, { 1.5f, 2.0f }, { 2.5f, 2.0f }, { 3.5f, 4.0f }, { -0.5f, -0.0f }, { -1.5f, -2.0f },
        { -2.5f, -2.0f }, { 0.49999997f, 0.0f }, { 0.50000006f, 1.0f }, { -0.25f, -0.0f }, { 8388609.0f, 8388609.0f },
        { 1.0e10f, 1.0e10f }, { 4194304.5f, 4194304.0f }, { 4194305.5f, 4194306.0f },
    };

    for (const auto& [input, expected] : cases)
    {
        float out = 0.0f;
        roundOf (&input, &out, 1);
        EXPECT_EQ (out, expected) << input;
        // Needed in addition to the equality above, because -0.0 and 0.0 compare equal. An input
        // of -0.25 must give negative zero.
        EXPECT_EQ (std::signbit (out), std::signbit (expected)) << input;
    }

    float out = 0.0f;
    roundOf (&nan, &out, 1);
    EXPECT_TRUE (std::isnan (out));
}

TEST (VectorOps, DoubleToFloatSaturates)
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    // Finite values beyond the float range and infinities both end at the largest finite float
    // with their sign kept. A value too small for a float, such as 1.0e-300, becomes zero.
    const std::vector<std::pair<double, float>> cases {
        { 1.0e300, FLT_MAX }, { -1.0e300, -FLT_MAX }, { infinity, FLT_MAX }, { -infinity, -FLT_MAX },
        { (double) FLT_MAX, FLT_MAX }, { 0.1, 0.1f }, { -2.0, -2.0f }, { 1.0e-300, 0.0f },
    };

    for (const auto& [input, expected] : cases)
    {
        float out = 0.0f;
        doubleToFloat (&input, &out, 1);
        EXPECT_EQ (out, expected) << input;
    }

    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    float out = 0.0f;
    // Saturation must not catch NaN, which stays NaN instead of turning into a limit.
    doubleToFloat (&notANumber, &out, 1);
    EXPECT_TRUE (std::isnan (out));

    for (const auto n : testLengths)
    {
        const auto source = randomValues<float> (n, -1.0e30f, 1.0e30f, 5);
        std::vector<double> wide ((size_t) n);
        std::vector<float> back ((size_t) n);
        floatToDouble (source.data(), wide.data(), n);
        doubleToFloat (wide.data(), back.data(), n);
        // Each float has an exact double equivalent, so a round trip has to restore finite values
        // bit for bit and no tolerance is needed.
        EXPECT_EQ (back, source);
    }
}

//==============================================================================
TEST (VectorOps, ReductionsMatchStandardAlgorithms)
{
    for (const auto n : testLengths)
    {
        auto source = randomValues<float> (n, -10.0f, 10.0f, (unsigned) n);

        // The value 11 lies above the random range, so it is sure to be the maximum. With n = 7 it
        // sits at indices 1 and 5 and the reported index must be 1. The length test keeps n - 2
        // from becoming negative when n is 1.
        if (n > 3)
            source[(size_t) n - 2] = source[1] = 11.0f; // a repeated maximum: the first index counts

        const auto [lowest, highest] = std::minmax_element (source.begin(), source.end());

        float largest = 0.0f, smallest = 0.0f, low = 0.0f, high = 0.0f, withIndex = 0.0f;
        int index = -1;

        maximum (source.data(), largest, n);
        minimum (source.data(), smallest, n);
        minMax (source.data(), low, high, n);
        maximumWithIndex (source.data(), withIndex, index, n);

        EXPECT_EQ (largest, *highest);
        EXPECT_EQ (smallest, *lowest);
        EXPECT_EQ (low, *lowest);
        EXPECT_EQ (high, *highest);
        EXPECT_EQ (withIndex, *highest);
        // The index comes from max_element, which returns the first of equal maxima. The highest
        // iterator above comes from minmax_element, which returns the last one, so it serves for
        // the value only.
        EXPECT_EQ (index, (int) std::distance (source.begin(), std::max_element (source.begin(), source.end())));
    }

    // A null source or a count below one must leave the outputs as the caller set them, so callers
    // have to initialise them if the input may be empty.
    float untouched = 7.0f, alsoUntouched = 8.0f;
    int index = 9;
    const float one = 1.0f;
    maximum (nullptr, untouched, 4);
    minimum (&one, untouched, 0);
    minMax (&one, untouched, alsoUntouched, -1);
    maximumWithIndex (nullptr, untouched, index, 3);
    EXPECT_EQ (untouched, 7.0f);
    EXPECT_EQ (alsoUntouched, 8.0f);
    EXPECT_EQ (index, 9);
}

TEST (VectorOps, FindFirstSignChange)
{
    struct Case
    {
        std::vector<float> source;
        int index;
        int count;
    };

    // Only the first change is reported: in 1, 2, -1, -2, 3 it is at index 2 and the later one at
    // index 4 is not counted. Zero is a sign of its own, so 0, 0, 5 changes at index 2 and so does
    // -1, -1, 0. Negative and positive zero count as the same. A count of 0 together with index 0
    // means that no change was found.
    const std::vector<Case> cases {
        { { 1, 2, -1, -2, 3 }, 2, 1 },
        { { 0, 0, 0 }, 0, 0 },
        { { 0, 0, 5 }, 2, 1 },
        { { -1, -1, 0 }, 2, 1 },
        { { 4 }, 0, 0 },
        { { 1, 1, 1, 1 }, 0, 0 },
        { { -0.0f, 0.0f, 1 }, 2, 1 },
    };

    for (const auto& c : cases)
    {
        int index = -1, count = -1;
        findFirstSignChange (c.source.data(), index, count, (int) c.source.size());
        EXPECT_EQ (index, c.index);
        EXPECT_EQ (count, c.count);
    }

    // Unlike the reductions, this operation writes its outputs even for a null source, setting
    // both to zero. Starting at -1 makes that visible.
    int index = -1, count = -1;
    findFirstSignChange (nullptr, index, count, 5);
    EXPECT_EQ (index, 0);
    EXPECT_EQ (count, 0);
}

//==============================================================================
TEST (VectorOps, InterpolateTable)
{
    const std::array<float, 3> table { 0.0f, 4.0f, 8.0f };
    const std::array<float, 6> positions { 1.25f, -1.0f, 7.0f, 2.0f, 0.0f, nan };
    std::array<float, 6> out {};

    interpolateTable (positions.data(), table.data(), 3, out.data(), 6);
    // Position 1.25 lies a quarter of the way from 4 to 8 and gives 5. Positions below zero take
    // the first entry, those at or above the last index take the last entry, and NaN also ends at
    // the last entry.
    EXPECT_EQ (out, (std::array { 5.0f, 0.0f, 8.0f, 8.0f, 0.0f, 8.0f }));

    // Against a double reference on a sine table, in place.
    constexpr int length = 512;
    std::vector<float> sine (length);

    for (int i = 0; i < length; ++i)
        sine[(size_t) i] = (float) std::sin (2.0 * std::numbers::pi * i / length);

    for (const auto n : testLengths)
    {
        // The range reaches two positions past either end of the table, so both clamped ends can
        // occur along with the interpolated middle. A copy is kept because the lookup overwrites
        // its positions.
        auto buffer = randomValues<float> (n, -2.0f, (float) length + 2.0f, 3);
        const auto original = buffer;
        interpolateTable (buffer.data(), sine.data(), length, buffer.data(), n);

        for (size_t i = 0; i < (size_t) n; ++i)
        {
            const auto p = (double) original[i];
            double expected;

            // Handling the last index as an end case keeps at + 1 inside the table in the final
            // branch.
            if (p < 0.0)
                expected = sine.front();
            else if (p >= length - 1)
                expected = sine.back();
            else
            {
                const auto whole = std::floor (p);
                const auto at = (size_t) whole;
                expected = sine[at] + (p - whole) * ((double) sine[at + 1] - sine[at]);
            }

            ASSERT_NEAR (buffer[i], expected, 1.0e-6) << p;
        }
    }

    // An empty or missing table must leave the output alone.
    out.fill (sentinel);
    interpolateTable (positions.data(), table.data(), 0, out.data(), 6);
    interpolateTable (positions.data(), nullptr, 3, out.data(), 6);
    EXPECT_EQ (out[0], sentinel);
}

// A fused multiply-add rounds once and a separate multiply and add round twice, so mixing them can
// change the last bit. Exact equality here requires that the choice does not depend on whether the
// destination is the addend.
TEST (VectorOps, MultiplyAddGivesTheSameResultWithTheAddendAsDestination)
{
    for (const auto n : testLengths)
    {
        const auto a = randomValues<float> (n, -3.0f, 3.0f, 11);
        const auto b = randomValues<float> (n, -3.0f, 3.0f, 12);
        const auto c = randomValues<float> (n, -3.0f, 3.0f, 13);

        std::vector<float> separate ((size_t) n);
        auto inPlace = c;
        multiplyAdd (a.data(), b.data(), c.data(), separate.data(), n);
        multiplyAdd (a.data(), b.data(), inPlace.data(), inPlace.data(), n);
        EXPECT_EQ (separate, inPlace);

        // The first pair of calls replaced the addend with its result, so it has to be restored
        // before the second operation.
        inPlace = c;
        multiplyScalarAdd (a.data(), 0.7f, c.data(), separate.data(), n);
        multiplyScalarAdd (a.data(), 0.7f, inPlace.data(), inPlace.data(), n);
        EXPECT_EQ (separate, inPlace);
    }
}

//==============================================================================
TEST (VectorOps, RampFrom)
{
    RampAccumulatorState state;
    const std::array<float, 3> increments { 1.0f, 1.0f, 1.0f };
    std::array<float, 3> out {};

    // Each output is the start plus the increments before it, so the first one equals the start.
    // From 2 with three steps of 1 the outputs are 2, 3 and 4, and the state receives 5, the value
    // that would come next.
    rampFrom (2.0f, increments.data(), out.data(), 3, &state);
    EXPECT_EQ (out, (std::array { 2.0f, 3.0f, 4.0f }));
    EXPECT_EQ (state.delayValue, 5.0f);

    for (const auto n : testLengths)
    {
        auto buffer = randomValues<float> (n, -0.01f, 0.02f, 17);
        const auto original = buffer;
        // The state still holds a value from the previous call, yet the ramp must begin at the
        // start value passed in.
        rampFrom (-0.5f, buffer.data(), buffer.data(), n, &state); // in place

        double sum = -0.5;

        for (size_t i = 0; i < (size_t) n; ++i)
        {
            ASSERT_NEAR (buffer[i], sum, 1.0e-6 * std::max (1.0, std::abs (sum))) << i;
            // Added after the comparison, since an element's own increment affects only the
            // outputs that follow it. It is read from the copy because the buffer now holds the
            // ramp.
            sum += original[i];
        }
    }

    out.fill (sentinel);
    // Without a state the call must write nothing, even though the output buffer is valid.
    rampFrom (2.0f, increments.data(), out.data(), 3, nullptr);
    EXPECT_EQ (out[0], sentinel);
}

TEST (VectorOps, ScaledHannWindow)
{
    for (const auto n : { 3, 7, 33, 4096 })
    {
        std::vector<float> window ((size_t) n + 1, sentinel);
        makeScaledHannWindow (window.data(), n);

        double power = 0.0;

        for (int i = 0; i < n; ++i)
        {
            // The divisor n - 1 makes the window symmetric, with zeros at both ends: for n = 3 the
            // values are 0, about 1.633 and 0. The square root of 8/3 compensates for the mean
            // square of a Hann window, which is 3/8.
            const auto hann = std::pow (std::sin (std::numbers::pi * i / (n - 1)), 2.0);
            ASSERT_NEAR (window[(size_t) i], hann * std::sqrt (8.0 / 3.0), 1.0e-6);
            power += (double) window[(size_t) i] * window[(size_t) i];
        }

        // The squares add up to n - 1 for the longer windows, so their mean is (n - 1) / n. That
        // is about 0.9998 for 4096 but only 0.97 for 33, which would miss the limit.
        if (n == 4096)
        {
            EXPECT_NEAR (power / n, 1.0, 1.0e-3);
        }

        EXPECT_EQ (window.back(), sentinel);
    }

    // At length 2 the formula would give zero at both ends. The expected result is instead the
    // bare scale factor, the square root of 8/3, in both elements.
    std::array<float, 2> shortWindow {};
    makeScaledHannWindow (shortWindow.data(), 2);
    EXPECT_FLOAT_EQ (shortWindow[0], 1.632993221282959f);
    EXPECT_FLOAT_EQ (shortWindow[1], 1.632993221282959f);
}

//==============================================================================
// firProcess and slidingMinimum against naive models that keep the whole signal.

std::vector<int> blockSizes()
{
    // Blocks shorter than a window force it to reach back over several calls, and the long ones
    // exceed the largest window used. Returning to 3 and 4096 after 9000 checks that the history
    // is still right after a long block.
    return { 1, 7, 33, 4096, 6000, 9000, 3, 4096 };
}

TEST (VectorOps, FirProcessMatchesNaiveConvolutionOverBlocks)
{
    for (const auto numTaps : { 1, 5, 64, 1000 })
    {
        SCOPED_TRACE ("taps " + std::to_string (numTaps));

        const auto taps = randomValues<float> (numTaps, -1.0f, 1.0f, (unsigned) numTaps);
        // One history serves all blocks of a tap count, and a new one starts for the next count.
        // The model begins with numTaps zeros to match it, which also keeps the index arithmetic
        // below from dropping under zero.
        SampleHistoryState history;
        std::vector<double> signal ((size_t) numTaps, 0.0); // the zeroed history

        int block = 0;

        for (const auto n : blockSizes())
        {
            auto buffer = randomValues<float> (n, -1.0f, 1.0f, (unsigned) (100 + block++));
            const auto start = signal.size();
            // The input has to be recorded before the filter runs, because the filter writes over
            // the same buffer.
            signal.insert (signal.end(), buffer.begin(), buffer.end());

            firProcess (buffer.data(), taps.data(), numTaps, buffer.data(), n, &history);

            for (size_t i = 0; i < (size_t) n; ++i)
            {
                double expected = 0.0, magnitude = 0.0;

                for (size_t k = 0; k < (size_t) numTaps; ++k)
                {
                    // The window ends one sample before the current one: the last tap meets the
                    // previous input and the first tap the oldest. With a single tap, output i is
                    // that tap times input i - 1, and the very first output is zero.
                    const auto term = (double) taps[k] * signal[start + i - (size_t) numTaps + k];
                    expected += term;
                    magnitude += std::abs (term);
                }

                // The worst-case rounding bound of a float sum of numTaps terms.
                const auto limit = 1.2e-7 * numTaps * std::max (1.0, magnitude);
                // With 1000 taps and a summed magnitude near 250 the limit is about 0.03.
                ASSERT_NEAR (buffer[i], expected, limit) << "sample " << i << " of " << n;
            }
        }
    }
}

TEST (VectorOps, SlidingMinimumMatchesNaiveWindowOverBlocks)
{
    for (const auto windowLength : { 1, 4, 256, 2048 })
    {
        SCOPED_TRACE ("window " + std::to_string (windowLength));

        SampleHistoryState history;
        // The leading zeros stand for the history before the first block, so early minima cannot
        // rise above zero until they have left the window.
        std::vector<float> signal ((size_t) windowLength, 0.0f);
        int block = 0;

        for (const auto n : blockSizes())
        {
            const auto source = randomValues<float> (n, -1.0f, 1.0f, (unsigned) (200 + block++));
            std::vector<float> out ((size_t) n);
            const auto start = signal.size();
            signal.insert (signal.end(), source.begin(), source.end());

            slidingMinimum (source.data(), windowLength, out.data(), n, &history);

            for (size_t i = 0; i < (size_t) n; ++i)
            {
                // As in the filter, the window holds the windowLength samples before the current
                // one and leaves the current one out. With a window of 1 the output is the input
                // delayed by one sample. Equality can be exact because a minimum is one of its
                // inputs.
                const auto first = signal.begin() + (std::ptrdiff_t) (start + i - (size_t) windowLength);
                ASSERT_EQ (out[i], *std::min_element (first, first + windowLength)) << "sample " << i << " of " << n;
            }
        }
    }
}

TEST (VectorOps, HistoryOperationsRefuseWindowsThatDoNotFit)
{
    SampleHistoryState history;
    std::vector<float> source (16, 1.0f), taps (SampleHistoryState::length, 1.0f), out (16, sentinel);

    // A window as long as the history itself is already refused, so the usable lengths lie
    // strictly between zero and SampleHistoryState::length.
    for (const auto length : { 0, -1, SampleHistoryState::length, SampleHistoryState::length + 1 })
    {
        firProcess (source.data(), taps.data(), length, out.data(), 16, &history);
        slidingMinimum (source.data(), length, out.data(), 16, &history);
    }

    firProcess (source.data(), taps.data(), 4, out.data(), 16, nullptr);
    slidingMinimum (source.data(), 4, out.data(), 16, nullptr);

    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == sentinel; }));
    // A refused call must not store its input either. The source holds ones, so any sample that
    // reached the history would show up against its zeros.
    EXPECT_TRUE (std::all_of (history.data(), history.data() + SampleHistoryState::length, [] (float v) { return v == 0.0f; }));
}

//==============================================================================
TEST (VectorOps, InitialiseVectorLibrarySeedsFromTheClock)
{
    // The clock is read on both sides of the call because a second may pass in between. If it goes
    // from 100 to 101, either seed is accepted.
    const auto before = (unsigned) std::time (nullptr);
    initialiseVectorLibrary();
    // This has to be drawn before the search below, which reseeds the same generator. The search
    // also leaves the generator in a different state from the one the initialisation set up.
    const auto drawn = Random::next();
    const auto after = (unsigned) std::time (nullptr);

    bool matched = false;

    for (auto seconds = before; seconds <= after; ++seconds)
    {
        Random::seed (seconds);
        matched = matched || Random::next() == drawn;
    }

    EXPECT_TRUE (matched);
}

} // namespace
} // namespace Zenket::DSP
