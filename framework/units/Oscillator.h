#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/units/Phasor.h"
#include "framework/units/SampleAndHold.h"
#include "framework/units/WhiteNoise.h"

#include <atomic>
#include <map>
#include <memory>

namespace Zenket::DSP
{

/** The phasor's record: the output holds the phase in cycles on entry when the phase is
    supplied, and the waveform on exit. */
class OscillatorData final : public PhasorData
{
public:
    /** The share of the cycle the pulse spends low, 0 to 1. */
    float pulseWidth = 0.5f;

    /** The phase is in the output bus. Otherwise the oscillator's own phasor writes it
        there first, from the record's frequency, offsets, curve and reset signal. */
    bool phaseSupplied = true;

    /** Every channel after the first one visited copies that one. */
    bool linkChannels = false;
};

/** Turns a phase in cycles into one of seven waveforms, in place.

    0 cosine, 1 sine, 2 triangle (+1 at phase 0, -1 at 0.5), 3 rising ramp, 4 falling ramp,
    5 pulse (+1 in the first half of a cycle of width 0.5), 6 noise; any other number
    leaves the phase as it is. Each waveform has a phase offset (getPhaseOffset), which
    the oscillator's own phasor adds; a caller that supplies the phase adds it itself.
*/
class Oscillator final : public ProcessBlockTemplate<OscillatorData>
{
public:
    enum Waveform : int
    {
        cosine = 0,
        sine = 1,
        triangle = 2,
        risingRamp = 3,
        fallingRamp = 4,
        pulse = 5,
        noise = 6
    };

    Oscillator();

    BufferRequirements getBufferRequirements() const override { return { 2, 0 }; }

    void process (OscillatorData& data, std::size_t numSamples, ChannelRange range) override;

    /** A number without a waveform throws std::out_of_range and changes nothing. A new
        waveform sets its phase offset on the phasor and resets every child (the phasor
        included) and the oscillator. */
    void setWaveform (int newWaveform);
    int getWaveform() const noexcept { return waveform.load(); }

    /** The phase offset of the current waveform, in cycles. */
    float getPhaseOffset() const;

    /** The phase offset of a waveform; std::out_of_range for a number without one. */
    float getPhaseOffset (int waveformNumber) const;

    const std::shared_ptr<WhiteNoise>& getNoise() const noexcept { return whiteNoise; }
    const std::shared_ptr<Phasor>& getPhasor() const noexcept { return phasor; }

private:
    void shape (int shapeNumber, float* x, float pulseWidth, std::size_t n);

    std::shared_ptr<Phasor> phasor;
    std::shared_ptr<WhiteNoise> whiteNoise;
    const std::map<int, float> waveformPhaseOffsets { { 0, 0.0f }, { 1, 0.0f }, { 2, 0.0f }, { 3, 0.0f },
                                                      { 4, 0.25f }, { 5, 0.0f }, { 6, 0.0f } };
    std::atomic<int> waveform { sine };
};

//==============================================================================
/** The bus holds the phase in cycles on entry and the random steps on exit. */
class RandomOscillatorData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &bus; }

    BlockBus bus;
};

/** A random step per cycle: noise sampled and held at every wrap of the phase from 1 to 0. */
class RandomOscillator final : public ProcessBlockTemplate<RandomOscillatorData>
{
public:
    RandomOscillator();

    BufferRequirements getBufferRequirements() const override { return { 1, 0 }; }

    void process (RandomOscillatorData& data, std::size_t numSamples, ChannelRange range) override;

    const std::shared_ptr<WhiteNoise>& getNoise() const noexcept { return whiteNoise; }
    const std::shared_ptr<SampleAndHold>& getSampleAndHold() const noexcept { return sampleAndHold; }

private:
    std::shared_ptr<WhiteNoise> whiteNoise;
    std::shared_ptr<SampleAndHold> sampleAndHold;
};

} // namespace Zenket::DSP
