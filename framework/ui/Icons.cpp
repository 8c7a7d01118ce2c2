/*
 * Builds the paths of waveform, button and transfer-curve icons from the requested area. Wave
 * icons share a public method that sets the margins, asks the subclass for a path relative to the
 * area and moves it into place; button icons get absolute edges and need no move. Most curve icons
 * hand a formula to a sampler that plots it in a small centred box, where the request's value
 * bends the curve. Path y grows downward, so a higher point has a smaller y. The set constructors
 * fill ordered lists of shared icons.
 */
#include "framework/ui/Icons.h"

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace Zenket::UI
{

juce::Path WaveIcons::getStrokePath (const IconArea& request) const
{
    const auto area = request.area;
    // A 100 x 40 area gives x from 15 to 85, yLow = 30 and yHigh = 10, so yHigh - yLow is negative
    // in every subclass.
    auto path = createWavePath (0.15f * area.getWidth(), 0.85f * area.getWidth(), 0.75f * area.getHeight(),
                                0.25f * area.getHeight(), area);
    // The subclasses work from a (0, 0) origin; one that added the area's position itself would be
    // shifted twice.
    path.applyTransform (juce::AffineTransform::translation (area.getX(), area.getY()));
    return path;
}

namespace
{

/** A polyline from the first point through the others. */
juce::Path polyline (std::initializer_list<juce::Point<float>> points)
{
    juce::Path path;
    // The first point is read before the end is tested, so the list must hold at least one point.
    auto point = points.begin();
    path.startNewSubPath (*point);

    while (++point != points.end())
        path.lineTo (*point);

    return path;
}

/** A sample-and-hold staircase over levels in per mille of the span from yLow to yHigh. */
juce::Path staircase (float x0, float x1, float yLow, float yHigh, float mid, const std::vector<int>& levels)
{
    const auto delta = x1 - x0;
    // The span is negative and loses its fraction: yLow 11.25 and yHigh 3.75 give -7, not -7.5, so
    // a level of 1000 would land on 4.25.
    const auto span = std::trunc (yHigh - yLow);
    const auto n = static_cast<float> (levels.size());
    juce::Path path;
    path.startNewSubPath (x0, mid);

    for (std::size_t i = 0; i < levels.size(); ++i)
    {
        // With yLow 30 and span -20, level 753 becomes 30 - 15.06 = 14.94.
        const auto level = yLow + span * static_cast<float> (levels[i]) / 1000.0f;
        const auto index = static_cast<float> (i);
        // Each level adds two points: the first sits at the x where the previous step ended and
        // makes the vertical jump, the second draws the flat hold. With no levels the loop is
        // skipped, so n = 0 is not divided by.
        path.lineTo (x0 + index * delta / n, level);
        path.lineTo (x0 + (index + 1.0f) * delta / n, level);
    }

    return path;
}

} // namespace

juce::Path SineWaveIcon::createWavePath (float x0, float x1, float yLow, float yHigh, juce::Rectangle<float> area) const
{
    const auto delta = x1 - x0;
    const auto mid = 0.5f * area.getHeight();
    const auto turns = twoCycles ? 40.0f : 20.0f;
    juce::Path path;
    path.startNewSubPath (x0, mid);

    // The samples stop at index 199, one step of delta / 200 before x1.
    for (int i = 0; i < 200; ++i)
    {
        const auto index = static_cast<float> (i);
        // The factor (yHigh - yLow) / 2 is negative, so a positive sine moves up on screen. With
        // turns at 20 the angle is 3.18 at index 100 and 6.33 at index 199, about one cycle of
        // 6.28; 40 doubles that.
        path.lineTo (x0 + index * delta / 200.0f,
                     mid + std::sin (index * turns / (200.0f * juce::MathConstants<float>::pi)) * (yHigh - yLow) / 2.0f);
    }

    return path;
}

juce::Path TriWaveIcon::createWavePath (float x0, float x1, float yLow, float yHigh, juce::Rectangle<float> area) const
{
    const auto d = x1 - x0;
    const auto mid = 0.5f * area.getHeight();

    // Peaks and troughs sit at odd eighths of the width for two cycles and at odd quarters for
    // one, so the line starts and ends at mid height either way.
    if (twoCycles)
        return polyline ({ { x0, mid }, { x0 + 0.125f * d, yHigh }, { x0 + 0.375f * d, yLow },
                           { x0 + 0.625f * d, yHigh }, { x0 + 0.875f * d, yLow }, { x1, mid } });

    return polyline ({ { x0, mid }, { x0 + 0.25f * d, yHigh }, { x0 + 0.75f * d, yLow }, { x1, mid } });
}

juce::Path SawWaveIcon::createWavePath (float x0, float x1, float yLow, float yHigh, juce::Rectangle<float>) const
{
    const auto half = x0 + 0.5f * (x1 - x0);

    // Two successive points with the same x draw the vertical drop that ends each cycle.
    if (twoCycles)
        return polyline ({ { x0, yLow }, { half, yHigh }, { half, yLow }, { x1, yHigh }, { x1, yLow } });

    return polyline ({ { x0, yLow }, { x1, yHigh }, { x1, yLow } });
}

juce::Path InvertedSawWaveIcon::createWavePath (float x0, float x1, float yLow, float yHigh,
                                                juce::Rectangle<float>) const
{
    const auto half = x0 + 0.5f * (x1 - x0);

    // The vertical edge opens each cycle here, while the single cycle below starts at the top and
    // closes with it.
    if (twoCycles)
        return polyline ({ { x0, yLow }, { x0, yHigh }, { half, yLow }, { half, yHigh }, { x1, yLow } });

    return polyline ({ { x0, yHigh }, { x1, yLow }, { x1, yHigh } });
}

juce::Path SquareWaveIcon::createWavePath (float x0, float x1, float yLow, float yHigh, juce::Rectangle<float> area) const
{
    const auto d = x1 - x0;
    const auto mid = 0.5f * area.getHeight();

    // The path rises from mid height at x0 and returns to it at x1; each pair of points sharing an
    // x is a vertical edge.
    if (twoCycles)
        return polyline ({ { x0, mid },
                           { x0, yHigh },
                           { x0 + 0.25f * d, yHigh },
                           { x0 + 0.25f * d, yLow },
                           { x0 + 0.5f * d, yLow },
                           { x0 + 0.5f * d, yHigh },
                           { x0 + 0.75f * d, yHigh },
                           { x0 + 0.75f * d, yLow },
                           { x1, yLow },
                           { x1, mid } });

    return polyline ({ { x0, mid }, { x0, yHigh }, { x0 + 0.5f * d, yHigh }, { x0 + 0.5f * d, yLow }, { x1, yLow },
                       { x1, mid } });
}

juce::Path RandomWaveIcon::createWavePath (float x0, float x1, float yLow, float yHigh, juce::Rectangle<float> area) const
{
    // Levels are per mille of the span, so 500 is mid height when the span is a whole number. The
    // step width is the total width divided by the number of levels: six here, eleven for two
    // cycles.
    static const std::vector<int> oneCycle { 500, 753, 104, 333, 912, 500 };
    static const std::vector<int> twoCyclesLevels { 500, 753, 104, 333, 912, 500, 753, 104, 333, 912, 543 };
    return staircase (x0, x1, yLow, yHigh, 0.5f * area.getHeight(), twoCycles ? twoCyclesLevels : oneCycle);
}

//==============================================================================
juce::Path ButtonIcon::getStrokePath (const IconArea& request) const
{
    const auto a = request.area;
    return createButtonPath (a.getX(), a.getRight(), a.getY(), a.getBottom(), a.getWidth(), a.getHeight());
}

juce::Path MonoIcon::createButtonPath (float left, float, float top, float, float width, float height) const
{
    juce::Path path;
    // The diameter is the height, and the width serves only to centre the circle: 32 x 16 at left
    // 0 covers x 8 to 24.
    path.addEllipse (left + width / 2.0f - height / 2.0f, top, height, height);
    return path;
}

juce::Path StereoIcon::createButtonPath (float left, float, float top, float, float width, float height) const
{
    juce::Path path;
    // The centres lie an eighth of the width apart, so the circles overlap once the height exceeds
    // that: at 32 x 16 they are at x 14 and 18 with diameter 16.
    path.addEllipse (left + 7.0f / 16.0f * width - height / 2.0f, top, height, height);
    path.addEllipse (left + 9.0f / 16.0f * width - height / 2.0f, top, height, height);
    return path;
}

namespace
{

void addShaftAndRightHead (juce::Path& path, float left, float right, float top, float bottom, float width)
{
    const auto mid = top + (bottom - top) / 2.0f;
    // The shaft and the head are separate subpaths that meet at the tip. For a width of 100 from
    // left 0, the shaft runs from 17.6 to 82.4 and the head's barbs start at 74.4.
    path.startNewSubPath (left + 0.176f * width, mid);
    path.lineTo (right - 0.176f * width, mid);
    path.startNewSubPath (right - 0.256f * width, bottom);
    path.lineTo (right - 0.176f * width, mid);
    path.lineTo (right - 0.256f * width, top);
}

} // namespace

juce::Path RightArrow::createButtonPath (float left, float right, float top, float bottom, float width, float) const
{
    juce::Path path;
    addShaftAndRightHead (path, left, right, top, bottom, width);
    return path;
}

juce::Path DoubleArrowIcon::createButtonPath (float left, float right, float top, float bottom, float width,
                                              float height) const
{
    const auto mid = top + height / 2.0f;
    juce::Path path;
    // The left head mirrors the right one, and its tip is where the shared helper starts the
    // shaft.
    path.startNewSubPath (left + 0.256f * width, bottom);
    path.lineTo (left + 0.176f * width, mid);
    path.lineTo (left + 0.256f * width, top);
    addShaftAndRightHead (path, left, right, top, bottom, width);
    return path;
}

//==============================================================================
juce::Path DiceIcon::getFillPath (const IconArea& request) const
{
    const auto a = request.area;
    return createPath (a.getX(), a.getY(), a.getWidth(), a.getHeight());
}

juce::Path DiceIcon::createPath (float x, float y, float w, float h) const
{
    const auto diameter = 0.35f * h;
    // The dots scale with the height alone. At h = 40 the diameter is 14 and the offset 16.5, so
    // the outer dots reach 23.5 from the centre, 3.5 past the top and bottom edges.
    const auto offset = 0.4125f * h;
    const auto cx = x + w / 2.0f;
    const auto cy = y + h / 2.0f;
    juce::Path path;

    const std::array<juce::Point<float>, 5> centres { juce::Point<float> { cx, cy },
                                                      { cx - offset, cy - offset },
                                                      { cx + offset, cy - offset },
                                                      { cx - offset, cy + offset },
                                                      { cx + offset, cy + offset } };

    for (auto centre : centres)
        path.addEllipse (centre.x - diameter / 2.0f, centre.y - diameter / 2.0f, diameter, diameter);

    return path;
}

namespace
{

/** The undo picture relative to its area's origin. */
juce::Path undoShape (float w, float h)
{
    // All sizes come from the height; the width only centres the picture.
    const auto r = h / 2.0f;
    const auto left = w / 2.0f - r;
    juce::Path path;
    path.startNewSubPath (left, 0.0f);
    // The arrowhead's tip is on the top edge, so its upper corner lies 0.15 x h above the area.
    path.lineTo (left + 0.3f * h, -0.15f * h);
    path.lineTo (left + 0.3f * h, 0.15f * h);
    path.closeSubPath();
    path.startNewSubPath (left, 0.0f);
    path.lineTo (w / 2.0f, 0.0f);
    // JUCE measures arc angles clockwise from the top, so 0 to pi runs down the right side. It
    // starts at (w / 2, 0), where the line before it ends, and continues that subpath.
    path.addCentredArc (w / 2.0f, r, r, r, 0.0f, 0.0f, juce::MathConstants<float>::pi, false);
    path.lineTo (left + 0.15f * h, h);
    return path;
}

} // namespace

juce::Path UndoIcon::getStrokePath (const IconArea& request) const
{
    const auto a = request.area;
    return createPath (a.getX(), a.getY(), a.getWidth(), a.getHeight());
}

juce::Path UndoIcon::createPath (float x, float y, float w, float h) const
{
    auto path = undoShape (w, h);
    path.applyTransform (juce::AffineTransform::translation (x, y));
    return path;
}

juce::Path RedoIcon::getStrokePath (const IconArea& request) const
{
    const auto a = request.area;
    return createPath (a.getX(), a.getY(), a.getWidth(), a.getHeight());
}

juce::Path RedoIcon::createPath (float x, float y, float w, float h) const
{
    auto path = undoShape (w, h);
    // The mirror comes first and turns x into -x; adding w + x then brings it back into the area.
    // With w = 40 and x = 10, local 0 lands on 50 and local 40 on 10.
    path.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (w + x, y));
    return path;
}

