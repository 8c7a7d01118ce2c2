/*
 * Plays notes on a synth's voices and renders them block by block. A note event picks a voice,
 * tells the listener, then starts or releases that voice. The process call runs the synth first,
 * then each busy voice into a borrowed work array, which is added to the bus when mixing is on.
 * Voices found idle after having run are listed in stoppedVoices until the next call, and lastNote
 * carries the glide's starting note from one note to the next.
 */
#include "framework/dsp/SynthEngine.h"

#include "framework/dsp/VectorOps.h"

#include <algorithm>
#include <stdexcept>

namespace Zenket::DSP
{

void Synth::addVoice (std::shared_ptr<SynthVoice> voice)
{
    if (voice == nullptr)
        return;

    // The size is read before the push, so the first voice gets number 1. The move into the list
    // comes last because it leaves voice empty.
    voice->setVoiceNumber ((std::uint64_t) voices.size() + 1);
    addChild (voice);
    voices.push_back (std::move (voice));
}

//==============================================================================
SynthEngine::SynthEngine (std::shared_ptr<Synth> synthToUse, Listener* listenerToUse, bool polyphonicToUse,
                          bool clearOutputToUse, bool mixVoicesToUse)
    : synth (std::move (synthToUse)),
      listener (listenerToUse),
      clearOutput (clearOutputToUse),
      mixVoices (mixVoicesToUse),
      polyphonic (polyphonicToUse)
{
    // Must come before the body reads the voice list through synth.
    if (synth == nullptr)
        throw std::invalid_argument ("SynthEngine needs a synth");

    addChild (synth);
    stoppedVoices.reserve (synth->getVoices().size());
}

void SynthEngine::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    // Voices may have been added since construction; reserving here lets process list them without
    // allocating.
    stoppedVoices.reserve (synth->getVoices().size());
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);
}

SynthVoice* SynthEngine::findVoiceForNoteOn (int note) const noexcept
{
    const auto& voices = synth->getVoices();

    // A monophonic engine plays everything on the first voice, even while it is busy.
    if (! polyphonic)
        return voices.empty() ? nullptr : voices.front().get();

    // The voice that last played this note takes it again, sounding or not.
    for (const auto& voice : voices)
        if (voice->getNote() == note)
            return voice.get();

    for (const auto& voice : voices)
        if (! voice->isBusy())
            return voice.get();

    // No busy voice is taken over for a different note; null tells noteOn to drop it.
    return nullptr;
}

SynthVoice* SynthEngine::findVoiceForNoteOff (int note) const noexcept
{
    const auto& voices = synth->getVoices();

    if (! polyphonic)
        return voices.empty() ? nullptr : voices.front().get();

    // Having the note is not enough here, unlike in the note-on search: a voice that keeps the
    // number but is no longer active is passed over.
    for (auto it = voices.rbegin(); it != voices.rend(); ++it)
        if ((*it)->getNote() == note && (*it)->isActive())
            return it->get();

    return nullptr;
}

void SynthEngine::noteOn (int note, int velocity, int channel)
{
    // MIDI lets a note-on with velocity 0 stand for a note-off. Returning here also leaves
    // lastNote as it was.
    if (velocity < 1)
    {
        noteOff (note);
        return;
    }

    // A monophonic engine without voices has nothing to play the note with.
    if (! polyphonic && synth->getVoices().empty())
        return;

    // With every voice busy the note is dropped, but the next note still glides from it.
    if (auto* voice = findVoiceForNoteOn (note))
    {
        // The listener is called before the voice takes the note, so it still finds the voice in
        // its earlier state.
        if (listener != nullptr)
            listener->voiceStarted (*voice);

        // Here lastNote is still the previous note: after 60, playing 64 passes 60 as the glide
        // start, and only then is 64 stored.
        voice->noteOn (note, velocity, channel, lastNote);
    }

    lastNote = note;
}

void SynthEngine::noteOff (int note)
{
    auto* voice = findVoiceForNoteOff (note);

    if (voice == nullptr)
        return;

    if (listener != nullptr)
        listener->voiceStopped (*voice, note, *this);

    voice->noteOff();
}

void SynthEngine::setSustain (bool down)
{
    for (const auto& voice : synth->getVoices())
        voice->setSustain (down);
}

