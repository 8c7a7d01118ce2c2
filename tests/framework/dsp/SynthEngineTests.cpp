/*
 * Drives a synth engine with notes, pedal moves and blocks, then checks which voices sound, at
 * what pitch and in what mix. Rig builds the engine around a TestSynth and its TestVoices and owns
 * the buffers that a block reads and writes. Listener and voices write into one shared log, so a
 * test can check the order of events across both. Voices render a level derived from their note
 * and keep the pitch they were given, which turns mixing and gliding into plain numbers. A release
 * lasts until the test calls finish on the voice.
 */
#include "framework/dsp/SynthEngine.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using Log = std::vector<std::string>;

// Voice numbers count from one, so rig.voices[0] appears in the log as "v1".
std::string voiceName (const SynthVoice& voice)
{
    // Appending, rather than "v" + a temporary, keeps GCC 12 from a false -Wrestrict warning.
    std::string name ("v");
    name += std::to_string (voice.getVoiceNumber());
    return name;
}

/** Sounds while its key is held and through a release that the test ends with finish. */
class TestVoice final : public SynthVoice
{
public:
    // The log is borrowed and may be null, in which case the voice records nothing.
    explicit TestVoice (Log* logToUse) : log (logToUse)
    {
        // Reserving here lets renderVoice copy the pitch without allocating, which the allocation
        // test depends on.
        lastPitch.reserve (maxBlockSize);
    }

    // A voice whose key is up still counts as busy until finish, so the engine must not hand it a
    // new note in polyphonic mode.
    bool isBusy() const override { return isActive() || releasing; }

    void noteStarted() override
    {
        // A voice restarted during its release must not carry the old release into the new note.
        releasing = false;
    }

    // Separate from the listener's "stop": with the pedal down, a key going up logs "stop" at
    // once, and "released" follows when the pedal rises. Pedal up also reaches voices that never
    // played, and those then count as busy until finish.
    void noteReleased() override
    {
        releasing = true;

        if (log != nullptr)
            log->push_back ("released " + voiceName (*this));
    }

    /** Writes note / 100 into every channel, and keeps the pitch it was given. */
    void renderVoice (SynthVoiceData& data, std::size_t numSamples, ChannelRange range) override
    {
        // Replaces the previous block, so lastPitch holds as many samples as the latest block had.
        // A voice that is not rendered keeps its old pitch.
        lastPitch.assign (data.pitch, data.pitch + numSamples);

        range.forEach ([&] (std::size_t outputChannel)
        {
            // Overwrites the channel instead of adding to it, which leaves the summing of voices
            // to the engine. Notes 60 and 64 write 0.60 and 0.64, so a mix of both reads 1.24.
            auto* out = data.output.getChannelPointer (outputChannel);

            for (std::size_t i = 0; i < numSamples; ++i)
                out[i] = (float) getNote() / 100.0f;
        });
    }

    // Ends the release by hand. It does not stop a held note: isBusy stays true while the voice is
    // active.
    void finish() { releasing = false; }

    std::vector<float> lastPitch;

private:
    Log* log;
    bool releasing = false;
};

class TestSynth final : public Synth
{
public:
    // Renders nothing and counts its calls, so a test can tell that the synth's own processing ran
    // once per block even with no voice busy.
    void process (SynthData&, std::size_t, ChannelRange) override { ++runs; }

    int runs = 0;
};

class RecordingListener final : public SynthEngine::Listener
{
public:
    explicit RecordingListener (Log* logToUse) : log (logToUse) {}

    void synthEngineCreated (Synth&) override { add ("created"); }
    void voiceStarted (SynthVoice& voice) override { add ("start " + voiceName (voice)); }

    // Logs the note handed to the callback, which can differ from the one the voice holds: in
    // monophonic mode, playing 60 and 64 and then lifting 60 logs "stop v1 n60" while v1 holds 64.
    void voiceStopped (SynthVoice& voice, int note, SynthEngine&) override
    {
        add ("stop " + voiceName (voice) + " n" + std::to_string (note));
    }

    void processVoiceInput (SynthVoice& voice, std::size_t) override { add ("input " + voiceName (voice)); }
    void processGlobalInput (std::size_t) override { add ("global"); }

private:
    // The text is built even when there is no log, and the allocation test runs that way. Entries
    // therefore have to fit std::string's internal buffer: "stop v1 n77" takes 11 characters,
    // while a much longer text could allocate and upset the count.
    void add (std::string entry)
    {
        if (log != nullptr)
            log->push_back (std::move (entry));
    }

