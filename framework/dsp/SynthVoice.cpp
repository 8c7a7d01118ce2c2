#include "framework/dsp/SynthVoice.h"

#include "framework/dsp/VectorOps.h"

#include <algorithm>

namespace Zenket::DSP
{

// The bends are added into the pitch buffer in place, so the ramper must rewrite it
// every block rather than leave last block's pitch plus bends to be bent again.
SynthVoice::SynthVoice()
    : pitchRamper (std::make_shared<ValueRamper> (true))
{
    addChild (pitchRamper);
}

void SynthVoice::process (SynthVoiceData& data, std::size_t numSamples, ChannelRange range)
{
    const auto n = (int) std::min (numSamples, maxBlockSize);
    auto* samples = pitch.getData();

    if (data.glideTime != nullptr)
        pitchRamper->setRampTime (*data.glideTime);

    ValueRamperData ramperData (samples);
    pitchRamper->process (ramperData, (std::size_t) n, {});

    if (data.noteBend != nullptr)
        add (samples, data.noteBend, samples, n);

    if (data.masterBend != nullptr)
        add (samples, data.masterBend, samples, n);

    data.pitch = samples;
    renderVoice (data, numSamples, range);
    hasRun = true;
}

void SynthVoice::renderVoice (SynthVoiceData&, std::size_t, ChannelRange) {}
void SynthVoice::noteStarted() {}
void SynthVoice::noteReleased() {}

void SynthVoice::noteOn (int noteToUse, int velocityToUse, int channelToUse, int glideFromNote)
{
    note = noteToUse;
    active = true;
    channel = std::clamp (channelToUse, 0, 15);
    velocity = (float) velocityToUse / 127.0f;

    // The pitch jumps to the glide's start and glides from there to the note.
    const auto from = glideFromNote < 1 ? noteToUse : glideFromNote;
    pitchRamper->setTarget ((float) from, false);
    pitchRamper->setTarget ((float) noteToUse, true);
    noteStarted();
}

void SynthVoice::noteOff()
{
    active = false;

    if (! sustained)
        noteReleased();
}

void SynthVoice::setSustain (bool down)
{
    sustained = down;

    if (! down && ! active)
        noteReleased();
}

} // namespace Zenket::DSP
