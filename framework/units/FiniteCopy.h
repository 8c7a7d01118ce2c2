#pragma once

#include "framework/units/UnitHelpers.h"

#include <cstddef>

namespace Zenket::DSP::FiniteCopy
{

/** The two channels of a stereo input copied into a dry and a wet array each in one pass,
    NaN and infinity made +0 on the way (the dry path would otherwise carry them to the
    output even with the mix fully wet: 0 x NaN). One call and one loop's setup where two
    channels would pay each twice. The inputs may be one host channel; no output may
    overlap an input or another output. A plain and a wide version, chosen at load. */
ZENKET_PLAIN_VERSION
void copyFinitePair (const float* __restrict left, const float* __restrict right, float* __restrict dryLeft,
                     float* __restrict wetLeft, float* __restrict dryRight, float* __restrict wetRight,
                     std::size_t n) noexcept;

#if ZENKET_WIDE_VERSIONS
ZENKET_WIDE_VERSION
void copyFinitePair (const float* __restrict left, const float* __restrict right, float* __restrict dryLeft,
                     float* __restrict wetLeft, float* __restrict dryRight, float* __restrict wetRight,
                     std::size_t n) noexcept;
#endif

/** The plain loop the plain version runs, under a name of its own: a test holds the wide
    version to it on any machine, where the load-time choice would always pick one. */
namespace Plain
{
    void copyFinitePair (const float* __restrict left, const float* __restrict right, float* __restrict dryLeft,
                         float* __restrict wetLeft, float* __restrict dryRight, float* __restrict wetRight,
                         std::size_t n) noexcept;
}

} // namespace Zenket::DSP::FiniteCopy