    Log* log;
};

// At 1000 Hz one sample lasts one millisecond, so times convert to samples by eye.
constexpr float sampleRate = 1000.0f;
constexpr std::size_t numChannels = 2;

/** An engine with its voices, a two-channel output and the bend buffers the MIDI handler
    would provide. */
struct Rig
{
    // The listener is declared before the engine, so it is built first and destroyed last, and the
    // pointer given to the engine outlives its use.
    Rig (bool polyphonic, int numVoices, Log* logToUse = nullptr, bool clearOutput = true, bool mixVoices = true)
        : log (logToUse), listener (logToUse)
    {
        // The synth and its voices are shared pointers that this constructor lets go of. The raw
        // pointers kept in the rig own nothing and rely on the engine holding the synth.
        auto made = std::make_shared<TestSynth>();
        synth = made.get();

        for (int i = 0; i < numVoices; ++i)
        {
            auto voice = std::make_shared<TestVoice> (logToUse);
            voices.push_back (voice.get());
            made->addVoice (voice);
        }

        engine = std::make_unique<SynthEngine> (made, &listener, polyphonic, clearOutput, mixVoices);
        engine->prepare (numChannels, sampleRate);
        // The pool has to exist before a test asks for its arrays or starts to count allocations.
        engine->ensureBufferPool();

        // These pointers are taken once, so the output and bend vectors must not be resized
        // afterwards.
        for (std::size_t c = 0; c < numChannels; ++c)
            outputPointers[c] = output[c].data();

        for (std::size_t c = 0; c < 16; ++c)
            notePointers[c] = noteBends[c].data();
    }

    // Each call starts again at sample 0 of the output and bend buffers, so a second block
    // overwrites the first. The buffers hold 4096 samples, which bounds n.
    void process (std::size_t n, float glideSeconds = 0.0f)
    {
        SynthEngineData data;
        data.inOut = BlockBus (0.0f, nullptr, outputPointers.data());
        data.glideTime = ValueContainer (glideSeconds);
        data.masterPitchBend = ValueContainer (0.0f, masterBend.data());
        data.notePitchBend = ValueContainer (0.0f, nullptr, notePointers.data());
        // The second number is the last channel, not a count: 0 to 1 covers both output channels.
        engine->processChild (data, n, ChannelRange { 0, numChannels - 1, false });
    }

    void fillOutput (float value)
    {
        for (auto& channel : output)
            std::fill (channel.begin(), channel.end(), value);
    }

    Log* log;
    RecordingListener listener;
    TestSynth* synth = nullptr;
    std::vector<TestVoice*> voices;
    std::unique_ptr<SynthEngine> engine;

    std::vector<std::vector<float>> output = std::vector<std::vector<float>> (numChannels, std::vector<float> (4096));
    std::array<float*, numChannels> outputPointers {};
    std::vector<float> masterBend = std::vector<float> (4096);
    // One bend buffer for each of the 16 MIDI channels, indexed from 0 like the channel passed to
    // noteOn.
    std::vector<std::vector<float>> noteBends = std::vector<std::vector<float>> (16, std::vector<float> (4096));
    std::array<float*, 16> notePointers {};
};

//==============================================================================
struct VoiceState
{
    // The note stays after the release, so a finished voice still shows 60. A voice that has not
    // played shows 0.
    int note;
    bool active;
    bool sustained;
};

struct AllocationCase
{
    std::string name;
    bool polyphonic;
    int numVoices;
    // Each entry is a verb and up to three numbers, as read by apply: "on 60 100" is note 60 at
    // velocity 100.
    std::vector<std::string> operations;
    Log expectedLog;
    std::vector<VoiceState> expectedVoices;
    // A note dropped because the voices are busy still counts here, since the next glide starts
    // from it.
    int expectedLastNote;
};

