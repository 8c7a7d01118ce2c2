#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/units/DelayLine.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** The bus (read and overwritten in place), the grain size in ms and the pitch in semitones. */
class GranularPitchShifterData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &bus; }

    BlockBus bus;
    BlockParameter<0> grainSize;
    BlockParameter<0> pitch;
};

/** Transposes a signal by a number of semitones without changing its duration.

    Each channel keeps its input in a delay store and reads it back through two heads whose
    delays sweep with a sawtooth phase, half a period apart; each head is shaped by a
    half-sine window that is 0 where its delay jumps, so one head is always audible. A
    falling delay (pitch above 0) raises the pitch, a rising one lowers it.

    The phase runs per sample in double precision from a per-sample speed, so the output
    does not depend on how the host splits its blocks, also while the pitch or the grain
    size move. A speed that is not finite (a NaN pitch or grain size) holds the phase.
*/
class GranularPitchShifter final : public ProcessBlockTemplate<GranularPitchShifterData>
{
public:
    /** The state of one channel. Both heads read the one store: they would otherwise read
        two identical copies of it. */
    struct GrainChannel
    {
        /** The sawtooth phase in [0, 1) that the next sample starts from. */
        double phase = 0.0;

        std::shared_ptr<DelayWrite> writer;
        std::vector<std::shared_ptr<DelayRead>> readers;
    };

    static constexpr float defaultMaxLengthMs = 5000.0f;

    /** The shortest grain the phase speed is computed with, in ms. */
    static constexpr float shortestGrainMs = 0.01f;

    /** Every store holds maxLengthMsToUse; an owner that knows its longest grain passes
        that (the heads never read further back than one grain). */
    explicit GranularPitchShifter (float maxLengthMsToUse = defaultMaxLengthMs) noexcept : maxLengthMs (maxLengthMsToUse) {}

    BufferRequirements getBufferRequirements() const override { return { 6, 0 }; }

    /** Builds a fresh state (phase 0, an empty store, two heads) for every channel; allocates. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** Keep the stored audio and the phase; channel indices past the end throw std::out_of_range. */
    void resetChannel (std::size_t channel) override;
    void reset() override;

    void process (GranularPitchShifterData& data, std::size_t numSamples, ChannelRange range) override;

    /** Marks channel's store silent (the resets keep it), for an owner that must forget
        the stored audio; a channel that was not prepared is left alone. */
    void clearStore (std::size_t channel) noexcept;

    /** 2 ^ (semitones / 12) by the note-to-frequency law, so very low pitches give 0. */
    static float pitchRatio (float semitones) noexcept;

    std::size_t getNumChannelStates() const noexcept { return channelStates.size(); }
    const GrainChannel& getChannelState (std::size_t channel) const { return *channelStates.at (channel); }
    double getPhase (std::size_t channel) const { return channelStates.at (channel)->phase; }
    float getMaxLengthMs() const noexcept { return maxLengthMs; }

private:
    void processChunk (GranularPitchShifterData& data, GrainChannel& state, std::size_t channel, std::size_t offset,
                       std::size_t n);
    void computePhases (const GranularPitchShifterData& data, GrainChannel& state, std::size_t channel,
                        std::size_t offset, std::size_t n, float* phase1);
    double phaseSpeed (float pitch, float grainMs) const noexcept;
    double phaseSpeedOfRatio (float ratio, float grainMs) const noexcept;
    void readHead (DelayRead& reader, DelayWrite& writer, const float* delayMs, float* out, std::size_t n);

    std::vector<std::unique_ptr<GrainChannel>> channelStates;
    float maxLengthMs = defaultMaxLengthMs;
};

} // namespace Zenket::DSP
