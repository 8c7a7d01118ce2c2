#include "framework/ui/FrequencyGridScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

namespace Zenket::UI
{
void PrintTo (const GridLabel& label, std::ostream* out)
{
    *out << label.text << " " << label.area.toString();
}

namespace
{

TEST (FrequencyGridScale, DefaultsAndTheTwentyNineFrequencies)
{
    const FrequencyGridScale grid;
    EXPECT_EQ (grid.minimumFrequency, 10.0f);
    EXPECT_EQ (grid.maximumFrequency, 22000.0f);
    EXPECT_EQ (grid.minimumGain, -90.0f);
    EXPECT_EQ (grid.maximumGain, 12.0f);
    EXPECT_EQ (grid.gainStep, 6.0f);
    EXPECT_EQ (grid.frequencies,
               (std::vector<float> { 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 300, 400, 500, 600, 700, 800, 900,
                                     1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000 }));
}

TEST (FrequencyGridScale, PositionsAgainstHandComputedValues)
{
    FrequencyGridScale grid;
    ASSERT_TRUE (grid.setFrequencyRange (20.0f, 20000.0f));
    ASSERT_TRUE (grid.setGainRange (-24.0f, 24.0f));

    // Three decades across 300 pixels: 100 pixels a decade.
    EXPECT_NEAR (grid.xOf (20.0f, 300.0f), 0.0f, 1.0e-4f);
    EXPECT_NEAR (grid.xOf (200.0f, 300.0f), 100.0f, 1.0e-3f);
    EXPECT_NEAR (grid.xOf (2000.0f, 300.0f), 200.0f, 1.0e-3f);
    EXPECT_NEAR (grid.xOf (20000.0f, 300.0f), 300.0f, 1.0e-3f);
    // 1 kHz: log10 (50) = 1.69897 decades in.
    EXPECT_NEAR (grid.xOf (1000.0f, 300.0f), 169.897f, 1.0e-2f);

    // 48 dB down 96 pixels: 2 pixels a dB, the top at +24.
    EXPECT_FLOAT_EQ (grid.yOf (24.0f, 96.0f), 0.0f);
    EXPECT_FLOAT_EQ (grid.yOf (0.0f, 96.0f), 48.0f);
    EXPECT_FLOAT_EQ (grid.yOf (-24.0f, 96.0f), 96.0f);
    EXPECT_FLOAT_EQ (grid.yOf (-12.0f, 96.0f), 72.0f);
}

TEST (FrequencyGridScale, LineAlphasRiseThroughEachDecade)
{
    // k = 0 (10 Hz), 9 (100 Hz), 18 (1 kHz), 27 (10 kHz): 0.4; then 0.1, 0.1375, ...
    const std::vector<float> expected { 0.4f,   0.1f,    0.1375f, 0.175f, 0.2125f, 0.25f, 0.2875f, 0.325f, 0.3625f,
                                        0.4f,   0.1f,    0.1375f, 0.175f, 0.2125f, 0.25f, 0.2875f, 0.325f, 0.3625f,
                                        0.4f,   0.1f,    0.1375f, 0.175f, 0.2125f, 0.25f, 0.2875f, 0.325f, 0.3625f,
                                        0.4f,   0.1f };

    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR (FrequencyGridScale::frequencyLineAlpha (k), expected[k], 1.0e-6f) << k;
}

TEST (FrequencyGridScale, EmptyOrInvalidRangesAreIgnored)
{
    FrequencyGridScale grid;
    EXPECT_FALSE (grid.setGainRange (10.0f, 10.0f));
    EXPECT_FALSE (grid.setGainRange (10.0f, -10.0f));
    EXPECT_FALSE (grid.setGainRange (std::nanf (""), 10.0f));
    EXPECT_FALSE (grid.setFrequencyRange (1000.0f, 100.0f));
    EXPECT_FALSE (grid.setFrequencyRange (0.0f, 100.0f));
    EXPECT_FALSE (grid.setFrequencyRange (-10.0f, 100.0f));

    EXPECT_EQ (grid.minimumGain, -90.0f);
    EXPECT_EQ (grid.maximumGain, 12.0f);
    EXPECT_EQ (grid.minimumFrequency, 10.0f);
    EXPECT_EQ (grid.maximumFrequency, 22000.0f);
    EXPECT_FLOAT_EQ (grid.logMaximumFrequency, std::log10 (22000.0f));
}

TEST (FrequencyGridScale, StandaloneLabelsEveryStepAndTheDecades)
{
    FrequencyGridScale grid;
    grid.setStyle (0);
    const auto labels = grid.getLabels (1000.0f, 204.0f, 10.0f);

    // -90 dB to 6 dB every 6 dB, then the decades.
    std::vector<juce::String> texts;
    for (const auto& label : labels)
        texts.push_back (label.text);
    EXPECT_EQ (texts, (std::vector<juce::String> { "-90dB", "-84dB", "-78dB", "-72dB", "-66dB", "-60dB", "-54dB",
                                                   "-48dB", "-42dB", "-36dB", "-30dB", "-24dB", "-18dB", "-12dB",
                                                   "-6dB", "0dB", "6dB", "100Hz", "1kHz", "10kHz" }));

    // Decades from 10 Hz to 22 kHz across 1000: x (100) = 1000 / log10 (2200) = 299.18,
    // x (1000) = 598.37, x (10000) = 897.55; b = trunc (12.0) = 12.
    EXPECT_EQ (labels[17], (GridLabel { "100Hz", { 299 + 12, 0, 50, 10 } }));
    EXPECT_EQ (labels[18], (GridLabel { "1kHz", { 598 + 12, 0, 50, 10 } }));
    EXPECT_EQ (labels[19], (GridLabel { "10kHz", { 897 + 12, 0, 50, 10 } }));
}

// A range of millions of decibels would take a line and a label every 6 dB: hundreds of
// thousands a paint, and near 1.5e8 a float plus 6 does not move at all. The steps widen
// to whole multiples of 6 dB instead, so a paint draws at most 64, still from the minimum.
TEST (FrequencyGridScale, AHugeGainRangeDrawsABoundedNumberOfWiderSteps)
{
    for (const auto range : { 1.0e6f, 1.3e8f, 1.5e8f, 1.0e30f })
    {
        SCOPED_TRACE (range);
        FrequencyGridScale grid;
        ASSERT_TRUE (grid.setGainRange (-range, range));
        grid.showFrequencyLabels = false;
        const auto labels = grid.getLabels (500.0f, 256.0f, 10.0f);
        const auto gains = grid.getGainSteps();

        ASSERT_GE (gains.size(), 2u);
        EXPECT_LE (labels.size(), 64u);
        EXPECT_EQ (labels.size(), gains.size()) << "one label a line";
        EXPECT_EQ (gains.front(), -range);
        EXPECT_LT (gains.back(), range);

        // The fewest whole 6 dB steps that cover the range in 64 lines.
        const auto sixes = std::ceil (2.0 * (double) range / 6.0);
        const auto step = 6.0 * std::ceil (sixes / 64.0);
        EXPECT_EQ (gains.size(), (std::size_t) std::ceil (2.0 * (double) range / step));

        for (std::size_t k = 0; k < gains.size(); ++k)
            EXPECT_NEAR (gains[k], -(double) range + (double) k * step, 1.0e-6 * (double) range) << k;
    }

    // The default range keeps its 6 dB steps.
    EXPECT_EQ (FrequencyGridScale().getGainSteps().size(), 17u);
}

TEST (FrequencyGridScale, StepLabelsSitAboveTheirLines)
{
    // -96 .. 32 dB down 256 pixels: 2 pixels a dB, exact in floats.
    FrequencyGridScale grid;
    ASSERT_TRUE (grid.setGainRange (-96.0f, 32.0f));
    grid.showFrequencyLabels = false;
    const auto labels = grid.getLabels (500.0f, 256.0f, 10.0f);

    ASSERT_EQ (labels.size(), 22u);
    EXPECT_EQ (labels.front(), (GridLabel { "-96dB", { 6, 256 - 10, 500, 10 } }));
    EXPECT_EQ (labels[16], (GridLabel { "0dB", { 6, 64 - 10, 500, 10 } }));
    EXPECT_EQ (labels.back(), (GridLabel { "30dB", { 6, 4 - 10, 500, 10 } }));
}

TEST (FrequencyGridScale, FilterStyleShowsThreeGainTextsOnly)
{
    FrequencyGridScale grid;
    grid.setStyle (1);
    EXPECT_FALSE (grid.showFrequencyLabels);
    EXPECT_FALSE (grid.steppedGainLines);
    EXPECT_TRUE (grid.clipToFrame);
    ASSERT_TRUE (grid.setGainRange (-24.0f, 24.0f));

    // 400 x 100, labels 7.5 high (7 as a rectangle), b = trunc (4.8) = 4.
    const auto labels = grid.getLabels (400.0f, 100.0f, 7.5f);
    EXPECT_EQ (labels, (std::vector<GridLabel> { { "-24 dB", { 4, 93, 400, 7 } },
                                                 { "+24 dB", { 4, 0, 400, 7 } },
                                                 { "0 dB", { 4, 42, 400, 7 } } }));

    grid.setStyle (5);
    EXPECT_TRUE (grid.showFrequencyLabels);
    EXPECT_FALSE (grid.clipToFrame);
}

TEST (FrequencyGridScale, ZeroOutsideTheGainRangeFallsOutsideTheArea)
{
    FrequencyGridScale grid;
    grid.setStyle (1);
    ASSERT_TRUE (grid.setGainRange (6.0f, 30.0f));
    const auto labels = grid.getLabels (400.0f, 100.0f, 8.0f);
    ASSERT_EQ (labels.size(), 3u);
    EXPECT_EQ (labels[2].text, "0 dB");
    EXPECT_GT (labels[2].area.getY(), 100);
}

TEST (FrequencyGridScale, SizesFollowTheSizeReference)
{
    SizeReference reference;
    reference.layout (640.0f);
    // Line base 2.6667: 0.4 of it is 1.0667; text 21.333: labels 16.
    EXPECT_NEAR (FrequencyGridScale::lineThickness (reference), 1.06667f, 1.0e-4f);
    EXPECT_NEAR (FrequencyGridScale::labelHeight (reference), 16.0f, 1.0e-4f);

    reference.layout (320.0f);
    EXPECT_EQ (FrequencyGridScale::lineThickness (reference), 1.0f);
}

} // namespace
} // namespace Zenket::UI