void apply (Rig& rig, const std::string& operation)
{
    std::istringstream words (operation);
    std::string verb;
    int a = 0, b = 0, c = 0;
    // Numbers left out stay 0, so "on 60 100" plays on channel 0 and "off 60" needs no more than
    // its note.
    words >> verb >> a >> b >> c;

    // A verb outside these four does nothing. "finish 1" counts voices from one, as the log does,
    // and reaches voices[0].
    if (verb == "on")
        rig.engine->noteOn (a, b, c);
    else if (verb == "off")
        rig.engine->noteOff (a);
    else if (verb == "pedal")
        rig.engine->setSustain (a != 0);
    else if (verb == "finish")
        rig.voices[(std::size_t) a - 1]->finish();
}

// Each case plays its operations without processing a block, so the results come from the note and
// pedal calls alone.
TEST (SynthEngine, VoiceAllocationFollowsTheNoteRules)
{
    const std::vector<AllocationCase> cases {
        { "free voices in order", true, 2, { "on 60 100", "on 64 100" },
          { "start v1", "start v2" }, { { 60, true, false }, { 64, true, false } }, 64 },
        { "all busy drops the note but it becomes the last note", true, 2, { "on 60 100", "on 64 100", "on 67 100" },
          { "start v1", "start v2" }, { { 60, true, false }, { 64, true, false } }, 67 },
        { "a released voice is free once its release ends", true, 2, { "on 60 100", "on 64 100", "off 60", "finish 1", "on 72 100" },
          { "start v1", "start v2", "stop v1 n60", "released v1", "start v1" }, { { 72, true, false }, { 64, true, false } }, 72 },
        { "a voice still releasing is busy", true, 2, { "on 60 100", "on 64 100", "off 60", "on 72 100" },
          { "start v1", "start v2", "stop v1 n60", "released v1" }, { { 60, false, false }, { 64, true, false } }, 72 },
        { "the same note retriggers its voice", true, 2, { "on 60 100", "on 64 100", "on 60 90" },
          { "start v1", "start v2", "start v1" }, { { 60, true, false }, { 64, true, false } }, 60 },
        { "the same note wins over the first free voice", true, 2,
          { "on 60 100", "on 64 100", "off 60", "off 64", "finish 1", "finish 2", "on 64 100" },
          { "start v1", "start v2", "stop v1 n60", "released v1", "stop v2 n64", "released v2", "start v2" },
          { { 60, false, false }, { 64, true, false } }, 64 },
        { "note off of a note nobody plays", true, 2, { "on 60 100", "off 61" },
          { "start v1" }, { { 60, true, false }, { 0, false, false } }, 60 },
        { "velocity 0 is a note off", true, 1, { "on 60 100", "on 60 0" },
          { "start v1", "stop v1 n60", "released v1" }, { { 60, false, false } }, 60 },
        { "monophonic always takes the first voice", false, 2, { "on 60 100", "on 64 100" },
          { "start v1", "start v1" }, { { 64, true, false }, { 0, false, false } }, 64 },
        { "monophonic note off releases whatever it holds", false, 2, { "on 60 100", "on 64 100", "off 60" },
          { "start v1", "start v1", "stop v1 n60", "released v1" }, { { 64, false, false }, { 0, false, false } }, 64 },
        { "monophonic without voices ignores notes", false, 0, { "on 60 100", "off 60", "on 62 0" }, {}, {}, 0 },
        { "polyphonic without voices drops notes", true, 0, { "on 60 100", "off 60" }, {}, {}, 60 },
        { "sustain holds the release until the pedal goes up", true, 1, { "on 60 100", "pedal 1", "off 60" },
          { "start v1", "stop v1 n60" }, { { 60, false, true } }, 60 },
        { "pedal up releases the held note", true, 1, { "on 60 100", "pedal 1", "off 60", "pedal 0" },
          { "start v1", "stop v1 n60", "released v1" }, { { 60, false, false } }, 60 },
        { "pedal up leaves a held key sounding", true, 1, { "on 60 100", "pedal 1", "pedal 0" },
          { "start v1" }, { { 60, true, false } }, 60 },
        { "pedal up tells every voice not held", true, 2, { "on 60 100", "off 60", "pedal 1", "pedal 0" },
          { "start v1", "stop v1 n60", "released v1", "released v1", "released v2" }, { { 60, false, false }, { 0, false, false } }, 60 },
    };

    for (const auto& c : cases)
    {
        // A fresh log and rig per case keep a held note or a pedal from leaking into the next one.
        Log log;
        Rig rig (c.polyphonic, c.numVoices, &log);

        for (const auto& operation : c.operations)
            apply (rig, operation);

        // Comparing the whole log checks order as well as content: "stop" must come before the
        // "released" it leads to.
        EXPECT_EQ (log, c.expectedLog) << c.name;
        EXPECT_EQ (rig.engine->getLastNote(), c.expectedLastNote) << c.name;
        // Fatal, because the loop below indexes expectedVoices by the rig's voice count.
        ASSERT_EQ (rig.voices.size(), c.expectedVoices.size()) << c.name;

        for (std::size_t i = 0; i < rig.voices.size(); ++i)
        {
            EXPECT_EQ (rig.voices[i]->getNote(), c.expectedVoices[i].note) << c.name << ", voice " << i + 1;
            EXPECT_EQ (rig.voices[i]->isActive(), c.expectedVoices[i].active) << c.name << ", voice " << i + 1;
            EXPECT_EQ (rig.voices[i]->isSustained(), c.expectedVoices[i].sustained) << c.name << ", voice " << i + 1;
        }
    }
}

