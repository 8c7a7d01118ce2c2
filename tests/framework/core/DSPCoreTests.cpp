/*
 * Tests DSPCore, which runs a signal chain block by block, through a small subclass that records
 * its hooks and chain calls. A Fixture builds a fresh eight-parameter list, a FakeCore and a
 * RecordingListener, plays one block and clears the block records, so that tests count from zero.
 * Several tests build the list and the core themselves, for instance where the state right after
 * construction matters. The cases cover splitting at MIDI notes, resets, conditions and parameter
 * links, presets and undo, calls from a second thread, the hand-over of display values and the
 * sizing of the shared buffers.
 */
#include "framework/core/DSPCore.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/SteppedThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using UI::ConditionCombination;
using UI::ConditionComparison;
using UI::VisibilityCondition;
using UI::VisibilityConditionGroup;
using Item = ArrayParameter<std::string>::Item;

// Indices of the test list.
constexpr std::int64_t indexA = 0, indexB = 1, indexC = 2, indexGate = 3, indexLevel = 4, indexOrder = 5,
                       indexDisplay = 6, indexNaN = 7, listSize = 8;

const ParameterId idA = ParameterId::of (indexA);
const ParameterId idB = ParameterId::of (indexB);
const ParameterId idC = ParameterId::of (indexC);
const ParameterId idGate = ParameterId::of (indexGate);
const ParameterId idLevel = ParameterId::of (indexLevel);
const ParameterId idOrder = ParameterId::of (indexOrder);
const ParameterId idDisplay = ParameterId::of (indexDisplay);

/** Reads as NaN whatever it is set to. */
class NaNParameter : public FloatParameter
{
public:
    using FloatParameter::FloatParameter;
    // A comparison with NaN is false unless it is a not-equal, which is what the two NaN rows of
    // EvaluateConditionTable rely on.
    float getValue() const override { return std::numeric_limits<float>::quiet_NaN(); }
};

// The name is built from the index, so parameter 1 is "Test1"; some tests look parameters up by
// these names. The kind is discrete unless the caller asks for another, as makeList does for
// Level.
std::unique_ptr<FloatParameter> makeFloat (std::int64_t index, float defaultValue, float min, float max,
                                           int valueKind = ValueKind::discrete)
{
    return std::make_unique<FloatParameter> (ParameterId::of (index), "Test" + std::to_string (index), defaultValue,
                                             FloatParameterAttributes (min, max, UnitType::none).withValueKind (valueKind));
}

std::shared_ptr<ParameterList> makeList()
{
    // The defaults 0.25, 0.5 and 0.75 of A, B and C are figures that many tests compare with.
    // Level and NotANumber are the list's two continuous values, and
    // PrepareSizesAndRebuildsThePool counts them as its two modulation destinations, so a further
    // continuous parameter here would change the array counts expected there.
    auto list = std::make_shared<ParameterList> ((std::size_t) listSize);
    list->addParameter (makeFloat (indexA, 0.25f, 0.0f, 1.0f));
    list->addParameter (makeFloat (indexB, 0.5f, 0.0f, 1.0f));
    list->addParameter (makeFloat (indexC, 0.75f, 0.0f, 1.0f));
    list->addParameter (makeFloat (indexGate, 0.0f, 0.0f, 10.0f));
    list->addParameter (makeFloat (indexLevel, 0.0f, 0.0f, 1.0f, ValueKind::continuous));
    list->addParameter (std::make_unique<StringArrayParameter> (
        idOrder, "Order", std::vector<Item> { { 0, "First" }, { 1, "Second" }, { 2, "Third" } }, 2));
    list->addParameter (std::make_unique<UIParameter> (idDisplay, "Display"));
    list->addParameter (std::make_unique<NaNParameter> (ParameterId::of (indexNaN), "NotANumber", 0.0f,
                                                        FloatParameterAttributes (0.0f, 1.0f, UnitType::none)));
    return list;
}

//==============================================================================
class RecordingListener : public DSPCore::Listener
{
public:
    struct Ready
    {
        ParameterId id;
        std::vector<float> values;
        float minimum, maximum, centre;
    };

    void stateChanged (bool valuesReplaced, bool presetChanged) override
    {
        stateChanges.push_back ({ valuesReplaced, presetChanged });

        // This runs inside the core's delivery of the change, which lets a test play an owner that
        // writes parameters back while the state change is still going on.
        if (onStateChanged)
            onStateChanged();
    }

    // The request is recorded and not carried out, so in the link tests the other members keep
    // their old values while the test sees what was asked for.
    void parameterValueChanged (ParameterId id, float value) override { requests.push_back ({ id, value }); }
    void stringParameterChanged (ParameterId id, std::string text) override { strings.push_back ({ id, text }); }
    void stringArrayParameterChanged (ParameterId id, std::vector<Item> items) override { arrays.push_back ({ id, items }); }

    void visualizerDataReady (ParameterId id, const float* values, std::size_t count, float minimum, float maximum,
                              float centre) override
    {
        // The values are copied out during the call, because the pointer leads to a buffer that a
        // later block may fill again.
        ready.push_back ({ id, std::vector<float> (values, values + count), minimum, maximum, centre });
    }

    void visualizerStopped (ParameterId id) override { stopped.push_back (id); }

    std::vector<std::pair<bool, bool>> stateChanges;
    std::vector<std::pair<ParameterId, float>> requests;
    std::vector<std::pair<ParameterId, std::string>> strings;
    std::vector<std::pair<ParameterId, std::vector<Item>>> arrays;
    std::vector<Ready> ready;
    std::vector<ParameterId> stopped;
    std::function<void()> onStateChanged;
};

/** A child block that counts what the graph does to it. */
class CountingBlock : public ProcessBlock
{
public:
    // Signs the block up for the calls at the beginning and end of each block. In the hand-over
    // table this alone makes the core end every block, which is why that test also runs with the
    // child removed.
    CountingBlock() { receiveBlockCalls(); }

    BufferRequirements getBufferRequirements() const override { return { 2, 1 }; }
    void beginBlock (std::size_t) override { ++begins; }
    void reset() override
    {
        // The count goes up before the callback, so a callback that asks for another reset already
        // sees this one counted.
        ++resets;

        if (onReset)
            onReset();
    }

    int begins = 0;
    int resets = 0;
    std::function<void()> onReset;
};

/** A product core that records its hooks and the calls of its signal chain. */
class FakeCore : public DSPCore
{
public:
    struct CoreCall
    {
        // The offset is the start of the sub-block within the host block. Together with the
        // defaulted comparison, this lets a test compare a whole list of calls at once.
        std::size_t numSamples, bus, offset;
        bool operator== (const CoreCall&) const = default;
    };

    FakeCore (std::shared_ptr<ParameterList> list, PluginProperties propertiesToUse)
        : DSPCore (std::move (list), std::move (propertiesToUse))
    {
        // The child has a default member initialiser, so it already exists when the constructor
        // body runs, although it is declared further down.
        addChild (child);
    }

    BufferRequirements getBufferRequirements() const override { return { 1, 0 }; }

    void processCore (std::size_t numSamples, std::size_t bus) override
    {
        calls.push_back ({ numSamples, bus, getSampleOffset() });

        if (onProcessCore)
            onProcessCore (numSamples);
    }

    void beginBlock (std::size_t numSamples) override
    {
        ++begins;
        // The base call has to stay, since the core's own work at the start of a block, such as
        // passing the call on to the children, happens there; the fake only adds its count.
        DSPCore::beginBlock (numSamples);
    }

    void endBlock (std::size_t numSamples) override
    {
        ++ends;
        DSPCore::endBlock (numSamples);
    }

    // No base version is called here. The child is reset all the same, as
    // ResetOnceAfterValuesReplaced shows by checking both counts.
    void reset() override { ++resets; }

    void discreteParameterChanged (ParameterId id, float value) override { hooks.push_back ({ id, value }); }
    void stringArrayParameterChanged (ParameterId id, std::vector<StringArrayItem> items) override
    {
        arrayHooks.push_back ({ id, items });
    }

    std::shared_ptr<CountingBlock> child = std::make_shared<CountingBlock>();
    std::vector<CoreCall> calls;
    std::vector<std::pair<ParameterId, float>> hooks;
    std::vector<std::pair<ParameterId, std::vector<Item>>> arrayHooks;
    std::function<void (std::size_t)> onProcessCore;
    int begins = 0, ends = 0, resets = 0;
};

PluginProperties makeProperties (bool midi)
{
    PluginProperties properties;
    // The short code comes back as the preset extension, and the MIDI flag decides whether the
    // core has a MIDI handler; the first test checks both.
    properties.shortCode = "tst";
    properties.midi = midi;
    return properties;
}

struct Fixture
{
    explicit Fixture (bool midi = false)
        : list (makeList()), core (list, makeProperties (midi))
    {
        // One input bus, two output buses and two channels. Two output buses mean that processCore
        // runs twice for an undivided block, so tests that want one call per sub-block set the
        // counts again.
        core.setBusCounts (1, 2, 2);
        core.prepare (2, 48000.0f);
        core.setListener (&listener);

        // An editor is attached: the core hands its displays over.
        core.setVisualizing (true);

        // The reset that construction schedules (its values were reset to the defaults)
        // happens in prepare; the tests start after a first block.
        core.process ({}, 16);
        core.calls.clear();
        core.begins = core.ends = core.resets = 0;
        core.child->begins = core.child->resets = 0;
    }

