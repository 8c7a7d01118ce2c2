/*
 * Reads one host block of MIDI in two steps. process first walks the messages in order, giving
 * notes and sustain changes to the event-block list and queueing each controller value in its
 * ramper. It then runs the rampers once, so the buffers that getBuffer hands out are up to date
 * only after process returns. The pedal state and the rampers' values carry over from block to
 * block.
 */
#include "framework/dsp/MidiHandler.h"

#include <algorithm>

namespace Zenket::DSP
{

MidiHandler::MidiHandler()
    : masterPitchBend (std::make_shared<MonoMidiValueRamper>()),
      notePitchBend (std::make_shared<MultiMidiValueRamper>()),
      pressure (std::make_shared<MultiMidiValueRamper>()),
      modWheel (std::make_shared<MonoMidiValueRamper>()),
      controller74 (std::make_shared<MultiMidiValueRamper>()),
      noteOnVelocity (std::make_shared<MultiMidiValueRamper>()),
      noteOffVelocity (std::make_shared<MultiMidiValueRamper>())
{
    // getBuffer and getRamper index this array with the integer value of MidiValueType, so the
    // order must follow the enum: pressure is 2 and must stay third.
    rampers = { masterPitchBend.get(), notePitchBend.get(), pressure.get(), modWheel.get(),
                controller74.get(), noteOnVelocity.get(), noteOffVelocity.get() };

    rampersInOrder = { masterPitchBend.get(), modWheel.get(), notePitchBend.get(), pressure.get(),
                       controller74.get(), noteOnVelocity.get(), noteOffVelocity.get() };

    addChild (masterPitchBend);
    addChild (notePitchBend);
    addChild (pressure);
    addChild (modWheel);
    addChild (controller74);
    addChild (noteOnVelocity);
    addChild (noteOffVelocity);

    for (auto* ramper : rampers)
        ramper->setRampTime (defaultRampSeconds);
}

void MidiHandler::process (MidiHandlerData& data, std::size_t numSamples, ChannelRange)
{
    const auto lastSample = numSamples > 0 ? (std::uint64_t) numSamples - 1 : 0;
    std::uint64_t position = 0;

    if (data.midi != nullptr)
    {
        // In a 64-sample block, messages at 10, 70 and 20 get the positions 10, 63 and 63: the
        // second is cut to the last sample and the third may not go back before it.
        for (const auto& message : *data.midi)
        {
            // Hosts deliver sorted positions inside the block; a stray one is held at the
            // nearest position that keeps the order, so no piece gets a negative length.
            position = std::max (position, std::min (message.samplePosition, lastSample));
            const auto channel = (std::size_t) message.getChannel();

            if (message.isNoteOn())
            {
                // The event list is optional. Without one the block is not split, but the velocity
                // still reaches its ramper.
                if (data.eventBlocks != nullptr)
                    data.eventBlocks->addEvent (message, position);

                noteOnVelocity->addEvent (channel, message.getData2Normalised(), position);
            }
            else if (message.isNoteOff())
            {
                if (data.eventBlocks != nullptr)
                    data.eventBlocks->addEvent (message, position);

                noteOffVelocity->addEvent (channel, message.getData2Normalised(), position);
            }
            else if (message.isPitchBend())
            {
                // A bend of 0.5 with the default note range of 48 gives 24 semitones. The range is
                // read at the message's position, after clamping.
                const auto bend = message.getPitchBend (true);

                if (message.isFirstChannel())
                    masterPitchBend->addEvent (bend * data.masterBendRange.getSample (0, (std::size_t) position), position);
                else
                    notePitchBend->addEvent (channel, bend * data.noteBendRange.getSample (0, (std::size_t) position), position);
            }
            else if (message.isSustainPedal())
            {
                // Repeated pedal messages of the same state would only split the block.
                const auto down = message.getData2() > 63;

                // The state outlives the block, so a pedal held over several blocks adds one event
                // when it goes down (64 or more) and one when it comes up.
                if (down != sustainDown)
                {
                    if (data.eventBlocks != nullptr)
                        data.eventBlocks->addEvent (message, position);

                    sustainDown = down;
                }
            }
            else if (message.isModWheel())
            {
                modWheel->addEvent (message.getData2Normalised(), position);
            }
            else if (message.isChannelPressure())
            {
                pressure->addEvent (channel, message.getData1Normalised(), position);
            }
            else if (message.isController (74))
            {
                controller74->addEvent (channel, message.getData2Normalised(), position);
            }
        }
    }

    BlockDataPlaceholder placeholder;

    // Runs even when no message arrived, since each buffer must be filled again with the held
    // value or the rest of a ramp.
    for (auto* ramper : rampersInOrder)
    {
        const auto lastChannel = ramper->isMultiChannel() ? MultiMidiValueRamper::numMidiChannels - 1 : 0;
        ramper->process (placeholder, numSamples, ChannelRange { 0, lastChannel, false });
    }
}

BlockBus MidiHandler::getBuffer (MidiValueType type)
{
    return rampers[(std::size_t) type]->getBuffer();
}

} // namespace Zenket::DSP
