#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <cstdint>
#include <vector>

namespace Zenket::DSP
{

/** Sample positions of trigger events, one list per channel. */
using TriggerPositions = std::vector<std::vector<std::uint64_t>>;

/** The signal to search and where to copy the positions found. */
class TriggerFinderData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return nullptr; }

    BlockParameter<1> input;
    TriggerPositions* output = nullptr;
};

/** Lists the sample positions of trigger events in each channel of a signal: impulses, or
    upward zero crossings (of the input lowered by 0.5), also across block boundaries.

    The lists hold as many positions as a pool buffer has samples without allocating; a
    caller that wants the copy to allocate nothing either sizes its own table the same way
    (prepareOutput) or reads the finder's lists directly.
*/
class TriggerFinder final : public ProcessBlockTemplate<TriggerFinderData>
{
public:
    enum TriggerMode : int
    {
        /** Every sample that is at least as large as every later one of the block and above 0. */
        impulses = 0,

        /** A sample at or above 0 whose predecessor lies below 0. */
        upwardCrossings = 1
    };

    explicit TriggerFinder (int triggerModeToUse);

    BufferRequirements getBufferRequirements() const override { return { 1, 0 }; }

    /** Sizes the lists and the last samples to the channel count; allocates. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void process (TriggerFinderData& data, std::size_t numSamples, ChannelRange range) override;

    /** Gives table one list per prepared channel, each with room for a block's positions. */
    void prepareOutput (TriggerPositions& table) const;

    void setSubtractHalf (bool shouldSubtract) noexcept { subtractHalf = shouldSubtract; }
    bool isSubtractingHalf() const noexcept { return subtractHalf; }
    int getTriggerMode() const noexcept { return triggerMode; }

    const TriggerPositions& getPositions() const noexcept { return positions; }
    const std::vector<float>& getLastSamples() const noexcept { return lastSamples; }

private:
    void findImpulses (const BlockParameterBase& input, std::size_t channel, std::size_t n, std::vector<std::uint64_t>& found);
    void findCrossings (const BlockParameterBase& input, std::size_t channel, std::size_t n, std::vector<std::uint64_t>& found);
    void copyTo (TriggerPositions& table) const;

    const int triggerMode;
    bool subtractHalf = true;
    TriggerPositions positions;
    std::vector<float> lastSamples;
};

} // namespace Zenket::DSP