TEST (SynthEngine, MidiMessagesDriveNotesAndPedal)
{
    Log log;
    Rig rig (true, 1, &log);

    // The low four bits of the first byte carry the channel, so 0x93 is a note on for channel
    // index 3.
    const std::uint8_t noteOn[] { 0x93, 60, 127 };
    // Controller 64 is the sustain pedal; 64 and above means down, 63 and below means up. The two
    // pedal messages use channels 5 and 0, yet both act on the note from channel 3.
    const std::uint8_t pedalDown[] { 0xB5, 64, 64 };
    // Velocity 0 makes this a note off. The pedal is down by then, so it logs "stop" and the
    // release waits for the last message.
    const std::uint8_t silentNoteOn[] { 0x93, 60, 0 };
    const std::uint8_t pedalUp[] { 0xB0, 64, 63 };

    for (const auto* bytes : { noteOn, pedalDown, silentNoteOn, pedalUp })
        rig.engine->handleMidiEvent (MidiData (bytes, 3, 0));

    EXPECT_EQ (log, (Log { "start v1", "stop v1 n60", "released v1" }));
    EXPECT_EQ (rig.voices[0]->getChannel(), 3);
    // The full velocity of 127 maps to 1.
    EXPECT_FLOAT_EQ (rig.voices[0]->getVelocity(), 1.0f);
}

//==============================================================================
/** The pitch a note glides along: from `from` to `to` over `length` samples, then `to`. */
std::vector<double> glide (double from, double to, int length, std::size_t n)
{
    std::vector<double> pitch (n);

    // The first sample is still the starting pitch: from 60 to 64 over 10 samples gives 60, 60.4
    // and so on to 63.6, then 64 from sample 10. A length of 0 takes the second branch throughout,
    // so nothing divides by zero.
    for (std::size_t i = 0; i < n; ++i)
        pitch[i] = (int) i < length ? from + (to - from) * (double) i / length : to;

    return pitch;
}

void expectPitch (const std::vector<float>& actual, const std::vector<double>& expected, const std::string& what)
{
    // A fatal failure leaves this helper but not the test that called it.
    ASSERT_EQ (actual.size(), expected.size()) << what;

    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], 1.0e-4) << what << ", sample " << i;
}

TEST (SynthEngine, EachNoteGlidesFromTheLastNotePlayed)
{
    constexpr float glideSeconds = 0.01f; // 10 samples at 1 kHz
    constexpr std::size_t n = 32;

    Rig rig (true, 2);

    // The first note starts at its own pitch.
    rig.engine->noteOn (60, 100, 0);
    rig.process (n, glideSeconds);
    expectPitch (rig.voices[0]->lastPitch, glide (60, 60, 10, n), "first note");

    // Note 60 is still held, so this one goes to the second voice and glides up from 60.
    rig.engine->noteOn (64, 100, 0);
    rig.process (n, glideSeconds);
    expectPitch (rig.voices[1]->lastPitch, glide (60, 64, 10, n), "second note");

    // Dropped with both voices busy, yet the next note glides from it.
    rig.engine->noteOn (67, 100, 0);
    // Freeing the first voice lets 72 play there. The last note is the dropped 67, so the glide
    // climbs from 67 by half a semitone a sample.
    rig.engine->noteOff (60);
    rig.voices[0]->finish();
    rig.engine->noteOn (72, 100, 0);
    rig.process (n, glideSeconds);
    expectPitch (rig.voices[0]->lastPitch, glide (67, 72, 10, n), "after the dropped note");

    // A glide longer than the block carries on in the next one.
    rig.engine->noteOn (64, 100, 0);
    // The second voice still holds 64 and is retriggered, gliding from 72 down to 64 in 8 samples.
    // This block plays 72 to 69, and the next one starts at 68.
    rig.process (4, 0.008f);
    rig.process (8, 0.008f);
    expectPitch (rig.voices[1]->lastPitch, { 68.0, 67.0, 66.0, 65.0, 64.0, 64.0, 64.0, 64.0 }, "long glide");
}

