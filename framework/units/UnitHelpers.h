#pragma once

#include "framework/dsp/BufferPool.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/dsp/VectorOps.h"
#include "framework/dsp/WideClones.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

/*  Small helpers the signal-processing units share. */

namespace Zenket::DSP::UnitHelpers
{

/** The vector layer counts in ints; calls never carry more than a pool buffer of samples. */
inline int toCount (std::size_t count) noexcept
{
    return count > (std::size_t) INT_MAX ? INT_MAX : (int) count;
}

/** Calls process (offset, count) over numSamples in pieces of at most chunkLength, so a unit
    whose work buffers hold one pool buffer never runs past them. */
template <typename Process>
void forEachChunk (std::size_t numSamples, std::size_t chunkLength, Process&& process)
{
    if (chunkLength == 0)
        return;

    for (std::size_t done = 0; done < numSamples; done += chunkLength)
        process (done, numSamples - done < chunkLength ? numSamples - done : chunkLength);
}

/** The same container read offset samples later; a constant is unaffected. */
template <typename Container>
Container advancedBy (const Container& container, std::size_t offset) noexcept
{
    auto copy = container;
    copy.sampleOffset += offset;
    return copy;
}

/** The record read offset samples later: a copy whose listed buses and parameters start
    offset samples on (a constant is unaffected); presence flags and settings stay. */
template <typename Record, typename... Members>
Record advancedRecord (const Record& record, std::size_t offset, Members Record::*... members) noexcept
{
    auto part = record;
    (((part.*members).sampleOffset += offset), ...);
    return part;
}

/** True when samples (null for a constant) hold one value over n samples; a NaN never
    does. Counted without a branch, so the loop vectorises. */
inline bool holdsOneValue (const float* samples, std::size_t n) noexcept
{
    if (samples == nullptr)
        return true;

    std::uint32_t different = 0;

    // The comparisons' masks gathered as they come, and unrolled: the loop's own counting
    // would cost as much as they do.
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i)
        different |= samples[i] == samples[0] ? 0u : ~0u;

    return different == 0;
}

/** The channels a child unit runs over for a caller whose output is bus: every channel the
    child was prepared for when the bus has a buffer per channel, else the one buffer. */
inline ChannelRange childRange (const ValueContainer& bus, const ProcessBlock& child) noexcept
{
    const auto channels = child.getNumChannels();
    return { 0, bus.hasChannelBuffers() && channels > 0 ? channels - 1 : 0, false };
}

/** Channel channel of container as a container that every channel reads alike: its samples
    from offset on, or its constant. */
inline ValueContainer channelView (const ValueContainer& container, std::size_t channel, std::size_t offset = 0) noexcept
{
    auto* samples = container.getChannelPointer (channel);
    return ValueContainer (container.value, samples != nullptr ? samples + offset : nullptr);
}

/** Delays and other times in ms become sample counts in double precision and are rounded
    once, so that a time given in ms lands on the exact sample count at every sample rate. */
inline float millisecondsToSamples (float milliseconds, float sampleRate) noexcept
{
    return (float) ((double) milliseconds * (double) sampleRate * 0.001);
}

/** Replaces NaN, infinities and values too small to matter (denormals among them) by 0,
    in place: what enters a feedback store must neither circulate nor slow the loop down. */
inline void cleanForFeedback (float* x, std::size_t n) noexcept
{
    constexpr float smallest = 1.0e-30f;
    constexpr float largest = 3.4028235e38f;

    for (std::size_t i = 0; i < n; ++i)
    {
        const auto magnitude = x[i] < 0.0f ? -x[i] : x[i];
        x[i] = magnitude >= smallest && magnitude <= largest ? x[i] : 0.0f;
    }
}

/** lower for NaN, so a bad value can never reach a table index or an integer conversion;
    the upper bound wins when the two cross. */
inline float clampOrLower (float x, float lower, float upper) noexcept
{
    const auto raised = x >= lower ? x : lower;
    return raised <= upper ? raised : upper;
}

/** A sample count from a float: NaN and values below 0 give 0, values at or above maximum
    give maximum. The comparison happens in float, before any integer conversion. */
inline std::uint64_t toSampleCount (float x, std::uint64_t maximum) noexcept
{
    if (! (x > 0.0f))
        return 0;

    if (x >= (float) maximum)
        return maximum;

    const auto count = (std::uint64_t) x;
    return count < maximum ? count : maximum;
}

/** True when channel reads 0 on every one of n samples as the units test it: a constant 0,
    or a buffer whose first sample is 0 and whose minimum equals its maximum. */
inline bool readsZero (const ValueContainer& container, std::size_t channel, std::size_t n) noexcept
{
    const auto* samples = container.getChannelPointer (channel);

    if (samples == nullptr)
        return container.value == 0.0f;

    if (n == 0)
        return true;

    float low = 0.0f, high = 0.0f;
    minMax (samples, low, high, toCount (n));
    return samples[0] == 0.0f && low == high;
}

/** range without the channels from count on (empty when it starts there): a unit whose
    per-channel states or work arrays hold count channels never reads past them. */
inline ChannelRange limitedTo (ChannelRange range, std::size_t count) noexcept
{
    if (range.isEmpty() || range.first >= count)
        return { 1, 0, range.reverse };

    if (range.last >= count)
        range.last = count - 1;

    return range;
}

/** trunc (x), with NaN and the infinities kept, in an expression the vector units run in
    a few instructions: below 2^23 through a 32-bit integer (the argument held in range
    first, NaN included, so the conversion never overflows), from 2^23 on every float is
    whole already. */
inline float truncateTowardsZero (float x) noexcept
{
    constexpr float limit = 8388608.0f;
    const auto inRange = x > -limit ? (x < limit ? x : limit) : -limit;
    const auto whole = (float) (std::int32_t) inRange;
    return std::fabs (x) < limit ? whole : x;
}

} // namespace Zenket::DSP::UnitHelpers
