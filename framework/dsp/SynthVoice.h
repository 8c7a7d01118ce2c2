#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ValueRamper.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Zenket::DSP
{

/** What one voice renders: the engine's output bus as input, a work bus to render into,
    and the glide time and pitch bends that make up the voice's pitch. */
class SynthVoiceData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus input;
    BlockBus output;

    /** Seconds. */
    const float* glideTime = nullptr;

    /** Semitones per sample; a null pointer adds nothing. */
    const float* masterBend = nullptr;
    const float* noteBend = nullptr;

    /** Set by the voice to its pitch in semitones (note number plus bends), per sample. */
    const float* pitch = nullptr;
};

//==============================================================================
/** One voice of an instrument: the note it holds, its key and pedal state, and a pitch
    that glides from the previous note to its own.

    The instrument derives from it for the sound (renderVoice) and the envelope hooks
    (noteStarted, noteReleased, isBusy). Everything runs on the audio thread.
*/
class SynthVoice : public ProcessBlockTemplate<SynthVoiceData>
{
public:
    static constexpr std::size_t maxBlockSize = 4096;

    SynthVoice();
    ~SynthVoice() override = default;

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Computes the pitch for numSamples (at most maxBlockSize), then renders the voice. */
    void process (SynthVoiceData& data, std::size_t numSamples, ChannelRange range) override;

    /** Whether the voice still sounds (for example during its release). */
    virtual bool isBusy() const = 0;

    /** The instrument's sound, into data.output over range. */
    virtual void renderVoice (SynthVoiceData& data, std::size_t numSamples, ChannelRange range);

    virtual void noteStarted();
    virtual void noteReleased();

    //==============================================================================
    /** Takes the note (velocity 0 to 127, channel 0 to 15); the pitch jumps to glideFromNote
        (to note itself when glideFromNote is below 1) and glides to note over the glide
        time. */
    void noteOn (int noteToUse, int velocityToUse, int channelToUse, int glideFromNote);

    /** The key is up; the release starts now unless the pedal holds the note. */
    void noteOff();

    /** Pedal up releases a note whose key is no longer held. */
    void setSustain (bool down);

    //==============================================================================
    std::uint64_t getVoiceNumber() const noexcept { return voiceNumber; }
    void setVoiceNumber (std::uint64_t number) noexcept { voiceNumber = number; }

    bool isActive() const noexcept { return active; }
    bool isSustained() const noexcept { return sustained; }
    int getNote() const noexcept { return note; }
    float getVelocity() const noexcept { return velocity; }
    int getChannel() const noexcept { return channel; }

    /** Rendered since the engine last cleared the flag. */
    bool hasRunSinceCleared() const noexcept { return hasRun; }
    void clearHasRun() noexcept { hasRun = false; }

    const float* getPitch() const noexcept { return pitch.getData(); }
    ValueRamper& getPitchRamper() const noexcept { return *pitchRamper; }

private:
    std::uint64_t voiceNumber = 0;
    bool active = false;
    bool sustained = false;
    int note = 0;
    float velocity = 0.0f;
    int channel = 0;
    bool hasRun = false;
    Buffer<float> pitch { maxBlockSize };
    std::shared_ptr<ValueRamper> pitchRamper;
};

} // namespace Zenket::DSP
