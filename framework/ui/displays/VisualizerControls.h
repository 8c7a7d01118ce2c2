#pragma once

#include "framework/dsp/ValueRamper.h"
#include "framework/ui/PaintState.h"
#include "framework/ui/controls/UIControl.h"
#include "framework/ui/displays/FrequencyGrid.h"
#include "framework/units/Spectrogram.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace Zenket::UI
{

/** The live values of one visualised parameter as bars, one per channel. The values are
    copied when they arrive: the DSP side owns the array it hands over. */
class ValueVisualizerControl : public UIControl
{
public:
    ValueVisualizerControl();

    void visualizerDataReady (DSP::ParameterId id, const float* values, std::size_t count, float minimum,
                              float maximum, float origin) override;
    void visualizerStopped (DSP::ParameterId id) override;
    void attachParameters (const Container&, const DSP::ParametersData&) override {}

    const ValueVisualizerPaintState& getPaintState() const noexcept { return paintState; }

protected:
    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;
    void paintOverlay (juce::Graphics& g) override;

private:
    ValueVisualizerPaintState paintState;
};

//==============================================================================
/** The level range of the spectrogram's columns. */
struct SpectrogramScale
{
    float minimumFrequency = 10.0f;
    float maximumFrequency = 22000.0f;
    float top = 12.0f;
    float bottom = -90.0f;
    float ceiling = 24.0f;
};

/** Bins to per-column levels (0 at the bottom of the scale, 1 at its top): the first
    `columns` entries of out are cleared, bin 0 goes to column 0, every other bin to the
    column of its frequency on the logarithmic axis, a column keeping the loudest bin;
    bins outside the columns are dropped. */
void binSpectrum (const float* frequencies, const float* levels, std::size_t binCount, float width,
                  const SpectrogramScale& scale, float* out);

/** A level-over-frequency display of a spectrogram's bins, smoothed over time. */
class SpectrogramView : public UIControl
{
public:
    using Source = std::function<DSP::SpectrogramDisplay()>;

    SpectrogramView();

    /** Where the bins come from; read at every vertical blank (the spectrogram's
        hand-over gives the newest complete analysis, never a half-written one). */
    void setSource (Source newSource) { source = std::move (newSource); }
    void setSpectrogram (DSP::Spectrogram* spectrogram);

    void setDisplayMode (int mode) { displayMode = mode; }
    const std::vector<float>& getColumns() const noexcept { return columns; }

    void resized() override {}
    void vblankUpdate (double elapsedSeconds) override;
    void attachParameters (const Container&, const DSP::ParametersData&) override;

    void paintCached (juce::Graphics& g, juce::Rectangle<float> area) override;

protected:
    void paintUncached (juce::Graphics& g, juce::Rectangle<float> area) override;

private:
    Source source;
    DSP::SpectrogramDisplay display;
    const float* displayLevels = nullptr;
    int displayMode = 1;
    std::vector<float> columns;
    DSP::UiValueSmoother smoother { 120.0f, 4096, 1 };
    SpectrogramScale scale;
    float floor = -120.0f;
    bool clipToFrame = false;
    float lineOpacity = 1.0f;
    juce::Colour lineColour { 0xFFEEE2DF };
};

/** The grid with a spectrogram view in front. */
class SpectrogramControl : public UIControl
{
public:
    SpectrogramControl();
    ~SpectrogramControl() override;

    SpectrogramView& getView() noexcept { return *view; }
    FrequencyGrid& getGrid() noexcept { return *grid; }

    void resized() override;
    void vblankUpdate (double elapsedSeconds) override { view->vblankUpdate (elapsedSeconds); }
    void attachParameters (const Container& designNode, const DSP::ParametersData& data) override
    {
        view->attachParameters (designNode, data);
    }

protected:
    void controlColourChanged (const juce::Colour& newColour) override { view->UIControl::setColour (newColour); }

private:
    std::unique_ptr<SpectrogramView> view;
    std::unique_ptr<FrequencyGrid> grid;
};

} // namespace Zenket::UI
