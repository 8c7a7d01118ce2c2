/*
 * These tests drive the macro, envelope follower and gate modulation sources and check their
 * output sample by sample. Some build a data record by hand, point its buses at local buffers and
 * call process directly; the follower and gate are then compared with the plain DSP unit given the
 * same input and settings. The others go through a rig: sources and their slot nodes are
 * registered with the manager, the core is prepared, a slot is pointed at a destination, and only
 * then is a block run. Output buffers for direct runs start at -1, so samples that were never
 * written show up as mismatches.
 */
#include "framework/modulation/EnvelopeFollowerModulator.h"
#include "framework/modulation/GateModulator.h"
#include "framework/modulation/MacroModulator.h"

#include "ModulationRig.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using Testing::id;
namespace Index = Testing::Index;

TEST (Macro, CopiesItsValueSampleExactly)
{
    Macro macro;
    macro.prepare (2, 48000.0f);

    std::vector<float> ramp (32), left (32, -1.0f), right (32, -1.0f);

    // Runs from 0.1 up to 0.41, so every sample after the first differs from the constant 0.1 the
    // cases pass beside it.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.1f + 0.01f * (float) i;

    // Flat at 0.9 despite its name, which is enough to tell the second channel from the first.
    std::vector<float> otherRamp (32, 0.9f);
    float* outputs[] { left.data(), right.data() };
    float* values[] { ramp.data(), otherRamp.data() };

    struct Case
    {
        const char* name;
        ValueContainer value;
        std::vector<float> expectedLeft, expectedRight;
    };

    // Where a buffer accompanies the constant, the buffer has to win: sample 31 is expected to be
    // 0.41, not 0.1. The single buffer goes to both channels, while the pointer array gives each
    // channel its own.
    const Case cases[] = {
        { "a constant fills", ValueContainer (0.4f), std::vector<float> (32, 0.4f), std::vector<float> (32, 0.4f) },
        { "a ramp is copied", ValueContainer (0.1f, ramp.data()), ramp, ramp },
        { "per-channel values stay per channel", ValueContainer (0.1f, nullptr, values), ramp, otherRamp },
    };

    // The cases share left and right without a reset, so neighbouring cases need different
    // expected values for a skipped write to be noticed.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MacroData data;
        data.output.channelBuffers = outputs;
        data.value.set (c.value);
        macro.process (data, 32, { 0, 1, false });
        EXPECT_EQ (left, c.expectedLeft);
        EXPECT_EQ (right, c.expectedRight);
    }
}

TEST (MacroModulator, ASlotFollowsTheMacroParameterSampleBySample)
{
    Testing::ModulationRig rig ({ "A" });

    // The macro drives the mix through one slot of its own (source D's slot parameters).
    auto macro = std::make_shared<MacroModulator> ("Macro 1", id (Index::rate (3)));
    ModulationNode::Ids ids;
    ids[ModulationNode::destinationSlot] = id (Index::destination (3, 0));
    ids[ModulationNode::amountSlot] = id (Index::amount (3, 0));
    auto node = std::make_shared<ModulationNode> (ids);
    rig.manager->addModulator (macro);
    rig.manager->addModulationNode (node, macro);
    rig.core.prepare (2, 48000.0f);

    // The macro's own value comes first, then the amount of the slot attached to it. The slot's
    // destination id is not in the list.
    EXPECT_EQ (macro->getParameterIds(), (std::vector<ParameterId> { id (Index::rate (3)), id (Index::amount (3, 0)) }));
    EXPECT_FALSE (macro->getParameterId().isValid());

    // The slot is aimed by this explicit call, which takes a destination number looked up from the
    // parameter index.
    rig.manager->destinationChanged (rig.destinationNumber (Index::mix), *node);
    rig.run();

    // At 0.5 a bipolar slot adds nothing.
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0, 63), 0.25f);

    // The macro's one-sample ramp to 1.0 reaches the mix on the same samples.
    rig.core.setParameterValue (*rig.list->getParameter (id (Index::rate (3))), 1.0f);
    // The earlier run left the macro at 0.5, so sample 0 still shows 0.25. From sample 1 the macro
    // is at 1.0 and the slot adds 0.5, giving 0.25 + 0.5 = 0.75 on both channels.
    rig.run();
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0, 0), 0.25f);
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0, 1), 0.75f);
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 1, 63), 0.75f);
}

