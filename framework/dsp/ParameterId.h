#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Zenket::DSP
{

/** The key by which parameters are registered, looked up and compared.

    The same shape doubles as an optional index: `valid` 0 means that no index is given.
*/
struct ParameterId
{
    int64_t index = 0;
    uint8_t valid = 0;

    /** A real id for the given index. */
    static constexpr ParameterId of (int64_t indexToUse) noexcept { return { indexToUse, 1 }; }

    constexpr bool isValid() const noexcept { return valid != 0; }

    friend constexpr bool operator== (const ParameterId&, const ParameterId&) noexcept = default;
};

} // namespace Zenket::DSP

template <>
struct std::hash<Zenket::DSP::ParameterId>
{
    std::size_t operator() (const Zenket::DSP::ParameterId& id) const noexcept
    {
        return std::hash<int64_t>{}(id.index) ^ (static_cast<std::size_t> (id.valid) << 1);
    }
};
