#pragma once

#include "framework/ui/SizeReference.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <vector>

namespace Zenket::UI
{

/** A text of the frequency grid and the integer rectangle it is fitted into
    (left-justified, one line). */
struct GridLabel
{
    juce::String text;
    juce::Rectangle<int> area;

    bool operator== (const GridLabel& other) const { return text == other.text && area == other.area; }
};

/** The scales of a frequency-response background: a logarithmic frequency axis with
    lines at fixed frequencies, a decibel axis, and where their texts go.

    Pure geometry, so the grid control draws what this computes and tests read it without
    pixels. Two styles: the standalone grid (style 0) labels every gain step and the
    decades; the filter display's (style 1) shows a three-line gain scale, no frequency
    labels, and clips to its frame.
*/
class FrequencyGridScale
{
public:
    FrequencyGridScale();

    /** Style 1: three-line scale, no frequency labels, clipped; any other: the default. */
    void setStyle (int style);

    /** Ignored (false) unless 0 < minimum < maximum: a logarithmic axis needs both
        ends positive. */
    bool setFrequencyRange (float minimum, float maximum);

    /** Ignored (false) unless minimum < maximum. */
    bool setGainRange (float minimum, float maximum);

    /** Horizontal position of a frequency across a width. */
    float xOf (float frequency, float width) const;

    /** Vertical position of a gain in dB down a height (the maximum at the top). */
    float yOf (float gainDb, float height) const;

    /** The alpha of the k-th grid frequency's line: rising through each decade from 0.1
        to 0.3625, 0.4 on the decades themselves. */
    static float frequencyLineAlpha (std::size_t k);

    /** The most gain lines (and their texts) a paint draws. */
    static constexpr int maximumGainSteps = 64;

    /** The gains of the stepped scale's lines, from the minimum up while below the
        maximum: every gain step, or every whole multiple of it that keeps them to
        maximumGainSteps (a range of millions of decibels). Empty for an empty range or a
        step that is not positive. */
    std::vector<float> getGainSteps() const;

    /** Every text the grid draws for an area, in drawing order, with labels of height
        labelHeight (0.75 x the text size). */
    std::vector<GridLabel> getLabels (float width, float height, float labelHeight) const;

    /** Line thickness: max (1, 0.4 x the scaled line base, without its own bound). */
    static float lineThickness (const SizeReference& reference);

    /** Label height: 0.75 x the text size. */
    static float labelHeight (const SizeReference& reference);

    float minimumFrequency = 10.0f;
    float maximumFrequency = 22000.0f;
    float logMinimumFrequency;
    float logMaximumFrequency;
    float maximumGain = 12.0f;
    float minimumGain = -90.0f;
    float gainStep = 6.0f;
    bool showFrequencyLabels = true;
    bool steppedGainLines = true;
    bool clipToFrame = false;
    /** 10 to 90, 100 to 900, 1000 to 9000 Hz by their steps, then 10000 and 20000. */
    std::vector<float> frequencies;
};

} // namespace Zenket::UI