/** Constant parameter values by index. */
class FixedValues : public ParameterValueSource
{
public:
    // The voice is ignored. A missing index makes at() throw, so a test must list each id its
    // source reads, and reading an unlisted one fails the test.
    ValueContainer getBlockValue (ParameterId parameterId, VoiceKey) override { return ValueContainer (values.at (parameterId.index)); }

    std::map<std::int64_t, float> values;
};

TEST (EnvelopeFollowerModulator, PassesItsInputAndSettingsToTheFollower)
{
    constexpr std::size_t n = 256;
    const EnvelopeFollowerModulator::Ids ids { id (1), id (2), id (3), id (4), id (5) };
    EnvelopeFollowerModulator source ("Envelope Follower", ids);

    auto values = std::make_shared<FixedValues>();
    // Id 1 is left out because it names the source itself. The rest are gain, curve, attack and
    // release in that order, all different so that swapped settings would change the result.
    values->values = { { 2, 6.0f }, { 3, 0.3f }, { 4, 1.0f }, { 5, 10.0f } };
    source.setParameterList (values);
    source.prepare (2, 48000.0f);

    EXPECT_EQ (source.getParameterIds(), (std::vector<ParameterId> { id (2), id (3), id (4), id (5) }));
    EXPECT_EQ (source.getParameterId(), id (1));

    // A half-scale burst, then silence, on two channels.
    std::vector<float> left (n, 0.0f), right (n, 0.0f);

    for (std::size_t i = 16; i < 96; ++i)
        left[i] = right[i] = (i % 2 == 0 ? 0.5f : -0.5f);

    float* input[] { left.data(), right.data() };

    // The reference: the same unit run directly with the settings the ids name.
    EnvelopeFollower reference;
    reference.prepare (1, 48000.0f);
    reference.ensureBufferPool();
    std::vector<float> expected (n, -1.0f);
    EnvelopeFollowerData referenceData;
    // Input is one pointer per channel, but the output is a single buffer: two channels go in and
    // one envelope comes out.
    referenceData.input = BlockBus (0.0f, nullptr, input);
    referenceData.output = BlockBus (0.0f, expected.data());
    referenceData.gain.set (ValueContainer (6.0f));
    referenceData.curve.set (ValueContainer (0.3f));
    referenceData.attack.set (ValueContainer (1.0f));
    referenceData.release.set (ValueContainer (10.0f));
    reference.process (referenceData, n, { 0, 0, false });

    source.ensureBufferPool();
    std::vector<float> output (n, -1.0f);
    ModulatorData record;
    record.input = BlockBus (0.0f, nullptr, input);
    record.output = BlockBus (0.0f, output.data());
    source.process (record, n, { 0, 0, false });

    EXPECT_EQ (output, expected);
    // Sample 95 is the last of the burst. Without this check, two silent outputs would compare
    // equal and the test would prove nothing.
    EXPECT_GT (expected[95], 0.0f);
    EXPECT_LE (expected[95], 1.0f);
}

TEST (EnvelopeFollowerModulator, ASourceBendingItsCurveRunsBeforeIt)
{
    // Starts with no sources, so the running order holds just the two added below.
    Testing::ModulationRig rig (std::vector<std::string> {});

    const auto addNode = [&] (std::shared_ptr<Modulator> source, int slotOf)
    {
        ModulationNode::Ids slot;
        slot[ModulationNode::destinationSlot] = id (Index::destination (slotOf, 0));
        slot[ModulationNode::amountSlot] = id (Index::amount (slotOf, 0));
        auto node = std::make_shared<ModulationNode> (slot);
        rig.manager->addModulationNode (node, source);
        return node;
    };

    // The follower, registered first; its attack and curve are two of the rig's spare rates.
    const EnvelopeFollowerModulator::Ids ids { id (Index::display (3)), ParameterId {}, id (Index::rate (3)),
                                               id (Index::rate (2)), ParameterId {} };
    auto follower = std::make_shared<EnvelopeFollowerModulator> ("Envelope Follower", ids);
    rig.manager->addModulator (follower);
    auto followerNode = addNode (follower, 3);

    // Then a source that bends the follower's curve.
    auto bender = std::make_shared<Testing::TestSource> ("A", 0);
    rig.manager->addModulator (bender);
    auto benderNode = addNode (bender, 0);
    rig.core.prepare (2, 48000.0f);

    rig.manager->destinationChanged (rig.destinationNumber (Index::mix), *followerNode);
    // This link creates the dependency: "A" now modulates the follower's curve, so it must run
    // first although it was registered second.
    rig.manager->destinationChanged (rig.destinationNumber (Index::rate (3)), *benderNode);
    rig.run();
    EXPECT_EQ (rig.runningOrder(), (std::vector<std::string> { "A", "Envelope Follower" }));
}