//==============================================================================
namespace
{

/** A transfer curve in the centred box: f maps -1..1 onto -1..1. A point whose value is
    not finite (a curve pushed outside its range) is left out. */
juce::Path curveInBox (juce::Rectangle<float> area, const std::function<float (float t, float half, float size)>& heightAt)
{
    const auto size = 0.3f * std::min (area.getWidth(), area.getHeight());
    const auto half = size / 2.0f;
    const auto centre = area.getCentre();
    juce::Path path;
    // The curve is pinned to the bottom-left corner here and to the top-right one after the loop,
    // since steps of 1 can stop short of the right edge.
    path.startNewSubPath (centre.x - half, centre.y + half);

    for (auto t = -half; t <= half; t += 1.0f)
        if (const auto y = heightAt (t, half, size); std::isfinite (y))
            path.lineTo (centre.x + t, centre.y - y);

    path.lineTo (centre.x + half, centre.y - half);
    return path;
}

juce::Path unitCurve (juce::Rectangle<float> area, const std::function<float (float)>& f)
{
    // Maps t from -half..half to u in -1..1 and scales the result back by half: with size 18, t =
    // 4.5 gives u = 0.5. An empty area divides 0 by 0, and the sampler drops that point.
    return curveInBox (area, [&] (float t, float half, float size) { return f ((t + half) / size * 2.0f - 1.0f) * half; });
}

} // namespace

