#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/Random.h"

#include <atomic>
#include <vector>

namespace Zenket::DSP
{

/** The bus (written or modulated in place), the density (0 to 1) and the gain in dB of
    the impulses in modulation mode. */
class DustData : public BlockDataWithInOut
{
public:
    BlockParameter<1> density;
    BlockParameter<1> gain;
};

//==============================================================================
/** Random impulses ("dust").

    At each sample with a density d above 0 a uniform draw g in [0, 1] is taken; when
    d / 4 > g an impulse of t = (0.5 - 4 g / d) x 2, in (-1, 1], fires. A density of 1 fires
    on about a quarter of the samples, 0 never. The impulse replaces the sample (into
    silence, or over the input), or modulates it: x (w t + 1) with w the gain as a factor.

    Each channel draws from its own sequence, seeded from Random when the channel is first
    prepared, so the dust of a channel does not depend on how its calls interleave with
    those of other channels.
*/
class Dust : public ProcessBlockTemplate<DustData>
{
public:
    enum DustMode : int
    {
        writeIntoSilence = 0,
        writeOverInput = 1,
        modulateInput = 2
    };

    /** About 1 / 32767: a draw of 0 to 32767 becomes a value in [0, 1]. */
    static constexpr float randomScale = 3.051851e-05f;

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Seeds a sequence for every new channel; existing channels keep theirs. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void process (DustData& data, std::size_t numSamples, ChannelRange range) override;

    /** A DustMode; other values leave the bus as it is. Set from any thread. */
    void setDustMode (int mode) noexcept { dustMode.store (mode); }
    int getDustMode() const noexcept { return dustMode.load(); }

    /** When set, every channel after the first one visited copies that one. */
    void setLinkChannels (bool shouldLink) noexcept { linkChannels.store (shouldLink); }
    bool isLinkingChannels() const noexcept { return linkChannels.load(); }

private:
    void sprinkle (DustData& data, std::size_t channel, float* x, std::size_t numSamples, int mode) noexcept;

    std::atomic<int> dustMode { writeIntoSilence };
    std::atomic<bool> linkChannels { false };
    std::vector<RandomSequence> sequences;
};

} // namespace Zenket::DSP
