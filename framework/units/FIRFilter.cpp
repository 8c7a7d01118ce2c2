#include "framework/units/FIRFilter.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>

namespace Zenket::DSP
{

FIRFilter::FIRFilter (std::int32_t windowTypeToUse)
    : windowType (windowTypeToUse)
{
}

void FIRFilter::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    histories.clear();
    histories.reserve (numChannelsToUse);

    for (std::size_t c = 0; c < numChannelsToUse; ++c)
        histories.push_back (std::make_unique<SampleHistoryState>());
}

void FIRFilter::buildKernel (std::size_t n) noexcept
{
    kernelLength = n;
    kernelDirty = false;

    auto* taps = kernel.getData();
    const auto length = (int) n;

    if (windowType == rectangular)
        setConstant (1.0f, taps, length);
    else if (windowType == hann)
        makeScaledHannWindow (taps, length);

    multiplyConstant (taps, (float) (1.0 / (double) n), taps, length);
}

void FIRFilter::process (FIRFilterData& data, std::size_t numSamples, ChannelRange range)
{
    // The kernel holds at most maxLength taps; the history then always has room for at
    // least 2048 new samples per pass, and firProcess goes through longer calls in passes.
    const auto n = (std::size_t) std::min<std::uint64_t> (data.length, maxLength);

    if (n < 2 || numSamples == 0)
        return;

    if (kernelDirty || n != kernelLength)
        buildKernel (n);

    range.forEach ([&] (std::size_t channel)
    {
        if (channel >= histories.size())
            return;

        if (auto* samples = data.inOut.getChannelPointer (channel))
        {
            UnitHelpers::forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t done, std::size_t piece)
            {
                // Equal taps are a moving average: a running sum instead of n products per sample.
                if (windowType == rectangular)
                    movingAverage (samples + done, (int) n, samples + done, (int) piece, histories[channel].get());
                else
                    firProcess (samples + done, kernel.getData(), (int) n, samples + done, (int) piece, histories[channel].get());
            });
        }
    });
}

} // namespace Zenket::DSP