juce::Path TanhCurveIcon::getStrokePath (const IconArea& request) const
{
    // Value 0 gives k = 0.5, almost a straight line; value 1 gives 10.5, almost a step. Dividing
    // by tanh (k) keeps the ends at -1 and 1: for value 0, u = 0.5 gives 0.245 / 0.462 = 0.53.
    const auto k = 10.0f * request.value + 0.5f;
    const auto norm = std::tanh (k);

    // At k = 0 the curve's limit is the diagonal.
    return unitCurve (request.area, [=] (float u) { return norm == 0.0f ? u : std::tanh (u * k) / norm; });
}

juce::Path ExpCurveIcon::getStrokePath (const IconArea& request) const
{
    const auto k = 14.0f * request.value + 0.5f;
    const auto norm = 1.0f - std::exp (-k);

    return unitCurve (request.area,
                      [=] (float u)
                      {
                          // k = 0 would divide 0 by 0, so the straight line stands in.
                          if (norm == 0.0f)
                              return u;

                          // The two branches mirror each other through the origin, and norm makes
                          // them reach -1 and 1. At k = 0.5, u = 0.5 gives 0.221 / 0.393 = 0.56.
                          return u < 0.0f ? (std::exp (u * k) - 1.0f) / norm : (1.0f - std::exp (-u * k)) / norm;
                      });
}

