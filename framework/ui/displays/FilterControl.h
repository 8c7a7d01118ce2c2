#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/ui/MouseInteractionAnimator.h"
#include "framework/ui/controls/UIControl.h"
#include "framework/ui/displays/FrequencyGrid.h"
#include "framework/units/BiquadFilter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{
class Parameter;
}

namespace Zenket::UI
{

/** Where a filter handle sits, as fractions of the display: x on the logarithmic
    frequency axis, y on the linear gain (peak and shelves) or resonance axis, 0 at the
    top. */
juce::Point<float> filterPointFraction (std::int32_t type, float frequency, float resonance, float gain,
                                        float logMinimumFrequency, float logMaximumFrequency, float minimumValue,
                                        float maximumValue) noexcept;

/** Whether the vertical axis of a filter type shows gain (peak, low and high shelf). */
bool filterTypeUsesGain (std::int32_t type) noexcept;

/** One response sample per pixel column, evenly spaced in pitch from the minimum
    frequency to just below the maximum. */
void fillResponseFrequencies (float* frequencies, std::size_t count, float minimumFrequency, float maximumFrequency) noexcept;

/** The number of response samples for a paint width: one per column, at most the 4096
    the filters' magnitude buffers hold. */
std::size_t responseSampleCount (float width) noexcept;

//==============================================================================
/** Links a handle to its frequency, resonance and gain host parameters. A drag is one
    gesture per parameter: begun on press, values sent inside it, ended on release or when
    the handle goes away. */
class BiquadFilterPointAttachment
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void filterParametersChanged (float frequency, float resonance, float gain) = 0;
    };

    BiquadFilterPointAttachment (Listener& listener, juce::RangedAudioParameter* frequency,
                                 juce::RangedAudioParameter* resonance, juce::RangedAudioParameter* gain);
    virtual ~BiquadFilterPointAttachment();

    void beginGesture();
    /** Sends the frequency and the vertical value (gain or resonance) inside the gesture. */
    void setValues (float frequency, float vertical, bool verticalIsGain);
    void endGesture();

    bool isIgnoringCallbacks() const noexcept { return ignoreCallbacks; }

private:
    void changed (int index, float value);

    Listener& listener;
    juce::RangedAudioParameter* frequencyParameter;
    juce::RangedAudioParameter* resonanceParameter;
    juce::RangedAudioParameter* gainParameter;
    std::unique_ptr<juce::ParameterAttachment> frequencyAttachment, resonanceAttachment, gainAttachment;
    bool ignoreCallbacks = false;
    bool inGesture = false;
};

//==============================================================================
/** A draggable handle of one filter. */
class BiquadFilterPoint : public UIControl,
                          public BiquadFilterPointAttachment::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void filterPointChanged() = 0;
    };

    BiquadFilterPoint (Listener* listener, juce::RangedAudioParameter* frequency, juce::RangedAudioParameter* resonance,
                       juce::RangedAudioParameter* gain);
    ~BiquadFilterPoint() override;

    void setFilterType (std::int32_t type);
    std::int32_t getFilterType() const noexcept { return filterType; }
    void setDisplayRange (float logMinimumFrequency, float logMaximumFrequency, float minimumValue, float maximumValue);
    void updatePosition();

    float getFrequency() const noexcept { return frequency; }
    float getGain() const noexcept { return gain; }
    float getResonance() const noexcept { return resonance; }
    const DSP::BiquadCoefficients& getCoefficients() const noexcept { return coefficients; }

    void resized() override;
    void filterParametersChanged (float frequency, float resonance, float gain) override;

protected:
    void paintUncached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void controlMouseDown (const juce::MouseEvent& event) override;
    void controlMouseDrag (const juce::MouseEvent& event) override;
    void controlMouseUp (const juce::MouseEvent& event) override;

