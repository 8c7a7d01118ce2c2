/*
 * Drives a MIDI handler through whole host blocks and checks two results: where the event list is
 * cut into sub-blocks, and which curves land in the controller buffers. HandlerRun builds the
 * message list, resets the event blocks and runs the handler; its read method then copies a buffer
 * out for comparison. ReferenceRamp computes the expected curve on its own in double precision,
 * and expectCurve compares the two sample by sample. Handler and reference both keep their state
 * between runs, so a test with several host blocks has to feed one instance of each with the same
 * sequence.
 */
#include "framework/dsp/MidiHandler.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// The ramp length below follows from this rate, 48000 x 0.01 s = 480 samples, so the two have to
// change together.
constexpr float sampleRate = 48000.0f;
constexpr int rampLength = 480; // 10 ms at 48 kHz

struct Message
{
    // The vector's size is passed on as the message length, so a test can send a message of one or
    // two bytes on purpose.
    std::vector<std::uint8_t> bytes;
    // Sample index within the host block. Tests also use positions past the end of the block and
    // positions that run backwards.
    std::uint64_t position;
};

/** A handler with the event-block list and MIDI list the DSP core would hand it. */
class HandlerRun
{
public:
    // Prepares the handler once, so that ramps and pedal state carry over when a test calls run
    // several times.
    HandlerRun()
    {
        handler.prepare (2, sampleRate);
        midi.reserve (64);
    }

    // Runs one host block. The handler keeps its state from the previous call, while the message
    // list and the event blocks start afresh. Without a range buffer the master bend range stays
    // at its default, for which the tests expect 2.
    void run (const std::vector<Message>& messages, std::size_t numSamples, const float* masterRangeBuffer = nullptr)
    {
        // The messages are copied into a member first because the entries below are built from
        // pointers to their bytes. The caller's list is often a temporary, while this copy stays
        // in place until the next run.
        storage.assign (messages.begin(), messages.end());
        midi.clear();

        for (const auto& m : storage)
            midi.emplace_back (m.bytes.data(), m.bytes.size(), m.position);

        // Has to come before the handler runs and take the same sample count: tests count the
        // blocks of one run and expect the last one to end at that count.
        blocks.reset (numSamples);

        MidiHandlerData data;
        data.midi = &midi;
        data.eventBlocks = &blocks;

        // The member is a non-const pointer, hence the cast; the callers hand in a buffer that is
        // meant to be read and not written.
        if (masterRangeBuffer != nullptr)
            data.masterBendRange.buffer = const_cast<float*> (masterRangeBuffer);

        handler.processChild (data, numSamples, ChannelRange { 0, 1, false });
    }

    // Returns a copy, so the samples stay comparable after a later run has rewritten the buffer.
    // The channel counts from 0, so status 0xE2 is read at channel 2. Do not ask for more samples
    // than the last run had.
    std::vector<float> read (MidiValueType type, std::size_t channel, std::size_t numSamples)
    {
        const auto bus = handler.getBuffer (type);
        const auto* samples = bus.getChannelPointer (channel);
        return { samples, samples + numSamples };
    }

    MidiHandler handler;
    EventBlockList<MidiData> blocks { 64 };

private:
    std::vector<Message> storage;
    std::vector<MidiData> midi;
};

/** The controller curve a 10 ms ramper draws, in double precision: from each event on, a
    straight line from the last sample before it to the new value, reached after the ramp
    length, then the value. */
class ReferenceRamp
{
public:
    // Works through one host block. Events must be sorted by position and lie below numSamples,
    // because an event that is passed over would hold up those behind it. With one event { 100,
    // 1.0 } from rest, sample 100 is still 0, sample 340 is 240 / 480 = 0.5 and sample 580 is 1.
    std::vector<double> run (const std::vector<std::pair<std::uint64_t, double>>& events, std::size_t numSamples)
    {
        std::vector<double> out (numSamples);
        std::size_t next = 0;

        for (std::size_t t = 0; t < numSamples; ++t)
        {
            // A loop, since several events can share a sample. Each restarts from the same last
            // value, so the final one decides: 10 and 20 at sample 128 give a single ramp to 20 /
            // 127.
            while (next < events.size() && events[next].first == t)
            {
                // Starts from the last value drawn, not from the old target, so an event in the
                // middle of a ramp bends the line without a jump.
                from = last;
                target = events[next++].second;
                k = 0;
            }

            // At k = 0 this gives the old value, so the curve first moves one sample after the
            // event. From k = 480 on it returns the target itself, free of rounding.
            const auto y = k < rampLength ? from + (target - from) * (double) k / rampLength : target;
            ++k;
            out[t] = last = y;
        }

        return out;
    }

private:
    // Kept between calls, so a ramp cut off by the end of a host block goes on in the next one.
    double from = 0.0, target = 0.0, last = 0.0;
    // Starts as a finished ramp, so the output rests at the target 0 until the first event.
    long k = rampLength;
};

