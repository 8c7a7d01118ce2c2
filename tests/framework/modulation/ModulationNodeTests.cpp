#include "framework/modulation/ModulationNode.h"

#include "ModulationRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <limits>
#include <optional>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using Testing::id;

class RecordingNodeListener : public ModulationNode::Listener
{
public:
    void sourceChanged (std::int64_t index, ModulationNode&) override { sources.push_back (index); }
    void destinationChanged (std::int64_t index, ModulationNode&) override { destinations.push_back (index); }

    std::vector<std::int64_t> sources, destinations;
};

/** Slot parameters 10 to 17 in constructor order; the source id is present here. */
ModulationNode::Ids makeIds (bool withSource)
{
    ModulationNode::Ids ids;

    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = id (10 + (std::int64_t) i);

    if (! withSource)
        ids[ModulationNode::sourceSlot] = ParameterId { 11, 0 };

    return ids;
}

TEST (ModulationNode, MatchingRule)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Row
    {
        const char* name;
        std::int64_t index;
        float value;
        bool handled;
        std::optional<std::int64_t> destination, source;
        std::int32_t polarity;
        bool stereo;
        float multiplier;
    };

    // Starting from bipolar, mono, multiplier 1.
    const Row rows[] = {
        { "destination rounds half away from zero", 12, 2.5f, true, 3, {}, 0, false, 1.0f },
        { "negative destination", 12, -2.5f, true, -3, {}, 0, false, 1.0f },
        { "NaN destination selects none", 12, nan, true, 0, {}, 0, false, 1.0f },
        { "source", 11, 1.4f, true, {}, 1, 0, false, 1.0f },
        { "polarity", 15, 1.0f, true, {}, {}, 1, false, 1.0f },
        { "stereo below a half is off", 16, 0.4f, true, {}, {}, 0, false, 1.0f },
        { "stereo", 16, 0.6f, true, {}, {}, 0, true, 1.0f },
        { "multiplier on", 17, 1.0f, true, {}, {}, 0, false, 0.01f },
        { "multiplier off", 17, 0.0f, true, {}, {}, 0, false, 1.0f },
        { "amount is not the node's to handle", 13, 0.5f, false, {}, {}, 0, false, 1.0f },
        { "unknown id", 99, 1.0f, false, {}, {}, 0, false, 1.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        ModulationNode node (makeIds (true));
        RecordingNodeListener listener;
        node.setRoutingListener (&listener);

        EXPECT_EQ (node.parameterChanged (id (row.index), row.value), row.handled);
        EXPECT_EQ (listener.destinations, row.destination ? std::vector<std::int64_t> { *row.destination } : std::vector<std::int64_t> {});
        EXPECT_EQ (listener.sources, row.source ? std::vector<std::int64_t> { *row.source } : std::vector<std::int64_t> {});
        EXPECT_EQ (node.getModulation().getPolarity(), row.polarity);
        EXPECT_EQ (node.getModulation().isStereo(), row.stereo);
        EXPECT_EQ (node.getModulation().getMultiplier(), row.multiplier);
    }
}

TEST (ModulationNode, AbsentIdsMatchNothingAndNoListenerIsStillHandled)
{
    ModulationNode node (makeIds (false));

    // The absent source id has index 11 but no flag: a real id 11 is someone else's.
    EXPECT_FALSE (node.parameterChanged (id (11), 1.0f));

    // A destination change without a listener is the node's, with nobody to tell.
    EXPECT_TRUE (node.parameterChanged (id (12), 1.0f));
    EXPECT_EQ (node.getOwnParameterIds(), (std::vector<ParameterId> { id (13), id (14) }));
}

TEST (ModulationNode, DestinationStartsAndStopsTheDisplay)
{
    Testing::ModulationRig rig ({ "A" });
    auto& node = rig.node ("A", 0);
    auto* mix = rig.list->getParameter (id (Testing::Index::mix));

    EXPECT_EQ (node.getState(), VisualizableState::inactive);
    EXPECT_FALSE (node.isConnected());

    EXPECT_TRUE (node.setDestination (mix));
    EXPECT_FALSE (node.setDestination (mix));
    EXPECT_TRUE (node.isConnected());
    EXPECT_EQ (node.getState(), VisualizableState::active);

    EXPECT_TRUE (node.setDestination (nullptr));
    EXPECT_FALSE (node.isConnected());
    EXPECT_EQ (node.getState(), VisualizableState::stopRequested);

    // The node's end of block completes the stop.
    rig.run();
    EXPECT_EQ (node.getState(), VisualizableState::inactive);
}

/** A's first slot on the mix, stereo at half amount, after one block. */
void routeStereoAtHalf (Testing::ModulationRig& rig)
{
    rig.set (Testing::Index::stereo (0, 0), 1.0f);
    rig.set (Testing::Index::amount (0, 0), 0.5f);
    rig.route ("A", 0, Testing::Index::mix);
    rig.run();
}