private:
    void redesign();

    Listener* listener;
    std::int32_t filterType = 0;
    float logMinimum, logMaximum;
    float minimumValue = -64.0f, maximumValue = 64.0f;
    float frequency = 0.0f, gain = 0.0f, resonance = 0.0f;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;
    ControlPaintState paintState;
    std::unique_ptr<MouseInteractionAnimator> animator;
    std::unique_ptr<BiquadFilterPointAttachment> attachment;
    DSP::BiquadCoefficients coefficients;
};

//==============================================================================
/** The response curves: the combined curve of the handles' own settings, and while a
    handle's parameter is modulated, the filter object's own per-channel curves. */
class FilterCurve : public UIControl,
                    public BiquadFilterPoint::Listener
{
public:
    FilterCurve();
    ~FilterCurve() override;

    void setFrequencyRange (float minimum, float maximum);
    void setGainRange (float minimum, float maximum);
    void setFilterValueProcessor (DSP::FilterUIValueProcessor* processor);

    const std::vector<std::unique_ptr<BiquadFilterPoint>>& getPoints() const noexcept { return points; }
    /** The response samples of the last paint (at most 4096). */
    std::size_t getResponseSampleCount() const noexcept;
    const float* getCombinedResponse() const noexcept { return combined.data(); }
    const float* getResponseFrequencies() const noexcept { return frequencies.data(); }
    std::size_t getNumResponseCurves() const;

    void resized() override;
    void vblankUpdate (double elapsedSeconds) override;
    void visualizerStopped (DSP::ParameterId id) override;
    void attachParameters (const Container& node, const DSP::ParametersData& data) override;
    void filterPointChanged() override { pointsChanged = true; }

    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;

protected:
    void paintUncached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void controlColourChanged (const juce::Colour& colour) override;
    void enabledAmountChanged (float amount) override;

private:
    void computeFrequencies (std::size_t count);
    void updatePointResponses();
    /** A channel the filter has not published reads as flat: an exception out of paint
        would end the host. */
    bool readProcessor (std::size_t channel, bool force);
    void drawResponse (juce::Graphics& g, const float* magnitudes, juce::Colour colour, float width, float height);

    DSP::FilterUIValueProcessor* processor = nullptr;
    std::vector<float> frequencies;
    std::vector<float> combined;
    std::vector<std::vector<float>> responses;
    std::vector<DSP::Parameter*> parameters;
    std::vector<std::unique_ptr<BiquadFilterPoint>> points;
    float minimumFrequency = 20.0f, maximumFrequency = 20000.0f;
    float logMinimumFrequency, logMaximumFrequency;
    float minimumGain = -64.0f, maximumGain = 64.0f;
    bool pointsChanged = true;
    juce::Colour combinedColour { 0xFFEEE2DF };
    juce::Rectangle<float> paintArea;
    std::size_t frequencyCount = 0;
};

//==============================================================================
/** A filter display: the grid behind, the curve with one handle per binding map in
    front (slot 0 frequency, 1 resonance, 2 gain). */
class FilterControl : public UIControl
{
public:
    FilterControl();
    ~FilterControl() override;

    void setDisplayRange (float minimumFrequency, float maximumFrequency, float minimumGain, float maximumGain);
    void setFilterValueProcessor (DSP::FilterUIValueProcessor* processor) { curve->setFilterValueProcessor (processor); }

    FilterCurve& getCurve() noexcept { return *curve; }
    FrequencyGrid& getGrid() noexcept { return *grid; }

    void resized() override;
    void vblankUpdate (double elapsedSeconds) override { curve->vblankUpdate (elapsedSeconds); }
    void visualizerStopped (DSP::ParameterId id) override { curve->visualizerStopped (id); }
    void attachParameters (const Container& node, const DSP::ParametersData& data) override;

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void controlColourChanged (const juce::Colour& colour) override;
    void enabledAmountChanged (float amount) override;

private:
    std::unique_ptr<FilterCurve> curve;
    std::unique_ptr<FrequencyGrid> grid;
};

} // namespace Zenket::UI