void expectCurve (const std::vector<float>& actual, const std::vector<double>& expected, const std::string& what)
{
    // A size mismatch leaves this helper here, before the loop could index past the shorter
    // vector. It ends the helper alone; the calling test carries on.
    ASSERT_EQ (actual.size(), expected.size()) << what;

    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], 1.0e-4) << what << ", sample " << i;
}

// Returns whole status bytes in event order, channel bits included, so a note-on on the second
// channel shows up as 0x91. Note numbers are not part of the result.
std::vector<int> notesOf (const EventBlock<MidiData>& block)
{
    std::vector<int> statuses;

    for (const auto& m : block.events)
        statuses.push_back (m.getStatus());

    return statuses;
}

//==============================================================================
TEST (MidiHandler, NoteOnAndOffSplitTheBlockInThree)
{
    HandlerRun run;
    run.run ({ { { 0x90, 60, 100 }, 100 }, { { 0x80, 60, 0 }, 300 } }, 512);

    // Two positions cut 512 samples into [0, 100), [100, 300) and [300, 512). The end is
    // exclusive, and an event belongs to the block that starts at its position.
    ASSERT_EQ (run.blocks.size(), 3u);
    EXPECT_EQ (run.blocks[0].start, 0u);
    EXPECT_EQ (run.blocks[0].end, 100u);
    EXPECT_TRUE (run.blocks[0].events.empty());
    EXPECT_EQ (run.blocks[1].start, 100u);
    EXPECT_EQ (run.blocks[1].end, 300u);
    EXPECT_EQ (notesOf (run.blocks[1]), (std::vector<int> { 0x90 }));
    EXPECT_EQ (run.blocks[2].start, 300u);
    EXPECT_EQ (run.blocks[2].end, 512u);
    EXPECT_EQ (notesOf (run.blocks[2]), (std::vector<int> { 0x80 }));

    // The velocity of channel 1 ramps from the note-on's sample.
    ReferenceRamp reference;
    expectCurve (run.read (MidiValueType::noteOnVelocity, 0, 512), reference.run ({ { 100, 100.0 / 127.0 } }, 512), "note-on velocity");
}

TEST (MidiHandler, NoteOnWithVelocityZeroStaysANoteOn)
{
    HandlerRun run;
    // Lifts the velocity first, so that the next run has something to fall from. 1024 samples
    // leave room for the full 480-sample ramp, so the last sample holds the final value.
    run.run ({ { { 0x91, 60, 100 }, 0 } }, 1024);
    EXPECT_FLOAT_EQ (run.read (MidiValueType::noteOnVelocity, 1, 1024).back(), 100.0f / 127.0f);

    run.run ({ { { 0x91, 60, 0 }, 0 } }, 1024);

    // An event at position 0 does not put an empty block in front of itself, so one block covers
    // the whole range.
    ASSERT_EQ (run.blocks.size(), 1u);
    EXPECT_EQ (notesOf (run.blocks[0]), (std::vector<int> { 0x91 }));
    // MIDI convention lets velocity 0 on a note-on stand for a note-off. Here the message keeps
    // its status and drives the note-on velocity to 0, while the note-off velocity stays
    // untouched.
    EXPECT_FLOAT_EQ (run.read (MidiValueType::noteOnVelocity, 1, 1024).back(), 0.0f);

    for (auto v : run.read (MidiValueType::noteOffVelocity, 1, 1024))
        ASSERT_EQ (v, 0.0f);
}