juce::Path PowCurveIcon::getStrokePath (const IconArea& request) const
{
    // Value 0 gives exponent 1, the diagonal; value 1 gives 0.05, where u = 0.5 already rises to
    // 0.97.
    const auto exponent = 1.0f - 0.95f * request.value;
    return unitCurve (request.area,
                      [=] (float u)
                      {
                          // The power is taken of |u| and the sign put back, because a negative
                          // base with a fractional exponent is not a number.
                          const auto sign = u > 0.0f ? 1.0f : (u < 0.0f ? -1.0f : 0.0f);
                          return sign * std::pow (std::abs (u), exponent);
                      });
}

juce::Path SigmoidCurveIcon::getStrokePath (const IconArea& request) const
{
    const auto v = request.value;

    // This uses the sampler directly because the one-sided form needs w in 0..1, not -1..1.
    return curveInBox (request.area,
                       [this, v] (float t, float half, float size)
                       {
                           auto w = (t + half) / size;

                           if (bipolar)
                               w = 2.0f * w - 1.0f;

                           // At v = 1 and w = 0 (or v = -1 and |w| = 1) the ratio is 0 / 0;
                           // the curve passes through 0 there.
                           const auto denominator = 1.0f - v + 2.0f * v * std::abs (w);
                           // v = 0 leaves w unchanged. In the one-sided form at w = 0.5, v = 0.5
                           // gives 0.75 / 1 = 0.75 and v = -0.5 gives 0.25 / 1 = 0.25.
                           const auto g = denominator == 0.0f ? 0.0f : w * (1.0f + v) / denominator;
                           // Both forms return heights from -half to half: the bipolar g is scaled
                           // by half the box, the one-sided g by all of it and then lowered by
                           // half.
                           return bipolar ? g * 0.5f * size : g * size - half;
                       });
}

