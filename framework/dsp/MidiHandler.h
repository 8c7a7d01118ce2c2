#pragma once

#include "framework/dsp/EventBlock.h"
#include "framework/dsp/MidiData.h"
#include "framework/dsp/MidiValueRamper.h"
#include "framework/dsp/ProcessBlock.h"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** The controller buffers the MIDI handler produces. */
enum class MidiValueType : int
{
    masterPitchBend = 0, // pitch bend on channel 1, in semitones
    notePitchBend = 1,   // pitch bend on channels 2 to 16, in semitones, per channel
    pressure = 2,        // channel pressure 0..1, per channel
    modWheel = 3,        // controller 1, 0..1
    controller74 = 4,    // controller 74 0..1, per channel
    noteOnVelocity = 5,  // 0..1, per channel
    noteOffVelocity = 6  // 0..1, per channel
};

inline constexpr std::size_t numMidiValueTypes = 7;

/** One host block's MIDI, the event-block list to split, and the pitch-bend ranges. */
class MidiHandlerData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return nullptr; }

    const std::vector<MidiData>* midi = nullptr;
    EventBlockList<MidiData>* eventBlocks = nullptr;

    /** Semitones of a full bend on the master channel and on the per-note channels. */
    BlockParameter<0> masterBendRange { 2.0f, true };
    BlockParameter<0> noteBendRange { 48.0f, true };
};

//==============================================================================
/** Reads each host block's MIDI once: splits the block at note-on, note-off and sustain
    changes (the DSP core and synth engine process each piece with its events at its
    start), and turns the continuous controllers into 10 ms ramped buffers.

    Everything it needs is allocated at construction; process runs on the audio thread
    without allocating or locking.
*/
class MidiHandler final : public ProcessBlockTemplate<MidiHandlerData>
{
public:
    static constexpr float defaultRampSeconds = 0.01f;

    MidiHandler();

    BufferRequirements getBufferRequirements() const override { return { 0, 1 }; }

    /** Reads data.midi in order and renders every controller buffer for numSamples; the
        range is not used. Positions are clamped into the block and never go backwards. */
    void process (MidiHandlerData& data, std::size_t numSamples, ChannelRange range) override;

    /** The controller's buffer (mono: one buffer; per channel: 16 channel buffers), at the
        current sub-block's offset. */
    BlockBus getBuffer (MidiValueType type);

    MidiValueRamper& getRamper (MidiValueType type) const noexcept { return *rampers[(std::size_t) type]; }

    bool isSustainDown() const noexcept { return sustainDown; }

    void resetChannel (std::size_t) override {}
    void reset() override {}

private:
    bool sustainDown = false;

    std::shared_ptr<MonoMidiValueRamper> masterPitchBend;
    std::shared_ptr<MultiMidiValueRamper> notePitchBend;
    std::shared_ptr<MultiMidiValueRamper> pressure;
    std::shared_ptr<MonoMidiValueRamper> modWheel;
    std::shared_ptr<MultiMidiValueRamper> controller74;
    std::shared_ptr<MultiMidiValueRamper> noteOnVelocity;
    std::shared_ptr<MultiMidiValueRamper> noteOffVelocity;

    std::array<MidiValueRamper*, numMidiValueTypes> rampers {};
    std::array<MidiValueRamper*, numMidiValueTypes> rampersInOrder {};
};

} // namespace Zenket::DSP
