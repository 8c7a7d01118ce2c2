/*
 * Pins down the packed ARGB value, the set/unset flag and the alpha rounding of colours, partly at
 * compile time and partly in tests. The palette is read through pointers, in a fixed order that
 * the expected table repeats. An unset colour still reads as opaque black, so value and flag are
 * checked separately.
 */
#include "framework/design/Color.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Zenket::UI
{
namespace
{

// The palette is constant data: these hold at compile time, so no start-up code builds it.
static_assert (Colors::amber.toArgb() == 0xFFFFCC00u);
static_assert (Colors::palette.size() == 12);

TEST (Color, DefaultIsUnsetOpaqueBlack)
{
    const Color color;
    EXPECT_FALSE (color.isSet());
    EXPECT_EQ (color.toArgb(), 0xFF000000u);
    EXPECT_TRUE (Color (1, 2, 3, 4).isSet());
}

TEST (Color, PaletteInOrder)
{
    const std::uint32_t expected[] = { 0xFFEEE2DF, 0xFFF8F8F8, 0xFF2E2E2E, 0xFFFFCC00, 0xFF000000, 0xFF5C5C5C,
                                       0xFFFF6759, 0xFF977BE4, 0xFFFFA600, 0xFF00B8F8, 0xFF1D1D1D, 0xFF54BD61 };

    for (std::size_t i = 0; i < Colors::palette.size(); ++i)
    {
        EXPECT_EQ (Colors::palette[i]->toArgb(), expected[i]) << "entry " << i;
        EXPECT_TRUE (Colors::palette[i]->isSet()) << "entry " << i;
    }

    // Compares addresses: the entry has to be the named constant itself, not an equal copy.
    EXPECT_EQ (Colors::palette[9], &Colors::skyBlue);
}

TEST (Color, WithAlphaTable)
{
    struct Case
    {
        float alpha;
        std::uint8_t expected;
    };

    // 0.5 x 255 = 127.5 rounds up.
    const Case cases[] = { { -0.5f, 0 }, { 0.0f, 0 }, { 0.002f, 1 }, { 0.5f, 128 }, { 0.999f, 255 },
                           { 1.0f, 255 }, { 3.0f, 255 } };

    for (const auto& c : cases)
    {
        // Starts from an unset colour, so each row also shows that giving an alpha marks it set.
        // Out-of-range input is clamped, and 0.002 x 255 = 0.51 rounds up to 1.
        const auto result = Color().withAlpha (c.alpha);
        EXPECT_EQ (result.alpha, c.expected) << "alpha " << c.alpha;
        EXPECT_TRUE (result.isSet());
        EXPECT_EQ (result.red, 0);
    }

    const auto fromByte = Colors::coral.withAlpha (64);
    EXPECT_EQ (fromByte.toArgb(), 0x40FF6759u);
    EXPECT_TRUE (Color().withAlpha (200).isSet());
}

} // namespace
} // namespace Zenket::UI
