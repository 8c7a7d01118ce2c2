#pragma once

#include "framework/dsp/MidiData.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/SynthVoice.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** The instrument block's record: the engine's output bus as input, and the work bus. */
class SynthData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus input;
    BlockBus output;
};

/** The instrument block, supplied by the product: it owns the voices, in a fixed order. */
class Synth : public ProcessBlockTemplate<SynthData>
{
public:
    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Appends voice as a child and numbers it. Numbers start at 1, so that no voice's
        number is mistaken for the null key of the path without a voice. Call before
        the engine is built and prepared. */
    void addVoice (std::shared_ptr<SynthVoice> voice);

    const std::vector<std::shared_ptr<SynthVoice>>& getVoices() const noexcept { return voices; }

private:
    std::vector<std::shared_ptr<SynthVoice>> voices;
};

/** The engine's output bus (rendered in place), the glide time in seconds, and the
    master (one buffer) and per-channel (one buffer per MIDI channel) pitch bends. */
class SynthEngineData final : public BlockDataWithInOut
{
public:
    ValueContainer glideTime;
    ValueContainer masterPitchBend;
    ValueContainer notePitchBend;
};

//==============================================================================
/** Plays an instrument from notes: allocates its voices (polyphonic or one voice),
    glides each new note from the last one played, applies the sustain pedal and renders
    the sounding voices one after another into the output bus.

    Everything runs on the audio thread; after prepare nothing here allocates, and a note
    that finds no voice is dropped without telling anyone.
*/
class SynthEngine final : public ProcessBlockTemplate<SynthEngineData>
{
public:
    /** Implemented by the DSP core; called on the audio thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void synthEngineCreated (Synth& synth) = 0;
        virtual void voiceStarted (SynthVoice& voice) = 0;
        virtual void voiceStopped (SynthVoice& voice, int note, SynthEngine& engine) = 0;

        /** Runs the per-voice modulation before the voice renders. */
        virtual void processVoiceInput (SynthVoice& voice, std::size_t numSamples) = 0;

        /** Runs the modulation without a voice, in a block where no voice sounds. */
        virtual void processGlobalInput (std::size_t numSamples) = 0;
    };

    /** The owner tells the listener synthEngineCreated once the synth and its voices exist. */
    SynthEngine (std::shared_ptr<Synth> synthToUse, Listener* listenerToUse, bool polyphonicToUse = true,
                 bool clearOutputToUse = true, bool mixVoicesToUse = true);

    BufferRequirements getBufferRequirements() const override { return { 0, 1 }; }

    /** Also sizes the list of stopped voices to the voice count. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** Velocity 0 to 127; below 1 the note is released instead. */
    void noteOn (int note, int velocity, int channel);
    void noteOff (int note);
    void setSustain (bool down);

    /** Note-off, note-on and sustain-pedal messages go to the three calls above; anything
        else is ignored. */
    void handleMidiEvent (const MidiData& message);

    void process (SynthEngineData& data, std::size_t numSamples, ChannelRange range) override;

    void resetChannel (std::size_t) override {}
    void reset() override {}

    //==============================================================================
    /** The voices that fell idle since the previous block, each reported once. */
    const std::vector<SynthVoice*>& getStoppedVoices() const noexcept { return stoppedVoices; }

    Synth& getSynth() const noexcept { return *synth; }
    Listener* getListener() const noexcept { return listener; }
    void setListener (Listener* newListener) noexcept { listener = newListener; }

    /** Below 1 when no note has been played yet. */
    int getLastNote() const noexcept { return lastNote; }
    bool isPolyphonic() const noexcept { return polyphonic; }

private:
    SynthVoice* findVoiceForNoteOn (int note) const noexcept;
    SynthVoice* findVoiceForNoteOff (int note) const noexcept;

    std::shared_ptr<Synth> synth;
    Listener* listener = nullptr;
    bool clearOutput = true;
    bool mixVoices = true;
    int lastNote = 0;
    bool polyphonic = true;
    std::vector<SynthVoice*> stoppedVoices;
};

} // namespace Zenket::DSP
