/*
 * Paints live data in two ways: parameter values handed to the skin, and a frequency spectrum
 * drawn over a grid. For the spectrum, vblankUpdate pulls a display from the source, smooths its
 * magnitudes and keeps the resulting curve. paintCached then bins that curve into one level per
 * pixel column and draws bars or a smooth line. Until a source is set and an update has reported a
 * change, the spectrum stays empty.
 */
#include "framework/ui/displays/VisualizerControls.h"

#include "framework/design/Color.h"
#include "framework/ui/JuceColour.h"
#include "framework/ui/Skin.h"

#include <algorithm>
#include <cmath>

namespace Zenket::UI
{

ValueVisualizerControl::ValueVisualizerControl() = default;

void ValueVisualizerControl::visualizerDataReady (DSP::ParameterId, const float* values, std::size_t count,
                                                  float minimum, float maximum, float origin)
{
    paintState.values.assign (values, count);
    paintState.minimum = minimum;
    paintState.maximum = maximum;
    paintState.origin = origin;
    repaint();
}

void ValueVisualizerControl::visualizerStopped (DSP::ParameterId)
{
    paintState.values.clear();
    repaint();
}

void ValueVisualizerControl::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (auto* s = getSkin())
    {
        paintState.bounds = insetBy (area, getScaledMargin());
        paintState.colour = getColour();
        paintState.enabledAmount = getEnabledAmount();
        s->drawValueVisualizer (g, paintState);
    }
}

void ValueVisualizerControl::paintOverlay (juce::Graphics& g)
{
    if (auto* s = getSkin())
    {
        // Only the bounds are refreshed; colour and enabled amount stay as paintCached last stored
        // them.
        paintState.bounds = getOverlayBounds();
        s->drawValueVisualizerOverlay (g, paintState);
    }
}

//==============================================================================
void binSpectrum (const float* frequencies, const float* levels, std::size_t binCount, float width,
                  const SpectrogramScale& scale, float* out)
{
    // The caller's buffer must hold floor(width) floats. Starting from zero also floors each
    // column, since later bins are merged with max.
    const auto columns = (std::size_t) std::max (0.0f, std::floor (width));
    std::fill_n (out, columns, 0.0f);

    if (columns == 0)
        return;

    const auto logMinimum = std::log10 (scale.minimumFrequency);
    const auto logRange = std::log10 (scale.maximumFrequency) - logMinimum;

    for (std::size_t i = 0; i < binCount; ++i)
    {
        const auto level = std::min (levels[i], scale.ceiling);
        // Maps bottom to 0 and top to 1; a ceiling above top lets the result exceed 1.
        const auto t = (level - scale.bottom) / (scale.top - scale.bottom);

        if (i == 0)
        {
            // Bin 0 goes straight to the first column without its frequency being read, so a 0 Hz
            // bin never reaches log10. This write skips the zero floor, so the column can go
            // negative.
            out[0] = t;
            continue;
        }

        // With a range of 20 to 20000 and width 300, 200 Hz is one decade of three and lands on
        // column 100.
        const auto x = std::round ((std::log10 (frequencies[i]) - logMinimum) / logRange * width);

        // Both upper checks count: at width 300.5 a bin can round to x 300, which is below the
        // width but past the last of 300 columns.
        if (x >= 0.0f && x < width && (std::size_t) x < columns)
            out[(std::size_t) x] = std::max (out[(std::size_t) x], t);
    }
}

SpectrogramView::SpectrogramView()
{
    setOpaque (false);
    setWantsVBlankUpdates (true);
}

void SpectrogramView::setSpectrogram (DSP::Spectrogram* spectrogram)
{
    if (spectrogram == nullptr)
        source = nullptr;
    else
        source = [spectrogram] { return spectrogram->getDisplay(); };
}

void SpectrogramView::attachParameters (const Container&, const DSP::ParametersData&)
{
    if (columns.size() != 300)
        columns.assign (300, 0.0f);
}

void SpectrogramView::vblankUpdate (double elapsedSeconds)
{
    if (source == nullptr)
        return;

    display = source();

    if (display.magnitudes == nullptr || display.frequencies == nullptr)
        return;

    const auto count = std::min<std::size_t> (display.binCount, 4096);
    // The smoother gets elapsed time in milliseconds. An unchanged result leaves the cached image
    // alone.
    const auto result = smoother.process (display.magnitudes, (float) (elapsedSeconds * 1000.0), floor, count);

    if (result.changed)
    {
        displayLevels = result.curve;
        invalidate (true);
        repaint();
    }
}

void SpectrogramView::paintUncached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (clipToFrame && getSkin() != nullptr)
        g.reduceClipRegion (makeDisplayFrame (area.getWidth(), area.getHeight(), getSkin()->getSizeReference()));
}

