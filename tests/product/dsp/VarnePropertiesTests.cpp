/*
 * Pins the values the product sets in its framework properties and the bus layouts it takes. One
 * test slices a product down to the framework's base type and holds the original and the slice to
 * the same expectations.
 */
#include "product/dsp/VarneProperties.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST (VarneProperties, ProductValuesSurviveTheCoreCopy)
{
    const VarneProperties product;

    // The DSP core keeps a copy of the framework part; everything reads that copy.
    const Zenket::PluginProperties copy (product);

    // The cast gives both entries one pointer type, without which the braced list has no element
    // type to deduce.
    for (const auto* properties : { static_cast<const Zenket::PluginProperties*> (&product), &copy })
    {
        EXPECT_EQ (properties->productCode, "znktvarne");
        EXPECT_EQ (properties->shortCode, "znktvrx");
        EXPECT_TRUE (properties->presetCategories.empty());
        EXPECT_FALSE (properties->option1);
        EXPECT_FALSE (properties->option2);
        EXPECT_FALSE (properties->midi);
        EXPECT_FALSE (properties->option4);
        EXPECT_TRUE (properties->mainBusesMustMatch);
        EXPECT_FALSE (properties->flatOutputs);

        // Stops the test here on an empty list, before inputs[0] is read.
        ASSERT_EQ (properties->inputs.size(), 1u);
        EXPECT_EQ (properties->inputs[0].name, "Input");
        EXPECT_EQ (properties->inputs[0].defaultLayout, 1);
        EXPECT_EQ (properties->inputs[0].allowedLayouts, (std::vector<int> { 0, 1 }));

        ASSERT_EQ (properties->outputs.size(), 1u);
        EXPECT_EQ (properties->outputs[0].name, "Output");
        EXPECT_EQ (properties->outputs[0].defaultLayout, 1);
        EXPECT_EQ (properties->outputs[0].allowedLayouts, (std::vector<int> { 0, 1 }));
    }
}

TEST (VarneProperties, AcceptsExactlyMonoToMonoAndStereoToStereo)
{
    const VarneProperties product;

    // Runs past both ends of 0 and 1, so 2 to 2 must be refused although both sides agree.
    for (int in = -1; in <= 10; ++in)
        for (int out = -1; out <= 10; ++out)
            EXPECT_EQ (product.isLayoutAccepted ({ in }, { out }), in == out && (in == 0 || in == 1))
                << "input " << in << ", output " << out;
}

} // namespace
