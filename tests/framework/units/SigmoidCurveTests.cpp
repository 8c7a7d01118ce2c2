/*
 * Runs short signals through the curve unit and compares them with a double-precision version of
 * the same formula. The curve amount reaches the unit as a constant, as one value per sample or
 * not at all, and each form is covered. Beyond accuracy, the tests hold the unit to leaving the
 * bus alone at zero and to finite output where the formula divides zero by zero.
 */
#include "framework/units/SigmoidCurve.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

// For k between -1 and 1, 0 stays 0 and 1 stays 1, since the fraction becomes (1 + k) / (1 + k).
// At x = 0.5 the denominator is 1, so the result is 0.5 * (1 + k): 0.75 for k = 0.5.
double bend (double x, double k)
{
    return x * (1.0 + k) / (1.0 + k * (2.0 * std::fabs (x) - 1.0));
}

// An empty k leaves the curve input unfilled, which is a different case from a curve of 0.
std::vector<float> curve (std::vector<float> x, std::optional<ValueContainer> k)
{
    auto unit = std::make_shared<SigmoidCurve>();
    unit->prepare (1, 48000.0f);
    attachPool (*unit);

    SigmoidCurveData data;
    data.bus = BlockBus (0.0f, x.data());

    if (k.has_value())
        data.curve.set (*k);

    unit->process (data, x.size(), { 0, 0, false });
    return x;
}

TEST (SigmoidCurve, BendsTheUnitRangeKeepingItsEnds)
{
    struct Case
    {
        float k;
        float half;
    };

    std::vector<float> x;

    for (int i = 0; i <= 20; ++i)
        x.push_back ((float) i / 20.0f);

    for (const auto& c : { Case { 0.5f, 0.75f }, Case { -0.5f, 0.25f }, Case { 0.9f, 0.95f }, Case { -0.99f, 0.005f } })
    {
        const auto y = curve (x, ValueContainer (c.k));

        std::vector<double> expected;

        for (const auto s : x)
            expected.push_back (bend (s, c.k));

        EXPECT_TRUE (matchesReference (y, expected, 1.0e-6)) << "curve " << c.k;
        // Index 10 is x = 0.5, the midpoint of the 21 steps.
        EXPECT_NEAR (y[10], c.half, 1.0e-6) << "curve " << c.k;
        EXPECT_EQ (y.front(), 0.0f);
        EXPECT_NEAR (y.back(), 1.0f, 1.0e-6);
    }
}

TEST (SigmoidCurve, AZeroOrUnfilledCurveLeavesTheBusUntouched)
{
    // NaN samples show that nothing was computed at all.
    std::vector<float> x { 0.2f, std::nanf (""), 0.7f };
    const std::vector<float> zeros (3, 0.0f);

    for (const auto& k : { std::optional<ValueContainer> (ValueContainer (0.0f)),
                           std::optional<ValueContainer> (ValueContainer (0.0f, const_cast<float*> (zeros.data()))),
                           std::optional<ValueContainer>() })
    {
        const auto y = curve (x, k);
        EXPECT_EQ (y[0], 0.2f);
        EXPECT_TRUE (std::isnan (y[1]));
        EXPECT_EQ (y[2], 0.7f);
    }
}

TEST (SigmoidCurve, PerSampleCurvesAndCurvesAtTheirLimitsStayFinite)
{
    const auto x = makeNoise (500, 111, 0.5f);
    std::vector<float> input (x.size()), k (x.size());

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        input[i] = 0.5f + x[i];
        // Staying within 0.9 of zero keeps the reference's denominator clear of 0.
        k[i] = (float) std::sin ((double) i * 0.05) * 0.9f;
    }

    std::vector<double> expected;

    for (std::size_t i = 0; i < x.size(); ++i)
        expected.push_back (bend (input[i], k[i]));

    EXPECT_TRUE (matchesReference (curve (input, ValueContainer (0.0f, k.data())), expected, 1.0e-6));

    // At k = 1 the plain formula is 0 / 0 for x = 0, and at k = -1 it is 0 / 0 for x = 1. Only
    // finiteness is asked here, not a particular value.
    for (const auto limit : { 1.0f, -1.0f, std::nanf (""), std::numeric_limits<float>::infinity() })
        EXPECT_TRUE (allFinite (curve ({ 0.0f, 0.5f, 1.0f }, ValueContainer (limit)))) << "curve " << limit;
}

} // namespace
} // namespace Zenket::DSP
