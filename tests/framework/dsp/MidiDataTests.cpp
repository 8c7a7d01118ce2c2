/*
 * Checks how raw MIDI bytes are read, how their values are scaled, and how a host block is cut
 * into smaller blocks at event positions. Messages are built from byte arrays first and later
 * converted from a juce::MidiBuffer into a list. EventBlockList is tested with plain ints as
 * events: after a reset with the block length, events are added in turn and the blocks compared by
 * start, end and content. Both kinds of list hold a limited number of events and count those left
 * out.
 */
#include "framework/dsp/EventBlock.h"
#include "framework/dsp/MidiData.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

struct QueryCase
{
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool noteOn, noteOff, controller, modWheel, sustain, sustainDown, pitchBend, pressure, firstChannel;
    // Counted from 0, so 0x8F gives 15. An empty message gives 0 as well, and only firstChannel
    // tells it from a message on the first channel.
    int channel;
};

TEST (MidiData, QueriesReadStatusAndDataBytes)
{
    // The upper half of the status byte gives the kind and the lower half the channel. A note on
    // with velocity 0, which MIDI commonly treats as a note off, keeps its kind here. The sustain
    // pedal is controller 64 and changes between the values 63 and 64.
    const std::vector<QueryCase> cases {
        { "note on ch1", { 0x90, 60, 100 }, true, false, false, false, false, false, false, false, true, 0 },
        { "note on velocity 0 stays a note on", { 0x93, 60, 0 }, true, false, false, false, false, false, false, false, false, 3 },
        { "note off ch16", { 0x8F, 60, 20 }, false, true, false, false, false, false, false, false, false, 15 },
        { "mod wheel", { 0xB0, 1, 10 }, false, false, true, true, false, false, false, false, true, 0 },
        { "sustain 64 is down", { 0xB1, 64, 64 }, false, false, true, false, true, true, false, false, false, 1 },
        { "sustain 63 is up", { 0xB1, 64, 63 }, false, false, true, false, true, false, false, false, false, 1 },
        { "pitch bend", { 0xE2, 0, 64 }, false, false, false, false, false, false, true, false, false, 2 },
        { "channel pressure, two bytes", { 0xD0, 90 }, false, false, false, false, false, false, false, true, true, 0 },
        { "empty message is nothing", {}, false, false, false, false, false, false, false, false, false, 0 },
    };

    for (const auto& c : cases)
    {
        const MidiData m (c.bytes.data(), c.bytes.size(), 0);

        EXPECT_EQ (m.isNoteOn(), c.noteOn) << c.name;
        EXPECT_EQ (m.isNoteOff(), c.noteOff) << c.name;
        EXPECT_EQ (m.isController(), c.controller) << c.name;
        EXPECT_EQ (m.isModWheel(), c.modWheel) << c.name;
        EXPECT_EQ (m.isSustainPedal(), c.sustain) << c.name;
        EXPECT_EQ (m.isSustainDown(), c.sustainDown) << c.name;
        EXPECT_EQ (m.isPitchBend(), c.pitchBend) << c.name;
        EXPECT_EQ (m.isChannelPressure(), c.pressure) << c.name;
        EXPECT_EQ (m.isFirstChannel(), c.firstChannel) << c.name;
        EXPECT_EQ (m.getChannel(), c.channel) << c.name;
    }
}

TEST (MidiData, ShortMessageIsReadByItsRealLength)
{
    // The bytes after the message belong to something else and must not be read.
    const std::uint8_t bytes[] { 0xE0, 0x7F, 0x7F };

    // The missing second data byte reads as 0, so the 14-bit value is 127 and not 127 + 127 x 128
    // = 16383.
    const MidiData twoBytes (bytes, 2, 0);
    EXPECT_EQ (twoBytes.getData1(), 0x7F);
    EXPECT_EQ (twoBytes.getData2(), 0);
    EXPECT_EQ (twoBytes.get14BitValue(), 0x7F);

    const MidiData statusOnly (bytes, 1, 0);
    EXPECT_EQ (statusOnly.getData1(), 0);
    EXPECT_EQ (statusOnly.get14BitValue(), 0);

    // With a null pointer the stated length of 3 does not count; the size becomes 0.
    const MidiData nothing (nullptr, 3, 0);
    EXPECT_EQ (nothing.size, 0u);
    EXPECT_EQ (nothing.getStatus(), 0);
    EXPECT_FALSE (nothing.isPitchBend());
}

