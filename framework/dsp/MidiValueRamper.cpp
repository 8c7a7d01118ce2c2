/*
 * Queues controller values by sample position and renders them into ramped buffers, one for the
 * mono ramper and sixteen for the multi-channel one. addEvent only fills a queue; the next process
 * call sets the targets, writes the samples and empties the queue through renderQueue. getBuffer
 * gives a view of those samples, so it is meant to follow process.
 */
#include "framework/dsp/MidiValueRamper.h"

#include <algorithm>

namespace Zenket::DSP
{

void MidiValueRamper::PendingQueue::add (float value, std::uint64_t position) noexcept
{
    if (count > 0)
    {
        // With entries at 10 and 20, a value for 15 overwrites the one at 20 and keeps that
        // position, so the queued positions stay strictly rising.
        auto& last = entries[count - 1];

        // Only the last value at one position counts, and an earlier position would land
        // on the last one anyway; a full queue lets the newest value win.
        if (position <= last.position || count == entries.size())
        {
            last.value = value;
            return;
        }
    }

    if (count == entries.size())
        return;

    entries[count++] = { value, position };
}

void MidiValueRamper::renderQueue (PendingQueue& queue, ValueRamper& ramper, float* output, std::size_t n) noexcept
{
    n = std::min (n, outputLength);
    // This list is one scratch member reused for every channel, so channels must be rendered one
    // after another.
    events.reset (n);

    for (std::size_t i = 0; i < queue.size(); ++i)
        events.addEvent (queue[i].value, queue[i].position);

    for (const auto& block : events)
    {
        // With n at 64 and one value at 16, samples 0 to 15 go on towards the old target and 16 to
        // 63 towards the new one, so the target must be set before its piece is rendered.
        for (const auto value : block.events)
            ramper.setTarget (value, true);

        if (! block.isEmpty())
        {
            ValueRamperData data (output + block.start);
            ramper.process (data, (std::size_t) block.getLength(), {});
        }
    }

    queue.clear();
}

std::shared_ptr<ValueRamper> MidiValueRamper::makeChannelRamper()
{
    return std::make_shared<ValueRamper> (true);
}

//==============================================================================
MonoMidiValueRamper::MonoMidiValueRamper()
    : ramper (makeChannelRamper())
{
    addChild (ramper);
}

void MonoMidiValueRamper::addEvent (float value, std::uint64_t position) noexcept
{
    pending.add (value, position);
}

void MonoMidiValueRamper::process (BlockDataPlaceholder&, std::size_t numSamples, ChannelRange)
{
    renderQueue (pending, *ramper, output.getData(), numSamples);
}

void MonoMidiValueRamper::setRampTime (float seconds)
{
    ramper->setRampTime (seconds);
}

BlockBus MonoMidiValueRamper::getBuffer()
{
    const auto offset = std::min (getSampleOffset(), outputLength - 1);
    return BlockBus (output[offset], output.getData(), nullptr, getSampleOffset());
}

//==============================================================================
MultiMidiValueRamper::MultiMidiValueRamper()
{
    rampers.reserve (numMidiChannels);

    for (std::size_t channel = 0; channel < numMidiChannels; ++channel)
    {
        rampers.push_back (makeChannelRamper());
        addChild (rampers.back());
    }
}

void MultiMidiValueRamper::addEvent (std::size_t channel, float value, std::uint64_t position) noexcept
{
    if (channel < numMidiChannels)
        pending[channel].add (value, position);
}

void MultiMidiValueRamper::process (BlockDataPlaceholder&, std::size_t numSamples, ChannelRange range)
{
    if (range.isEmpty() || range.first >= numMidiChannels)
        return;

    // A range of 0 to 31 becomes 0 to 15. A channel outside the range keeps its queued values
    // until a call that covers it.
    range.last = std::min (range.last, numMidiChannels - 1);

    range.forEach ([&] (std::size_t channel)
    {
        renderQueue (pending[channel], *rampers[channel], output.getChannel (channel), numSamples);
    });
}

void MultiMidiValueRamper::setRampTime (float seconds)
{
    for (auto& ramper : rampers)
        ramper->setRampTime (seconds);
}

BlockBus MultiMidiValueRamper::getBuffer()
{
    return BlockBus (0.0f, nullptr, output.getChannels(), getSampleOffset());
}

} // namespace Zenket::DSP