TEST (MidiHandler, RepeatedSustainStatesSplitOnlyOnChange)
{
    HandlerRun run;
    run.run ({ { { 0xB0, 64, 100 }, 10 }, { { 0xB0, 64, 127 }, 20 }, { { 0xB0, 64, 0 }, 30 }, { { 0xB0, 64, 10 }, 40 } }, 128);

    // 100 and 127 both count as down, 0 and 10 both as up. The messages at 20 and 40 therefore
    // change nothing, and the blocks are [0, 10), [10, 30) and [30, 128).
    ASSERT_EQ (run.blocks.size(), 3u);
    EXPECT_EQ (run.blocks[1].start, 10u);
    ASSERT_EQ (run.blocks[1].events.size(), 1u);
    EXPECT_EQ (run.blocks[1].events[0].getData2(), 100);
    EXPECT_EQ (run.blocks[2].start, 30u);
    ASSERT_EQ (run.blocks[2].events.size(), 1u);
    EXPECT_EQ (run.blocks[2].events[0].getData2(), 0);
    EXPECT_FALSE (run.handler.isSustainDown());

    // The pedal state carries into the next host block.
    run.run ({ { { 0xB3, 64, 0 }, 5 }, { { 0xB3, 64, 90 }, 6 } }, 128);
    // The pedal was left up, so the 0 at sample 5 is a repeat and the 90 at sample 6 makes the
    // cut. These messages use status 0xB3 where the earlier ones used 0xB0, yet they act on the
    // same pedal state.
    ASSERT_EQ (run.blocks.size(), 2u);
    EXPECT_EQ (run.blocks[1].start, 6u);
    EXPECT_TRUE (run.handler.isSustainDown());
}

struct BendCase
{
    std::string name;
    std::uint8_t status;
    // 14-bit bend value from 0 to 16383 with the centre at 8192.
    int value14;
    MidiValueType type;
    std::size_t channel;
    double expected;
};

TEST (MidiHandler, PitchBendScalesByTheRangeOfItsChannel)
{
    // The halves have different step counts, 8192 below the centre and 8191 above, so each is
    // divided by its own to reach exactly -1 and 1. For example 12288 gives 4096 / 8191, a little
    // over 0.5, and 2000 gives -6192 / 8192, about -0.756.
    const auto bipolar = [] (int v) { return v < 8192 ? (v - 8192) / 8192.0 : (v - 8192) / 8191.0; };

    const std::vector<BendCase> cases {
        { "channel 1 lowest", 0xE0, 0, MidiValueType::masterPitchBend, 0, -2.0 },
        { "channel 1 centre", 0xE0, 8192, MidiValueType::masterPitchBend, 0, 0.0 },
        { "channel 1 highest", 0xE0, 16383, MidiValueType::masterPitchBend, 0, 2.0 },
        { "channel 1 quarter", 0xE0, 12288, MidiValueType::masterPitchBend, 0, 2.0 * bipolar (12288) },
        { "channel 3 highest", 0xE2, 16383, MidiValueType::notePitchBend, 2, 48.0 },
        { "channel 3 lowest", 0xE2, 0, MidiValueType::notePitchBend, 2, -48.0 },
        { "channel 16 low", 0xEF, 2000, MidiValueType::notePitchBend, 15, 48.0 * bipolar (2000) },
    };

    for (const auto& c : cases)
    {
        // A new handler for each case, so a bend from an earlier one cannot remain in the buffers
        // that are expected to be 0.
        HandlerRun run;
        // Pitch bend sends the low seven bits first: 12288 becomes 0x00, 0x60 and 2000 becomes
        // 0x50, 0x0F.
        run.run ({ { { c.status, (std::uint8_t) (c.value14 & 0x7F), (std::uint8_t) (c.value14 >> 7) }, 0 } }, 1024);

        EXPECT_NEAR (run.read (c.type, c.channel, 1024).back(), c.expected, 1.0e-5) << c.name;

        // No other controller buffer moves.
        for (std::size_t channel = 0; channel < 16; ++channel)
        {
            if (channel != c.channel)
            {
                for (auto v : run.read (MidiValueType::notePitchBend, channel, 1024))
                {
                    ASSERT_EQ (v, 0.0f) << c.name << ", channel " << channel;
                }
            }
        }

        if (c.type != MidiValueType::masterPitchBend)
        {
            for (auto v : run.read (MidiValueType::masterPitchBend, 0, 1024))
            {
                ASSERT_EQ (v, 0.0f) << c.name;
            }
        }
    }
}

TEST (MidiHandler, MasterBendRangeBufferIsReadAtTheMessagePosition)
{
    std::vector<float> range (1024, 2.0f);
    // The range is 12 at this one sample and 2 around it. A full upward bend at sample 200 ends at
    // 12 only if the range is read exactly there.
    range[200] = 12.0f;

    HandlerRun run;
    run.run ({ { { 0xE0, 0x7F, 0x7F }, 200 } }, 1024, range.data());

    ReferenceRamp reference;
    expectCurve (run.read (MidiValueType::masterPitchBend, 0, 1024), reference.run ({ { 200, 12.0 } }, 1024), "master bend");
}

