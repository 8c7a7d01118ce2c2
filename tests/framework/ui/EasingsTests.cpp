/*
 * Checks the easing functions against an independent solution of the same curves. Each table row
 * pairs an easing with its control points in double precision; the reference solves x (t) = x for
 * t, then evaluates y at that t. The remaining tests pin properties that need no reference:
 * symmetry, slow ends and clamping.
 */
#include "framework/ui/juce8/Easings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{

/** y at x of the Bezier from (0, 0) to (1, 1) through (x1, y1), (x2, y2), solved in closed
    form: x (t) = x is a cubic in t, whose root in 0..1 comes from Cardano's formula. */
double closedFormBezier (double x1, double y1, double x2, double y2, double x)
{
    // Coefficients of x (t) = a t^3 + b t^2 + c t. The formulas below divide by a, so x2 - x1 must
    // not be 1/3, where the cubic term vanishes.
    const auto a = 1.0 + 3.0 * x1 - 3.0 * x2;
    const auto b = 3.0 * x2 - 6.0 * x1;
    const auto c = 3.0 * x1;
    const auto d = -x;

    // Depressed cubic s^3 + p s + q = 0 with t = s - b / 3a.
    const auto p = (3.0 * a * c - b * b) / (3.0 * a * a);
    const auto q = (2.0 * b * b * b - 9.0 * a * b * c + 27.0 * a * a * d) / (27.0 * a * a * a);
    const auto shift = -b / (3.0 * a);

    std::vector<double> roots;
    const auto discriminant = q * q / 4.0 + p * p * p / 27.0;

    // A discriminant of zero or more gives the real root through cube roots. A negative one means
    // three real roots and implies p < 0, so the square root and the division in the else branch
    // are defined.
    if (discriminant >= 0.0)
    {
        const auto r = std::sqrt (discriminant);
        roots.push_back (std::cbrt (-q / 2.0 + r) + std::cbrt (-q / 2.0 - r) + shift);
    }
    else
    {
        const auto m = 2.0 * std::sqrt (-p / 3.0);
        const auto theta = std::acos (3.0 * q / (p * m)) / 3.0;

        // Of the curves below only "overshoot" gets here. At x = 0.5 it has q = 0 and shift = 0.5,
        // giving t = 2.79, 0.5 and -1.79; only 0.5 lies on the curve.
        for (int k = 0; k < 3; ++k)
            roots.push_back (m * std::cos (theta - 2.0 * M_PI * k / 3.0) + shift);
    }

    // The small margin keeps a root that rounding pushed just past 0 or 1.
    for (auto t : roots)
        if (t >= -1.0e-9 && t <= 1.0 + 1.0e-9)
            return ((1.0 + 3.0 * y1 - 3.0 * y2) * t * t * t + (3.0 * y2 - 6.0 * y1) * t * t + 3.0 * y1 * t);

    ADD_FAILURE() << "no root in 0..1 at x = " << x;
    return 0.0;
}

struct Curve
{
    std::string name;
    std::function<float (float)> easing;
    double x1, y1, x2, y2;
};

TEST (Easings, MatchTheClosedFormBezier)
{
    const std::vector<Curve> curves {
        { "easeInOutCubic", juce::Easings::createEaseInOutCubic(), 0.65, 0.0, 0.35, 1.0 },
        { "containerFade", juce::Easings::createCubicBezier (0.42f, 0.0f, 0.58f, 1.0f), 0.42, 0.0, 0.58, 1.0 },
        { "radioHighlight", juce::Easings::createCubicBezier ({ 0.65f, 0.0f }, { 0.35f, 1.0f }), 0.65, 0.0, 0.35, 1.0 },
        { "ease", juce::Easings::createEase(), 0.25, 0.1, 0.25, 1.0 },
        { "overshoot", juce::Easings::createCubicBezier (0.3f, -0.4f, 0.7f, 1.4f), 0.3, -0.4, 0.7, 1.4 },
    };

    for (const auto& curve : curves)
    {
        for (int i = 1; i < 100; ++i)
        {
            const auto x = i / 100.0;
            EXPECT_NEAR (curve.easing (static_cast<float> (x)), closedFormBezier (curve.x1, curve.y1, curve.x2, curve.y2, x),
                         2.0e-6)
                << curve.name << " at " << x;
        }

        // The ends are exact, so an animation lands exactly on its target.
        EXPECT_EQ (curve.easing (0.0f), 0.0f) << curve.name;
        EXPECT_EQ (curve.easing (1.0f), 1.0f) << curve.name;
        // Input outside 0..1 is held at the nearer end.
        EXPECT_EQ (curve.easing (-0.5f), 0.0f) << curve.name;
        EXPECT_EQ (curve.easing (1.5f), 1.0f) << curve.name;
    }
}

TEST (Easings, EaseInOutCubicIsSlowAtBothEndsAndSymmetric)
{
    const auto ease = juce::Easings::createEaseInOutCubic();
    EXPECT_NEAR (ease (0.5f), 0.5f, 1.0e-6f);
    EXPECT_LT (ease (0.1f), 0.1f);
    EXPECT_GT (ease (0.9f), 0.9f);
    // The control points mirror each other about (0.5, 0.5), so y (x) + y (1 - x) = 1.
    EXPECT_NEAR (ease (0.2f) + ease (0.8f), 1.0f, 1.0e-6f);
}

TEST (Easings, LinearIsTheIdentityClamped)
{
    const auto linear = juce::Easings::createLinear();
    EXPECT_EQ (linear (0.25f), 0.25f);
    EXPECT_EQ (linear (2.0f), 1.0f);
}

} // namespace