    Parameter& parameter (ParameterId id) const { return *list->getParameter (id); }

    void setValues (std::vector<std::pair<ParameterId, float>> values)
    {
        for (const auto& [id, value] : values)
            parameter (id).setValue (value);
    }

    // The list has to be declared before the core, because members are initialised in the order of
    // their declaration and the core is built from the list.
    std::shared_ptr<ParameterList> list;
    FakeCore core;
    RecordingListener listener;
};

// Each message is taken as three bytes long, so only pointers to three-byte messages, such as
// note-on and note-off, may be passed. The second part of a pair is the message's sample position
// in the block.
std::vector<MidiData> makeMidi (const std::vector<std::pair<const std::uint8_t*, std::uint64_t>>& messages)
{
    std::vector<MidiData> midi;

    for (const auto& [bytes, position] : messages)
        midi.emplace_back (bytes, 3, position);

    return midi;
}

// Status 0x90 is a note-on on the first MIDI channel, followed by key 60 and velocity 100. The
// note-off below names the same key and channel, so it ends this note.
const std::uint8_t noteOn[] = { 0x90, 60, 100 };
const std::uint8_t noteOff[] = { 0x80, 60, 0 };

//==============================================================================
TEST (DSPCore, ConstructionResetsToDefaultsAndLeavesNoHistory)
{
    auto list = makeList();
    // A value set before the core exists has to give way to the default of 0.25, which shows that
    // construction itself resets the list.
    list->getParameter (idA)->setValue (0.9f);

    FakeCore core (list, makeProperties (false));

    EXPECT_EQ (list->getParameter (idA)->getValue(), 0.25f);
    // The reset to the defaults may not leave an undo step, or the first undo would bring back the
    // 0.9 from before the core existed.
    EXPECT_FALSE (core.getHistoryManager()->canUndo());
    EXPECT_EQ (list->getHistoryManager(), core.getHistoryManager());
    EXPECT_EQ (list->getStringArrayParameter (idOrder)->getListener() != nullptr, true);
    EXPECT_EQ (core.getPresetManager()->getPresetExtension(), "tst");
    EXPECT_EQ (core.getMidiHandler(), nullptr);
    EXPECT_NE (FakeCore (makeList(), makeProperties (true)).getMidiHandler(), nullptr);

    // The bus counts were not set, so no prepare has taken the reset yet and the first block
    // carries it out. The second block finds nothing pending, hence one reset after two blocks.
    EXPECT_TRUE (core.isResetPending());
    core.process ({}, 16);
    core.process ({}, 16);
    EXPECT_EQ (core.child->resets, 1);
}

TEST (DSPCore, MidiOffIsOneSubBlockFromZeroPerOutputBus)
{
    Fixture f;
    const auto midi = makeMidi ({ { noteOn, 100 }, { noteOff, 300 } });

    f.core.process (midi, 512);

    // There is one call per output bus, each over the full 512 samples from offset 0, because
    // without a MIDI handler the notes at 100 and 300 cut nothing. The begin and end calls belong
    // to the block and not to the bus, so each comes once.
    const std::vector<FakeCore::CoreCall> expected { { 512, 0, 0 }, { 512, 1, 0 } };
    EXPECT_EQ (f.core.calls, expected);
    EXPECT_EQ (f.core.begins, 1);
    EXPECT_EQ (f.core.ends, 1);
    EXPECT_EQ (f.core.child->begins, 1);
}

TEST (DSPCore, MidiSplitsAtNotesAndRestartsEachCallAtZero)
{
    Fixture f (true);
    ASSERT_NE (f.core.getMidiHandler(), nullptr);
    // A single output bus, so that each sub-block gives exactly one call and the list below shows
    // the cuts alone.
    f.core.setBusCounts (1, 1, 2);

    f.core.process (makeMidi ({ { noteOn, 100 }, { noteOff, 300 } }), 512);
    f.core.process ({}, 64);

    // Notes at 100 and 300 cut 512 samples into 100, 200 and 212, at offsets 0, 100 and 300. The
    // following host block of 64 samples starts at 0 again and does not carry on from 512.
    const std::vector<FakeCore::CoreCall> expected { { 100, 0, 0 }, { 200, 0, 100 }, { 212, 0, 300 }, { 64, 0, 0 } };
    EXPECT_EQ (f.core.calls, expected);
    // Three sub-blocks of the first host block and the undivided second one make four pairs of
    // begin and end.
    EXPECT_EQ (f.core.begins, 4);
    EXPECT_EQ (f.core.ends, 4);
    EXPECT_EQ (f.core.child->getSampleOffset(), 0u);
}

// Records the length of each render and the voice key that the core held at that moment. As a
// ParameterListUser it is also given the core's parameter list, which the synth test checks.
class TestVoice : public SynthVoice,
                  public ParameterListUser
{
public:
    bool isBusy() const override { return isActive(); }

    void renderVoice (SynthVoiceData&, std::size_t numSamples, ChannelRange) override
    {
        rendered.push_back (numSamples);
        // The owner is a plain pointer set by the test; without it a null key is recorded, which
        // the test would notice, since the real key is not null.
        voicesSeen.push_back (owner != nullptr ? owner->getVoice() : nullptr);
    }

    const DSPCore* owner = nullptr;
    std::vector<std::size_t> rendered;
    std::vector<VoiceKey> voicesSeen;
};

class TestSynth : public Synth
{
public:
    // Does nothing, so what the test observes comes from the voice and the core.
    void process (SynthData&, std::size_t, ChannelRange) override {}
};

TEST (DSPCore, SynthPathRunsTheVoiceWithItsKey)
{
    Fixture f (true);
    f.core.setBusCounts (1, 1, 2);

    auto synth = std::make_shared<TestSynth>();
    auto voice = std::make_shared<TestVoice>();
    voice->owner = &f.core;
    synth->addVoice (voice);
    f.core.setSynthEngine (std::make_shared<SynthEngine> (synth, nullptr));
    f.core.prepare (2, 48000.0f);

    EXPECT_EQ (voice->getParameterList(), f.core.getParameterList());
    EXPECT_EQ (voice->getVoice(), DSPCore::getVoiceKey (*voice));
    EXPECT_NE (DSPCore::getVoiceKey (*voice), nullptr);

    f.core.process (makeMidi ({ { noteOn, 10 } }), 64);

    // The note arrives with the second sub-block; the voice renders there, with the core's
    // values read for its key.
    EXPECT_TRUE (voice->isActive());
    // The note at sample 10 cuts the 64 samples into 10 and 54. The voice is idle in the first
    // part, so a single render of 54 samples is expected, although the core's chain runs for both
    // parts.
    EXPECT_EQ (voice->rendered, (std::vector<std::size_t> { 54 }));
    EXPECT_EQ (voice->voicesSeen, (std::vector<VoiceKey> { DSPCore::getVoiceKey (*voice) }));
    ASSERT_EQ (f.core.calls.size(), 2u);
    EXPECT_EQ (f.core.calls[1].offset, 10u);
}

TEST (DSPCore, NoOutputBusesStillBeginAndEnd)
{
    Fixture f;
    f.core.setBusCounts (0, 0, 2);

    f.core.process ({}, 256);

    EXPECT_TRUE (f.core.calls.empty());
    EXPECT_EQ (f.core.begins, 1);
    EXPECT_EQ (f.core.ends, 1);
    // Even with no buses the input can still be read, and it reads as silence.
    EXPECT_EQ (f.core.getInputBus().getSample (0, 0), 0.0f);
}

TEST (DSPCore, ResetOnceAfterValuesReplaced)
{
    Fixture f;
    // Shows first that a block without a state change resets nothing, so the count of 1 further
    // down can only come from stateChanged.
    f.core.process ({}, 64);
    ASSERT_EQ (f.core.child->resets, 0);

    // The first argument says that the values were replaced, and this is enough to schedule a
    // reset although the second one, for a changed preset, is false.
    f.core.stateChanged (true, false);
    EXPECT_TRUE (f.core.isResetPending());
    f.core.process ({}, 64);
    EXPECT_EQ (f.core.child->resets, 1);
    EXPECT_EQ (f.core.resets, 1);

    f.core.process ({}, 64);
    EXPECT_EQ (f.core.child->resets, 1);

    // Values not replaced (an undo): no reset.
    f.core.stateChanged (false, false);
    f.core.process ({}, 64);
    EXPECT_EQ (f.core.child->resets, 1);
}

