#include "framework/units/PeakAnalyser.h"

#include "framework/dsp/VectorOps.h"
#include "framework/dsp/WideClones.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zenket::DSP
{

namespace
{
    // The per-sample loops of a limiter and a gate at work, in wide clones.
    ZENKET_WIDE_CLONES
    void absoluteOf (const float* samples, float* destination, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            destination[i] = std::fabs (samples[i]);
    }

    ZENKET_WIDE_CLONES
    void raiseToAbsolute (const float* samples, float* destination, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const auto a = std::fabs (samples[i]);
            destination[i] = destination[i] < a ? a : destination[i];
        }
    }

    /** |channel| of the input into destination: a copy of the samples or a fill with the constant. */
    void writeAbsolute (const BlockBus& input, std::size_t channel, float* destination, int n) noexcept
    {
        if (const auto* samples = input.getChannelPointer (channel))
            absoluteOf (samples, destination, n);
        else
            setConstant (std::fabs (input.value), destination, n);
    }

    /** destination = max (destination, |channel|), sample by sample. */
    void maxAbsoluteInto (const BlockBus& input, std::size_t channel, float* destination, int n) noexcept
    {
        if (const auto* samples = input.getChannelPointer (channel))
        {
            raiseToAbsolute (samples, destination, n);
        }
        else
        {
            const auto a = std::fabs (input.value);

            for (int i = 0; i < n; ++i)
                destination[i] = destination[i] < a ? a : destination[i];
        }
    }
} // namespace

void PeakAnalyser::process (PeakAnalyserData& data, std::size_t numSamples, ChannelRange range)
{
    const auto n = (int) std::min<std::size_t> (numSamples, (std::size_t) std::numeric_limits<int>::max());

    if (n <= 0)
        return;

    if (data.output.hasChannelBuffers())
    {
        range.forEach ([&] (std::size_t channel)
        {
            if (auto* out = data.output.getChannelPointer (channel))
                writeAbsolute (data.input, channel, out, n);
        });

        return;
    }

    auto* out = data.output.getChannelPointer (0);

    if (out == nullptr)
        return;

    // The first channel visited starts the maximum, so a range that does not start at
    // channel 0, or runs downwards, still never reads what the output held before.
    auto first = true;

    range.forEach ([&] (std::size_t channel)
    {
        if (first)
            writeAbsolute (data.input, channel, out, n);
        else
            maxAbsoluteInto (data.input, channel, out, n);

        first = false;
    });
}

} // namespace Zenket::DSP
