/*
 * Shows filter responses over a frequency grid and lets the user drag a point per filter.
 * Parameter changes reach a BiquadFilterPoint through its attachment; the point redesigns its
 * coefficients, moves itself and tells its listener. A drag goes the opposite way, turning the
 * pixel position into frequency and gain or resonance and writing these through the attachment.
 * FilterCurve combines the points' magnitudes and reads further curves from an optional processor,
 * sampling both at the shared frequencies array, which paintCached must fill first. FilterControl
 * nests the curve in the grid and gives both the same ranges.
 */
#include "framework/ui/displays/FilterControl.h"

#include "framework/parameters/Parameter.h"
#include "framework/ui/Skin.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Zenket::UI
{
namespace
{

constexpr double pointSampleRate = 44100.0;
constexpr std::size_t maximumResponseSamples = 4096;

// Maps a frequency to a logarithmic scale with 12 units per octave: 440 gives about 69 and 880
// about 81. Zero and negative input get a large negative number, as they have no logarithm.
float noteOf (float frequency) noexcept
{
    return frequency > 0.0f ? 17.31234f * std::log (0.1223122f * frequency) : -1500.0f;
}

float currentValue (const juce::RangedAudioParameter* parameter, float fallback)
{
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : fallback;
}

float lineThicknessOf (const Skin* skin)
{
    return skin != nullptr && skin->getSizeReference() != nullptr ? skin->getSizeReference()->getLineThickness() : 1.0f;
}

} // namespace

bool filterTypeUsesGain (std::int32_t type) noexcept
{
    return type == (std::int32_t) DSP::BiquadType::peak || type == (std::int32_t) DSP::BiquadType::lowShelf
           || type == (std::int32_t) DSP::BiquadType::highShelf;
}

// Gives the position as fractions of the area, with y growing downwards. In a range of 20 to 20000
// Hz, 200 Hz gives x = (2.301 - 1.301) / 3, a third; a gain of 32 in -64 to 64 gives y = 1 - 96 /
// 128 = 0.25. A frequency of 0 or an empty range gives a result that is not finite, which
// updatePosition checks for.
juce::Point<float> filterPointFraction (std::int32_t type, float frequency, float resonance, float gain,
                                        float logMinimumFrequency, float logMaximumFrequency, float minimumValue,
                                        float maximumValue) noexcept
{
    const auto x = (std::log10 (frequency) - logMinimumFrequency) / (logMaximumFrequency - logMinimumFrequency);
    const auto v = filterTypeUsesGain (type) ? gain : resonance;
    const auto y = 1.0f - (v - minimumValue) / (maximumValue - minimumValue);
    return { x, y };
}

void fillResponseFrequencies (float* out, std::size_t count, float minimumFrequency, float maximumFrequency) noexcept
{
    const auto low = noteOf (minimumFrequency);
    const auto high = noteOf (maximumFrequency);

    // Undoes noteOf at evenly spaced steps, so neighbouring frequencies differ by a constant
    // ratio. Dividing by count and not count - 1 leaves the upper limit out: 20 to 20000 Hz in 3
    // steps gives about 20, 200 and 2000.
    for (std::size_t k = 0; k < count; ++k)
        out[k] = 8.175799f * std::exp (0.0577623f * (low + (float) k * (high - low) / (float) count));
}

std::size_t responseSampleCount (float width) noexcept
{
    // Written as a negated test so that NaN gives 0 as well and never reaches the cast below.
    if (! (width >= 1.0f))
        return 0;

    return std::min ((std::size_t) width, maximumResponseSamples);
}

//==============================================================================
BiquadFilterPointAttachment::BiquadFilterPointAttachment (Listener& listenerToUse, juce::RangedAudioParameter* frequency,
                                                          juce::RangedAudioParameter* resonance,
                                                          juce::RangedAudioParameter* gain)
    : listener (listenerToUse), frequencyParameter (frequency), resonanceParameter (resonance), gainParameter (gain)
{
    const auto make = [this] (juce::RangedAudioParameter* parameter, int index)
    {
        // With an undo manager, JUCE's attachment would begin a transaction of its own in
        // beginGesture; controlMouseDown does that once for the whole point instead.
        auto attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this, index] (float value) { changed (index, value); }, nullptr);
        // On the message thread this calls changed at once, so the listener is called while this
        // object is still being built.
        attachment->sendInitialUpdate();
        return attachment;
    };

    if (frequencyParameter != nullptr)
    {
        frequencyAttachment = make (frequencyParameter, 0);

        if (resonanceParameter != nullptr)
            resonanceAttachment = make (resonanceParameter, 1);
    }

    if (gainParameter != nullptr)
        gainAttachment = make (gainParameter, 2);
}