TEST (SynthEngine, PitchBendsAreAddedAfreshEveryBlock)
{
    constexpr std::size_t n = 16;
    Rig rig (true, 1);

    for (std::size_t i = 0; i < n; ++i)
        rig.masterBend[i] = 0.25f * (float) i;

    // Channels 2 and 3 get different bends, so reading the wrong channel's buffer would shift the
    // pitch by 8 semitones.
    std::fill (rig.noteBends[2].begin(), rig.noteBends[2].end(), 1.0f);
    std::fill (rig.noteBends[3].begin(), rig.noteBends[3].end(), -7.0f);

    rig.engine->noteOn (60, 100, 2);

    std::vector<double> expected (n);

    for (std::size_t i = 0; i < n; ++i)
        expected[i] = 60.0 + 1.0 + 0.25 * (double) i;

    // Bends that piled up from block to block would pass the first round and fail the second,
    // which must start at 61 again.
    for (int block = 0; block < 3; ++block)
    {
        rig.process (n);
        expectPitch (rig.voices[0]->lastPitch, expected, "block " + std::to_string (block));
    }
}

struct MixCase
{
    bool clearOutput;
    bool mixVoices;
    // Without mixing, the voices leave no trace: the result is 0 or the old 5, depending on
    // clearing alone.
    float expected; // the output holds 5 before the block; voices render note / 100
};

TEST (SynthEngine, OutputIsClearedAndVoicesMixedAsConfigured)
{
    const MixCase cases[] {
        { true, true, 0.60f + 0.64f },
        { false, true, 5.0f + 0.60f + 0.64f },
        { true, false, 0.0f },
        { false, false, 5.0f },
    };

    for (const auto& c : cases)
    {
        // Three voices for two notes: the idle third must add nothing to the mix.
        Rig rig (true, 3, nullptr, c.clearOutput, c.mixVoices);
        rig.engine->noteOn (60, 100, 0);
        rig.engine->noteOn (64, 100, 0);
        rig.fillOutput (5.0f);
        rig.process (8);

        for (const auto& channel : rig.output)
            for (std::size_t i = 0; i < 8; ++i)
                ASSERT_FLOAT_EQ (channel[i], c.expected) << "clear " << c.clearOutput << ", mix " << c.mixVoices;

        // Sample 8 is the first one after the block of 8, so neither clearing nor mixing may reach
        // it.
        EXPECT_EQ (rig.output[0][8], 5.0f) << "samples past the block stay";
    }
}

TEST (SynthEngine, ModulationRunsPerBusyVoiceOrGloballyOnceAndStopsAreReportedOnce)
{
    Log log;
    Rig rig (true, 2, &log);

    // Clearing the log first drops the entries made by the note calls in between, so each check
    // sees the events of one block.
    const auto step = [&]
    {
        log.clear();
        rig.process (16);
    };

    step(); // idle
    EXPECT_EQ (log, (Log { "global" }));
    EXPECT_EQ (rig.synth->runs, 1);

    rig.engine->noteOn (60, 100, 0);
    rig.engine->noteOn (64, 100, 0);
    step(); // two notes
    // With a voice busy the listener is asked per voice, and the global call does not appear.
    EXPECT_EQ (log, (Log { "input v1", "input v2" }));
    EXPECT_TRUE (rig.engine->getStoppedVoices().empty());

    rig.engine->noteOff (60);
    // Key up and release over leave the voice idle before the block starts. That block must skip
    // its input and report it as stopped.
    rig.voices[0]->finish();
    step(); // the first voice falls idle
    EXPECT_EQ (log, (Log { "input v2" }));
    ASSERT_EQ (rig.engine->getStoppedVoices().size(), 1u);
    EXPECT_EQ (rig.engine->getStoppedVoices()[0], rig.voices[0]);

    rig.engine->noteOff (64);
    rig.voices[1]->finish();
    step(); // both idle
    EXPECT_EQ (log, (Log { "global" }));
    ASSERT_EQ (rig.engine->getStoppedVoices().size(), 1u);
    EXPECT_EQ (rig.engine->getStoppedVoices()[0], rig.voices[1]);

    // The stopped list covers one block, so a voice reported in the last one must be gone now.
    step(); // still idle
    EXPECT_EQ (log, (Log { "global" }));
    EXPECT_TRUE (rig.engine->getStoppedVoices().empty());
}

