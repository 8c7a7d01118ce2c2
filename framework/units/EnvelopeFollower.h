#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/units/Gain.h"
#include "framework/units/PeakAnalyser.h"
#include "framework/units/SigmoidCurve.h"

#include <memory>

namespace Zenket::DSP
{

/** The audio to follow, the output that receives the envelope (it decides the channel
    range), and the settings; each setting applies when the record filled it. */
class EnvelopeFollowerData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus input;
    BlockBus output;

    /** dB, applied to a copy of the input. */
    BlockParameter<1> gain;

    /** The sigmoid bend of the envelope, between -1 and 1. */
    BlockParameter<1> curve;

    /** ms. */
    BlockParameter<1> attack;

    /** ms. */
    BlockParameter<1> release;

    /** A factor on the envelope before it is held to 0..1; 1 unless the caller sets it. */
    BlockParameter<1> scale { 1.0f, true };
};

/** Turns an audio bus into a control curve between 0 and 1.

    The peak of all channels (after the input gain) is followed by a one-pole with separate
    attack and release times; the envelope is scaled, held to 0..1, optionally bent, and
    written to every output channel. One envelope serves all channels.

    An envelope at or below the silence floor snaps to exactly 0 when what it follows is at
    or below the floor too, so a release ends at 0 while a slow attack still rises from
    nothing. Samples that are not finite count as silence.
*/
class EnvelopeFollower final : public ProcessBlockTemplate<EnvelopeFollowerData>
{
public:
    static constexpr float defaultSilenceFloor = 5.0e-5f;

    EnvelopeFollower();

    BufferRequirements getBufferRequirements() const override { return { 3, 1 }; }

    /** Clears the envelope. */
    void reset() override;

    void process (EnvelopeFollowerData& data, std::size_t numSamples, ChannelRange range) override;

    float getEnvelope() const noexcept { return envelope; }
    float getSilenceFloor() const noexcept { return silenceFloor; }

private:
    bool isSilent (const EnvelopeFollowerData& data, std::size_t numSamples, ChannelRange range) const noexcept;
    void processChunk (EnvelopeFollowerData& data, std::size_t offset, std::size_t n, ChannelRange range);
    void follow (float* peaks, const float* attack, const float* release, std::size_t n) noexcept;

    std::shared_ptr<Gain> gain;
    std::shared_ptr<SigmoidCurve> curve;
    std::shared_ptr<PeakAnalyser> peakAnalyser;
    float envelope = 0.0f;
    const float silenceFloor = defaultSilenceFloor;
};

} // namespace Zenket::DSP
