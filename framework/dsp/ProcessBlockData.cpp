/*
 * Turns value containers into plain runs of samples: one copied out, one added to a source, or the
 * larger of two. Each function gets the channel's samples from getChannelPointer and reads null as
 * the constant, so an unfilled table entry falls back to value. The vector layer does the
 * arithmetic, except where a buffer meets a constant in the maximum.
 */
#include "framework/dsp/ProcessBlockData.h"

#include "framework/dsp/VectorOps.h"

#include <climits>
#include <cstring>

namespace Zenket::DSP
{

namespace
{
    // Calls carry at most one pool buffer of samples; the vector layer counts in ints.
    int toCount (std::size_t count) noexcept
    {
        // A count above INT_MAX is cut to it, since a plain cast could turn negative.
        return count > (std::size_t) INT_MAX ? INT_MAX : (int) count;
    }

    float larger (float a, float b) noexcept
    {
        // Equal values and a NaN on either side make the test false, so a is returned.
        return a < b ? b : a;
    }
} // namespace

void ValueContainer::writeTo (float* destination, std::size_t channel, std::size_t count) const noexcept
{
    if (destination == nullptr || count == 0)
        return;

    const auto* samples = getChannelPointer (channel);

    // The container's buffer may overlap destination, hence memmove; when both start at the same
    // sample the data is already in place.
    if (samples == nullptr)
        setConstant (value, destination, toCount (count));
    else if (samples != destination)
        std::memmove (destination, samples, count * sizeof (float));
}

void addTo (const float* source, const ValueContainer& container, float* destination, std::size_t channel,
            std::size_t count) noexcept
{
    const auto* samples = container.getChannelPointer (channel);

    if (samples == nullptr)
        addConstant (source, container.value, destination, toCount (count));
    else
        add (source, samples, destination, toCount (count));
}

void BlockParameterBase::maxInto (const BlockParameterBase& other, float* destination, std::size_t channel,
                                  std::size_t count) const noexcept
{
    if (destination == nullptr || count == 0)
        return;

    if (! hasValue && ! other.hasValue)
    {
        clear (destination, toCount (count));
        return;
    }

    // From here at least one side is filled, so a missing other means this one is copied alone.
    if (! other.hasValue)
    {
        writeTo (destination, channel, count);
        return;
    }

    if (! hasValue)
    {
        other.writeTo (destination, channel, count);
        return;
    }

    const auto* mine = getChannelPointer (channel);
    const auto* theirs = other.getChannelPointer (channel);

    if (mine == nullptr && theirs == nullptr)
    {
        setConstant (larger (value, other.value), destination, toCount (count));
    }
    else if (mine != nullptr && theirs != nullptr)
    {
        maxOf (mine, theirs, destination, toCount (count));
    }
    else
    {
        // One buffer against one constant; a plain loop stays right when the buffer is the destination.
        const auto* samples = mine != nullptr ? mine : theirs;
        // The constant comes from the side without a buffer: samples 0.2 and 0.7 against 0.5 give
        // 0.5 and 0.7.
        const auto constant = mine != nullptr ? other.value : value;

        for (std::size_t i = 0; i < count; ++i)
            destination[i] = larger (samples[i], constant);
    }
}

} // namespace Zenket::DSP