juce::Path DistorsionCurveIcon::getStrokePath (const IconArea& request) const
{
    switch (curveType)
    {
        case 0: return tanhCurve.getStrokePath (request);
        case 1: return expCurve.getStrokePath (request);
        case 2: return powCurve.getStrokePath (request);
        default: return {};
    }
}

juce::Path ResizeIcon::getStrokePath (const IconArea& request) const
{
    const auto a = request.area;
    const auto u = request.value;
    juce::Path path;

    for (int i = 0; i < 3; ++i)
    {
        const auto step = static_cast<float> (i) * u;
        // With u = 4 the strokes start 12, 8 and 4 left of the corner and end as far above it; u =
        // 0 collapses them onto it.
        path.startNewSubPath (a.getRight() - 3.0f * u + step, a.getBottom());
        path.lineTo (a.getRight(), a.getBottom() - 3.0f * u + step);
    }

    return path;
}

//==============================================================================
LfoWaveformIconSet::LfoWaveformIconSet()
{
    // The list order is what users of getIcons see, so moving an entry changes which picture goes
    // with which item. Each icon is built with the default single cycle.
    icons = { std::make_shared<SineWaveIcon>(),        std::make_shared<TriWaveIcon>(),
              std::make_shared<SawWaveIcon>(),         std::make_shared<InvertedSawWaveIcon>(),
              std::make_shared<SquareWaveIcon>(),      std::make_shared<RandomWaveIcon>() };
}

SpatializationIconSet::SpatializationIconSet()
{
    icons = { std::make_shared<MonoIcon>(), std::make_shared<StereoIcon>() };
}

PolarityArrowIconSet::PolarityArrowIconSet()
{
    icons = { std::make_shared<DoubleArrowIcon>(), std::make_shared<RightArrow>() };
}

} // namespace Zenket::UI