TEST (SynthEngine, RunsWithoutVoicesOrListener)
{
    Rig rig (true, 0);
    // The rig attaches its own listener, so it has to be detached before the note and the block.
    rig.engine->setListener (nullptr);
    rig.engine->noteOn (60, 100, 0);
    rig.process (16);
    EXPECT_EQ (rig.synth->runs, 1);
}

TEST (SynthEngine, VoicesAreNumberedFromOne)
{
    Rig rig (true, 3);

    for (std::size_t i = 0; i < rig.voices.size(); ++i)
        EXPECT_EQ (rig.voices[i]->getVoiceNumber(), i + 1);
}

TEST (SynthEngine, NotesPedalAndProcessDoNotAllocate)
{
    Rig rig (true, 4);

    // One round first, so that everything the test itself touches exists.
    rig.engine->noteOn (60, 100, 0);
    rig.process (256, 0.01f);

    // Counting begins after the warm-up block, which is longer than the blocks in the loop.
    Testing::AllocationCounter counter;

    // Mixes the cases a player can cause: notes on changing channels, the pedal down on every
    // third note, keys lifted two notes late and releases ending in turn. The first two note offs,
    // 38 and 39, match no note played.
    for (int note = 40; note < 80; ++note)
    {
        rig.engine->noteOn (note, 100, note % 16);
        rig.engine->setSustain (note % 3 == 0);
        rig.process (64, 0.01f);
        rig.engine->noteOff (note - 2);
        rig.voices[(std::size_t) note % 4]->finish();
        rig.process (64, 0.01f);
    }

    EXPECT_EQ (counter.getCount(), 0u);
}

TEST (SynthEngine, HoldsNoWorkArrayWhileTheModulationOfAVoiceRuns)
{
    // The voice-input call runs the modulation manager, a sibling that borrows from the
    // same pool: the engine's own array must be back by then.
    struct PoolWatcher final : SynthEngine::Listener
    {
        void synthEngineCreated (Synth&) override {}
        void voiceStarted (SynthVoice&) override {}
        void voiceStopped (SynthVoice&, int, SynthEngine&) override {}
        void processGlobalInput (std::size_t) override {}

        void processVoiceInput (SynthVoice&, std::size_t) override
        {
            // Runs in the middle of the engine's block and records how many arrays the pool could
            // lend at that moment.
            const auto& arrays = engine->getBufferPool()->getBufferArrays();
            lendableDuringInput.push_back (arrays.getNumLendable());
        }

        SynthEngine* engine = nullptr;
        std::vector<std::size_t> lendableDuringInput;
    };

    Rig rig (true, 2);
    PoolWatcher watcher;
    watcher.engine = rig.engine.get();
    watcher.lendableDuringInput.reserve (8);
    rig.engine->setListener (&watcher);

    const auto total = rig.engine->getBufferPool()->getBufferArrays().size();
    // With an empty pool the comparisons below would hold without proving anything.
    ASSERT_GE (total, 1u);

    rig.engine->noteOn (60, 100, 0);
    rig.engine->noteOn (64, 100, 0);
    rig.process (32);

    // One entry per busy voice. Each equals the total, so no array was on loan during either call.
    EXPECT_EQ (watcher.lendableDuringInput, (std::vector<std::size_t> { total, total }));
    EXPECT_EQ (rig.engine->getBufferPool()->getBufferArrays().getNumLendable(), total);

    // Both voices still sound in the output.
    EXPECT_FLOAT_EQ (rig.output[0][0], 0.60f + 0.64f);
}

} // namespace
} // namespace Zenket::DSP