BiquadFilterPointAttachment::~BiquadFilterPointAttachment()
{
    // An open gesture is closed here while the attachments still exist, so the host is not left
    // with an unfinished one.
    endGesture();
}

void BiquadFilterPointAttachment::changed (int index, float value)
{
    // While the listener runs, setValues returns early, so a reaction to a parameter change cannot
    // write back to the parameters.
    const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
    float values[] { currentValue (frequencyParameter, 1000.0f), currentValue (resonanceParameter, 0.0f),
                     currentValue (gainParameter, 0.0f) };
    values[index] = value;
    listener.filterParametersChanged (values[0], values[1], values[2]);
}

void BiquadFilterPointAttachment::beginGesture()
{
    if (inGesture)
        return;

    inGesture = true;

    for (auto* a : { frequencyAttachment.get(), resonanceAttachment.get(), gainAttachment.get() })
        if (a != nullptr)
            a->beginGesture();
}

void BiquadFilterPointAttachment::setValues (float frequency, float vertical, bool verticalIsGain)
{
    if (ignoreCallbacks)
        return;

    if (frequencyAttachment != nullptr)
        frequencyAttachment->setValueAsPartOfGesture (frequency);

    if (auto* a = verticalIsGain ? gainAttachment.get() : resonanceAttachment.get())
        a->setValueAsPartOfGesture (vertical);
}

void BiquadFilterPointAttachment::endGesture()
{
    if (! inGesture)
        return;

    inGesture = false;

    for (auto* a : { frequencyAttachment.get(), resonanceAttachment.get(), gainAttachment.get() })
        if (a != nullptr)
            a->endGesture();
}

//==============================================================================
BiquadFilterPoint::BiquadFilterPoint (Listener* listenerToUse, juce::RangedAudioParameter* frequencyParameter,
                                      juce::RangedAudioParameter* resonanceParameter,
                                      juce::RangedAudioParameter* gainParameter)
    : listener (listenerToUse), logMinimum (std::log10 (20.0f)), logMaximum (std::log10 (20000.0f))
{
    animator = std::make_unique<MouseInteractionAnimator> (this, &paintState);
    animator->setCacheInvalidation ([this] { invalidate (false); });
    coefficients.update ({ 0.0f, 0.0f, 0.0f, (std::int32_t) DSP::BiquadType::allPass, pointSampleRate });
    setOpaque (false);
    // Comes last: its initial updates can call filterParametersChanged before attachment is
    // assigned, so that method must not use attachment.
    attachment = std::make_unique<BiquadFilterPointAttachment> (*this, frequencyParameter, resonanceParameter, gainParameter);
}

BiquadFilterPoint::~BiquadFilterPoint()
{
    attachment.reset();
    animator.reset();
}

void BiquadFilterPoint::redesign()
{
    coefficients.update ({ frequency, resonance, gain, filterType, pointSampleRate });
}

// Does not move the point, although a change between a gain type and another switches what its
// height means; the caller follows with updatePosition.
void BiquadFilterPoint::setFilterType (std::int32_t type)
{
    if (type == filterType)
        return;

    filterType = type;
    redesign();

    if (listener != nullptr)
        listener->filterPointChanged();
}

void BiquadFilterPoint::setDisplayRange (float logMinimumFrequency, float logMaximumFrequency, float minimum, float maximum)
{
    logMinimum = logMinimumFrequency;
    logMaximum = logMaximumFrequency;
    minimumValue = minimum;
    maximumValue = maximum;
}

