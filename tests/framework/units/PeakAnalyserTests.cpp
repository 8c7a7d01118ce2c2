/*
 * Checks that the analyser writes absolute sample values in either of two output layouts. With an
 * output per channel, each channel in the range gets its own magnitudes; with one shared buffer,
 * each sample gets the largest magnitude across the range. A small rig supplies three different
 * input channels and outputs filled with a marker, and its record method picks the layout. The
 * last test uses a single input value instead of buffers.
 */
#include "framework/units/PeakAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Zenket::DSP
{
namespace
{

struct PeakRig
{
    PeakRig()
    {
        for (std::size_t c = 0; c < 3; ++c)
        {
            // Inputs stay within 3.2 in magnitude (3 from the third channel's sine plus the 0.2
            // shift), so a 99 left in an output means the sample was not written.
            inputs[c].resize (32);
            outputs[c].assign (32, 99.0f);

            for (std::size_t i = 0; i < 32; ++i)
                inputs[c][i] = std::sin (0.37f * (float) i + (float) c) * (1.0f + (float) c) - 0.2f;

            // These pointers stay valid only while the vectors keep their size, and a copied rig
            // would still point into the original's buffers.
            inputPointers[c] = inputs[c].data();
            outputPointers[c] = outputs[c].data();
        }

        shared.assign (32, 99.0f);
    }

    PeakAnalyserData record (bool perChannelOutput)
    {
        PeakAnalyserData data;
        data.input.setValues (ValueContainer (0.0f, nullptr, inputPointers));
        data.output.setValues (perChannelOutput ? ValueContainer (0.0f, nullptr, outputPointers)
                                                : ValueContainer (0.0f, shared.data()));
        return data;
    }

    std::vector<float> inputs[3], outputs[3], shared;
    float* inputPointers[3];
    float* outputPointers[3];
};

TEST (PeakAnalyser, PerChannelOutputsHoldEachChannelsAbsoluteValue)
{
    PeakAnalyser analyser;
    analyser.prepare (3, 48000.0f);

    PeakRig rig;
    auto data = rig.record (true);
    // Processes two of the three prepared channels, so the third output must keep its marker.
    analyser.process (data, 32, { 0, 1, false });

    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 32; ++i)
            ASSERT_EQ (rig.outputs[c][i], std::fabs (rig.inputs[c][i]));

    EXPECT_EQ (rig.outputs[2], std::vector<float> (32, 99.0f)) << "outside the range";
}

TEST (PeakAnalyser, SharedOutputHoldsTheLargestAbsoluteValueOfTheRange)
{
    struct Case
    {
        ChannelRange range;
        std::vector<std::size_t> channels;
    };

    // Covers a reversed range, one starting above channel 0 and one of a single channel, where the
    // maximum is just that channel's magnitude.
    const Case cases[] = {
        { { 0, 1, false }, { 0, 1 } },
        { { 0, 2, false }, { 0, 1, 2 } },
        { { 0, 1, true }, { 0, 1 } },
        { { 1, 2, false }, { 1, 2 } },
        { { 2, 2, false }, { 2 } },
    };

    for (const auto& c : cases)
    {
        PeakAnalyser analyser;
        analyser.prepare (3, 48000.0f);

        PeakRig rig;
        auto data = rig.record (false);
        analyser.process (data, 32, c.range);

        for (std::size_t i = 0; i < 32; ++i)
        {
            // Magnitudes are never negative, so 0 is a neutral start for the maximum.
            float expected = 0.0f;

            for (auto channel : c.channels)
                expected = std::max (expected, std::fabs (rig.inputs[channel][i]));

            ASSERT_EQ (rig.shared[i], expected) << "range " << c.range.first << ".." << c.range.last
                                                << (c.range.reverse ? " reversed" : "") << ", sample " << i;
        }
    }
}

TEST (PeakAnalyser, ConstantInputGivesItsMagnitude)
{
    PeakAnalyser analyser;
    analyser.prepare (2, 48000.0f);

    std::vector<float> out (8, 0.0f);
    PeakAnalyserData data;
    data.input.setValues (ValueContainer (-0.75f));
    data.output.setValues (ValueContainer (0.0f, out.data()));
    analyser.process (data, 8, { 0, 1, false });

    EXPECT_EQ (out, std::vector<float> (8, 0.75f));
}

} // namespace
} // namespace Zenket::DSP
