#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <array>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

class CosOscillator;

/** The bus (shifted in place) and the shift in Hz: positive shifts up, negative down. */
class FrequencyShifterData : public BlockDataWithInOut
{
public:
    BlockParameter<0> shift;
};

//==============================================================================
/** Moves every frequency of a bus by the same number of Hz (single-sideband modulation).

    Two fixed cascades of two all-pass sections split each channel into branches about 90
    degrees apart over the audio band; the first is multiplied by a cosine at the shift and
    the second by the matching sine, and the difference keeps the upper sideband of a
    positive shift (the lower of a negative one). At 0 Hz the output is the first branch.
*/
class FrequencyShifter : public ProcessBlockTemplate<FrequencyShifterData>
{
public:
    /** b0, b1, b2, a1, a2 (a0 = 1) of the four sections: 0 and 1 make the first branch,
        2 and 3 the second. */
    static constexpr float sections[4][5] {
        { -0.260502f, 0.02568f, 1.0f, 0.02569f, -0.260502f },
        { 0.870686f, -1.8685f, 1.0f, -1.8685f, 0.870686f },
        { 0.94657f, -1.94632f, 1.0f, -1.94632f, 0.94657f },
        { 0.06338f, -0.83774f, 1.0f, -0.83774f, 0.06338f },
    };

    /** The last two inputs and outputs of one section. */
    struct SectionMemory
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };

    /** The memories of one channel's four sections. */
    struct ChannelState
    {
        std::array<SectionMemory, 4> sections;
    };

    FrequencyShifter();
    ~FrequencyShifter() override;

    BufferRequirements getBufferRequirements() const override { return { 0, 2 }; }

    /** A new channel count starts every channel from silence. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void resetChannel (std::size_t channel) override;
    void reset() override;

    void process (FrequencyShifterData& data, std::size_t numSamples, ChannelRange range) override;

private:
    void processPiece (FrequencyShifterData& data, std::size_t offset, std::size_t numSamples, ChannelRange range);

    std::shared_ptr<CosOscillator> cosine;
    std::shared_ptr<CosOscillator> sine;
    std::vector<ChannelState> channelStates;
};

} // namespace Zenket::DSP