void BiquadFilterPoint::updatePosition()
{
    const auto fraction = filterPointFraction (filterType, frequency, resonance, gain, logMinimum, logMaximum,
                                               minimumValue, maximumValue);
    const auto area = getParentComponent() != nullptr ? getParentComponent()->getLocalBounds()
                                                       : juce::Rectangle<int> (getWidth(), getHeight());

    // Casting NaN or infinity to int is undefined, so the point stays where it was.
    if (! std::isfinite (fraction.x) || ! std::isfinite (fraction.y))
        return;

    setCentrePosition ((int) ((float) area.getWidth() * fraction.x), (int) ((float) area.getHeight() * fraction.y));
}

void BiquadFilterPoint::resized()
{
    // About half of the point must stay inside the parent on each side, which keeps its centre,
    // and so the values a drag sets, within the display range.
    constrainer.setMinimumOnscreenAmounts (getHeight() / 2, getWidth() / 2, getHeight() / 2, getWidth() / 2);
    updatePosition();
    invalidate (false);
}

void BiquadFilterPoint::filterParametersChanged (float f, float r, float g)
{
    if (f == frequency && r == resonance && g == gain)
        return;

    frequency = f;
    resonance = r;
    gain = g;
    redesign();
    updatePosition();

    if (listener != nullptr)
        listener->filterPointChanged();
}

void BiquadFilterPoint::paintUncached (juce::Graphics& g, juce::Rectangle<float> area)
{
    auto* parent = getParentComponent();

    if (parent == nullptr || getSkin() == nullptr)
        return;

    auto frame = makeDisplayFrame ((float) parent->getWidth(), (float) parent->getHeight(), getSkin()->getSizeReference());
    frame.applyTransform (juce::AffineTransform::translation (-area.getX(), -area.getY()));
    g.reduceClipRegion (frame);
}

void BiquadFilterPoint::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (auto* s = getSkin())
    {
        paintState.bounds = area;
        paintState.colour = getColour();
        paintState.enabledAmount = getEnabledAmount();
        s->drawFilterPoint (g, paintState);
    }
}

void BiquadFilterPoint::controlMouseDown (const juce::MouseEvent& event)
{
    dragger.startDraggingComponent (this, event);
    // The transaction begins before the host gesture and before the drag sets a value, so a whole
    // drag is one undo step.
    beginNewTransaction();
    attachment->beginGesture();
}

void BiquadFilterPoint::controlMouseDrag (const juce::MouseEvent& event)
{
    dragger.dragComponent (this, event, &constrainer);
    auto* parent = getParentComponent();

    if (parent == nullptr || parent->getWidth() <= 0 || parent->getHeight() <= 0)
        return;

    // Inverts filterPointFraction, starting from the centre the constrainer allowed. In a parent
    // 600 wide with 20 to 20000 Hz, a centre at 200 is a third of the way, so 10 to the power of
    // 1.301 + 1, about 200 Hz. A quarter of the way down a range of -64 to 64 gives 32.
    const auto cx = getX() + getWidth() / 2;
    const auto cy = getY() + getHeight() / 2;
    const auto xFraction = (float) cx / (float) parent->getWidth();
    const auto yFraction = (float) cy / (float) parent->getHeight();
    const auto f = std::pow (10.0f, logMinimum + (logMaximum - logMinimum) * xFraction);
    const auto v = minimumValue + (maximumValue - minimumValue) * (1.0f - yFraction);
    attachment->setValues (f, v, filterTypeUsesGain (filterType));
    invalidate (false);
}

void BiquadFilterPoint::controlMouseUp (const juce::MouseEvent&)
{
    attachment->endGesture();
}

//==============================================================================
FilterCurve::FilterCurve()
    : logMinimumFrequency (std::log10 (minimumFrequency)), logMaximumFrequency (std::log10 (maximumFrequency))
{
    setOpaque (false);    setWantsVBlankUpdates (true);
}

FilterCurve::~FilterCurve() = default;

void FilterCurve::setFrequencyRange (float minimum, float maximum)
{
    minimumFrequency = minimum;
    maximumFrequency = maximum;
    logMinimumFrequency = std::log10 (minimum);
    logMaximumFrequency = std::log10 (maximum);

    for (auto& point : points)
    {
        point->setDisplayRange (logMinimumFrequency, logMaximumFrequency, minimumGain, maximumGain);
        point->updatePosition();
    }

    resized();
}

