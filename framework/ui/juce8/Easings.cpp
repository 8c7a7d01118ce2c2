#include "framework/ui/juce8/Easings.h"

#include <algorithm>
#include <cmath>

namespace juce
{
namespace
{

/** A cubic Bezier with fixed end points (0, 0) and (1, 1), as y (x). */
class CubicBezier
{
public:
    CubicBezier (double x1, double y1, double x2, double y2)
        : ax (1.0 + 3.0 * x1 - 3.0 * x2), bx (3.0 * x2 - 6.0 * x1), cx (3.0 * x1),
          ay (1.0 + 3.0 * y1 - 3.0 * y2), by (3.0 * y2 - 6.0 * y1), cy (3.0 * y1)
    {
    }

    float operator() (float progress) const
    {
        if (! (progress > 0.0f))
            return 0.0f;

        if (progress >= 1.0f)
            return 1.0f;

        return static_cast<float> (sampleY (solveT (progress)));
    }

private:
    double sampleX (double t) const { return ((ax * t + bx) * t + cx) * t; }
    double sampleY (double t) const { return ((ay * t + by) * t + cy) * t; }
    double slopeX (double t) const { return (3.0 * ax * t + 2.0 * bx) * t + cx; }

    /** The curve parameter at x: Newton steps, then bisection where the slope is flat.
        x (t) rises monotonically as long as the control points' x lie in 0..1. */
    double solveT (double x) const
    {
        auto t = x;

        for (int i = 0; i < 8; ++i)
        {
            const auto error = sampleX (t) - x;

            if (std::abs (error) < 1.0e-9)
                return t;

            const auto slope = slopeX (t);

            if (std::abs (slope) < 1.0e-6)
                break;

            t -= error / slope;
        }

        auto low = 0.0;
        auto high = 1.0;
        t = x;

        for (int i = 0; i < 60 && high - low > 1.0e-12; ++i)
        {
            if (sampleX (t) < x)
                low = t;
            else
                high = t;

            t = 0.5 * (low + high);
        }

        return t;
    }

    double ax, bx, cx, ay, by, cy;
};

} // namespace

std::function<float (float)> Easings::createCubicBezier (float x1, float y1, float x2, float y2)
{
    // The control points' x must lie in 0..1 for the curve to be a function of x.
    return CubicBezier (std::clamp (x1, 0.0f, 1.0f), y1, std::clamp (x2, 0.0f, 1.0f), y2);
}

std::function<float (float)> Easings::createCubicBezier (Point<float> controlPoint1, Point<float> controlPoint2)
{
    return createCubicBezier (controlPoint1.x, controlPoint1.y, controlPoint2.x, controlPoint2.y);
}

std::function<float (float)> Easings::createEaseInOutCubic() { return createCubicBezier (0.65f, 0.0f, 0.35f, 1.0f); }
std::function<float (float)> Easings::createEaseInOut() { return createCubicBezier (0.42f, 0.0f, 0.58f, 1.0f); }
std::function<float (float)> Easings::createEase() { return createCubicBezier (0.25f, 0.1f, 0.25f, 1.0f); }

std::function<float (float)> Easings::createLinear()
{
    return [] (float progress) { return std::clamp (progress, 0.0f, 1.0f); };
}

} // namespace juce