void SynthEngine::handleMidiEvent (const MidiData& message)
{
    if (message.isNoteOff())
        noteOff (message.getData1());
    else if (message.isNoteOn())
        noteOn (message.getData1(), message.getData2(), message.getChannel());
    else if (message.isSustainPedal())
        setSustain (message.isSustainDown());
}

void SynthEngine::process (SynthEngineData& data, std::size_t numSamples, ChannelRange range)
{
    // One call renders at most maxBlockSize samples; a longer request is cut to that.
    const auto n = (int) std::min (numSamples, SynthVoice::maxBlockSize);

    // Clearing keeps the reserved capacity, so the pushes below need no allocation.
    stoppedVoices.clear();

    if (clearOutput)
        range.forEach ([&] (std::size_t channel) { clear (data.inOut.getChannelPointer (channel), n); });

    // The work array is borrowed for each use and given back before the voice-input call,
    // which runs the modulation manager: a sibling in the graph that borrows from the same
    // pool, whose totals count the two one after the other.
    const auto workRangeOf = [&range] (const WorkArrayBuf<float>& work)
    {
        // Testing for zero channels first also keeps numWorkChannels - 1 from wrapping around. The
        // range returned then has first above last, meaning no channels.
        const auto numWorkChannels = work.getNumChannels();

        // The work array has the pool's channel count; channels beyond it are not rendered.
        if (numWorkChannels == 0 || range.first >= numWorkChannels)
            return ChannelRange { 1, 0, false };

        auto workRange = range;
        // A range of 0 to 7 with two work channels becomes 0 to 1.
        workRange.last = std::min (range.last, numWorkChannels - 1);
        return workRange;
    };

    {
        auto work = takeBufferArray();

        SynthData synthData;
        synthData.input = data.inOut;
        synthData.output = BlockBus (0.0f, nullptr, work.getChannels());
        synth->process (synthData, (std::size_t) n, workRangeOf (work));
    }

    // One glide time serves the whole block, read from its first sample. The voices get a pointer
    // to this local, which outlives the loop.
    const auto glideSeconds = data.glideTime.getSample (0, 0);
    const auto* masterBend = data.masterPitchBend.getChannelPointer (0);
    auto anyBusy = false;

    for (const auto& voicePointer : synth->getVoices())
    {
        auto& voice = *voicePointer;

        if (voice.isBusy())
        {
            anyBusy = true;

            if (listener != nullptr)
                listener->processVoiceInput (voice, (std::size_t) n);

            auto work = takeBufferArray();
            const auto workRange = workRangeOf (work);
            // Zeroed so that samples the voice leaves unwritten add nothing to the mix.
            workRange.forEach ([&] (std::size_t channel) { clear (work.getChannel (channel), n); });

            SynthVoiceData voiceData;
            voiceData.input = data.inOut;
            voiceData.output = BlockBus (0.0f, nullptr, work.getChannels());
            voiceData.glideTime = &glideSeconds;
            voiceData.masterBend = masterBend;
            // The voice's own channel selects the bend, so notes on different channels can bend
            // apart. A per-channel table must reach that index, as the lookup does not check it.
            voiceData.noteBend = data.notePitchBend.getChannelPointer ((std::size_t) voice.getChannel());
            voice.process (voiceData, (std::size_t) n, workRange);

            if (mixVoices)
            {
                workRange.forEach ([&] (std::size_t channel)
                {
                    // A bus channel without a buffer has nowhere to mix to and is skipped.
                    if (auto* output = data.inOut.getChannelPointer (channel))
                        add (output, work.getChannel (channel), output, n);
                });
            }
        }
        else if (voice.hasRunSinceCleared())
        {
            // Capacity was reserved for every voice, and each is listed at most once.
            if (stoppedVoices.size() < stoppedVoices.capacity())
                stoppedVoices.push_back (&voice);

            // Resetting the flag makes a voice count as stopped in one call only; it is not listed
            // again until it has run once more.
            voice.clearHasRun();
        }
    }

    // Stands in for the per-voice input calls when no voice is busy, so a listener is called in
    // every block, silent ones included.
    if (! anyBusy && listener != nullptr)
        listener->processGlobalInput ((std::size_t) n);
}

} // namespace Zenket::DSP