void SpectrogramView::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto W = area.getWidth();
    const auto H = area.getHeight();
    const auto count = (std::size_t) std::max (0.0f, std::floor (W));

    if (columns.size() < count)
        columns.assign (count, 0.0f);

    if (displayLevels == nullptr || display.frequencies == nullptr)
        return;

    binSpectrum (display.frequencies, displayLevels, std::min<std::size_t> (display.binCount, 4096), W, scale,
                 columns.data());

    if (displayMode == 0)
    {
        juce::Path bars;

        // A level of 0.25 at H 200 gives a bar from y 150 down to 200.
        for (std::size_t x = 0; x < count; ++x)
            if (columns[x] > 0.0f)
                bars.addLineSegment ({ (float) x, (1.0f - columns[x]) * H, (float) x, H }, 1.0f);

        g.setColour (getColour());
        g.fillPath (bars);
        return;
    }

    std::vector<juce::Point<float>> taken;
    float last = 0.0f;

    for (std::size_t x = 0; (float) x < W && x < count; ++x)
    {
        const auto v = columns[x];

        // Keeps the first column of each run of equal levels: 0, 0, 0.5, 0.5, 0.3 leaves points at
        // x 2 and 4. The infinity test matters for column 0, which binSpectrum can fill without a
        // floor.
        if (v > -std::numeric_limits<float>::infinity() && v != last)
        {
            taken.push_back ({ (float) x, (1.0f - v) * H });
            last = v;
        }
    }

    if (taken.empty())
        return;

    std::vector<juce::Point<float>> curve { taken.front() };

    if (taken.size() >= 2)
    {
        // Slope for the cubic: one-sided at the two ends, half the distance between the neighbours
        // elsewhere. It needs at least two points.
        const auto tangent = [&taken] (std::size_t k)
        {
            if (k == 0)
                return taken[1] - taken[0];
            if (k == taken.size() - 1)
                return taken[k] - taken[k - 1];
            return (taken[k + 1] - taken[k - 1]) * 0.5f;
        };

        for (std::size_t k = 0; k + 1 < taken.size(); ++k)
        {
            const auto p0 = taken[k], p1 = taken[k + 1], m0 = tangent (k), m1 = tangent (k + 1);
            // One step per pixel column: points at x 10 and 14 give u 0.25, 0.5, 0.75 and 1. At u
            // 1 the formula yields p1 itself, so the next segment starts there without adding it
            // again.
            const auto steps = std::max (1, (int) std::floor (p1.x - p0.x));

            for (int j = 1; j <= steps; ++j)
            {
                const auto u = (float) j / (float) steps;
                const auto u2 = u * u, u3 = u2 * u;
                curve.push_back (p0 * (2 * u3 - 3 * u2 + 1) + m0 * (u3 - 2 * u2 + u) + p1 * (-2 * u3 + 3 * u2)
                                 + m1 * (u3 - u2));
            }
        }
    }

    juce::Path path;
    path.startNewSubPath (curve.front());

    for (std::size_t k = 1; k < curve.size(); ++k)
        path.lineTo (curve[k]);

    // Clamped before the narrowing cast so it cannot wrap; 0.5 becomes 128.
    const auto alpha = lineOpacity <= 0.0f ? 0 : (lineOpacity >= 1.0f ? 255 : (int) std::lround (255.0f * lineOpacity));
    g.setColour (lineColour.withAlpha ((juce::uint8) alpha));
    g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The bottom corners are added after stroking, so the outline follows only the curve while the
    // fill reaches the base.
    path.lineTo (W, H);
    path.lineTo (0.0f, H);
    g.setColour (getColour().withAlpha ((juce::uint8) 0x33));
    g.fillPath (path);
}

//==============================================================================
SpectrogramControl::SpectrogramControl()
    : view (std::make_unique<SpectrogramView>()), grid (std::make_unique<FrequencyGrid>())
{
    setWantsVBlankUpdates (true);
    addSkinUser (view.get());
    addSkinUser (grid.get());
    addAndMakeVisible (*grid);
    addChildRenderer (grid.get());
    grid->UIControl::setColour (toJuceColour (Colors::grey));
    grid->setStyle (0);
    // The view is a child of the grid, not of this control, so it paints over the grid lines.
    grid->addAndMakeVisible (*view);
    grid->addChildRenderer (view.get());
}

SpectrogramControl::~SpectrogramControl()
{
    // The view is detached and the grid destroyed first, so the grid never holds a deleted child.
    grid->removeChildComponent (view.get());
    grid.reset();
    view.reset();
}

void SpectrogramControl::resized()
{
    grid->setBounds (getLocalBounds());
    view->setBounds (getLocalBounds());
}

} // namespace Zenket::UI
