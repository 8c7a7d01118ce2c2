#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

/*  The order of the feedback cascade as one 32-bit word, so the message thread can hand a
    whole new order to the audio thread with a single atomic store.

    Five 6-bit fields, slot k in bits 6k to 6k + 5, each holding the block's index plus one;
    0 is an empty slot and ends the chain. Bits 30 and 31 are always 0, which leaves values
    no order can take (see CascadeOrder::neverDecoded).
*/

/** The fixed numbering of the thirteen effect blocks: the order word, the enable calls, the
    FeedbackEffects items and the editor's draggable blocks all use it. */
enum class EffectBlockIndex : std::int32_t
{
    distortion = 0,
    dust = 1,
    gate = 2,
    bitcrush = 3,
    frequencyShifter = 4,
    pitchShifter = 5,
    ringModulator = 6,
    delay = 7,
    utility = 8,
    highPass = 9,
    lowPass = 10,
    bandPass = 11,
    peak = 12
};

namespace CascadeOrder
{
    inline constexpr std::size_t numBlocks = 13;
    inline constexpr std::size_t numSlots = 5;
    inline constexpr std::uint32_t fieldWidth = 6;
    inline constexpr std::uint32_t fieldMask = (1u << fieldWidth) - 1u;

    /** A word with bit 31 set: never the packing of any order, so a cascade that starts with
        it as its decoded word decodes the first order it sees, whatever that is. */
    inline constexpr std::uint32_t neverDecoded = 0xffffffffu;

    /** Up to five block indices (0 to 12) packed in order; further indices are ignored. */
    std::uint32_t pack (const std::vector<std::int32_t>& indices) noexcept;

    /** The block index in each slot, or nothing from the first empty slot on. A field that
        names no block (14 to 63) counts as empty too. */
    std::array<std::optional<std::int32_t>, numSlots> unpack (std::uint32_t word) noexcept;

    /** The indices to play from a list of tags in the user's order: untagged items, tags
        outside 0 to 12 and repeats are skipped and do not count toward the five. */
    std::vector<std::int32_t> collect (const std::vector<std::optional<std::int64_t>>& tags);
}
