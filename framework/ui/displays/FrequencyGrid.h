#pragma once

#include "framework/ui/FrequencyGridScale.h"
#include "framework/ui/controls/UIControl.h"

namespace Zenket::UI
{

/** The background scale of a frequency-response display, drawn into the cached image:
    it is redrawn only when its range, colour, size, skin or the display scale change. */
class FrequencyGrid : public UIControl
{
public:
    FrequencyGrid();
    ~FrequencyGrid() override;

    /** Style 1: three-line gain scale, no frequency labels, clipped to the frame. */
    void setStyle (int style);
    /** Both ignored unless minimum < maximum. */
    void setFrequencyRange (float minimum, float maximum);
    void setGainRange (float minimum, float maximum);

    const FrequencyGridScale& getScale() const noexcept { return scale; }

    void attachParameters (const Container&, const DSP::ParametersData&) override {}

protected:
    void paintUncached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;

private:
    FrequencyGridScale scale;
};

/** The rounded frame the displays clip to: inset by half a line, corner c. */
juce::Path makeDisplayFrame (float width, float height, const SizeReference* reference);

} // namespace Zenket::UI
