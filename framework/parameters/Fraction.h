#pragma once

#include <cstdint>

namespace Zenket::DSP
{

/** One entry of a tempo-sync list, such as 3/16 of a bar. */
struct Fraction
{
    constexpr Fraction() noexcept = default;

    /** A zero denominator gives an infinite or NaN value; the lists and the text
        conversions tolerate such entries. */
    constexpr Fraction (int32_t numeratorToUse, int32_t denominatorToUse) noexcept
        : numerator (numeratorToUse),
          denominator (denominatorToUse),
          value ((float) numeratorToUse / (float) denominatorToUse)
    {
    }

    int32_t numerator = 0;
    int32_t denominator = 1;
    float value = 0.0f;
};

} // namespace Zenket::DSP
