#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

class PeakAnalyser;
class SimpleDelay;

/** The record of a gate call: the detector bus, the audio bus (gated in place, or given
    the gain curve; it decides the channel range), the threshold (dB), attack and release
    (ms), the hysteresis and the closed level (dB, preset to 0 and -90), and a look-ahead
    in samples that delays the audio behind its gain. */
class GateData : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &audio; }

    BlockBus detector;
    BlockBus audio;
    BlockParameter<0> threshold;
    BlockParameter<0> attack;
    BlockParameter<0> release;
    BlockParameter<1> hysteresis { 0.0f, true };
    BlockParameter<1> closedLevel { -90.0f, true };
    std::int64_t lookAhead = 0;
};

//==============================================================================
/** A noise gate.

    Per sample it takes the largest |x| of the detector's channels; a closed gate opens
    when that rises above the threshold, an open one closes when it falls below the
    threshold less the hysteresis. The target (1 open, the closed level closed) is slewed
    linearly: a full rise takes the attack time, a full fall the release time. A falling
    gain that reaches the silence floor, or a target below it, ends at exactly 0; a rising
    gain is never held down by the floor, so long attacks open.

    The gain is applied to the audio (non-finite samples come out as 0), or, for an
    envelope-only gate, written into the audio bus as a 0..1 signal.

    The gain and the open state belong to the call's first channel: a caller that runs a
    signal channel by channel on one buffer at a time (the feedback cascade does) gets an
    independent gate per channel, one that passes per-channel buffers gets one gate linked
    over all of them. Resets leave them alone.
*/
class Gate : public ProcessBlockTemplate<GateData>
{
public:
    static constexpr float silenceFloor = 5.0e-05f;

    explicit Gate (bool envelopeOnlyToUse);
    ~Gate() override;

    BufferRequirements getBufferRequirements() const override { return { 4, 0 }; }

    /** New channels start at gain 0, not marked closed; existing ones keep their state. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void process (GateData& data, std::size_t numSamples, ChannelRange range) override;

    /** Back to the starting state (gain 0, not marked closed) on every channel. Resets keep
        the gain; an owner that must forget the signal entirely (a host's reset) calls this. */
    void clearState() noexcept;

    bool isEnvelopeOnly() const noexcept { return envelopeOnly; }

    /** The gain at the end of the latest call, whichever channel it ran. */
    float getCurrentGain() const noexcept { return currentGain; }

    /** The gain and open state that calls starting at channel use. */
    float getChannelGain (std::size_t channel) const noexcept;
    bool isChannelClosed (std::size_t channel) const noexcept;

    /** Where the slew towards one target takes each of its turns, as gains the gain is
        compared with: up to risingUpTo it rises, from fallingFrom on it falls, a rise
        from snapUpFrom on lands on the target, a fall up to snapDownUpTo lands on
        snapDownTo, and one up to zeroUpTo ends at 0. Each is the last (or first) gain at
        which the slew's own arithmetic takes that turn, found by trying it. */
    struct SlewTurns
    {
        float target = 0.0f, risingUpTo = 0.0f, fallingFrom = 0.0f, snapUpFrom = 0.0f, snapDownUpTo = 0.0f,
              snapDownTo = 0.0f, zeroUpTo = 0.0f;
    };

    /** The turns of a slew towards target by rise per sample up and fall down. */
    static SlewTurns findSlewTurns (float target, float rise, float fall) noexcept;

private:
    /** The turns for a gate's two targets (the closed gain, then 1) at one attack and
        release, kept while they hold: working them out takes a few hundred steps. */
    struct SlewTurnCache
    {
        float rise = -1.0f, fall = -1.0f, closedGain = -1.0f;
        unsigned int floatMode = 0;
        SlewTurns turns[2];
    };

    struct ChannelState
    {
        float gain = 0.0f;
        bool closed = false;
        SlewTurnCache turnCache;
    };

    void processPiece (GateData& data, std::size_t numSamples, ChannelRange range, ChannelState& state);

    /** Returns true when every target is 1 or closedGain (the levels held still). */
    bool computeTargets (GateData& data, const float* peak, float* target, std::size_t numSamples, ChannelState& state,
                         float& closedGain) noexcept;
    void slew (GateData& data, float* gain, std::size_t numSamples, ChannelState& state, const float* closedGain);
    static const SlewTurns (&turnsFor (SlewTurnCache& cache, float rise, float fall, float closedGain) noexcept)[2];
    void applyGain (GateData& data, const float* gain, std::size_t numSamples, ChannelRange range);

    const bool envelopeOnly;
    std::shared_ptr<PeakAnalyser> peakAnalyser;
    std::shared_ptr<SimpleDelay> delay;
    std::vector<ChannelState> states;
    float currentGain = 0.0f;
};

} // namespace Zenket::DSP