TEST (MidiHandler, ModWheelRampsOverTenMillisecondsAndHolds)
{
    HandlerRun run;
    run.run ({ { { 0xB0, 1, 127 }, 0 } }, 1024);

    const auto first = run.read (MidiValueType::modWheel, 0, 1024);

    for (int i = 0; i <= rampLength; ++i)
        ASSERT_NEAR (first[(std::size_t) i], i / (double) rampLength, 1.0e-5) << i;

    // Compared without tolerance: once the ramp is over, the buffer must hold the value itself and
    // not a sum with rounding left in it.
    for (std::size_t i = rampLength; i < first.size(); ++i)
        ASSERT_EQ (first[i], 1.0f) << i;

    // A block without messages must still be filled with the held value.
    run.run ({}, 256);

    for (auto v : run.read (MidiValueType::modWheel, 0, 256))
        ASSERT_EQ (v, 1.0f);
}

struct HostBlock
{
    std::size_t numSamples;
    std::vector<Message> messages;
    std::vector<std::pair<std::uint64_t, double>> expectedEvents; // where the ramp restarts
};

TEST (MidiHandler, ControllerBufferMatchesTheReferenceAcrossSubBlockOffsets)
{
    // Same-value messages in later blocks make the ramper write at a new offset with the
    // same length as its previous call: the buffer must still be rewritten there.
    const std::vector<HostBlock> blocks {
        { 512, { { { 0xB0, 1, 127 }, 0 } }, { { 0, 1.0 } } },
        { 512, { { { 0xB0, 1, 127 }, 256 } }, { { 256, 1.0 } } },
        { 300, { { { 0xB0, 1, 0 }, 50 }, { { 0xB0, 1, 64 }, 100 } }, { { 50, 0.0 }, { 100, 64 / 127.0 } } },
        { 512, {}, {} },
        { 512, { { { 0xB0, 1, 64 }, 256 }, { { 0xB0, 1, 127 }, 700 } }, { { 256, 64 / 127.0 }, { 511, 1.0 } } },
        { 512, { { { 0xB0, 1, 10 }, 128 }, { { 0xB0, 1, 20 }, 128 } }, { { 128, 20 / 127.0 } } },
        { 64, { { { 0xB0, 1, 20 }, 0 } }, { { 0, 20 / 127.0 } } },
    };

    // One handler and one reference serve the whole table, because ramps cross host blocks. The
    // ramp started at sample 100 of the 300-sample block has drawn 200 of its 480 steps when that
    // block ends, and finishes at sample 280 of the empty one. Position 700 in a 512-sample block
    // is held at 511, so that ramp runs almost wholly in the next block.
    HandlerRun run;
    ReferenceRamp reference;

    for (std::size_t b = 0; b < blocks.size(); ++b)
    {
        run.run (blocks[b].messages, blocks[b].numSamples);
        expectCurve (run.read (MidiValueType::modWheel, 0, blocks[b].numSamples),
                     reference.run (blocks[b].expectedEvents, blocks[b].numSamples),
                     "host block " + std::to_string (b));
    }
}

TEST (MidiHandler, OutOfOrderPositionsAreHeldAtTheLatestPosition)
{
    HandlerRun run;
    run.run ({ { { 0x90, 60, 100 }, 300 }, { { 0xB0, 1, 127 }, 100 }, { { 0x80, 60, 0 }, 100 } }, 512);

    // The handler never steps back: after 300, both messages at 100 count as 300. That gives [0,
    // 300) and [300, 512), with the notes in arrival order. The controller message starts its ramp
    // there but does not appear among the block's events.
    ASSERT_EQ (run.blocks.size(), 2u);
    EXPECT_EQ (run.blocks[0].end, 300u);
    EXPECT_EQ (notesOf (run.blocks[1]), (std::vector<int> { 0x90, 0x80 }));

    ReferenceRamp reference;
    expectCurve (run.read (MidiValueType::modWheel, 0, 512), reference.run ({ { 300, 1.0 } }, 512), "mod wheel");
}