TEST (DSPCore, ResetRequestedWhileResettingWaitsForTheNextBlock)
{
    Fixture f;
    // Only the first reset asks for another one. If every reset did so, one would stay pending for
    // ever and the last checks could not hold.
    auto requests = 1;
    f.core.child->onReset = [&] {
        if (requests-- > 0)
            f.core.scheduleReset();
    };

    // A request made during the block is carried out at the start of the next one, so it
    // never clears what the block has just written.
    f.core.onProcessCore = [&] (std::size_t) { f.core.scheduleReset(); f.core.onProcessCore = nullptr; };
    // The child's count runs 0, 1, 2, 2 over the four blocks. The first block asks during its
    // audio and resets nothing; the second resets and asks again from inside the reset; the third
    // carries out that request; the fourth has nothing left. This needs the pending mark to be
    // taken down before the reset runs, or the request made within it would be lost.
    f.core.process ({}, 32);
    EXPECT_EQ (f.core.child->resets, 0);
    EXPECT_TRUE (f.core.isResetPending());

    f.core.process ({}, 32);
    EXPECT_EQ (f.core.child->resets, 1);
    EXPECT_TRUE (f.core.isResetPending());

    f.core.process ({}, 32);
    EXPECT_EQ (f.core.child->resets, 2);
    EXPECT_FALSE (f.core.isResetPending());

    f.core.process ({}, 32);
    EXPECT_EQ (f.core.child->resets, 2);
}

TEST (DSPCore, PrepareCarriesOutTheConstructionReset)
{
    auto list = makeList();
    FakeCore core (list, makeProperties (false));
    ASSERT_TRUE (core.isResetPending());

    // Setting the bus counts prepares the core, and prepare takes the pending reset with it, so it
    // is already done before any block is played.
    core.setBusCounts (1, 2, 2);
    EXPECT_FALSE (core.isResetPending());
    EXPECT_EQ (core.child->resets, 1);

    // Nothing is left to clear what the first block writes.
    core.process ({}, 16);
    EXPECT_EQ (core.child->resets, 1);
}

TEST (DSPCore, APendingResetRunsBeforeTheBlocksAudio)
{
    Fixture f;
    std::vector<int> resetsSeenByCore;
    f.core.onProcessCore = [&] (std::size_t) { resetsSeenByCore.push_back (f.core.child->resets); };

    f.core.stateChanged (true, false);
    f.core.process ({}, 64);

    // Two output buses give two calls, and both have to see the reset counted. A 0 in the first
    // place would mean that audio ran before the reset.
    ASSERT_EQ (resetsSeenByCore.size(), 2u);
    EXPECT_EQ (resetsSeenByCore, (std::vector<int> { 1, 1 }));
    EXPECT_FALSE (f.core.isResetPending());
}

TEST (DSPCore, ZeroSampleRateProcessesFiniteValues)
{
    auto list = makeList();
    FakeCore core (list, makeProperties (false));
    core.setBusCounts (1, 1, 2);     // prepares at the core's rate, still 0
    ASSERT_EQ (core.getSampleRate(), 0.0f);

    // Level is continuous, so its change is ramped over time. A ramp worked out from a sample rate
    // of 0 could end up with an infinite or NaN step, which the loop over the samples would catch.
    list->getParameter (idLevel)->setValue (1.0f);

    std::vector<float> seen;
    core.onProcessCore = [&] (std::size_t n) {
        const auto value = core.getParameterValue (idLevel);

        for (std::size_t i = 0; i < n; ++i)
            seen.push_back (value.getSample (0, i));
    };

    core.process ({}, 128);

    ASSERT_EQ (seen.size(), 128u);

    for (const auto v : seen)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (DSPCore, LongBlockIsCutToTheBufferSize)
{
    Fixture f;
    f.core.process ({}, DSPCore::maxBlockSize + 100);
    // The two calls are the two output buses and not two halves of the block. The 100 samples
    // above the limit get no call of their own.
    ASSERT_EQ (f.core.calls.size(), 2u);
    EXPECT_EQ (f.core.calls[0].numSamples, DSPCore::maxBlockSize);
}

//==============================================================================
TEST (DSPCore, VisualiserHandOverTable)
{
    enum class Setup
    {
        activeChanged,
        activeUnchanged,
        stopRequested,
        activeChangedNoListener,
        smallReceiver,
        inactive,
        activeChangedNoDisplay,
        stopRequestedNoDisplay,
        stopStoredNoDisplay
    };

    struct Case
    {
        const char* name;
        Setup setup;
        std::vector<float> expectedValues;   // of the one ready call, if any
        bool expectReady;
        int expectedStops;                   // over two blocks
        // Whether the changed mark is still set after the two blocks. In the rows without a
        // listener or a display it stays set, so the values are kept for a later hand-over and not
        // lost.
        bool changedAfter;
        VisualizableState stateAfter;        // no owner completes a stop here
    };

    using S = VisualizableState;
    const Case cases[] = {
        { "active and changed", Setup::activeChanged, { 0.5f, 0.25f }, true, 0, false, S::active },
        { "active, nothing new", Setup::activeUnchanged, {}, false, 0, false, S::active },
        { "stop requested, reported once", Setup::stopRequested, {}, false, 1, true, S::stopReported },
        { "no listener keeps the change", Setup::activeChangedNoListener, {}, false, 0, true, S::active },
        { "copy bounded by the receiving buffer", Setup::smallReceiver, { 0.5f }, true, 0, false, S::active },
        { "inactive", Setup::inactive, {}, false, 0, true, S::inactive },
        { "no display attached keeps the change", Setup::activeChangedNoDisplay, {}, false, 0, true, S::active },
        { "a stop without a display counts as told, unreported", Setup::stopRequestedNoDisplay, {}, false, 0, true,
          S::stopReported },
        // A request that never told the registry: no display attached, the walk stays idle
        // (after the one walk that follows a start).
        { "without a display nothing walks but after a stop request", Setup::stopStoredNoDisplay, {}, false, 0, true,
          S::stopRequested },
    };

    // With the fake's child, which takes the end of every block, and without it: then the
    // display alone must bring the block's end in.
    for (const auto withChild : { true, false })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SCOPED_TRACE (withChild ? "with a child ending every block" : "with nothing else to end");
        auto list = makeList();
        Visualizable display;
        display.setParameterId (idDisplay);
        list->registerVisualizable (display);

        FakeCore core (list, makeProperties (false));
        core.setBusCounts (1, 1, 2);
        RecordingListener listener;

        if (c.setup != Setup::activeChangedNoListener)
            core.setListener (&listener);

        // Attached (or not) before the blocks below, which take the attach's hand-over of
        // everything while nothing displays yet.
        const auto noDisplay = c.setup == Setup::activeChangedNoDisplay || c.setup == Setup::stopRequestedNoDisplay
                               || c.setup == Setup::stopStoredNoDisplay;
        core.setVisualizing (! noDisplay);
        core.process ({}, 16);

        if (! withChild)
        {
            // Played until no value moves, so nothing but the display is left to end.
            core.removeChild (core.child);

            for (int block = 0; block < 4; ++block)
                core.process ({}, DSPCore::maxBlockSize);

            // No value may still be visited in each block, or the values would bring in the end of
            // the block and hide the case of a display that has to do it alone.
            ASSERT_EQ (list->getNumVisitedValues(), 0u);
        }

        display.setNumValues (2);
        display.setRange (-1.0f, 1.0f, 0.0f);

        if (c.setup != Setup::inactive)
            display.startVisualizing();

        if (c.setup != Setup::activeUnchanged)
        {
            display.postValue (0, 0.5f);
            display.postValue (1, 0.25f);
        }
        else
        {
            // Clears the mark whatever the start left in it, so that the display is active and yet
            // has nothing new to hand over.
            display.getVisualizerData().changed.store (0);
        }

        // Two values are posted, but the receiving buffer now holds only one, so the copy has to
        // stop there; this is why the row expects just 0.5.
        if (c.setup == Setup::smallReceiver)
            display.getVisualizerData().handedOverValues.resize (1);

        // The block after the start walks once, to see whether the registry idles.
        if (c.setup == Setup::stopStoredNoDisplay)
            core.process ({}, 16);

        // The state is written directly, past the registry, which therefore hears of no request.
        // With a display attached the core's walk still finds it; without one nothing walks, and
        // the state stays at stopRequested. The row below goes through stopVisualizing and does
        // reach the registry.
        if (c.setup == Setup::stopRequested || c.setup == Setup::stopStoredNoDisplay)
            display.getVisualizerData().state.store (VisualizableState::stopRequested);

        if (c.setup == Setup::stopRequestedNoDisplay)
            display.stopVisualizing();

        // The second block shows that nothing is repeated: values handed over or a stop reported
        // in the first block may not be delivered again.
        core.process ({}, 16);
        core.process ({}, 16);

        ASSERT_EQ (listener.ready.size(), c.expectReady ? 1u : 0u);

        if (c.expectReady)
        {
            EXPECT_EQ (listener.ready[0].id, idDisplay);
            EXPECT_EQ (listener.ready[0].values, c.expectedValues);
            EXPECT_EQ (listener.ready[0].minimum, -1.0f);
            EXPECT_EQ (listener.ready[0].maximum, 1.0f);
            EXPECT_EQ (listener.ready[0].centre, 0.0f);
        }

        EXPECT_EQ ((int) listener.stopped.size(), c.expectedStops);
        EXPECT_EQ (display.getVisualizerData().changed.load() != 0, c.changedAfter);
        EXPECT_EQ (display.getState(), c.stateAfter);
    }
}