void FilterCurve::setGainRange (float minimum, float maximum)
{
    minimumGain = minimum;
    maximumGain = maximum;

    for (auto& point : points)
    {
        // The gain limits are the vertical range also for points whose height shows resonance.
        point->setDisplayRange (logMinimumFrequency, logMaximumFrequency, minimumGain, maximumGain);
        point->updatePosition();
    }

    resized();
}

// Filter i of the processor belongs to point i, so both must use the same order. Null keeps the
// points' types and leaves the processor's curves out. The pointer is read again by vblankUpdate
// and paintCached, so the processor must stay alive until it is replaced.
void FilterCurve::setFilterValueProcessor (DSP::FilterUIValueProcessor* newProcessor)
{
    processor = newProcessor;

    for (std::size_t i = 0; i < points.size(); ++i)
    {
        auto& point = *points[i];

        if (processor != nullptr)
            point.setFilterType (processor->getFilterType (i));

        point.setDisplayRange (logMinimumFrequency, logMaximumFrequency, minimumGain, maximumGain);
        point.updatePosition();
    }

    resized();
}

std::size_t FilterCurve::getResponseSampleCount() const noexcept
{
    // The buffers grow but never shrink, so their size does not tell how much is current;
    // frequencyCount does.
    return std::min (frequencyCount, combined.size());
}

void FilterCurve::resized()
{
    if (getWidth() == 0 || getHeight() == 0)
        return;

    invalidate (true);

    if (points.empty() || processor == nullptr)
        return;

    const auto* reference = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;
    const auto size = (int) (2.0f * (reference != nullptr ? reference->getPointSize() : 7.0f));

    for (auto& point : points)
        point->setBounds (point->getX(), point->getY(), size, size);
}

void FilterCurve::attachParameters (const Container&, const DSP::ParametersData& data)
{
    // Makes one point per binding map, whose slots 0, 1 and 2 are frequency, resonance and gain; a
    // missing slot leaves a null, which the point accepts.
    for (std::size_t i = 0; i < data.bindingMaps.size(); ++i)
    {
        const auto& map = data.bindingMaps[i];
        const auto find = [&map] (std::int64_t slot) -> const DSP::ParametersData::Binding*
        {
            const auto found = map.find (DSP::ParameterId::of (slot));
            return found != map.end() ? &found->second : nullptr;
        };

        const DSP::ParametersData::Binding* bindings[] { find (0), find (1), find (2) };
        juce::RangedAudioParameter* hosts[3] {};

        for (int k = 0; k < 3; ++k)
        {
            if (bindings[k] == nullptr)
                continue;

            hosts[k] = bindings[k]->hostParameter;

            if (auto* numeric = dynamic_cast<DSP::Parameter*> (bindings[k]->parameter))
                parameters.push_back (numeric);
        }

        auto point = std::make_unique<BiquadFilterPoint> (this, hosts[0], hosts[1], hosts[2]);
        addAndMakeVisible (*point);
        addSkinUser (point.get());
        point->UIControl::setColour (getColour());
        point->setEnabledAmount (getEnabledAmount());
        point->setControlEditorMode (data.bindingMaps.size() == 1 ? passToEnclosingControl : openControlEditor);

        DSP::ParametersData own;
        own.bindingMaps.push_back (map);

        for (const auto& entry : map)
            own.bindings.push_back (entry.second);

        // Only this point's bindings go in, so the title and the control editor follow this filter
        // and not the whole curve.
        point->setup (getControlEditor(), {}, own);
        point->setDisplayRange (logMinimumFrequency, logMaximumFrequency, minimumGain, maximumGain);
        addHistoryUser (point.get());
        points.push_back (std::move (point));
    }

    pointsChanged = true;
}

// Takes the largest value count among active visualiser records: counts of 2 and 8 give 8. With
// none active the result is 0, or 1 when there are no points, so a curve without points still
// shows the processor's first channel.
std::size_t FilterCurve::getNumResponseCurves() const
{
    std::size_t n = 0;

    for (auto* parameter : parameters)
        if (auto* record = parameter->getVisualizerData())
            if (record->state.load() == DSP::VisualizableState::active)
                n = std::max (n, record->getNumValues());

    return points.empty() ? std::max<std::size_t> (n, 1) : n;
}

