#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/VectorStates.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** The record of an FIR call: the bus (filtered in place; it decides the channel range) and
    the window length in samples. */
class FIRFilterData : public BlockDataWithInOut
{
public:
    std::uint64_t length = 0;
};

//==============================================================================
/** A normalised moving-window FIR, rectangular or Hann, whose length comes with each call.

    Output i is the kernel-weighted sum of the length input samples before sample i (the
    oldest meets the first tap); the current sample does not take part. Lengths below 2
    pass the audio unchanged; lengths above maxLength are taken as maxLength.
*/
class FIRFilter : public ProcessBlockTemplate<FIRFilterData>
{
public:
    enum WindowType : std::int32_t
    {
        rectangular = 0,
        hann = 1
    };

    /** The kernel's capacity: the longest window. */
    static constexpr std::size_t maxLength = 4096;

    explicit FIRFilter (std::int32_t windowTypeToUse);

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Rebuilds every channel's history, zeroed. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void process (FIRFilterData& data, std::size_t numSamples, ChannelRange range) override;

    /** The taps of the current kernel. */
    const float* getKernel() const noexcept { return kernel.getData(); }
    std::size_t getKernelLength() const noexcept { return kernelLength; }

private:
    void buildKernel (std::size_t n) noexcept;

    std::vector<std::unique_ptr<SampleHistoryState>> histories;
    Buffer<float> kernel { maxLength };
    std::int32_t windowType = rectangular;
    std::size_t kernelLength = 0;
    bool kernelDirty = true;
};

} // namespace Zenket::DSP
