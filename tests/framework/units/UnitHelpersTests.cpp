#include "framework/units/UnitHelpers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace Zenket::DSP
{
namespace
{

TEST (UnitHelpers, HoldsOneValueAnswersAsEveryComparisonWithTheFirstSample)
{
    // Against a plain look at each sample, over every length up to a few unrolled rounds and
    // a block: one odd sample at every position (another value, a NaN, the other zero),
    // and a NaN that every sample holds.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto reference = [] (const std::vector<float>& x, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            if (! (x[i] == x[0]))
                return false;

        return true;
    };

    std::vector<std::size_t> lengths;

    for (std::size_t n = 0; n <= 72; ++n)
        lengths.push_back (n);

    lengths.push_back (256);
    int held = 0, notHeld = 0;

    for (const auto n : lengths)
    {
        for (const auto level : { 0.25f, 0.0f, nan })
        {
            std::vector<float> x (n + 1, level);
            x[n] = 9.0f; // past the end: never read
            ASSERT_EQ (UnitHelpers::holdsOneValue (x.data(), n), reference (x, n)) << n << ", " << level;

            for (std::size_t at = 0; at < n; ++at)
                for (const auto odd : { 0.5f, nan, -0.0f })
                {
                    auto y = x;
                    y[at] = odd;
                    const auto expected = reference (y, n);
                    ASSERT_EQ (UnitHelpers::holdsOneValue (y.data(), n), expected) << n << ", " << level << ", at " << at << ", " << odd;
                    (expected ? held : notHeld) += 1;
                }
        }
    }

    EXPECT_TRUE (UnitHelpers::holdsOneValue (nullptr, 5));
    EXPECT_GT (held, 0);
    EXPECT_GT (notHeld, 0);
}

} // namespace
} // namespace Zenket::DSP