void FilterCurve::computeFrequencies (std::size_t count)
{
    if (frequencies.size() < count)
    {
        frequencies.resize (count);
        combined.resize (count);
    }

    fillResponseFrequencies (frequencies.data(), count, minimumFrequency, maximumFrequency);
    frequencyCount = count;
}

void FilterCurve::updatePointResponses()
{
    const auto n = getResponseSampleCount();
    // The same buffer goes through the points in turn, so it must restart at 1; otherwise the
    // result of the previous pass would be worked in again.
    std::fill_n (combined.begin(), n, 1.0f);

    for (auto& point : points)
        point->getCoefficients().getMagnitudes (frequencies.data(), combined.data(), n);
}

bool FilterCurve::readProcessor (std::size_t channel, bool force)
{
    const auto n = getResponseSampleCount();

    if (processor == nullptr || n == 0)
        return false;

    if (responses.size() <= channel)
        responses.resize (channel + 1);

    auto& response = responses[channel];

    if (response.size() < n)
        response.resize (n, 1.0f);

    try
    {
        return processor->getMagnitudes (frequencies.data(), response.data(), n, channel, force);
    }
    catch (const std::out_of_range&)
    {
        // A channel the processor rejects becomes flat at 0 dB. Returning force keeps an unforced
        // read from reporting a change at each vertical blank, which would redraw without end.
        std::fill_n (response.begin(), n, 1.0f);
        return force;
    }
}

void FilterCurve::vblankUpdate (double)
{
    bool changed = false;

    if (pointsChanged)
    {
        updatePointResponses();
        pointsChanged = false;
        changed = true;
    }

    const auto n = getNumResponseCurves();

    // readProcessor stands left of the || so that it runs for each channel; the other way round,
    // the first change would skip the rest.
    for (std::size_t i = 0; i < n; ++i)
        changed = readProcessor (i, false) || changed;

    if (changed)
    {
        invalidate (true);
        repaint();
    }
}

void FilterCurve::visualizerStopped (DSP::ParameterId)
{
    invalidate (false);
    repaint();
}

void FilterCurve::paintUncached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (getSkin() != nullptr)
        g.reduceClipRegion (makeDisplayFrame (area.getWidth(), area.getHeight(), getSkin()->getSizeReference()));
}

void FilterCurve::drawResponse (juce::Graphics& g, const float* magnitudes, juce::Colour lineColour, float width, float height)
{
    const auto n = getResponseSampleCount();

    if (n == 0)
        return;

    // Turns a magnitude into decibels and then into pixels. With -64 to 64 and a height of 200, a
    // magnitude of 1 is 0 dB and lands at 100; 10 is 20 dB and lands at 68.75. The floor of
    // 0.00001 is -100 dB and avoids the logarithm of 0.
    const auto y = [this, height] (float m)
    { return (1.0f - (20.0f * std::log10 (std::max (m, 0.00001f)) - minimumGain) / (maximumGain - minimumGain)) * height; };

    juce::Path path;
    path.startNewSubPath (0.0f, y (magnitudes[0]));

    for (std::size_t k = 1; k < n && (float) k < width; ++k)
        path.lineTo ((float) k, y (magnitudes[k]));

    g.setColour (lineColour);
    // Stroked while the path is still open, so the edges added below for the fill get no line.
    g.strokePath (path, juce::PathStrokeType (std::max (1.0f, 0.75f * lineThicknessOf (getSkin()))));

    path.lineTo (width, height);
    path.lineTo (0.0f, height);
    path.closeSubPath();

    // The match is exact: paintCached passes a copy with its own alpha when disabled, and a copy
    // that differs gets the line without the fill.
    if (lineColour == combinedColour)
    {
        g.setColour (lineColour.withAlpha ((juce::uint8) 0x1A));
        g.fillPath (path);
    }
}

