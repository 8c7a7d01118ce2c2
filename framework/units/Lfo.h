#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/units/SlopeCosine.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Zenket::DSP
{

class BiquadFilter;
class BufferRamper;
class Oscillator;
class Phasor;
class RandomOscillator;

/** The record of an LFO call. The output receives the waveform in -1..1; the rates are in
    Hz (free) or whole notes (synced); phase is the stereo spread and timeOffset the phase
    offset, both in cycles; smooth is in milliseconds. */
class LfoData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus output;
    BlockParameter<1> freeRate;
    BlockParameter<1> syncRate;
    BlockParameter<1> phase;
    BlockParameter<1> timeOffset;
    BlockParameter<1> amplitude;
    BlockParameter<1> offset;
    BlockParameter<1> curve;
    BlockParameter<1> smooth;
    BlockParameter<1> resetSignal;
};

//==============================================================================
/** A low-frequency oscillator: a phasor (free, or locked to the host tempo), a waveform
    (cosine, triangle, rising and falling saw, square, random steps), optional smoothing
    and a fixed 1 kHz low-pass against clicks, clamped to -1..1.

    Waveform, sync mode and the triplet switch are set from the parameter thread as atomics
    and taken over by the audio thread at the start of its next block, so the oscillator and
    the phasor's offset always change together, between blocks.
*/
class Lfo final : public ProcessBlockTemplate<LfoData>
{
public:
    enum Waveform : int
    {
        cosine = 0,
        triangle,
        saw,
        inverseSaw,
        square,
        random,
        randomAlternative
    };

    enum SyncMode : int
    {
        free = 0,
        sync,
        beat
    };

    Lfo();
    ~Lfo() override;

    BufferRequirements getBufferRequirements() const override { return { 0, 2 }; }

    void process (LfoData& data, std::size_t numSamples, ChannelRange range) override;

    // Each of these can leave one channel's child state apart from the others'.
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;
    void resetChannel (std::size_t channel) override;
    void reset() override;

    /** Any thread: a number outside 0..6 is ignored. */
    void setWaveform (int newWaveform) noexcept;
    void setSyncMode (int newMode) noexcept;
    void setNoTriplets (bool noTriplets) noexcept { tripletsAllowed.store (! noTriplets); }

    int getWaveform() const noexcept { return waveform.load(); }
    int getSyncMode() const noexcept { return syncMode.load(); }
    bool areTripletsAllowed() const noexcept { return tripletsAllowed.load(); }

    /** Audio thread (voice start). */
    void resetPhases() noexcept;
    void copyPhasesFrom (const Lfo& other) noexcept;

    const Phasor& getPhasor() const noexcept { return *phasor; }

    /** Whether the last call ran its first channel alone and gave the others its output,
        every channel then holding the same samples. */
    bool sharedFirstChannel() const noexcept { return sharedLastCall; }

    /** The note length a synced rate of f whole notes plays: without triplets, a length
        that is not a whole number of 1/64 notes becomes the next shorter straight one. */
    float playedNoteLength (float f) const noexcept;

private:
    void applySettings() noexcept;

    /** Whether every channel of range would compute what the first one does: the record
        reads alike for each, they get the same spread offset, and each child holds the
        same state for them as for the first. */
    bool channelsRunAlike (const LfoData& data, ChannelRange range) const noexcept;

    /** Gives the other channels of range the first one's output and child states. */
    void shareFirstChannel (const LfoData& data, ChannelRange range, std::size_t numSamples) noexcept;

    /** The cosine over range, in place of the oscillator's. */
    void renderCosine (const LfoData& data, std::size_t numSamples, ChannelRange range, bool link);
    float currentTempo() noexcept;

    std::atomic<int> waveform { cosine };
    std::atomic<int> syncMode { free };
    std::atomic<bool> tripletsAllowed { true };

    std::shared_ptr<Phasor> phasor;
    std::shared_ptr<Oscillator> oscillator;
    std::shared_ptr<RandomOscillator> randomOscillator;
    std::shared_ptr<BufferRamper> smoother;
    std::shared_ptr<BiquadFilter> lowPass;

    // The cosine straight from the phasor's slopes, for a cosine run as one channel.
    SlopeCosine slopeCosine;

    // The audio thread's own: what it last applied, and the last valid host tempo.
    int appliedWaveform = -1;
    int appliedSyncMode = -1;
    double tempo = 120.0;
    bool sharedLastCall = false;

    // The children hold the same state for every channel: the last call handed the first
    // channel's to the others, and nothing has touched a channel on its own since. Atomic:
    // a phase copy may come from the thread that sets parameters.
    std::atomic<bool> statesShared { false };

    static constexpr std::array<float, 24> noteLengths {
        256.0f, 128.0f, 64.0f, 32.0f, 16.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.375f, 1.0f / 3.0f,
        1.0f / 3.0f, 0.25f, 0.1875f, 1.0f / 6.0f, 0.125f, 1.0f / 12.0f, 0.0625f, 1.0f / 24.0f,
        0.03125f, 0.015625f, 0.0078125f, 0.00390625f
    };

    static constexpr float beatsPerWhole = 4.0f;
};

} // namespace Zenket::DSP