//==============================================================================
TEST (DSPCore, AWrittenValueNobodyReadsAfterIsHandedOverInItsOwnBlock)
{
    // A writer (as a modulation node) adds into a value's copies and nothing reads the value
    // after it: the display still gets the value of each block at that block's hand-over.
    // The core runs a call per output bus; the writer writes in the first.
    Fixture f;
    auto written = false;
    auto* value = f.parameter (ParameterId::of (indexLevel)).getValueObject()->asContinuous();
    ASSERT_NE (value, nullptr);
    // The writer below adds into the copies of each channel, which needs the value to keep
    // separate ones.
    value->setPerChannelValues (true);

    f.core.onProcessCore = [&] (std::size_t numSamples)
    {
        // The exchange returns the old flag, so the call for the first bus writes and the one for
        // the second bus returns. The flag has to be set back to false before each further block.
        if (std::exchange (written, true))
            return;

        ValueContainer out;
        value->getBlockValueToWrite (out, nullptr);

        // A request may come back without buffers, and then nothing is written in this block. For
        // that reason two blocks are played before the test asserts that the channel copies exist.
        if (out.channelBuffers == nullptr)
            return;

        value->fillCopiesFromFirst (0);

        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < numSamples; ++i)
                out.getChannelPointer (c)[i] += 0.125f;
    };

    f.core.process ({}, 16);
    written = false;
    f.core.process ({}, 16);
    ASSERT_TRUE (value->holdsChannelValues());

    for (const auto level : { 0.25f, 0.75f, 0.5f })
    {
        SCOPED_TRACE (level);
        value->setValue (level);
        // The reset after the new level makes the value stand at that level from the start of the
        // block, so the expected figure is exact and not a point on a ramp.
        value->reset();
        f.listener.ready.clear();
        written = false;
        f.core.process ({}, 16);

        ASSERT_EQ (f.listener.ready.size(), 1u);
        EXPECT_EQ (f.listener.ready[0].id, ParameterId::of (indexLevel));
        // The level itself is expected: 0.25 has to arrive as 0.25, not with the writer's 0.125
        // added, which would be 0.375, and not as the level of the round before.
        EXPECT_EQ (f.listener.ready[0].values, std::vector<float> { level });
    }
}