void FilterCurve::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    paintArea = area;
    // The frequencies come first, since both kinds of response are computed at them. The reads
    // below are forced because a new width changes the frequencies even when the filters stay the
    // same.
    computeFrequencies (responseSampleCount (area.getWidth()));
    updatePointResponses();

    const auto n = getNumResponseCurves();

    for (std::size_t i = 0; i < n; ++i)
        readProcessor (i, true);

    const auto width = area.getWidth();
    const auto height = area.getHeight();

    if (getEnabledAmount() == 1.0f && processor != nullptr)
    {
        for (std::size_t i = 0; i < n && i < responses.size(); ++i)
        {
            const auto base = getColour();
            // Later curves are lighter: a base lightness of 0.5 gives 0.5, 0.6, 0.7 and so on up
            // to 1. A fully transparent base stays transparent; otherwise the line is opaque.
            const auto lighter = juce::Colour::fromHSL (base.getHue(), base.getSaturation(),
                                                        std::min (1.0f, base.getLightness() + 0.1f * (float) i),
                                                        base.getAlpha() == 0 ? 0.0f : 1.0f);
            drawResponse (g, responses[i].data(), lighter, width, height);
        }
    }

    if (! points.empty())
        drawResponse (g, combined.data(),
                      getEnabledAmount() == 0.0f ? combinedColour.withAlpha ((juce::uint8) 0x66) : combinedColour, width,
                      height);
}

void FilterCurve::controlColourChanged (const juce::Colour& newColour)
{
    for (auto& point : points)
        if (point->getColour() != newColour)
            point->UIControl::setColour (newColour);
}

void FilterCurve::enabledAmountChanged (float amount)
{
    for (auto& point : points)
        point->setEnabledAmount (amount);
}

//==============================================================================
FilterControl::FilterControl()
    : curve (std::make_unique<FilterCurve>()), grid (std::make_unique<FrequencyGrid>())
{
    setWantsVBlankUpdates (true);
    addSkinUser (curve.get());
    addSkinUser (grid.get());
    addAndMakeVisible (*grid);
    addChildRenderer (grid.get());
    grid->setStyle (1);
    grid->addAndMakeVisible (*curve);
    grid->addChildRenderer (curve.get());
    addHistoryUser (curve.get());
    setDisplayRange (20.0f, 20000.0f, -64.0f, 64.0f);
}

FilterControl::~FilterControl()
{
    // The grid still refers to the curve as a child renderer, so it is destroyed while the curve
    // exists.
    grid->removeChildComponent (curve.get());
    grid.reset();
    curve.reset();
}

void FilterControl::setDisplayRange (float minimumFrequency, float maximumFrequency, float minimumGain, float maximumGain)
{
    curve->setGainRange (minimumGain, maximumGain);
    curve->setFrequencyRange (minimumFrequency, maximumFrequency);
    grid->setGainRange (minimumGain, maximumGain);
    grid->setFrequencyRange (minimumFrequency, maximumFrequency);
    resized();
}

void FilterControl::resized()
{
    if (getWidth() == 0 || getHeight() == 0)
        return;

    grid->setBounds (getLocalBounds());
    // These bounds are relative to the grid, which starts at this control's origin, so the same
    // rectangle fits.
    curve->setBounds (getLocalBounds());
    repaint();
}

void FilterControl::attachParameters (const Container& designNode, const DSP::ParametersData& data)
{
    // setup has stored the control editor before it calls this, so the curve and its points
    // receive it too.
    curve->setup (getControlEditor(), designNode, data);
}

void FilterControl::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (getSkin() == nullptr || getSkin()->getSizeReference() == nullptr)
        return;

    const auto& reference = *getSkin()->getSizeReference();
    juce::Path frame;
    frame.addRoundedRectangle (0.0f, 0.0f, area.getWidth(), area.getHeight(), reference.getCornerSize());
    // The stroke is centred on the border and the clip cuts its outer half, so a thickness of 2
    // shows 1.
    g.reduceClipRegion (frame);
    g.setColour (getColour().withAlpha (0.4f + 0.01f * getEnabledAmount()));
    g.strokePath (frame, juce::PathStrokeType (reference.getLineThickness()));
}

void FilterControl::controlColourChanged (const juce::Colour& newColour)
{
    curve->UIControl::setColour (newColour);
    grid->UIControl::setColour (newColour);
}

void FilterControl::enabledAmountChanged (float amount)
{
    curve->setEnabledAmount (amount);
}

} // namespace Zenket::UI
