#include "framework/modulation/MacroModulator.h"

#include "ModulationRig.h"

#include <gtest/gtest.h>

#include <memory>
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

    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.1f + 0.01f * (float) i;

    std::vector<float> otherRamp (32, 0.9f);
    float* outputs[] { left.data(), right.data() };
    float* values[] { ramp.data(), otherRamp.data() };

    struct Case
    {
        const char* name;
        ValueContainer value;
        std::vector<float> expectedLeft, expectedRight;
    };

    const Case cases[] = {
        { "a constant fills", ValueContainer (0.4f), std::vector<float> (32, 0.4f), std::vector<float> (32, 0.4f) },
        { "a ramp is copied", ValueContainer (0.1f, ramp.data()), ramp, ramp },
        { "per-channel values stay per channel", ValueContainer (0.1f, nullptr, values), ramp, otherRamp },
    };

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

    EXPECT_EQ (macro->getParameterIds(), (std::vector<ParameterId> { id (Index::rate (3)), id (Index::amount (3, 0)) }));
    EXPECT_FALSE (macro->getParameterId().isValid());

    rig.manager->destinationChanged (rig.destinationNumber (Index::mix), *node);
    rig.run();

    // At 0.5 a bipolar slot adds nothing.
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0, 63), 0.25f);

    // The macro's one-sample ramp to 1.0 reaches the mix on the same samples.
    rig.core.setParameterValue (*rig.list->getParameter (id (Index::rate (3))), 1.0f);
    rig.run();
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0, 0), 0.25f);
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0, 1), 0.75f);
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 1, 63), 0.75f);
}

} // namespace
} // namespace Zenket::DSP
