#pragma once

#include "framework/dsp/ParameterId.h"
#include "framework/dsp/Visualizable.h"
#include "framework/units/BiquadFilter.h"
#include "framework/units/Bitcrush.h"
#include "framework/units/Delay.h"
#include "framework/units/DryWet.h"
#include "framework/units/Dust.h"
#include "framework/units/FrequencyShifter.h"
#include "framework/units/Gate.h"
#include "framework/units/GranularPitchShifter.h"
#include "framework/units/Gain.h"
#include "framework/units/Pan.h"
#include "framework/units/RingModulator.h"
#include "framework/units/Waveshapers.h"
#include "product/dsp/cascade/EffectBlock.h"

#include <atomic>
#include <cstdint>
#include <memory>

/*  The family of effect blocks. Each wraps one or two framework units, added as children so
    prepare, reset and the sample offsets reach them through the graph.
*/

/** TanH, Exp or Pow, chosen by the distortion type; the amount 0..1 becomes 0..0.2 for
    TanH and Exp and 0..0.4 for Pow. */
class DistortionBlock final : public EffectBlock
{
public:
    enum CurveType : std::int32_t
    {
        tanH = 0,
        exp = 1,
        pow = 2
    };

    DistortionBlock();

    Zenket::DSP::BufferRequirements getBufferRequirements() const override { return { 0, 1 }; }

    void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

    bool keepsNoState() const noexcept override { return true; }

    /** Any thread; taken at the next process call. */
    void setCurveType (std::int32_t type) noexcept { curveType.store (type); }
    std::int32_t getCurveType() const noexcept { return curveType.load(); }

private:
    std::shared_ptr<Zenket::DSP::Pow> powCurve;
    std::shared_ptr<Zenket::DSP::TanH> tanHCurve;
    std::shared_ptr<Zenket::DSP::Exp> expCurve;
    std::atomic<std::int32_t> curveType { tanH };
};

/** Random impulses that modulate the feedback signal. */
class DustBlock final : public EffectBlock
{
public:
    DustBlock();

    void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

private:
    std::shared_ptr<Zenket::DSP::Dust> dust;
};

/** A noise gate on the feedback signal; its gain is shown on the gate's display. */
class GateBlock final : public EffectBlock
{
public:
    GateBlock();

    void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

    /** The gate's own resets keep its gain; a whole reset starts it closed again, as on a
        new instance, so an open gate lets no old feedback through. */
    void reset() override;

    void visualizationStarted() override;
    void visualizationStopped() override;

    /** Completes a stop request here, so the core reports the display's stop once; only in
        the blocks after a stop was asked for. */
    void endBlock (std::size_t numSamples) override;

    Zenket::DSP::Visualizable& getVisualizable() noexcept { return visualizer; }

private:
    Zenket::DSP::Visualizable visualizer;
    std::shared_ptr<Zenket::DSP::Gate> gate;
};

/** Fewer bits and a lower sample rate. */
class BitcrushBlock final : public EffectBlock
{
public:
    BitcrushBlock();

    void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

private:
    std::shared_ptr<Zenket::DSP::Bitcrush> bitcrush;
};

/** Every frequency moved by a fixed number of hertz. */
class FrequencyShifterBlock final : public EffectBlock
{
public:
    FrequencyShifterBlock();

    void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

private:
    std::shared_ptr<Zenket::DSP::FrequencyShifter> shifter;
};

/** Transposed by semitones with two crossfading grains. */
class PitchShifterBlock final : public EffectBlock
{
public:
    /** The heads read at most one grain back, and the grain size parameter ends at 200 ms:
        twice that holds every delay they can ask for, so the stores need not span the
        unit's default 5 s (about 1 MB per channel to map and clear at every prepare). */
    static constexpr float storeLengthMs = 400.0f;

    PitchShifterBlock();

    void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

    bool replaysOldInput() const noexcept override { return true; }

    /** The shifter's own resets keep its store; switching off and the kill also silence
        it, so old grains never sound again. */
    void resetChannel (std::size_t channel) override;
    void reset() override;

private:
    std::shared_ptr<Zenket::DSP::GranularPitchShifter> shifter;
};

/** A ring modulator with its own dry/wet amount. */
class RingModulatorBlock final : public EffectBlock
{
public:
    RingModulatorBlock();

    Zenket::DSP::BufferRequirements getBufferRequirements() const override { return { 0, 2 }; }

    void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

private:
    std::shared_ptr<Zenket::DSP::RingModulator> ringModulator;
    std::shared_ptr<Zenket::DSP::DryWet> mixer;
};

/** A second delay inside the feedback: its delayed signal alone, mixed with the input. */
class DelayBlock final : public EffectBlock
{
public:
    DelayBlock();

    Zenket::DSP::BufferRequirements getBufferRequirements() const override { return { 0, 1 }; }

    void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

    bool replaysOldInput() const noexcept override { return true; }

    /** Before prepare, by an owner that calls makeReady off the audio thread whenever the
        block is switched on: the 5 s line (about 1 MB a channel) then comes into memory only
        once the block is wanted, and until makeReady has run the block passes its input.
        Otherwise prepare brings the line in, and the block is always ready. */
    void setLineOnDemand (bool onDemand)
    {
        lineOnDemand = onDemand;
        delay->setStoresOnDemand (onDemand);
        storesReady.store (! onDemand, std::memory_order_release);
    }

    bool isReadyToSound() const noexcept override { return storesReady.load (std::memory_order_acquire); }

    /** Brings the line into memory and lets the block sound. Allocates: off the audio
        thread, when the block is switched on (or at the next look of the message thread when
        that happened on another thread), except in an offline render, which has no deadline;
        nothing is done for a line that is in memory. */
    void makeReady();

    /** Whether the block is switched on but waits for makeReady. */
    bool needsMakingReady() const noexcept { return isEnabled() && ! isReadyToSound(); }

    /** The line keeps its memory only when it had it or the block is on: a block never
        switched on costs its line's address space, not its memory. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** Any thread; the delay takes it at its next call. */
    void setSync (bool on) noexcept { delay->setSync (on); }
    bool isSync() const noexcept { return delay->isSync(); }

private:
    std::shared_ptr<Zenket::DSP::Delay> delay;
    std::shared_ptr<Zenket::DSP::DryWet> mixer;
    bool lineOnDemand = false;
    std::atomic<bool> storesReady { true };
    std::atomic<bool> populating { false };
};

/** Pan, then gain. */
class UtilityBlock final : public EffectBlock
{
public:
    UtilityBlock();

    void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

    bool keepsNoState() const noexcept override { return true; }

private:
    std::shared_ptr<Zenket::DSP::Pan> pan;
    std::shared_ptr<Zenket::DSP::Gain> gain;
};

/** One biquad of a fixed kind; the gain is read only when a gain parameter is given. */
class FilterBlock final : public EffectBlock
{
public:
    FilterBlock (Zenket::DSP::BiquadType type, Zenket::DSP::ParameterId frequency, Zenket::DSP::ParameterId resonance,
                 Zenket::DSP::ParameterId gain);

    void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

    /** The biquad keeps each channel's design and memory apart and runs two channels side
        by side, each lane exactly its own channel. */
    bool takesChannelsTogether() const noexcept override { return true; }

    const std::shared_ptr<Zenket::DSP::BiquadFilter>& getFilter() const noexcept { return filter; }

private:
    const Zenket::DSP::ParameterId frequencyId;
    const Zenket::DSP::ParameterId resonanceId;
    const Zenket::DSP::ParameterId gainId;
    std::shared_ptr<Zenket::DSP::BiquadFilter> filter;
};