TEST (DSPCore, EvaluateConditionTable)
{
    Fixture f;   // A 0.25, B 0.5, C 0.75

    const auto cond = [] (std::int64_t index, float value, ConditionComparison comparison) {
        return VisibilityCondition ((std::uint64_t) index, value, comparison);
    };
    // The nested groups come last and may be left out, so a flat group needs only its conditions.
    // They are evaluated as further members of the group that holds them.
    const auto group = [] (ConditionCombination combination, std::vector<VisibilityCondition> conditions,
                           std::vector<VisibilityConditionGroup> nested = {}) {
        VisibilityConditionGroup g;
        g.combination = combination;
        g.conditions = std::move (conditions);
        g.groups = std::move (nested);
        return g;
    };

    const auto all = ConditionCombination::all;
    const auto any = ConditionCombination::any;
    const auto eq = ConditionComparison::equal;
    const auto ne = ConditionComparison::notEqual;
    const auto gt = ConditionComparison::greater;
    const auto lt = ConditionComparison::less;

    struct Case
    {
        const char* name;
        VisibilityConditionGroup group;
        bool expected;
    };

    // An equal with a list holds if one entry matches, a not-equal only if none does: A is 0.25,
    // so { 0.5, 0.25 } is equal and { 0.5, 0.75 } is not. An empty all holds and an empty any does
    // not, which is why an empty any nested in an all makes it fail. A combination or comparison
    // outside the enum's values counts as false and does not throw.
    const Case cases[] = {
        { "equal scalar", group (all, { cond (indexA, 0.25f, eq) }), true },
        { "equal scalar, other value", group (all, { cond (indexA, 0.5f, eq) }), false },
        { "not equal scalar", group (all, { cond (indexA, 0.5f, ne) }), true },
        { "not equal scalar, same value", group (all, { cond (indexA, 0.25f, ne) }), false },
        { "equal list", group (all, { VisibilityCondition ((std::uint64_t) indexA, { 0.5f, 0.25f }) }), true },
        { "equal list, the value is ignored", group (all, { VisibilityCondition ((std::uint64_t) indexA, { 0.5f }) }), false },
        { "not equal list",
          group (all, { [] { auto c = VisibilityCondition ((std::uint64_t) indexA, { 0.5f, 0.75f }); c.comparison = ConditionComparison::notEqual; return c; }() }),
          true },
        { "not equal list, member",
          group (all, { [] { auto c = VisibilityCondition ((std::uint64_t) indexA, { 0.25f }); c.comparison = ConditionComparison::notEqual; return c; }() }),
          false },
        { "greater", group (all, { cond (indexB, 0.25f, gt) }), true },
        { "greater, equal is not", group (all, { cond (indexB, 0.5f, gt) }), false },
        { "less", group (all, { cond (indexC, 1.0f, lt) }), true },
        { "less, equal is not", group (all, { cond (indexC, 0.75f, lt) }), false },
        { "NaN is not equal to 0", group (all, { cond (indexNaN, 0.0f, ne) }), true },
        { "NaN equals nothing", group (any, { cond (indexNaN, 0.0f, eq), cond (indexNaN, std::numeric_limits<float>::quiet_NaN(), eq) }), false },
        { "all, every one holds", group (all, { cond (indexA, 0.25f, eq), cond (indexB, 0.5f, eq) }), true },
        { "all, one fails", group (all, { cond (indexA, 0.25f, eq), cond (indexB, 0.75f, eq) }), false },
        { "any, one holds", group (any, { cond (indexA, 0.5f, eq), cond (indexB, 0.5f, eq) }), true },
        { "any, none holds", group (any, { cond (indexA, 0.5f, eq), cond (indexB, 0.75f, eq) }), false },
        { "nested any inside all holds",
          group (all, { cond (indexA, 0.25f, eq) }, { group (any, { cond (indexB, 0.75f, eq), cond (indexC, 0.75f, eq) }) }), true },
        { "nested any inside all fails",
          group (all, { cond (indexA, 0.25f, eq) }, { group (any, { cond (indexB, 0.75f, eq), cond (indexC, 0.5f, eq) }) }), false },
        { "nested all decides an any", group (any, { cond (indexA, 0.5f, eq) }, { group (all, { cond (indexB, 0.5f, eq) }) }), true },
        { "two levels deep", group (all, {}, { group (all, {}, { group (any, { cond (indexC, 0.5f, gt) }) }) }), true },
        { "empty all", group (all, {}), true },
        { "empty any", group (any, {}), false },
        { "empty nested any fails an all", group (all, {}, { group (any, {}) }), false },
        { "unknown combination", group ((ConditionCombination) 2, { cond (indexA, 0.25f, eq) }), false },
        { "unknown comparison", group (all, { cond (indexA, 0.25f, (ConditionComparison) 7) }), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (f.core.evaluateCondition (c.group), c.expected) << c.name;

    // An index outside the list throws and is not taken as false. The list has indices 0 to 7, so
    // listSize, 8, is the first one beyond it.
    EXPECT_THROW (f.core.evaluateCondition (group (all, { cond (listSize, 0.0f, eq) })), std::out_of_range);
}

//==============================================================================
TEST (DSPCore, LinkRuleTable)
{
    struct Case
    {
        const char* name;
        std::int32_t mode;
        std::vector<ParameterId> members;
        bool gated;                                         // the rule applies while Gate == 1
        std::vector<std::pair<ParameterId, float>> start;   // values before the change
        ParameterId changed;
        float value;
        std::vector<std::pair<ParameterId, float>> expected;
    };

    // In an ordered link a member that is passed has to follow. With A, B and C at 0.2, 0.5 and
    // 0.8, moving B to 0.9 asks C for 0.9, moving it to 0.1 asks A for 0.1, and 0.6 lies between
    // both and asks for nothing. In an exclusive link the value is rounded first: 0.4 becomes 0
    // and leaves the others alone, while 0.5 becomes 1 and turns them off.
    const auto ordered = ParameterLink::ordered, same = ParameterLink::sameValue, exclusive = ParameterLink::exclusive;
    const std::vector<std::pair<ParameterId, float>> none;
    const std::vector<std::pair<ParameterId, float>> abc { { idA, 0.2f }, { idB, 0.5f }, { idC, 0.8f } };

    // In the last row Gate is not a member of the link, but its change to 1 makes the condition
    // true and the rule is applied to the members as they stand. A is on, so B and C are asked for
    // 0 even though they are at 0 already; requests are not held back for being equal to the
    // present value.
    const Case cases[] = {
        { "exclusive: on turns the others off", exclusive, { idA, idB, idC }, false, {}, idB, 1.0f, { { idA, 0.0f }, { idC, 0.0f } } },
        { "exclusive: 0.4 rounds to off", exclusive, { idA, idB, idC }, false, {}, idB, 0.4f, none },
        { "exclusive: 0.5 rounds away from zero", exclusive, { idA, idB }, false, {}, idA, 0.5f, { { idB, 0.0f } } },
        { "ordered: raising b past c raises c", ordered, { idA, idB, idC }, false, abc, idB, 0.9f, { { idC, 0.9f } } },
        { "ordered: lowering b under a lowers a", ordered, { idA, idB, idC }, false, abc, idB, 0.1f, { { idA, 0.1f } } },
        { "ordered: inside the neighbours", ordered, { idA, idB, idC }, false, abc, idB, 0.6f, none },
        { "same value", same, { idA, idB, idC }, false, {}, idA, 0.3f, { { idB, 0.3f }, { idC, 0.3f } } },
        { "a member listed twice is skipped", same, { idA, idB, idA }, false, {}, idA, 0.3f, { { idB, 0.3f } } },
        { "not a member", exclusive, { idA, idB }, false, {}, idC, 1.0f, none },
        { "condition false", exclusive, { idA, idB }, true, { { idGate, 0.0f } }, idA, 1.0f, none },
        { "condition true", exclusive, { idA, idB }, true, { { idGate, 1.0f } }, idA, 1.0f, { { idB, 0.0f } } },
        { "the condition's parameter re-applies the members", exclusive, { idA, idB, idC }, true,
          { { idA, 1.0f }, { idB, 0.0f }, { idC, 0.0f } }, idGate, 1.0f, { { idB, 0.0f }, { idC, 0.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto list = makeList();
        auto link = std::make_unique<ParameterLink>();
        link->members = c.members;
        link->mode = c.mode;

        if (c.gated)
            link->condition = VisibilityConditionGroup().withCondition (VisibilityCondition ((std::uint64_t) indexGate, 1.0f, ConditionComparison::equal));

        list->addLink (std::move (link));

        FakeCore core (list, makeProperties (false));
        RecordingListener listener;
        core.setListener (&listener);

        // The start values are set on the parameters directly and not through the core, so no link
        // rule runs and the listener's requests stay empty until the change under test.
        for (const auto& [id, value] : c.start)
            list->getParameter (id)->setValue (value);

        core.setParameterValue (*list->getParameter (c.changed), c.value);

        // The changed parameter has its value at once, while the other members are only asked to
        // change, through the listener.
        EXPECT_EQ (list->getParameter (c.changed)->getValue(), c.value);
        ASSERT_EQ (listener.requests.size(), c.expected.size());

        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ (listener.requests[i].first, c.expected[i].first) << "request " << i;
            EXPECT_FLOAT_EQ (listener.requests[i].second, c.expected[i].second) << "request " << i;
        }
    }
}

TEST (DSPCore, LinkRequestsWithoutListenerAreDropped)
{
    auto list = makeList();
    auto link = std::make_unique<ParameterLink>();
    link->members = { idA, idB };
    link->mode = ParameterLink::exclusive;
    list->addLink (std::move (link));
    FakeCore core (list, makeProperties (false));

    core.setParameterValue (*list->getParameter (idA), 1.0f);

    EXPECT_EQ (list->getParameter (idA)->getValue(), 1.0f);
    // B keeps its default of 0.5: the link's request finds no listener, and the core does not set
    // the member itself.
    EXPECT_EQ (list->getParameter (idB)->getValue(), 0.5f);
}

TEST (DSPCore, SystemParameterFiresNoHooksOrLinks)
{
    Fixture f;
    auto link = std::make_unique<ParameterLink>();
    link->members = { idA, idB };   // the page selector shares index 0 with A
    link->mode = ParameterLink::sameValue;
    f.list->addLink (std::move (link));
    f.list->addPageParameters ({ { ParameterId::of (0), { "One", "Two" } } });

    auto* selector = f.list->getSystemParameters().at (0);
    ASSERT_TRUE (selector->isSystem);

    // The selector has index 0, as A does. Going by the index alone would run A's hook and ask B
    // for 1; the isSystem mark tells the two apart.
    f.core.setParameterValue (*selector, 1.0f);

    EXPECT_EQ (selector->getValue(), 1.0f);
    EXPECT_TRUE (f.core.hooks.empty());
    EXPECT_TRUE (f.listener.requests.empty());
}

TEST (DSPCore, ValueAboveMaximumIsStoredClampedAndHandedOnAsPassed)
{
    Fixture f;
    f.core.setParameterValue (f.parameter (idA), 5.0f);

    EXPECT_EQ (f.parameter (idA).getValue(), 1.0f);
    ASSERT_EQ (f.core.hooks.size(), 1u);
    EXPECT_EQ (f.core.hooks[0].first, idA);
    // The list holds 1, but the hook is given the 5 that was passed in, so a hook that needs the
    // range has to limit the value itself.
    EXPECT_EQ (f.core.hooks[0].second, 5.0f);

    // By name: the same path; an unknown name changes nothing.
    EXPECT_EQ (f.core.setParameterValue ("Test1", 0.125f), &f.parameter (idB));
    EXPECT_EQ (f.parameter (idB).getValue(), 0.125f);
    EXPECT_EQ (f.core.setParameterValue ("Missing", 0.5f), nullptr);
    // The list does have a parameter of this name, but it is a string array, and the lookup by
    // name gives null for it.
    EXPECT_EQ (f.core.getParameter ("Order"), nullptr);
    // One call for A and one for B. Neither the unknown name nor the lookup of "Order" adds a
    // third.
    EXPECT_EQ (f.core.hooks.size(), 2u);
}

TEST (DSPCore, PresetChangeClearsHistoryAndSchedulesOneReset)
{
    Fixture f;
    f.core.setParameterValue (f.parameter (idA), 0.625f);
    ASSERT_TRUE (f.core.getHistoryManager()->canUndo());

    // The owner re-synchronises the host, whose echo must not record anything.
    f.listener.onStateChanged = [&] { f.core.setParameterValue (f.parameter (idA), 0.875f); };
    f.core.getPresetManager()->resetToDefaults();

    // The default and not 0.875, so the owner's echo was dropped while the state change was being
    // delivered.
    EXPECT_EQ (f.parameter (idA).getValue(), 0.25f);
    EXPECT_FALSE (f.core.getHistoryManager()->canUndo());
    EXPECT_FALSE (f.core.getHistoryManager()->canRedo());
    ASSERT_EQ (f.listener.stateChanges.size(), 1u);
    EXPECT_EQ (f.listener.stateChanges[0], std::make_pair (true, true));
    EXPECT_FALSE (f.core.isInStateChange());

    // The preset change has scheduled a single reset, so the second block may not raise the count
    // again.
    f.core.process ({}, 32);
    f.core.process ({}, 32);
    EXPECT_EQ (f.core.child->resets, 1);
}

TEST (DSPCore, UndoEchoRecordsNothing)
{
    Fixture f;
    f.core.setParameterValue (f.parameter (idA), 0.625f);
    f.listener.onStateChanged = [&] { f.core.setParameterValue (f.parameter (idA), 0.625f); };

    ASSERT_TRUE (f.core.getHistoryManager()->undo());

    // A new event would have dropped the redo step.
    EXPECT_EQ (f.parameter (idA).getValue(), 0.25f);
    EXPECT_TRUE (f.core.getHistoryManager()->canRedo());
    // An undo reports neither replaced values nor a changed preset, which is why no reset is
    // pending afterwards.
    EXPECT_EQ (f.listener.stateChanges.back(), std::make_pair (false, false));
    EXPECT_FALSE (f.core.isResetPending());
}

TEST (DSPCore, StringArrayHookRunsWithOrWithoutListener)
{
    auto list = makeList();
    FakeCore core (list, makeProperties (false));
    auto* order = list->getStringArrayParameter (idOrder);
    // Drops whatever was recorded while the core was being set up, so the counts below belong to
    // the two changes made here.
    core.arrayHooks.clear();

    // No listener is attached yet, and the core's own hook has to run all the same.
    order->setItems ({ { 2, "Third" } });
    ASSERT_EQ (core.arrayHooks.size(), 1u);
    EXPECT_EQ (core.arrayHooks[0].second.at (0).tag, std::optional<std::int64_t> (2));

    RecordingListener listener;
    core.setListener (&listener);
    // The call takes tags, which are turned back into items of the list: tag 0 becomes "First".
    // The hook and the listener have to receive the same resulting items.
    core.setStringArrayValue (idOrder, { 0, std::nullopt });

    ASSERT_EQ (core.arrayHooks.size(), 2u);
    ASSERT_EQ (listener.arrays.size(), 1u);
    EXPECT_EQ (listener.arrays[0].first, idOrder);
    EXPECT_EQ (listener.arrays[0].second, core.arrayHooks[1].second);
    EXPECT_EQ (order->getItems().at (0).text, "First");
}

TEST (DSPCore, ModulationManagerMadeOnceAndRandomiseIsOneTransaction)
{
    Fixture f;
    const auto childrenBefore = f.core.getChildren().size();

    auto* first = f.core.getModulationManager();
    auto* second = f.core.getModulationManager();

    EXPECT_EQ (first, second);
    // The manager is made at the first request and added as a child of the core; the second
    // request returns the same object, so the number of children rises by one and not by two.
    EXPECT_EQ (f.core.getChildren().size(), childrenBefore + 1);
    EXPECT_EQ (first->getNumChannels(), 2u);

    f.core.setParameterValue (f.parameter (idA), 0.5f);
    f.core.process ({}, 32);
    f.core.randomise();

    // The history is left at the start of a new transaction, so the user's next change is not
    // merged into the randomise step.
    EXPECT_TRUE (f.core.getHistoryManager()->isStartingNewTransaction());
    // Randomising replaces values without being a preset change, so it schedules a reset but is
    // reported differently from resetToDefaults, which gives true for both.
    EXPECT_EQ (f.listener.stateChanges.back(), std::make_pair (true, false));
    EXPECT_TRUE (f.core.isResetPending());
}

//==============================================================================
/** Runs job on a thread of its own and waits for it: a host thread other than the
    message thread, at a point the test chooses. */
template <typename Job>
void onAnotherThread (Job&& job)
{
    // The job is passed to the thread at once and joined on the next line, so its writes are
    // finished and visible when the function returns. Tests can therefore read the results without
    // a lock, and objects captured by reference outlive the thread.
    std::thread other (std::forward<Job> (job));
    other.join();
}

TEST (DSPCore, AutomationOnAnotherThreadRecordsNothingAndAllocatesNothing)
{
    Fixture f;
    auto* history = f.core.getHistoryManager();

    // The user's gesture on A, then a change of B that is undone: a redo tail.
    f.core.setParameterValue (f.parameter (idA), 0.625f);
    // Separates the change of B from that of A, so the undo takes back B alone. A's step stays
    // undoable, and B's becomes the redo tail that the automation may not destroy.
    history->beginNewTransaction();
    f.core.setParameterValue (f.parameter (idB), 0.75f);
    ASSERT_TRUE (history->undo());
    ASSERT_TRUE (history->canRedo());
    const auto positionBefore = history->getPosition();
    f.core.hooks.clear();
    f.core.hooks.reserve (128); // the test's own record of the hook must not count

    std::size_t allocations = 0;

    onAnotherThread ([&]
    {
        // The counter is made inside the job and read before the job ends, so the cost of creating
        // the thread is not part of the count.
        Testing::AllocationCounter counter;

        // The values are multiples of 1/64, which a float holds exactly, so the last one can be
        // compared for equality with 63/64.
        for (int i = 0; i < 64; ++i)
            f.core.setParameterValue (f.parameter (idC), (float) i / 64.0f);

        f.core.setParameterValue (f.parameter (idA), 0.875f);
        f.core.setParameterValue ("Test4", 0.5f);
        allocations = counter.getCount();
    });

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (f.parameter (idA).getValue(), 0.875f);
    EXPECT_EQ (f.parameter (idC).getValue(), 63.0f / 64.0f);
    // The 64 changes of C, one of A and one of Level, which is reached by its name "Test4". The
    // hook thus runs for automation too, although the history records nothing of it.
    EXPECT_EQ (f.core.hooks.size(), 66u);

    // The history is as the user left it: the redo tail is intact, and undo restores where
    // the user's gesture started, not an automated value.
    EXPECT_EQ (history->getPosition(), positionBefore);
    EXPECT_TRUE (history->canRedo());
    ASSERT_TRUE (history->undo());
    EXPECT_EQ (f.parameter (idA).getValue(), 0.25f);
    EXPECT_EQ (f.parameter (idC).getValue(), 63.0f / 64.0f);
    EXPECT_FALSE (history->canUndo());
}

TEST (DSPCore, LookupByALongNameAllocatesNothing)
{
    auto list = std::make_shared<ParameterList> (1);
    list->addParameter (std::make_unique<FloatParameter> (ParameterId::of (0), "FeedbackDelayFreeTime", 0.0f,
                                                          FloatParameterAttributes (0.0f, 1.0f, UnitType::none)));
    FakeCore core (list, makeProperties (false));
    // Makes room for the hook's record beforehand, so that the vector does not allocate inside the
    // counted call.
    core.hooks.reserve (8);
    Parameter* found = nullptr;
    std::size_t allocations = 0;

    onAnotherThread ([&]
    {
        Testing::AllocationCounter counter;
        // The name has 21 characters, more than the 15 that std::string keeps inside the object in
        // some common libraries. A lookup that built a string from the view would then allocate
        // and be counted.
        found = core.setParameterValue (std::string_view ("FeedbackDelayFreeTime"), 0.5f);
        allocations = counter.getCount();
    });

    ASSERT_NE (found, nullptr);
    EXPECT_EQ (found->getValue(), 0.5f);
    EXPECT_EQ (allocations, 0u);
}

TEST (DSPCore, AutomationDuringAnotherThreadsStateChangeIsApplied)
{
    Fixture f;

    // The point arrives while the message thread delivers the preset: after the preset's
    // values were set and while the owner re-synchronises the host.
    f.listener.onStateChanged = [&]
    {
        EXPECT_TRUE (f.core.isInStateChange());
        onAnotherThread ([&]
        {
            // isInStateChange is true for the core as a whole, while this question is about the
            // calling thread alone. The second answer has to decide whether a change is skipped as
            // an echo, or automation arriving just then would be lost.
            EXPECT_FALSE (f.core.isInStateChangeOnThisThread());
            f.core.setParameterValue (f.parameter (idB), 0.9375f);
        });

        // The message thread's own echo is still skipped.
        f.core.setParameterValue (f.parameter (idA), 0.875f);
    };

    f.core.getPresetManager()->resetToDefaults();

    EXPECT_EQ (f.parameter (idB).getValue(), 0.9375f);
    EXPECT_EQ (f.parameter (idA).getValue(), 0.25f);
    ASSERT_FALSE (f.core.hooks.empty());
    // The hook still runs for the skipped echo. A keeps 0.25 in the list, yet the last hook call
    // carries A with 0.875, after the one for B from the other thread.
    EXPECT_EQ (f.core.hooks.back(), std::make_pair (idA, 0.875f));
    EXPECT_FALSE (f.core.getHistoryManager()->canUndo());
    EXPECT_FALSE (f.core.isInStateChange());
}

/** A modulator-like block with a display of its own: it posts its output every block and
    completes a stop in its end of block, as owners do. */
class DisplayingBlock : public ProcessBlock
{
public:
    DisplayingBlock() { receiveBlockCalls(); }

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    // The expression posts the value after the addition, so the first block posts 0.125, the
    // second 0.25 and so on; a test can tell from the number which block a value comes from.
    void beginBlock (std::size_t) override { display.postValue (0, output += 0.125f); }
    // The core reports a stop to its listener during its hand-over, before its children end the
    // block. The owner completes the stop here, and only once it has been reported.
    void endBlock (std::size_t) override { display.handleStopRequest(); }

    Visualizable display;
    float output = 0.0f;
};

TEST (DSPCore, ADisplayStartedAfterTheGraphIsBuiltIsHandedOverAndStopsOnce)
{
    Fixture f;
    auto block = std::make_shared<DisplayingBlock>();
    f.core.addChild (block);

    // Started the way a display is: bound, given the registry as listener, then started;
    // nothing registered it while the list was built.
    block->display.setParameterId (idDisplay);
    block->display.setNumValues (1);
    block->display.setListener (f.list.get());
    ASSERT_FALSE (f.list->getActiveVisualizers().isRegistered (block->display));
    block->display.startVisualizing();
    // The start alone has registered the display, through the list that was set as its listener.
    EXPECT_TRUE (f.list->getActiveVisualizers().isRegistered (block->display));

    f.core.process ({}, 32);
    ASSERT_EQ (f.listener.ready.size(), 1u);
    EXPECT_EQ (f.listener.ready[0].id, idDisplay);
    EXPECT_EQ (f.listener.ready[0].values, std::vector<float> { 0.125f });

    block->display.stopVisualizing();

    // Three blocks give the stop time to be reported and completed, and leave room for a second
    // report, which may not come.
    for (int i = 0; i < 3; ++i)
        f.core.process ({}, 32);

    EXPECT_EQ (f.listener.ready.size(), 1u);
    ASSERT_EQ (f.listener.stopped.size(), 1u);
    EXPECT_EQ (f.listener.stopped[0], idDisplay);

    // Started again, it is handed over again from the slot it kept.
    block->display.startVisualizing();
    f.core.process ({}, 32);
    EXPECT_EQ (f.listener.ready.size(), 2u);

    // The list refers to a display that it does not own, so the display is taken out before the
    // objects of the test are destroyed.
    f.list->unregisterVisualizable (block->display);
}

TEST (DSPCore, AStopThatLandsAfterTheHandOverIsReportedBeforeItCompletes)
{
    // The stop comes from a block whose end of block runs after the core's hand-over and
    // before the owner's: it must not complete unreported (a frozen display), but be
    // reported at the next block and complete then.
    Fixture f;
    auto owner = std::make_shared<DisplayingBlock>();
    f.core.addChild (owner);

    owner->display.setParameterId (idDisplay);
    owner->display.setNumValues (1);
    owner->display.setListener (f.list.get());
    owner->display.startVisualizing();
    f.core.process ({}, 32);

    struct StopOnce final : ProcessBlock
    {
        StopOnce() { receiveBlockCalls (BlockCalls::endOnly); }
        BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
        // The exchange disarms the block, so the stop is requested at the first end of block only.
        // The display pointer has to be set before that block is played.
        void endBlock (std::size_t) override { if (std::exchange (armed, false)) display->stopVisualizing(); }

        Visualizable* display = nullptr;
        bool armed = true;
    };

    auto hook = std::make_shared<StopOnce>();
    hook->display = &owner->display;
    // The children end the block in the order in which they were added. The owner is taken out and
    // added again behind the hook, which gives the order that the test needs: the core's
    // hand-over, the hook's stop request, then the owner's end of block.
    f.core.removeChild (owner);
    f.core.addChild (hook);
    f.core.addChild (owner);

    // The stop lands after this block's hand-over, so it cannot be reported any more here. The
    // owner sees the request in its own end of block and has to leave it at stopRequested.
    f.core.process ({}, 32);
    EXPECT_TRUE (f.listener.stopped.empty());
    EXPECT_EQ (owner->display.getState(), VisualizableState::stopRequested);

    // This block's hand-over reports the stop, and the owner, which ends after it in the same
    // block, completes it. The state is therefore inactive as soon as the report has gone out.
    f.core.process ({}, 32);
    ASSERT_EQ (f.listener.stopped.size(), 1u);
    EXPECT_EQ (f.listener.stopped[0], idDisplay);
    EXPECT_EQ (owner->display.getState(), VisualizableState::inactive);

    f.core.process ({}, 32);
    EXPECT_EQ (f.listener.stopped.size(), 1u);
    f.list->unregisterVisualizable (owner->display);
}

/** A display as the graph's switch drives a modulator's (started and stopped by it, a new
    value every block), or as a modulated parameter drives its own (started by itself, with
    or without an editor, holding one value). */
class SwitchedDisplayBlock final : public ProcessBlock
{
public:
    SwitchedDisplayBlock (ParameterList& list, ParameterId id, bool holdsStillToUse) : holdsStill (holdsStillToUse)
    {
        receiveBlockCalls();
        display.setParameterId (id);
        display.setNumValues (1);
        list.registerVisualizable (display);

        // This kind runs from the beginning and ignores the two switch hooks below, so its state
        // does not tell whether an editor is attached.
        if (holdsStill)
            display.startVisualizing();
    }

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    // The held display posts the same 0.5 in every block. Once it has been handed over nothing
    // about it changes, so a later attach has to bring it over without relying on a new value.
    void beginBlock (std::size_t) override { display.postValue (0, holdsStill ? 0.5f : (output += 0.125f)); }
    void endBlock (std::size_t) override { display.handleStopRequest(); }

    void visualizationStarted() override
    {
        if (! holdsStill)
            display.startVisualizing();
    }

    void visualizationStopped() override
    {
        if (! holdsStill)
            display.stopVisualizing();
    }

    Visualizable display;
    const bool holdsStill;
    float output = 0.0f;
};

/** Runs its step once from the switch's hooks: after the core's flag changed, before any
    display below it is started or stopped and before the core's own hook. */
class SwitchHookBlock final : public ProcessBlock
{
public:
    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
    void visualizationStarted() override { runStep(); }
    void visualizationStopped() override { runStep(); }

    std::function<void()> step;

private:
    void runStep()
    {
        // The step is moved out before it runs, so hooks that are reached again from within it, or
        // by the next switch, find nothing to run until the test sets a new one.
        if (auto once = std::exchange (step, {}))
            once();
    }
};

TEST (DSPCore, AnEditorSwitchedAnywhereInABlockGetsTheCurrentValuesAndLeavesNoStopPending)
{
    // The editor switches the display from the message thread while blocks run: between
    // two blocks, in the middle of one (after its values were posted, before its hand-over),
    // or with a whole block inside the switch (the core's flag changed, the displays not
    // yet started or stopped). Every attach must hand over each display's current value,
    // the one holding still included; every detach must complete its stops and leave
    // nothing handed over and no walk pending.
    enum class Point { betweenBlocks, midBlock, insideTheSwitch };
    const char* const names[] = { "between blocks", "mid-block", "inside the switch" };
    // These identifiers lie outside the list's eight, so whatever the listener records under them
    // comes from the two displays made here.
    const auto idMoving = ParameterId::of (100), idHeld = ParameterId::of (101);

    // Three points for attaching and three for detaching give nine combinations, each with a list,
    // a core and displays of its own.
    for (const auto attachPoint : { Point::betweenBlocks, Point::midBlock, Point::insideTheSwitch })
    for (const auto detachPoint : { Point::betweenBlocks, Point::midBlock, Point::insideTheSwitch })
    {
        SCOPED_TRACE (std::string ("attach ") + names[(int) attachPoint] + ", detach " + names[(int) detachPoint]);
        auto list = makeList();
        FakeCore core (list, makeProperties (false));
        core.setBusCounts (1, 1, 2);

        // The processor is the core's listener whether an editor is attached or not.
        RecordingListener listener;
        core.setListener (&listener);

        auto hook = std::make_shared<SwitchHookBlock>();
        auto moving = std::make_shared<SwitchedDisplayBlock> (*list, idMoving, false);
        auto held = std::make_shared<SwitchedDisplayBlock> (*list, idHeld, true);
        // The hook is added first so that the switch reaches it before the displays. The block
        // that it runs then finds the core's flag changed but the displays not yet started or
        // stopped.
        core.addChild (hook);
        core.addChild (moving);
        core.addChild (held);

        ::Zenket::Testing::SteppedThread messageThread;
        const auto block = [&] { core.process ({}, 32); };

        const auto switchAt = [&] (Point point, bool on)
        {
            const auto flip = [&] { messageThread.run ([&] { core.setVisualizing (on); }); };

            if (point == Point::betweenBlocks)
            {
                flip();
                return;
            }

            if (point == Point::midBlock)
            {
                // With one output bus this is called once per block, so the switch is flipped
                // once. It comes after the displays posted their values in beginBlock and before
                // the hand-over at the end.
                core.onProcessCore = [&] (std::size_t) { flip(); };
                block();
                core.onProcessCore = {};
                return;
            }

            // The hook runs this step from within the flip, so a whole block is played on the
            // switching thread in the middle of the switch.
            hook->step = block;
            flip();
        };

        // Gives the last single value handed over for the identifier, counted from position from
        // in the record. An empty result means that nothing came, which differs from a value of 0.
        const auto lastHandedOver = [&] (ParameterId id, std::size_t from) -> std::optional<float>
        {
            std::optional<float> found;

            for (auto k = from; k < listener.ready.size(); ++k)
                if (listener.ready[k].id == id && listener.ready[k].values.size() == 1)
                    found = listener.ready[k].values[0];

            return found;
        };

        // In the second round the held display's 0.5 has already been handed over once and has not
        // changed since, so only the attach itself can bring it to the listener again.
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (round == 0 ? "first attach" : "attached again, the held value handed over before");

            for (int i = 0; i < 4; ++i)
                block();

            EXPECT_EQ (lastHandedOver (idMoving, 0), std::nullopt);
            // The position is taken before the switch, because with a flip in mid-block the first
            // hand-over may already come in the block that contains the switch.
            const auto fromAttach = listener.ready.size();
            switchAt (attachPoint, true);
            block();
            block();

            // The moving display posts a new value in every block, so the last one handed over has
            // to be the one from the latest block and not one left from the attach.
            EXPECT_EQ (lastHandedOver (idMoving, fromAttach), moving->output);
            EXPECT_EQ (lastHandedOver (idHeld, fromAttach), 0.5f);

            switchAt (detachPoint, false);
            // Taken after the switch, since the block that contains the detach may still hand
            // something over. From here on the record may not grow.
            const auto fromDetach = listener.ready.size();
            block();

            EXPECT_EQ (moving->display.getState(), VisualizableState::inactive);
            // The held display was not started by the switch, so the detach leaves it active; only
            // the moving one has to be stopped, within the one block played above.
            EXPECT_EQ (held->display.getState(), VisualizableState::active);
            EXPECT_FALSE (list->getActiveVisualizers().hasStopRequests());

            block();
            block();
            EXPECT_EQ (listener.ready.size(), fromDetach);
            listener.ready.clear();
        }

        list->unregisterVisualizable (moving->display);
        list->unregisterVisualizable (held->display);
    }
}

/** Takes no block call of its own: its end of block is only the walk to its children. */
class ParentBlock final : public ProcessBlock
{
public:
    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
};

/** Counts its ends of block: of every block, or only of one after a notice. */
class EndCountingBlock final : public ProcessBlock
{
public:
    // With endOnNotice the block ends only after raiseEndNotice was called, while endOnly takes
    // the end of every block. The test uses the second kind to see that a neighbour does not
    // change when the first one ends.
    explicit EndCountingBlock (bool onNotice) { receiveBlockCalls (onNotice ? BlockCalls::endOnNotice : BlockCalls::endOnly); }

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
    void endBlock (std::size_t) override { ++ends; }

    int ends = 0;
};

struct EndNoticeCase
{
    const char* name;
    // Per block: notices raised before it and during it (from the chain); a block beside
    // that ends every block, or none.
    std::vector<int> raisedBefore, raisedDuring;
    bool everyBlockEnder;
    std::vector<int> expectedEnds;
};

TEST (DSPCore, ABlockBelowTheCoreEndsInTheBlockAfterEachNoticeAndOtherwiseNot)
{
    // The core walks its children's end of block only when a notice was raised below (it
    // reaches the core as well) or a child ends every block; a notice two levels down must
    // still land, once per raise, in the block it belongs to.
    const EndNoticeCase cases[] {
        { "NoNotice", { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, false, { 0, 0, 0, 0 } },
        { "RaisedBetweenBlocks", { 0, 1, 0, 1 }, { 0, 0, 0, 0 }, false, { 0, 1, 0, 1 } },
        { "RaisedTwiceIsOneEnd", { 0, 2, 0, 0 }, { 0, 0, 0, 0 }, false, { 0, 1, 0, 0 } },
        { "RaisedInsideTheBlock", { 0, 0, 0, 0 }, { 0, 1, 0, 1 }, false, { 0, 1, 0, 1 } },
        { "BesideABlockThatEndsEveryBlock", { 1, 0, 0, 1 }, { 0, 0, 1, 0 }, true, { 1, 0, 1, 1 } },
    };

    for (const auto& c : cases)
    {
        Fixture f;
        // The fixture's counting child ends every block, so the core would walk its children in
        // any case and a notice that failed to reach it would go unseen.
        f.core.removeChild (f.core.child);
        auto parent = std::make_shared<ParentBlock>();
        auto noticed = std::make_shared<EndCountingBlock> (true);
        auto ender = std::make_shared<EndCountingBlock> (false);
        parent->addChild (noticed);
        f.core.addChild (parent);

        if (c.everyBlockEnder)
            f.core.addChild (ender);

        // Declared outside the loop because the lambda below holds it by reference and reads the
        // number of the block being played.
        std::size_t block = 0;
        // The fixture has two output buses, so this runs twice in a block, and a 1 in raisedDuring
        // raises two notices. As with two notices before a block, they still make a single end.
        f.core.onProcessCore = [&] (std::size_t)
        {
            for (int i = 0; i < c.raisedDuring[block]; ++i)
                noticed->raiseEndNotice();
        };

        for (block = 0; block < c.expectedEnds.size(); ++block)
        {
            for (int i = 0; i < c.raisedBefore[block]; ++i)
                noticed->raiseEndNotice();

            const auto before = noticed->ends;
            const auto enderBefore = ender->ends;
            f.core.process ({}, 32);
            EXPECT_EQ (noticed->ends - before, c.expectedEnds[block]) << c.name << ", block " << block;
            EXPECT_EQ (ender->ends - enderBefore, c.everyBlockEnder ? 1 : 0) << c.name << ", block " << block;
        }
    }
}

TEST (DSPCore, ARampAcrossSubBlocksSplitAtNotesIsContinuous)
{
    // 0 to 1 over 1000 samples; the host block of 512 is split at notes at 100 and 300,
    // and each sub-block reads the value as the core hands it on.
    constexpr float rampSamples = 1000.0f;
    const auto id = ParameterId::of (0);
    auto list = std::make_shared<ParameterList> (1);
    list->addParameter (std::make_unique<FloatParameter> (
        id, "Level", 0.0f,
        FloatParameterAttributes (0.0f, 1.0f, UnitType::none)
            .withValueKind (ValueKind::continuous)
            .withRampTime (rampSamples / 48000.0f)));

    FakeCore core (list, makeProperties (true));
    core.setBusCounts (1, 1, 2);
    core.prepare (2, 48000.0f);
    // Played before the change so that the ramp starts from a settled 0 in a fresh block.
    core.process ({}, 64);

    std::vector<float> samples;
    core.onProcessCore = [&] (std::size_t numSamples)
    {
        // The index starts at 0 again in each sub-block. Sample 100 of the host block is thus
        // sample 0 of the second call, and it has to read 100 / 1000 = 0.1; a ramp that started
        // over at the cut would read 0 there.
        const auto value = core.getParameterValue (id);

        for (std::size_t i = 0; i < numSamples; ++i)
            samples.push_back (value.getSample (0, i));
    };

    core.setParameterValue (*list->getParameter (id), 1.0f);
    core.process (makeMidi ({ { noteOn, 100 }, { noteOff, 300 } }), 512);

    // The cuts give 100 + 200 + 212 samples. With one output bus none of them is recorded twice,
    // so the position in the vector is the position in the host block.
    ASSERT_EQ (samples.size(), 512u);

    // The model: the ramp's first sample is where it starts from, then one step a sample.
    for (std::size_t k = 0; k < samples.size(); ++k)
        ASSERT_NEAR (samples[k], (float) k / rampSamples, 1.0e-5f) << "sample " << k;
}

/** A block with fixed requirements and children of its own. */
class SizedBlock : public ProcessBlock
{
public:
    explicit SizedBlock (BufferRequirements requirementsToUse) : requirements (requirementsToUse) {}
    BufferRequirements getBufferRequirements() const override { return requirements; }

private:
    BufferRequirements requirements;
};

TEST (DSPCore, PrepareSizesAndRebuildsThePool)
{
    // The fake core's own {1, 0} and its counting child {2, 1} are always there; the list
    // holds two modulation destinations (its two continuous values), one array each.
    constexpr std::size_t destinations = 2;
    struct Case
    {
        const char* name;
        std::vector<std::pair<BufferRequirements, std::vector<BufferRequirements>>> children;
        std::size_t channels;
        std::size_t expectedBuffers;
        std::size_t expectedArrays;
    };

    // A block needs its own share plus the largest share among its children, since siblings borrow
    // in turn. In the third row the child needs 1 + max (3, 0) = 4 buffers and 0 + max (2, 1) = 2
    // arrays, more than the counting child's 2 and 1. With the core's own buffer and the two
    // destinations this makes 5 buffers and 4 arrays.
    const std::vector<Case> cases {
        { "own plus the largest child plus the destinations", {}, 2, 1 + 2, 0 + 1 + destinations },
        { "a larger child decides the buffers", { { { 4, 0 }, {} } }, 2, 1 + 4, 0 + 1 + destinations },
        { "a child's own children add to it", { { { 1, 0 }, { { 3, 2 }, { 0, 1 } } } }, 1, 1 + 4, 0 + 2 + destinations },
        { "children borrow one after another", { { { 2, 0 }, {} }, { { 0, 3 }, {} } }, 2, 1 + 2, 0 + 3 + destinations },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto list = makeList();
        ASSERT_EQ (list->getModulationDestinations().size(), destinations);

        FakeCore core (list, makeProperties (false));

        for (const auto& [requirements, grandchildren] : c.children)
        {
            auto child = std::make_shared<SizedBlock> (requirements);

            for (const auto& g : grandchildren)
                child->addChild (std::make_shared<SizedBlock> (g));

            core.addChild (child);
        }

        // Comes after the children are in place: setting the counts prepares the core, which adds
        // up the requirements and rebuilds the pool. The checks below therefore need no block to
        // be played first.
        core.setBusCounts (1, 1, c.channels);

        const auto& pool = *core.getSharedBufferPool();
        EXPECT_FALSE (pool.isUpdatePending()) << "the rebuild belongs to prepare";
        EXPECT_EQ (pool.getBuffers().size(), c.expectedBuffers);
        EXPECT_EQ (pool.getBufferArrays().size(), c.expectedArrays);
        EXPECT_EQ (pool.getNumChannels(), c.channels);

        // So the first block has nothing left to build (the fake's own record aside).
        core.calls.reserve (8);
        std::size_t allocations = 0;
        {
            Testing::AllocationCounter counter;
            core.process ({}, 64);
            allocations = counter.getCount();
        }
        EXPECT_EQ (allocations, 0u);
    }
}

TEST (DSPCore, SizesPublishedBetweenBlocksAreBuiltBeforeTheNextBlocksAudio)
{
    // A block with nothing else to begin (no child takes the call, no value moves) still
    // rebuilds the pool first when sizes were published since the last one.
    Fixture f;
    f.core.removeChild (f.core.child);
    f.core.process ({}, 32);

    auto& pool = *f.core.getSharedBufferPool();
    ASSERT_FALSE (pool.isUpdatePending());
    const auto buffers = pool.getBuffers().size();
    // Asks for three more buffers and leaves the arrays and the channels as they are. The new
    // sizes are only published here; building them is left to the next block.
    pool.publishSizes (buffers + 3, pool.getBufferArrays().size(), pool.getNumChannels());

    std::size_t seen = 0;
    // The size is read from inside the chain, so it shows what the audio had to work with and not
    // what the pool looked like once the block was over.
    f.core.onProcessCore = [&] (std::size_t) { seen = pool.getBuffers().size(); };
    f.core.process ({}, 32);
    EXPECT_EQ (seen, buffers + 3);
    EXPECT_FALSE (pool.isUpdatePending());
}

TEST (DSPCore, ABlockOfTheMostMidiEventsDropsNone)
{
    Fixture f (true);
    f.core.setBusCounts (1, 1, 2);

    // Alternating note-ons and note-offs at every sample from 1: each opens a sub-block.
    std::vector<MidiData> midi;
    midi.reserve (maxMidiEventsPerBlock);

    // The positions begin at 1, so the first note leaves a sub-block of one sample before it and n
    // events make n + 1 sub-blocks. An event at 0 would have nothing in front of it to cut off.
    for (std::size_t i = 0; i < maxMidiEventsPerBlock; ++i)
        midi.emplace_back (i % 2 == 0 ? noteOn : noteOff, 3, (std::uint64_t) i + 1);

    f.core.calls.reserve (maxMidiEventsPerBlock + 1);
    f.core.process (midi, DSPCore::maxBlockSize);

    // The last event, i = n - 1, lies at sample n, so the last sub-block starts there. This needs
    // the largest block to be longer than n samples, or the last note would fall outside it.
    ASSERT_EQ (f.core.calls.size(), maxMidiEventsPerBlock + 1);
    EXPECT_EQ (f.core.calls.back().offset, maxMidiEventsPerBlock);
}

} // namespace
} // namespace Zenket::DSP
