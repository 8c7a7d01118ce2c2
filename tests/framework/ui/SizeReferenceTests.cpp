/*
 * Checks how a SizeReference turns layout heights into drawing sizes. The table test lays a fresh
 * reference out at a list of heights, sets the scale factor and compares six derived sizes with
 * values worked by hand. The single tests read the public fields to pin down the starting state,
 * what a second layout leaves alone and what a NaN scale gives. The last one reaches the same
 * logic through the bounds of a component.
 */
#include "framework/ui/SizeReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace Zenket::UI
{
namespace
{

// Serves both as a reading and as an expectation. It is filled by position, so a new or moved
// member means changing sizesOf and the table rows in the same order.
struct Sizes
{
    float line, halfLine, point, text, margin, corner;
};

Sizes sizesOf (const SizeReference& reference)
{
    return { reference.getLineThickness(), reference.getHalfLineThickness(), reference.getPointSize(),
             reference.getTextSize(),      reference.getMargin(),            reference.getCornerSize() };
}

struct SizeCase
{
    // Becomes the test's name as well, so it must be unique and hold only letters and digits.
    std::string name;
    // Heights applied in this order; an empty list means layout is not called at all.
    std::vector<float> layouts;
    float scaleFactor;
    Sizes expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo (const SizeCase& c, std::ostream* out)
{
    *out << c.name;
}

// Expected values worked by hand from the bases (height / 360 x 1.5, 7, 12, 2, 4).
const std::vector<SizeCase> sizeCases {
    // 640 / 360 = 1.7778: line 2.6667, point 12.4444, text 21.3333, margin 3.5556, corner 7.1111.
    { "design640", { 640.0f }, 1.0f, { 2.66667f, 1.33333f, 12.44444f, 21.33333f, 3.55556f, 7.11111f } },
    // Enlarged to 960: S = 1.5.
    { "scaledTo960", { 640.0f, 960.0f }, 1.0f, { 4.0f, 2.0f, 18.66667f, 32.0f, 5.33333f, 10.66667f } },
    // And back: the bases never changed.
    { "backTo640", { 640.0f, 960.0f, 640.0f }, 1.0f, { 2.66667f, 1.33333f, 12.44444f, 21.33333f, 3.55556f, 7.11111f } },
    // Painting a cached image at display scale 2 doubles everything.
    { "displayScale2", { 640.0f }, 2.0f, { 5.33333f, 2.66667f, 24.88889f, 42.66667f, 7.11111f, 14.22222f } },
    // A first layout at height 0 does not fix the scale; the 640 after it does.
    { "zeroThen640", { 0.0f, 640.0f }, 1.0f, { 2.66667f, 1.33333f, 12.44444f, 21.33333f, 3.55556f, 7.11111f } },
    // Before any usable layout the bounded sizes are 1 and text and corner 0, never NaN.
    { "onlyZero", { 0.0f }, 1.0f, { 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f } },
    { "neverLaidOut", {}, 1.0f, { 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f } },
    // 100 high: line 0.4167, margin 0.5556 and the half line fall to their bound of 1.
    { "smallEditor", { 100.0f }, 1.0f, { 1.0f, 1.0f, 1.94444f, 3.33333f, 1.0f, 1.11111f } },
};

class SizeTable : public testing::TestWithParam<SizeCase>
{
};

TEST_P (SizeTable, DerivedSizesMatchHandComputedValues)
{
    const auto& c = GetParam();
    SizeReference reference;

    for (auto height : c.layouts)
        reference.layout (height);

    // Set after the layouts, so the getters have to apply it when they are read: at scale 2 the
    // line of 2.66667 becomes 5.33333.
    reference.scaleFactor = c.scaleFactor;
    const auto actual = sizesOf (reference);

    // The table is rounded to five decimals, so the tolerance has to be wider than that rounding.
    EXPECT_NEAR (actual.line, c.expected.line, 1.0e-4f);
    EXPECT_NEAR (actual.halfLine, c.expected.halfLine, 1.0e-4f);
    EXPECT_NEAR (actual.point, c.expected.point, 1.0e-4f);
    EXPECT_NEAR (actual.text, c.expected.text, 1.0e-4f);
    EXPECT_NEAR (actual.margin, c.expected.margin, 1.0e-4f);
    EXPECT_NEAR (actual.corner, c.expected.corner, 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Layouts, SizeTable, testing::ValuesIn (sizeCases),
                          [] (const auto& testCase) { return testCase.param.name; });

TEST (SizeReference, StartsEmptyWithUnitScale)
{
    const SizeReference reference;
    EXPECT_EQ (reference.currentHeight, 0.0f);
    EXPECT_EQ (reference.initialHeight, 0.0f);
    EXPECT_EQ (reference.textBase, 0.0f);
    EXPECT_EQ (reference.scaleFactor, 1.0f);
    EXPECT_FALSE (reference.initialised);
}

TEST (SizeReference, LaterLayoutsChangeOnlyTheCurrentHeight)
{
    SizeReference reference;
    reference.layout (640.0f);
    const auto bases = std::vector<float> { reference.lineBase, reference.pointBase, reference.textBase,
                                            reference.marginBase, reference.cornerBase };
    reference.layout (1280.0f);

    EXPECT_EQ (reference.currentHeight, 1280.0f);
    EXPECT_EQ (reference.initialHeight, 640.0f);
    // Compared exactly: the bases must be left untouched by the second layout, not worked out
    // anew.
    EXPECT_EQ (bases, (std::vector<float> { reference.lineBase, reference.pointBase, reference.textBase,
                                            reference.marginBase, reference.cornerBase }));
    // 1280 / 640 = 2, so the text of 21.3333 doubles through the ratio alone.
    EXPECT_FLOAT_EQ (reference.getTextSize(), 2.0f * 21.333334f);
}

TEST (SizeReference, NaNScaleGivesTheLowerBounds)
{
    SizeReference reference;
    reference.layout (640.0f);
    reference.scaleFactor = std::numeric_limits<float>::quiet_NaN();

    // NaN compares unequal to everything, so an exact 1 shows that the bound replaced it.
    EXPECT_EQ (reference.getLineThickness(), 1.0f);
    EXPECT_EQ (reference.getHalfLineThickness(), 1.0f);
    EXPECT_EQ (reference.getMargin(), 1.0f);
    EXPECT_EQ (reference.getPointSize(), 1.0f);
}

TEST (SizeReference, ComponentLaysOutAtItsHeight)
{
    SizeReferenceComponent component;
    component.setBounds (0, 0, 900, 640);
    // The first height stays as the reference, which makes the ratio 960 / 640 = 1.5.
    component.setBounds (0, 0, 1350, 960);

    EXPECT_TRUE (component.initialised);
    EXPECT_EQ (component.initialHeight, 640.0f);
    EXPECT_EQ (component.currentHeight, 960.0f);
    EXPECT_NEAR (component.getSizeRatio(), 1.5f, 1.0e-6f);
}

} // namespace
} // namespace Zenket::UI