TEST (MidiData, ConversionsReachBothEndsExactly)
{
    struct Case
    {
        float actual;
        double expected;
    };

    // The bipolar scale needs two divisors, since 8192 steps lie below the centre and 8191 above
    // it: 4096 gives -4096 / 8192 = -0.5, and 16383 gives 8191 / 8191 = 1. With 7 bits they are 64
    // and 63. A single divisor would miss one of the ends.
    const Case cases[] {
        { bipolar14Bit (0), -1.0 },
        { bipolar14Bit (4096), -0.5 },
        { bipolar14Bit (8192), 0.0 },
        { bipolar14Bit (16383), 1.0 },
        { bipolar14Bit (8192 + 8191 / 2), (8191 / 2) / 8191.0 },
        { unipolar14Bit (16383), 1.0 },
        { unipolar14Bit (8192), 8192.0 / 16383.0 },
        { bipolar7Bit (0), -1.0 },
        { bipolar7Bit (32), -0.5 },
        { bipolar7Bit (64), 0.0 },
        { bipolar7Bit (127), 1.0 },
        { unipolar7Bit (127), 1.0 },
        { unipolar7Bit (64), 64.0 / 127.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (c.actual, c.expected, 1.0e-7);

    // The low seven bits come first, so these bytes give 0x00 + 0x40 x 128 = 8192.
    const std::uint8_t bend[] { 0xE0, 0x00, 0x40 };
    const MidiData centre (bend, 3, 0);
    EXPECT_EQ (centre.get14BitValue(), 8192);
    EXPECT_FLOAT_EQ (centre.getPitchBend (true), 0.0f);
    EXPECT_FLOAT_EQ (centre.getPitchBend (false), 8192.0f / 16383.0f);
}

//==============================================================================
struct ExpectedBlock
{
    // The end is exclusive and equals the start of the next block; the last block ends at the host
    // block's length.
    std::uint64_t start, end;
    std::vector<int> events;
};

struct SplitCase
{
    std::string name;
    std::uint64_t length;
    std::vector<std::pair<int, std::uint64_t>> events; // {event, position}
    std::vector<ExpectedBlock> blocks;
};

TEST (EventBlockList, BlocksPartitionTheHostBlockWithEventsAtTheirStarts)
{
    // An event opens a new block only if its position lies after the start of the current one.
    // Position 100 after 300 is therefore held at 300, and 600 in a block of 512 moves to 511,
    // which leaves a block of one sample. With a length of 0 the event still lands in the empty
    // block.
    const std::vector<SplitCase> cases {
        { "no events", 512, {}, { { 0, 512, {} } } },
        { "event at 0 opens nothing", 512, { { 1, 0 } }, { { 0, 512, { 1 } } } },
        { "two events split in three", 512, { { 1, 100 }, { 2, 300 } }, { { 0, 100, {} }, { 100, 300, { 1 } }, { 300, 512, { 2 } } } },
        { "same position shares a block", 64, { { 1, 10 }, { 2, 10 } }, { { 0, 10, {} }, { 10, 64, { 1, 2 } } } },
        { "earlier position held at the current start", 512, { { 1, 300 }, { 2, 100 } }, { { 0, 300, {} }, { 300, 512, { 1, 2 } } } },
        { "position past the block moves to the last sample", 512, { { 1, 600 } }, { { 0, 511, {} }, { 511, 512, { 1 } } } },
        { "empty host block", 0, { { 1, 5 } }, { { 0, 0, { 1 } } } },
    };

    for (const auto& c : cases)
    {
        EventBlockList<int> list (8);
        list.reset (c.length);

        for (const auto& [event, position] : c.events)
            EXPECT_TRUE (list.addEvent (event, position)) << c.name;

        // Fatal, because the loop below indexes the list by the expected count.
        ASSERT_EQ (list.size(), c.blocks.size()) << c.name;

        for (std::size_t i = 0; i < c.blocks.size(); ++i)
        {
            const auto& block = list[i];
            EXPECT_EQ (block.start, c.blocks[i].start) << c.name << " block " << i;
            EXPECT_EQ (block.end, c.blocks[i].end) << c.name << " block " << i;
            EXPECT_LE (block.start, block.end) << c.name << " block " << i;
            EXPECT_EQ (std::vector<int> (block.events.begin(), block.events.end()), c.blocks[i].events) << c.name << " block " << i;
        }
    }
}

TEST (EventBlockList, DropsEventsBeyondItsCapacityAndStartsAfreshOnReset)
{
    // The capacity counts events, not blocks: two events at 10 and 20 make three blocks.
    EventBlockList<int> list (2);
    list.reset (100);

    EXPECT_TRUE (list.addEvent (1, 10));
    EXPECT_TRUE (list.addEvent (2, 20));
    // A refused event must not split anything either, so the current block still runs from 20 to
    // 100.
    EXPECT_FALSE (list.addEvent (3, 30));
    EXPECT_EQ (list.getNumDropped(), 1u);
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list.getCurrent().start, 20u);
    EXPECT_EQ (list.getCurrent().end, 100u);

    list.reset (50);
    EXPECT_EQ (list.size(), 1u);
    EXPECT_EQ (list.getNumEvents(), 0u);
    EXPECT_EQ (list.getNumDropped(), 0u);
    EXPECT_EQ (list[0].end, 50u);
    EXPECT_TRUE (list[0].events.empty());
}

//==============================================================================
TEST (MidiData, ToMidiDataKeepsOrderPositionsAndRealLengths)
{
    juce::MidiBuffer buffer;
    // The cast selects JUCE's overload with a velocity from 0 to 127; a plain int would be
    // ambiguous with the float overload.
    buffer.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    buffer.addEvent (juce::MidiMessage::channelPressureChange (2, 90), 20);
    buffer.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 20);

    std::vector<MidiData> list;
    // toMidiData does not enlarge the list, so the room has to be reserved beforehand.
    list.reserve (maxMidiEventsPerBlock);
    EXPECT_EQ (toMidiData (buffer, list), 0u);

    ASSERT_EQ (list.size(), 3u);
    EXPECT_TRUE (list[0].isNoteOn());
    EXPECT_EQ (list[0].samplePosition, 10u);
    EXPECT_EQ (list[0].size, 3u);
    EXPECT_EQ (list[0].getData2(), 100);

    EXPECT_TRUE (list[1].isChannelPressure());
    EXPECT_EQ (list[1].size, 2u);
    // JUCE counts channels from 1 and MidiData from 0, so channel 2 reads as 1.
    EXPECT_EQ (list[1].getChannel(), 1);
    EXPECT_EQ (list[1].getData1(), 90);
    EXPECT_EQ (list[1].getData2(), 0);

    EXPECT_TRUE (list[2].isNoteOff());
    EXPECT_EQ (list[2].samplePosition, 20u);
}

TEST (MidiData, ToMidiDataNeverGrowsTheList)
{
    juce::MidiBuffer buffer;

    for (int i = 0; i < 5; ++i)
        buffer.addEvent (juce::MidiMessage::controllerEvent (1, 1, i), i);

    std::vector<MidiData> list;
    list.reserve (3);
    // reserve may provide more than asked for, so the checks use the real capacity. If it is 3,
    // the first three events stay and two are reported as left out.
    const auto capacity = list.capacity();

    EXPECT_EQ (toMidiData (buffer, list), 5u - capacity);
    EXPECT_EQ (list.size(), capacity);
    EXPECT_EQ (list.capacity(), capacity);
    EXPECT_EQ (list.front().getData2(), 0);
}

} // namespace
} // namespace Zenket::DSP
