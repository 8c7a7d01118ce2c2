/*
 * Checks the shapes that UI icons draw, by comparing juce::Path geometry with numbers worked out
 * by hand. A table of cases pairs a closure that builds one path with the bounds and end points it
 * must have, and a single parameterised test runs through the table. The closures are called
 * inside the test body, so each path is made when its case runs. Separate tests cover what the
 * table can't express: mirroring between two icons, exact stroke lists, points along the curves,
 * and the order and sharing of icons in the icon sets.
 */
#include "framework/ui/Icons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

namespace Zenket::UI
{
namespace
{

using Point = juce::Point<float>;
using Rect = juce::Rectangle<float>;

/** Every end point of the path's segments, in order (curves by their end point). */
std::vector<Point> pointsOf (const juce::Path& path)
{
    // Control points are skipped and closing a sub-path adds nothing, so back() is the last point
    // drawn to explicitly, even for a closed shape.
    std::vector<Point> points;
    juce::Path::Iterator it (path);

    while (it.next())
    {
        // The iterator keeps an element's end point in its last used pair: x1 for moves and lines,
        // x2 for quadratics, x3 for cubics. Reading x1 of a curve would give a control point
        // instead.
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (it.x1, it.y1);
        else if (it.elementType == juce::Path::Iterator::quadraticTo)
            points.emplace_back (it.x2, it.y2);
        else if (it.elementType == juce::Path::Iterator::cubicTo)
            points.emplace_back (it.x3, it.y3);
    }

    return points;
}

// One row of the table. Leaving bounds, first and last all empty means the path itself must be
// empty; leaving only the bounds empty means the path must merely stay inside waveBox.
struct IconCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores, as GoogleTest requires.
    std::string name;
    std::function<juce::Path()> path;
    Rect bounds;
    Point first;
    Point last;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IconCase. Without it a failing case would be printed as raw bytes.
void PrintTo (const IconCase& c, std::ostream* out)
{
    *out << c.name;
}

IconArea at (Rect area, float value = 0.0f)
{
    return { area, value };
}

template <typename IconType>
std::function<juce::Path()> stroke (IconArea request, bool twoCycles = false)
{
    // Captures by value because the closure is kept in the table long after this call's parameters
    // are gone. A new icon is made on each call, so no case sees another's settings.
    return [=]
    {
        IconType icon;
        icon.twoCycles = twoCycles;
        return icon.getStrokePath (request);
    };
}

template <typename IconType>
std::function<juce::Path()> strokeOf (IconArea request)
{
    return [=] { return IconType().getStrokePath (request); };
}

// The table expects types 0 and 2 to give a full curve, and types 3 and -1 to give an empty path.
std::function<juce::Path()> distortion (int type, IconArea request)
{
    return [=]
    {
        DistorsionCurveIcon icon;
        icon.curveType = type;
        return icon.getStrokePath (request);
    };
}

// A 100 x 40 area at (5, 7): waves span x 15..85 and y 10..30 of it, that is 20..90 and
// 17..37. Button icons in (0, 0, 100, 20) or (0, 0, 40, 20); curves in a 50 x 80 area,
// whose box is 15 x 15 about (25, 40). Values worked by hand from the pictures' rules.
const Rect wave { 5.0f, 7.0f, 100.0f, 40.0f };
// The middle level of the waves is y = 17 + 20 / 2 = 27, where the sine, triangle, square and
// random cases start.
const Rect waveBox { 20.0f, 17.0f, 70.0f, 20.0f };
const Rect curveArea { 0.0f, 0.0f, 50.0f, 80.0f };
// Half of 15 either side of (25, 40) gives x 17.5 to 32.5 and y 32.5 to 47.5. As y grows
// downwards, a rising curve starts at (17.5, 47.5) and ends at (32.5, 32.5).
const Rect curveBox { 17.5f, 32.5f, 15.0f, 15.0f };

const std::vector<IconCase> iconCases {
    // The last sine point: i = 199, x = 15 + 199 x 70 / 200, y = 20 - 10 sin (199 / 10 pi).
    { "sine", stroke<SineWaveIcon> (at (wave)), {}, { 20.0f, 27.0f }, { 89.65f, 26.4885f } },
    { "triangle", stroke<TriWaveIcon> (at (wave)), waveBox, { 20.0f, 27.0f }, { 90.0f, 27.0f } },
    { "triangleTwoCycles", stroke<TriWaveIcon> (at (wave), true), waveBox, { 20.0f, 27.0f }, { 90.0f, 27.0f } },
    { "saw", stroke<SawWaveIcon> (at (wave)), waveBox, { 20.0f, 37.0f }, { 90.0f, 37.0f } },
    { "invertedSaw", stroke<InvertedSawWaveIcon> (at (wave)), waveBox, { 20.0f, 17.0f }, { 90.0f, 17.0f } },
    { "invertedSawTwoCycles", stroke<InvertedSawWaveIcon> (at (wave), true), waveBox, { 20.0f, 37.0f }, { 90.0f, 37.0f } },
    { "square", stroke<SquareWaveIcon> (at (wave)), waveBox, { 20.0f, 27.0f }, { 90.0f, 27.0f } },
    // Levels 30 - 20 x l / 1000 (+7): 912 is the highest (18.76), 104 the lowest (34.92).
    { "random", stroke<RandomWaveIcon> (at (wave)), { 20.0f, 18.76f, 70.0f, 16.16f }, { 20.0f, 27.0f }, { 90.0f, 27.0f } },
    { "mono", strokeOf<MonoIcon> (at ({ 0.0f, 0.0f, 40.0f, 20.0f })), { 10.0f, 0.0f, 20.0f, 20.0f }, { 20.0f, 0.0f }, { 20.0f, 0.0f } },
    { "stereo", strokeOf<StereoIcon> (at ({ 0.0f, 0.0f, 40.0f, 20.0f })), { 7.5f, 0.0f, 25.0f, 20.0f }, { 17.5f, 0.0f }, { 22.5f, 0.0f } },
    { "rightArrow", strokeOf<RightArrow> (at ({ 0.0f, 0.0f, 100.0f, 20.0f })), { 17.6f, 0.0f, 64.8f, 20.0f }, { 17.6f, 10.0f }, { 74.4f, 0.0f } },
    { "doubleArrow", strokeOf<DoubleArrowIcon> (at ({ 0.0f, 0.0f, 100.0f, 20.0f })), { 17.6f, 0.0f, 64.8f, 20.0f }, { 25.6f, 20.0f }, { 74.4f, 0.0f } },
    // Circles start at their top: the mono circle's at (20, 0), the stereo ones' at the
    // centres 17.5 and 22.5. Dots of 7 at (20 +- 8.25, 10 +- 8.25): 1.75 beyond the top
    // and bottom; the first is the centre dot.
    { "dice", [] { return DiceIcon().getFillPath (at ({ 0.0f, 0.0f, 40.0f, 20.0f })); }, { 8.25f, -1.75f, 23.5f, 23.5f }, { 20.0f, 6.5f }, { 28.25f, 14.75f } },
    // Arrowhead up to 3 above the top, half circle to x = 30 (JUCE draws arcs as short
    // chords, a few thousandths inside), tail ending at (13, 20).
    { "undo", strokeOf<UndoIcon> (at ({ 0.0f, 0.0f, 40.0f, 20.0f })), { 10.0f, -3.0f, 20.0f, 23.0f }, { 10.0f, 0.0f }, { 13.0f, 20.0f } },
    { "redo", strokeOf<RedoIcon> (at ({ 0.0f, 0.0f, 40.0f, 20.0f })), { 10.0f, -3.0f, 20.0f, 23.0f }, { 30.0f, 0.0f }, { 27.0f, 20.0f } },
    { "resize", [] { return ResizeIcon().getStrokePath (at ({ 0.0f, 0.0f, 100.0f, 20.0f }, 2.0f)); }, { 94.0f, 14.0f, 6.0f, 6.0f }, { 94.0f, 20.0f }, { 100.0f, 18.0f } },
    { "tanhSoft", strokeOf<TanhCurveIcon> (at (curveArea, 0.0f)), curveBox, { 17.5f, 47.5f }, { 32.5f, 32.5f } },
    { "tanhStep", strokeOf<TanhCurveIcon> (at (curveArea, 1.0f)), curveBox, { 17.5f, 47.5f }, { 32.5f, 32.5f } },
    { "exp", strokeOf<ExpCurveIcon> (at (curveArea, 0.5f)), curveBox, { 17.5f, 47.5f }, { 32.5f, 32.5f } },
    { "pow", strokeOf<PowCurveIcon> (at (curveArea, 1.0f)), curveBox, { 17.5f, 47.5f }, { 32.5f, 32.5f } },
    { "sigmoidBipolar", [] { return SigmoidCurveIcon (true).getStrokePath (at (curveArea, 0.0f)); }, curveBox, { 17.5f, 47.5f }, { 32.5f, 32.5f } },
    { "sigmoidAtOne", [] { return SigmoidCurveIcon (true).getStrokePath (at (curveArea, 1.0f)); }, curveBox, { 17.5f, 47.5f }, { 32.5f, 32.5f } },
    { "sigmoidUnipolar", [] { return SigmoidCurveIcon (false).getStrokePath (at (curveArea, -0.5f)); }, curveBox, { 17.5f, 47.5f }, { 32.5f, 32.5f } },
    { "distortionTanh", distortion (0, at (curveArea, 0.3f)), curveBox, { 17.5f, 47.5f }, { 32.5f, 32.5f } },
    { "distortionPow", distortion (2, at (curveArea, 0.3f)), curveBox, { 17.5f, 47.5f }, { 32.5f, 32.5f } },
    { "distortionUnknown", distortion (3, at (curveArea, 0.3f)), {}, {}, {} },
    { "distortionNegative", distortion (-1, at (curveArea, 0.3f)), {}, {}, {} },
    { "baseIcon", [] { return Icon().getStrokePath (at (curveArea)); }, {}, {}, {} },
};

class IconTable : public testing::TestWithParam<IconCase>
{
};

// Picks one of three checks by which expectations are filled in: an empty path, end points with
// containment in waveBox, or end points with all four edges.
TEST_P (IconTable, BoundsAndEndPoints)
{
    const auto& c = GetParam();
    const auto path = c.path();
    const auto points = pointsOf (path);
    constexpr auto tolerance = 1.0e-3f;

    // All three must be empty. The sine also has empty bounds, but its end points are set, so it
    // goes on to the checks below.
    if (c.first == Point() && c.last == Point() && c.bounds.isEmpty())
    {
        EXPECT_TRUE (path.isEmpty());
        return;
    }

    // Stops the case here, since front() and back() are undefined on an empty vector.
    ASSERT_FALSE (points.empty());
    EXPECT_NEAR (points.front().x, c.first.x, tolerance);
    EXPECT_NEAR (points.front().y, c.first.y, tolerance);
    EXPECT_NEAR (points.back().x, c.last.x, tolerance);
    EXPECT_NEAR (points.back().y, c.last.y, tolerance);

    // The checks above see only the two ends, so a NaN or infinity in an inner point needs its own
    // look.
    for (auto point : points)
        EXPECT_TRUE (std::isfinite (point.x) && std::isfinite (point.y)) << point.toString();

    const auto bounds = path.getBounds();
    // Ten times wider than the end point tolerance, because arcs drawn as chords stay a few
    // thousandths short of the true circle's edge.
    constexpr auto boundsTolerance = 1.0e-2f;

    if (c.bounds.isEmpty())
    {
        // The sine: inside its box, never beyond.
        EXPECT_TRUE (waveBox.expanded (tolerance).contains (bounds)) << bounds.toString();
        return;
    }

    EXPECT_NEAR (bounds.getX(), c.bounds.getX(), boundsTolerance) << bounds.toString();
    EXPECT_NEAR (bounds.getY(), c.bounds.getY(), boundsTolerance) << bounds.toString();
    EXPECT_NEAR (bounds.getRight(), c.bounds.getRight(), boundsTolerance) << bounds.toString();
    EXPECT_NEAR (bounds.getBottom(), c.bounds.getBottom(), boundsTolerance) << bounds.toString();
}

// The lambda names the runs after their case, as in Icons/IconTable.BoundsAndEndPoints/sine, in
// place of a bare index.
INSTANTIATE_TEST_SUITE_P (Icons, IconTable, testing::ValuesIn (iconCases),
                          [] (const auto& testCase) { return testCase.param.name; });

TEST (Icons, RedoMirrorsUndoWithinTheArea)
{
    // Placed away from the origin, so that mirroring about half the width (20) in place of the
    // area's centre (23) would show.
    const Rect area { 3.0f, 4.0f, 40.0f, 20.0f };
    const auto undo = pointsOf (UndoIcon().getStrokePath (at (area)));
    const auto redo = pointsOf (RedoIcon().getStrokePath (at (area)));

    // The loop indexes both lists by the undo path's size, so a difference in length has to end
    // the test first.
    ASSERT_EQ (undo.size(), redo.size());

    for (std::size_t i = 0; i < undo.size(); ++i)
    {
        // Reflection about the vertical centre line: with the centre at 23, an undo point at x =
        // 13 needs its partner at 2 x 23 - 13 = 33. Heights stay equal.
        EXPECT_NEAR (redo[i].x, 2.0f * area.getCentreX() - undo[i].x, 1.0e-4f) << i;
        EXPECT_NEAR (redo[i].y, undo[i].y, 1.0e-4f) << i;
    }
}

TEST (Icons, ResizeStrokesRunDiagonallyIntoTheCorner)
{
    const auto points = pointsOf (ResizeIcon().getStrokePath (at ({ 0.0f, 0.0f, 100.0f, 20.0f }, 2.0f)));
    // Three strokes, each from the bottom edge up to the right edge, at 6, 4 and 2 from the
    // corner: 100 - 6 = 94 pairs with 20 - 6 = 14. Exact comparison works because these small
    // whole numbers have exact float values.
    EXPECT_EQ (points, (std::vector<Point> { { 94.0f, 20.0f }, { 100.0f, 14.0f }, { 96.0f, 20.0f },
                                             { 100.0f, 16.0f }, { 98.0f, 20.0f }, { 100.0f, 18.0f } }));
}

TEST (Icons, CurvesAreDiagonalsAtTheirNeutralValue)
{
    // One point per pixel of the box plus its two corners; on the diagonal at value 0.
    for (const auto& path : { PowCurveIcon().getStrokePath (at (curveArea, 0.0f)),
                              SigmoidCurveIcon (true).getStrokePath (at (curveArea, 0.0f)),
                              SigmoidCurveIcon (false).getStrokePath (at (curveArea, 0.0f)) })
    {
        const auto points = pointsOf (path);
        ASSERT_EQ (points.size(), 18u);

        // Offsets from the centre (25, 40) must match once y is flipped to point upwards. The
        // first corner (17.5, 47.5) gives -7.5 on both sides.
        for (auto point : points)
            EXPECT_NEAR (point.x - 25.0f, 40.0f - point.y, 1.0e-4f) << point.toString();
    }

    // The tanh curve at k = 0.5 is close to the diagonal; at k = 10.5 nearly a step.
    const auto soft = pointsOf (TanhCurveIcon().getStrokePath (at (curveArea, 0.0f)));
    const auto step = pointsOf (TanhCurveIcon().getStrokePath (at (curveArea, 1.0f)));
    // Index 2 lies one pixel inside the left edge, at -13 / 15 = -0.8667 of the half width.
    // Dividing by tanh (0.5) makes the curve reach the corners: the result is about -6.62, against
    // -6.5 on the diagonal.
    EXPECT_NEAR (40.0f - soft[2].y, 7.5f * std::tanh (-0.8666667f * 0.5f) / std::tanh (0.5f), 1.0e-4f);
    // At k = 10.5 the tanh is already -1 to within float precision here, so the point lies on the
    // bottom edge, 40 + 7.5.
    EXPECT_NEAR (step[2].y, 47.5f, 1.0e-3f);
}

// Position in the list is what identifies an icon to the caller, so each index is checked by its
// dynamic type.
TEST (Icons, SetsHoldTheirIconsInOrderAndShareThem)
{
    const LfoWaveformIconSet lfo;
    const auto icons = lfo.getIcons();
    ASSERT_EQ (icons.size(), 6u);
    EXPECT_EQ (typeid (*icons[0]), typeid (SineWaveIcon));
    EXPECT_EQ (typeid (*icons[1]), typeid (TriWaveIcon));
    EXPECT_EQ (typeid (*icons[2]), typeid (SawWaveIcon));
    EXPECT_EQ (typeid (*icons[3]), typeid (InvertedSawWaveIcon));
    EXPECT_EQ (typeid (*icons[4]), typeid (SquareWaveIcon));
    EXPECT_EQ (typeid (*icons[5]), typeid (RandomWaveIcon));
    // A second call must hand out the same object, not a new icon of the same type.
    EXPECT_EQ (lfo.getIcons()[0], icons[0]);

    // The cast to a reference throws if an icon does not derive from WaveIcons, so this checks the
    // base class as well as the flag.
    for (const auto& icon : icons)
        EXPECT_FALSE (dynamic_cast<const WaveIcons&> (*icon).twoCycles);

    // The set is a temporary that is gone after this statement, so the returned list has to keep
    // its icons alive by itself.
    const auto spatial = SpatializationIconSet().getIcons();
    ASSERT_EQ (spatial.size(), 2u);
    EXPECT_EQ (typeid (*spatial[0]), typeid (MonoIcon));
    EXPECT_EQ (typeid (*spatial[1]), typeid (StereoIcon));

    const auto polarity = PolarityArrowIconSet().getIcons();
    ASSERT_EQ (polarity.size(), 2u);
    EXPECT_EQ (typeid (*polarity[0]), typeid (DoubleArrowIcon));
    EXPECT_EQ (typeid (*polarity[1]), typeid (RightArrow));
}

} // namespace
} // namespace Zenket::UI
