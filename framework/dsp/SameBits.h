#pragma once

#include <bit>
#include <cstdint>

namespace Zenket::DSP
{

/** Whether two numbers are the same bits: unlike ==, -0 and +0 differ and a NaN matches
    itself. States that match this way give the same output bit for bit. */
inline bool sameBits (float a, float b) noexcept { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); }
inline bool sameBits (double a, double b) noexcept { return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b); }

} // namespace Zenket::DSP