TEST (GateModulator, OutputsTheGateCurveOrOneMinusItWhenFlipped)
{
    constexpr std::size_t n = 512;
    const GateModulator::Ids ids { id (1), id (2), id (3), id (4), id (5) };

    auto values = std::make_shared<FixedValues>();
    // Ids 1 and 2 are absent on purpose. Id 2 is the flip switch, which reaches the source through
    // discreteParameterChanged and is not looked up here.
    values->values = { { 3, 1.0f }, { 4, 2.0f }, { 5, -20.0f } };

    // A burst above the threshold, then silence, on two channels.
    std::vector<float> left (n, 0.0f), right (n, 0.0f);

    for (std::size_t i = 32; i < 200; ++i)
        left[i] = right[i] = (i % 2 == 0 ? 0.5f : -0.5f);

    float* input[] { left.data(), right.data() };

    // The reference: an envelope-only gate run directly with the settings the ids name.
    Gate reference (true);
    reference.prepare (2, 48000.0f);
    reference.ensureBufferPool();
    std::vector<float> expectedLeft (n, -1.0f), expectedRight (n, -1.0f);
    float* expected[] { expectedLeft.data(), expectedRight.data() };
    GateData referenceData;
    referenceData.detector = BlockBus (0.0f, nullptr, input);
    // The audio bus is where the envelope lands. It starts at -1 yet must read 1 at sample 150, so
    // the curve replaces the contents; scaling them by an open gate would leave -1.
    referenceData.audio = BlockBus (0.0f, nullptr, expected);
    referenceData.attack.set (ValueContainer (1.0f));
    referenceData.release.set (ValueContainer (2.0f));
    referenceData.threshold.set (ValueContainer (-20.0f));
    reference.process (referenceData, n, { 0, 1, false });
    // Sample 150 is inside the burst and sample 0 before it, so the reference must reach both
    // fully open and fully closed. Otherwise the test stops here, since comparing against a flat
    // curve would say little about flipping.
    ASSERT_FLOAT_EQ (expectedLeft[150], 1.0f);
    ASSERT_FLOAT_EQ (expectedLeft[0], 0.0f);

    struct Case
    {
        const char* name;
        // Applied in order, so a later change to the same id overrides an earlier one.
        std::vector<std::pair<std::int64_t, float>> changes;
        bool flipped;
    };

    const Case cases[] = {
        { "never flipped", {}, false },
        { "0.4 rounds to off", { { 2, 0.4f } }, false },
        { "0.5 rounds to on", { { 2, 0.5f } }, true },
        { "on, then off", { { 2, 1.0f }, { 2, 0.0f } }, false },
        { "another id leaves it", { { 2, 1.0f }, { 3, 0.0f } }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new source for each case keeps the flip state from carrying over; it starts unflipped.
        GateModulator source ("Gate", ids);
        source.setParameterList (values);
        source.prepare (2, 48000.0f);
        source.ensureBufferPool();
        EXPECT_EQ (source.getParameterIds(), (std::vector<ParameterId> { id (3), id (4), id (5) }));
        EXPECT_EQ (source.getParameterId(), id (1));

        // The return value tells whether the id was the flip switch. In the last case id 3 is
        // refused, and the output must still match the reference run with an attack of 1.
        for (const auto& [index, value] : c.changes)
            EXPECT_EQ (source.discreteParameterChanged (id (index), value), index == 2);

        EXPECT_EQ (source.isFlipped(), c.flipped);

        std::vector<float> outLeft (n, -1.0f), outRight (n, -1.0f);
        float* output[] { outLeft.data(), outRight.data() };
        ModulatorData record;
        record.input = BlockBus (0.0f, nullptr, input);
        record.output = BlockBus (0.0f, nullptr, output);
        source.process (record, n, { 0, 1, false });

        for (std::size_t i = 0; i < n; ++i)
        {
            // Flipped output mirrors the curve: where the reference is 1 at sample 150 the source
            // gives 0, and at sample 0 it gives 1.
            EXPECT_FLOAT_EQ (outLeft[i], c.flipped ? 1.0f - expectedLeft[i] : expectedLeft[i]) << i;
            EXPECT_FLOAT_EQ (outRight[i], c.flipped ? 1.0f - expectedRight[i] : expectedRight[i]) << i;
        }
    }
}

} // namespace
} // namespace Zenket::DSP
