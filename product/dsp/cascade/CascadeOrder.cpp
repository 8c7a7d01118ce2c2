/*
 * Turns the user's tagged items into a chain of block indices, packs that chain into one word and
 * reads it back, keeping no state between calls. Range checks and duplicate removal happen in
 * collect; pack only masks.
 */
#include "product/dsp/cascade/CascadeOrder.h"

#include <algorithm>

namespace CascadeOrder
{

std::uint32_t pack (const std::vector<std::int32_t>& indices) noexcept
{
    std::uint32_t word = 0;
    const auto count = std::min (indices.size(), numSlots);

    // Indices 0 and 8 become fields 1 and 9, giving 1 + 9 x 64 = 577.
    for (std::size_t k = 0; k < count; ++k)
        word |= ((static_cast<std::uint32_t> (indices[k]) + 1u) & fieldMask) << (fieldWidth * k);

    return word;
}

std::array<std::optional<std::int32_t>, numSlots> unpack (std::uint32_t word) noexcept
{
    std::array<std::optional<std::int32_t>, numSlots> slots {};

    for (std::size_t k = 0; k < numSlots; ++k)
    {
        const auto field = (word >> (fieldWidth * k)) & fieldMask;

        if (field == 0 || field > numBlocks)
            break;

        slots[k] = static_cast<std::int32_t> (field) - 1;
    }

    return slots;
}

std::vector<std::int32_t> collect (const std::vector<std::optional<std::int64_t>>& tags)
{
    std::vector<std::int32_t> indices;

    for (const auto& tag : tags)
    {
        if (indices.size() == numSlots)
            break;

        // Checked in 64 bits before the cast below, so a huge tag cannot wrap round to a valid
        // index.
        if (! tag.has_value() || *tag < 0 || *tag >= static_cast<std::int64_t> (numBlocks))
            continue;

        const auto index = static_cast<std::int32_t> (*tag);

        if (std::find (indices.begin(), indices.end(), index) == indices.end())
            indices.push_back (index);
    }

    return indices;
}

} // namespace CascadeOrder
