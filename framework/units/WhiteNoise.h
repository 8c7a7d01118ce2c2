#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <cstdint>

namespace Zenket::DSP
{

/** One bus that receives the noise. */
class WhiteNoiseData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus output;
};

/** Uniform noise in [-1, 1) from a 32-bit linear congruential generator.

    One generator serves every channel, in visiting order, and each call continues where
    the last one stopped; the state is never reset, so the sequence only depends on the
    seed and on how many samples were drawn.
*/
class WhiteNoise final : public ProcessBlockTemplate<WhiteNoiseData>
{
public:
    /** The seed the oscillators give their noise. */
    static constexpr std::uint32_t defaultSeed = 404933;

    explicit WhiteNoise (std::uint32_t seed = defaultSeed) noexcept : noiseState (seed) {}

    BufferRequirements getBufferRequirements() const override { return { 1, 0 }; }

    void process (WhiteNoiseData& data, std::size_t numSamples, ChannelRange range) override;

    /** Writes the next n samples of the sequence to destination. */
    void generate (float* destination, std::size_t n) noexcept;

    /** With channels linked, every channel after the first one visited copies that one. */
    void setLinkChannels (bool shouldLink) noexcept { linkChannels = shouldLink; }
    bool areChannelsLinked() const noexcept { return linkChannels; }

    std::uint32_t getState() const noexcept { return noiseState; }

private:
    std::uint32_t noiseState;
    bool linkChannels = false;
};

} // namespace Zenket::DSP