TEST (ModulationNode, PostsThePerChannelContribution)
{
    Testing::ModulationRig rig ({ "A" });
    routeStereoAtHalf (rig);

    // Bipolar full source, half amount, stereo: +-0.25 normalised, shown at full scale.
    const auto& data = rig.node ("A", 0).getVisualizerData();
    ASSERT_EQ (data.getNumValues(), 2u);
    EXPECT_FLOAT_EQ (data.postedValues[0], 0.5f);
    EXPECT_FLOAT_EQ (data.postedValues[1], -0.5f);
    EXPECT_FLOAT_EQ (rig.core.seen (Testing::Index::mix, 0), 0.5f);
    EXPECT_FLOAT_EQ (rig.core.seen (Testing::Index::mix, 1), 0.0f);
}

TEST (ModulationNode, ChannelsItDoesNotRunKeepTheDestinationsOwnValue)
{
    // The node takes its destination's held copies as their first samples and fills what
    // it leaves. A block with a stereo contribution writes both channels; then the node
    // runs one channel only, and the other must read the destination's value at every
    // sample, not what the buffer held from before.
    Testing::ModulationRig rig ({ "A" });
    routeStereoAtHalf (rig);
    ASSERT_FLOAT_EQ (rig.core.seen (Testing::Index::mix, 1), 0.0f);

    rig.node ("A", 0).prepare (1, 48000.0f);
    rig.run();

    for (std::size_t i = 0; i < 64; ++i)
    {
        ASSERT_FLOAT_EQ (rig.core.seen (Testing::Index::mix, 0, i), 0.5f) << i;
        ASSERT_FLOAT_EQ (rig.core.seen (Testing::Index::mix, 1, i), 0.25f) << i;
    }
}

/** The node's parameter values, with a hook run at the first read: the node reads its
    amount after it has taken its destination over and before it applies the mapping. */
class HookedValues : public ParameterValueSource
{
public:
    explicit HookedValues (std::shared_ptr<ParameterList> listToUse) : list (std::move (listToUse)) {}

    ValueContainer getBlockValue (ParameterId parameterId, VoiceKey voice) override
    {
        if (auto hook = std::exchange (onRead, nullptr))
            hook();

        return list->getBlockValue (parameterId, voice);
    }

    std::shared_ptr<ParameterList> list;
    std::function<void()> onRead;
};

TEST (ModulationNode, DestinationSwitchedMidBlockAppliesTheOldMappingToTheOldValues)
{
    namespace Index = Testing::Index;
    Testing::ModulationRig rig ({ "A" });
    auto& node = rig.node ("A", 0);
    rig.route ("A", 0, Index::mix);
    rig.run();
    ASSERT_FLOAT_EQ (rig.core.seen (Index::mix, 0), 0.75f);

    auto hooked = std::make_shared<HookedValues> (rig.list);
    node.setParameterList (hooked);
    hooked->onRead = [&] { rig.manager->destinationChanged (rig.destinationNumber (Index::gain), node); };
    rig.run();

    // This block still adds to the mix with the mix's mapping; the gain's (-24..24) would
    // have made it 24.
    for (const auto v : rig.core.allSeen (Index::mix))
        ASSERT_FLOAT_EQ (v, 0.75f);

    EXPECT_EQ (rig.core.seen (Index::gain, 0), 0.0f);

    rig.run();
    EXPECT_FLOAT_EQ (rig.core.seen (Index::gain, 1, 63), 24.0f);
    EXPECT_FLOAT_EQ (rig.core.seen (Index::mix, 0), 0.25f);
}

TEST (ModulationNode, ARoutingThatArrivesWhileItsDestinationRampsLeavesTheRampAlone)
{
    namespace Index = Testing::Index;
    Testing::ModulationRig rig ({ "A" });
    rig.set (Index::amount (0, 0), 0.2f);

    // The source runs for its other slot.
    rig.route ("A", 1, Index::mix);
    rig.run();

    // A 10 ms ramp from 0 to 0.5 (480 samples); the routing arrives inside the third block,
    // after the value has begun that block as a plain ramp.
    rig.core.setParameterValue (*rig.list->getParameter (id (Index::glide)), 0.5f);
    std::vector<float> seen;

    for (int block = 0; block < 12; ++block)
    {
        if (block == 2)
            rig.source ("A").onProcess = [&] { rig.route ("A", 0, Index::glide); };

        rig.run();
        const auto values = rig.core.allSeen (Index::glide);
        seen.insert (seen.end(), values.begin(), values.begin() + 64);
    }

    // The block the routing arrived in is the ramp alone; from the next one on, the full
    // source at amount 0.2 adds 0.1 to a ramp that runs on unchanged to its target.
    for (std::size_t i = 0; i < seen.size(); ++i)
    {
        const auto ramp = 0.5 * (double) std::min<std::size_t> (i, 480) / 480.0;
        ASSERT_NEAR (seen[i], ramp + (i < 3 * 64 ? 0.0 : 0.1), 1.0e-5) << i;
    }
}

} // namespace
} // namespace Zenket::DSP
