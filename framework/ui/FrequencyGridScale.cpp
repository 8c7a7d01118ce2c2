/*
 * Maps frequencies and gains to pixels for a frequency response grid, logarithmically across and
 * linearly in dB upwards, and works out its gain lines and text labels. The range setters keep the
 * limits valid, and xOf and yOf divide by the spans of those limits. getLabels places its text
 * through the same two mappings, so labels follow the ranges, while setStyle selects which set of
 * labels it produces.
 */
#include "framework/ui/FrequencyGridScale.h"

#include <cmath>

namespace Zenket::UI
{

FrequencyGridScale::FrequencyGridScale()
    : logMinimumFrequency (std::log10 (minimumFrequency)), logMaximumFrequency (std::log10 (maximumFrequency))
{
    // Nine lines per decade, 10 to 90, 100 to 900 and 1000 to 9000; frequencyLineAlpha relies on
    // this order and grouping.
    for (float decade : { 10.0f, 100.0f, 1000.0f })
        for (int step = 1; step <= 9; ++step)
            frequencies.push_back (decade * static_cast<float> (step));

    frequencies.push_back (10000.0f);
    frequencies.push_back (20000.0f);
}

void FrequencyGridScale::setStyle (int style)
{
    const auto standalone = style != 1;
    showFrequencyLabels = standalone;
    steppedGainLines = standalone;
    clipToFrame = ! standalone;
}

bool FrequencyGridScale::setFrequencyRange (float minimum, float maximum)
{
    // Written as a negated test so that NaN fails too; a refused range leaves the old one in
    // place.
    if (! (minimum > 0.0f && minimum < maximum) || ! std::isfinite (maximum))
        return false;

    minimumFrequency = minimum;
    maximumFrequency = maximum;
    logMinimumFrequency = std::log10 (minimum);
    logMaximumFrequency = std::log10 (maximum);
    return true;
}

bool FrequencyGridScale::setGainRange (float minimum, float maximum)
{
    if (! (minimum < maximum) || ! std::isfinite (minimum) || ! std::isfinite (maximum))
        return false;

    minimumGain = minimum;
    maximumGain = maximum;
    return true;
}

float FrequencyGridScale::xOf (float frequency, float width) const
{
    // With a range of 20 to 20000 Hz, 200 Hz is one decade out of three and lands at a third of
    // the width.
    return (std::log10 (frequency) - logMinimumFrequency) / (logMaximumFrequency - logMinimumFrequency) * width;
}

float FrequencyGridScale::yOf (float gainDb, float height) const
{
    // Y grows downwards, so the maximum is at 0: with -24 to 24 dB, 12 dB gives 1 - 36 / 48, a
    // quarter of the height.
    return (1.0f - (gainDb - minimumGain) / (maximumGain - minimumGain)) * height;
}

float FrequencyGridScale::frequencyLineAlpha (std::size_t k)
{
    // Index 0 and every ninth after it give 8, so decade lines get 0.4; the line after each drops
    // to 0.1 and the alpha climbs again from there.
    return static_cast<float> ((8 + k) % 9) * 0.0375f + 0.1f;
}

std::vector<float> FrequencyGridScale::getGainSteps() const
{
    std::vector<float> gains;

    if (! (minimumGain < maximumGain) || ! (gainStep > 0.0f))
        return gains;

    // Counted in doubles from the minimum, so a float step too small to move a huge gain
    // neither stalls nor drifts.
    const auto span = (double) maximumGain - (double) minimumGain;
    const auto steps = std::ceil (span / (double) gainStep);
    // Widens by a whole factor, so lines stay on multiples of gainStep above the minimum: one step
    // more than maximumGainSteps doubles the spacing.
    const auto widened = (double) gainStep * std::ceil (steps / (double) maximumGainSteps);
    // A step so small that the count overflows: the minimum's line alone.
    const auto step = std::isfinite (widened) ? widened : span;

    for (int k = 0; k < maximumGainSteps; ++k)
    {
        const auto v = (float) ((double) minimumGain + k * step);

        // The maximum itself gets no line: -24 to 24 dB in steps of 12 ends at 12.
        if (! (v < maximumGain))
            break;

        gains.push_back (v);
    }

    return gains;
}

std::vector<GridLabel> FrequencyGridScale::getLabels (float width, float height, float labelHeightIn) const
{
    const auto b = static_cast<int> (0.012f * width);
    const auto hi = static_cast<int> (labelHeightIn);
    const auto w = static_cast<int> (width);
    std::vector<GridLabel> labels;

    if (steppedGainLines)
    {
        // Each step's text sits just above its line.
        for (const auto v : getGainSteps())
            labels.push_back ({ juce::String (v, 0) + "dB", { b, static_cast<int> (yOf (v, height)) - hi, w, hi } });
    }
    else
    {
        const auto y0 = yOf (0.0f, height);
        labels.push_back ({ juce::String (minimumGain, 0) + " dB", { b, static_cast<int> (height) - hi, w, hi } });
        labels.push_back ({ "+" + juce::String (maximumGain, 0) + " dB", { b, 0, w, hi } });
        labels.push_back ({ "0 dB", { b, static_cast<int> (y0 - labelHeightIn), w, hi } });
    }

    if (showFrequencyLabels)
    {
        for (float f : { 100.0f, 1000.0f, 10000.0f })
        {
            const auto text = f >= 1000.0f ? juce::String (f / 1000.0f, 0) + "kHz" : juce::String (f, 0) + "Hz";
            labels.push_back ({ text, { static_cast<int> (xOf (f, width)) + b, 0, 50, hi } });
        }
    }

    return labels;
}

float FrequencyGridScale::lineThickness (const SizeReference& reference)
{
    return atLeastOne (0.4 * static_cast<double> (reference.scale (reference.lineBase)));
}

float FrequencyGridScale::labelHeight (const SizeReference& reference)
{
    return 0.75f * reference.getTextSize();
}

} // namespace Zenket::UI