TEST (MidiHandler, ShortMessagesAreReadByTheirRealLength)
{
    HandlerRun run;
    run.run ({ { { 0xD4, 127 }, 0 }, { { 0xE0, 0x7F }, 0 } }, 1024);

    EXPECT_FLOAT_EQ (run.read (MidiValueType::pressure, 4, 1024).back(), 1.0f);
    // The missing high byte counts as 0, so the value is 127 and the bend 2 x (127 - 8192) / 8192,
    // about -1.969.
    EXPECT_NEAR (run.read (MidiValueType::masterPitchBend, 0, 1024).back(), 2.0 * (127 - 8192) / 8192.0, 1.0e-5);
}

TEST (MidiHandler, OtherControllersReachTheirOwnBuffers)
{
    HandlerRun run;
    run.run ({ { { 0xB5, 74, 127 }, 0 }, { { 0xB5, 7, 127 }, 0 }, { { 0x85, 60, 127 }, 0 } }, 1024);

    EXPECT_FLOAT_EQ (run.read (MidiValueType::controller74, 5, 1024).back(), 1.0f);
    EXPECT_FLOAT_EQ (run.read (MidiValueType::noteOffVelocity, 5, 1024).back(), 1.0f);
    // Controller 7 was sent as well and must not end up in the mod wheel buffer.
    EXPECT_FLOAT_EQ (run.read (MidiValueType::modWheel, 0, 1024).back(), 0.0f);
    EXPECT_FLOAT_EQ (run.read (MidiValueType::controller74, 4, 1024).back(), 0.0f);
}

TEST (MidiHandler, BuffersAreHandedOutAtTheSubBlockOffset)
{
    HandlerRun run;
    run.run ({ { { 0xB0, 1, 127 }, 0 } }, 512);

    // Taken at offset 0, as the base for the pointer comparison below.
    const auto whole = run.handler.getBuffer (MidiValueType::modWheel);
    run.handler.setSampleOffset (100);
    const auto mono = run.handler.getBuffer (MidiValueType::modWheel);
    const auto multi = run.handler.getBuffer (MidiValueType::noteOnVelocity);

    EXPECT_FALSE (run.handler.getRamper (MidiValueType::modWheel).isMultiChannel());
    EXPECT_TRUE (run.handler.getRamper (MidiValueType::noteOnVelocity).isMultiChannel());
    // The two kinds apply the offset differently. A shared buffer comes back with its pointer
    // already moved by 100 and the value of that sample, 100 / 480. Channel buffers keep their
    // pointers and carry the offset as a number for the reader to add.
    EXPECT_EQ (mono.getChannelPointer (0), whole.getChannelPointer (0) + 100);
    EXPECT_FLOAT_EQ (mono.value, 100.0f / rampLength);
    ASSERT_TRUE (multi.hasChannelBuffers());
    EXPECT_EQ (multi.sampleOffset, 100u);

    for (std::size_t channel = 0; channel < 16; ++channel)
        EXPECT_NE (multi.channelBuffers[channel], nullptr);
}

TEST (MidiHandler, ProcessDoesNotAllocate)
{
    HandlerRun run;
    std::vector<Message> messages;

    // 40 rounds of four messages, in ascending order up to position 393. The pedal flips from
    // round to round and the mod wheel value keeps rising, so splits and ramp restarts are both
    // frequent.
    for (std::uint64_t i = 0; i < 40; ++i)
    {
        messages.push_back ({ { (std::uint8_t) (0x90 | (i % 16)), 60, 100 }, i * 10 });
        messages.push_back ({ { 0xB0, 1, (std::uint8_t) i }, i * 10 + 1 });
        messages.push_back ({ { (std::uint8_t) (0xE0 | (i % 16)), 0, (std::uint8_t) i }, i * 10 + 2 });
        messages.push_back ({ { 0xB0, 64, (std::uint8_t) ((i % 2) * 127) }, i * 10 + 3 });
    }

    run.run (messages, 512); // first call: the test's own vectors settle

    // Filled before the counter exists, so that the test's own allocations are not counted.
    std::vector<MidiData> midi;
    midi.reserve (messages.size());

    for (const auto& m : messages)
        midi.emplace_back (m.bytes.data(), m.bytes.size(), m.position);

    MidiHandlerData data;
    data.midi = &midi;
    data.eventBlocks = &run.blocks;

    Testing::AllocationCounter counter;
    run.blocks.reset (512);
    run.handler.process (data, 512, { 0, 1, false });
    EXPECT_EQ (counter.getCount(), 0u);
}

} // namespace
} // namespace Zenket::DSP
