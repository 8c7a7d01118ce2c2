/*
 * Checks the record that describes a plugin's buses and switches: its defaults, that a copy is
 * independent of its original, and which bus layouts it accepts. Layouts are plain integer codes;
 * the case names tie 0 to mono, 1 to stereo and 4 to 5.1. isLayoutAccepted takes one proposed code
 * per bus and checks it against the description at the same index, then compares the main buses if
 * the record asks for that.
 */
#include "framework/dsp/PluginProperties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zenket
{
namespace
{

TEST (PluginProperties, DefaultsDescribeOneStereoBusEachWayAndNoSwitches)
{
    const PluginProperties properties;

    EXPECT_TRUE (properties.productCode.empty());
    EXPECT_TRUE (properties.shortCode.empty());
    EXPECT_TRUE (properties.presetCategories.empty());
    EXPECT_FALSE (properties.option1);
    EXPECT_FALSE (properties.option2);
    EXPECT_FALSE (properties.midi);
    EXPECT_FALSE (properties.option4);
    EXPECT_TRUE (properties.mainBusesMustMatch);
    EXPECT_FALSE (properties.flatOutputs);

    ASSERT_EQ (properties.inputs.size(), 1u);
    ASSERT_EQ (properties.outputs.size(), 1u);
    EXPECT_EQ (properties.inputs[0].name, "Input");
    EXPECT_EQ (properties.outputs[0].name, "Output");

    for (const auto* bus : { &properties.inputs[0], &properties.outputs[0] })
    {
        EXPECT_EQ (bus->defaultLayout, 1);
        EXPECT_EQ (bus->allowedLayouts, (std::vector<int> { 0, 1 }));
    }
}

TEST (PluginProperties, CopyKeepsEveryBusInOrderWithItsAllowedLayouts)
{
    PluginProperties original;
    original.productCode = "abc";
    original.midi = true;
    // A bus is given as name, default layout and allowed layouts, in that order.
    original.inputs = { { "Main", 1, { 0, 1 } }, { "Sidechain", 0, { 0 } } };
    original.outputs = { { "Out", 4, { 3, 4 } } };

    const PluginProperties copy (original);

    // The copy must not share the lists: changing the original afterwards leaves it alone.
    original.inputs[1].allowedLayouts.push_back (7);
    // Comes after the change to the nested list, since clearing destroys the bus that owns it.
    // Together the two steps show that neither the bus lists nor the layout lists inside them are
    // shared.
    original.inputs.clear();

    EXPECT_EQ (copy.productCode, "abc");
    EXPECT_TRUE (copy.midi);
    ASSERT_EQ (copy.inputs.size(), 2u);
    EXPECT_EQ (copy.inputs[0].name, "Main");
    EXPECT_EQ (copy.inputs[0].defaultLayout, 1);
    EXPECT_EQ (copy.inputs[0].allowedLayouts, (std::vector<int> { 0, 1 }));
    EXPECT_EQ (copy.inputs[1].name, "Sidechain");
    EXPECT_EQ (copy.inputs[1].defaultLayout, 0);
    EXPECT_EQ (copy.inputs[1].allowedLayouts, (std::vector<int> { 0 }));
    ASSERT_EQ (copy.outputs.size(), 1u);
    EXPECT_EQ (copy.outputs[0].allowedLayouts, (std::vector<int> { 3, 4 }));
}

struct LayoutCase
{
    std::string name;
    std::vector<PluginProperties::Bus> inputs;
    std::vector<PluginProperties::Bus> outputs;
    bool mainBusesMustMatch;
    // One layout code per proposed bus; index 0 is the main bus.
    std::vector<int> proposedInputs;
    std::vector<int> proposedOutputs;
    bool accepted;
};

TEST (PluginProperties, LayoutNeedsAnAllowingDescriptionForEveryBusAndMatchingMainBuses)
{
    const PluginProperties::Bus monoOrStereo { "Bus", 1, { 0, 1 } };
    // An empty list means that no layout is allowed, not that any is.
    const PluginProperties::Bus allowsNothing { "Bus", 1, {} };
    const PluginProperties::Bus surroundOnly { "Bus", 4, { 4 } };

    // For inputs { 1, 4 }, the 1 is looked up in { 0, 1 } and the 4 in { 4 }, then the main buses
    // compare 1 with 1. A proposed bus without a description is refused, but a description without
    // a proposed bus is fine, as the case with no buses shows. With matching on, an output without
    // an input is refused, while two empty sides have nothing that differs. The code -1 matches on
    // both sides and still fails, because no list holds it.
    const std::vector<LayoutCase> cases {
        { "stereo to stereo", { monoOrStereo }, { monoOrStereo }, true, { 1 }, { 1 }, true },
        { "mono to mono", { monoOrStereo }, { monoOrStereo }, true, { 0 }, { 0 }, true },
        { "stereo to mono differs", { monoOrStereo }, { monoOrStereo }, true, { 1 }, { 0 }, false },
        { "differing allowed without matching", { monoOrStereo }, { monoOrStereo }, false, { 1 }, { 0 }, true },
        { "5.1 not allowed", { monoOrStereo }, { monoOrStereo }, true, { 4 }, { 4 }, false },
        { "set without a code", { monoOrStereo }, { monoOrStereo }, true, { -1 }, { -1 }, false },
        { "empty allowed list accepts nothing", { allowsNothing }, { monoOrStereo }, false, { 0 }, { 0 }, false },
        { "empty allowed output list", { monoOrStereo }, { allowsNothing }, false, { 1 }, { 1 }, false },
        { "bus without description", { monoOrStereo }, { monoOrStereo }, true, { 1, 1 }, { 1 }, false },
        { "second input checked against its own list", { monoOrStereo, surroundOnly }, { monoOrStereo }, true, { 1, 4 }, { 1 }, true },
        { "second input outside its list", { monoOrStereo, surroundOnly }, { monoOrStereo }, true, { 1, 1 }, { 1 }, false },
        { "no buses at all", { monoOrStereo }, { monoOrStereo }, true, {}, {}, true },
        { "only an output with matching on", { monoOrStereo }, { monoOrStereo }, true, {}, { 1 }, false },
    };

    for (const auto& c : cases)
    {
        PluginProperties properties;
        // Replaces the default stereo buses, so the case's own descriptions alone decide.
        properties.inputs = c.inputs;
        properties.outputs = c.outputs;
        properties.mainBusesMustMatch = c.mainBusesMustMatch;

        EXPECT_EQ (properties.isLayoutAccepted (c.proposedInputs, c.proposedOutputs), c.accepted) << c.name;
    }
}

} // namespace
} // namespace Zenket
