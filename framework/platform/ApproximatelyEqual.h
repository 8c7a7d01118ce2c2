#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

/*  JUCE 7.0.5's approximatelyEqual has no tolerance form; this is the comparison the host
    bridge needs, to be replaced by JUCE's own on upgrade. */

namespace Zenket::Platform
{

/** True when a and b differ by no more than the smallest normal float, or by no more than
    the float epsilon times the larger magnitude. Non-finite values compare exactly. */
inline bool approximatelyEqual (float a, float b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

} // namespace Zenket::Platform
