#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace Zenket::UI
{

/** A colour of the design tree: red, green, blue and alpha bytes with an is-set flag.

    An unset colour is inherited from the node above (see Container). Readers build a
    juce::Colour from the four components; the bytes are never read as a packed word.
*/
class Color
{
public:
    /** Opaque black, not set. */
    constexpr Color() noexcept = default;

    /** The given components, set. */
    constexpr Color (std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) noexcept
        : red (r), green (g), blue (b), alpha (a), set (true)
    {
    }

    virtual constexpr ~Color() {}

    constexpr Color (const Color&) noexcept = default;
    constexpr Color& operator= (const Color&) noexcept = default;

    constexpr bool isSet() const noexcept { return set; }

    /** A set copy whose alpha is a from 0..1: 0 at or below 0, 255 at or above 1, else
        round (a x 255). */
    Color withAlpha (float a) const noexcept
    {
        auto copy = *this;
        copy.set = true;

        if (! (a > 0.0f))
            copy.alpha = 0;
        else if (a >= 1.0f)
            copy.alpha = 255;
        else
            copy.alpha = static_cast<std::uint8_t> (std::lround (a * 255.0f));

        return copy;
    }

    Color withAlpha (double a) const noexcept { return withAlpha (static_cast<float> (a)); }

    /** A set copy with the given alpha byte. */
    constexpr Color withAlpha (int a) const noexcept
    {
        auto copy = *this;
        copy.set = true;
        copy.alpha = static_cast<std::uint8_t> (a);
        return copy;
    }

    /** 0xAARRGGBB, for comparisons and messages only. */
    constexpr std::uint32_t toArgb() const noexcept
    {
        return (std::uint32_t (alpha) << 24) | (std::uint32_t (red) << 16) | (std::uint32_t (green) << 8) | blue;
    }

    friend constexpr bool operator== (const Color& a, const Color& b) noexcept
    {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha && a.set == b.set;
    }

    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

private:
    bool set = false;
};

//==============================================================================
/** The framework palette, constant-initialised so it needs no start-up code. */
namespace Colors
{
    inline constexpr Color lightGrey { 0xEE, 0xE2, 0xDF };
    inline constexpr Color white     { 0xF8, 0xF8, 0xF8 };
    inline constexpr Color darkGrey  { 0x2E, 0x2E, 0x2E };
    inline constexpr Color amber     { 0xFF, 0xCC, 0x00 };
    inline constexpr Color black     { 0x00, 0x00, 0x00 };
    inline constexpr Color grey      { 0x5C, 0x5C, 0x5C };
    inline constexpr Color coral     { 0xFF, 0x67, 0x59 };
    inline constexpr Color purple    { 0x97, 0x7B, 0xE4 };
    inline constexpr Color orange    { 0xFF, 0xA6, 0x00 };
    inline constexpr Color skyBlue   { 0x00, 0xB8, 0xF8 };
    inline constexpr Color nearBlack { 0x1D, 0x1D, 0x1D };
    inline constexpr Color green     { 0x54, 0xBD, 0x61 };

    /** The twelve entries in palette order. */
    inline constexpr std::array<const Color*, 12> palette { &lightGrey, &white, &darkGrey, &amber, &black, &grey,
                                                            &coral, &purple, &orange, &skyBlue, &nearBlack, &green };
} // namespace Colors

} // namespace Zenket::UI
