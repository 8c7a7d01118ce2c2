#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

static_assert (JUCE_MAJOR_VERSION < 8, "JUCE 8 has its own animation module: delete framework/ui/juce8");

namespace juce
{

/** Easing curves: functions from linear progress 0..1 to eased progress, with 0 and 1
    mapped exactly onto themselves. */
struct Easings
{
    /** The CSS-style cubic Bezier from (0, 0) to (1, 1) through the two control points. */
    static std::function<float (float)> createCubicBezier (float x1, float y1, float x2, float y2);
    static std::function<float (float)> createCubicBezier (Point<float> controlPoint1, Point<float> controlPoint2);

    /** (0.65, 0), (0.35, 1). */
    static std::function<float (float)> createEaseInOutCubic();
    /** (0.42, 0), (0.58, 1). */
    static std::function<float (float)> createEaseInOut();
    /** (0.25, 0.1), (0.25, 1): the builder's default. */
    static std::function<float (float)> createEase();
    static std::function<float (float)> createLinear();
};

} // namespace juce
