/*
 * Turns a JUCE MIDI buffer into a flat list of time-stamped views that borrow its bytes.
 */
#include "framework/dsp/MidiData.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace Zenket::DSP
{

std::size_t toMidiData (const juce::MidiBuffer& buffer, std::vector<MidiData>& destination) noexcept
{
    destination.clear();
    std::size_t dropped = 0;

    for (const auto metadata : buffer)
    {
        if (destination.size() == destination.capacity())
        {
            ++dropped;
            // Carries on rather than stopping, so the count covers every event left over.
            continue;
        }

        // Negative positions become 0: cast directly, -1 would wrap to 2^64 - 1.
        const auto position = metadata.samplePosition > 0 ? (std::uint64_t) metadata.samplePosition : 0;
        const auto numBytes = metadata.numBytes > 0 ? (std::size_t) metadata.numBytes : 0;
        destination.emplace_back (metadata.data, numBytes, position);
    }

    return dropped;
}

} // namespace Zenket::DSP
