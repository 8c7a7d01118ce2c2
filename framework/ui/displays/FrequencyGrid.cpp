/*
 * Draws the background scale of a frequency display: vertical frequency lines, horizontal gain
 * lines and text labels. The scale object supplies positions, alphas and label rectangles, and the
 * painting code turns them into strokes. Setters that alter the scale invalidate the control
 * before repainting, because the lines sit in a cached image. Without a skin that has a size
 * reference, no line or label is drawn.
 */
#include "framework/ui/displays/FrequencyGrid.h"

#include "framework/ui/Skin.h"

#include <algorithm>

namespace Zenket::UI
{

juce::Path makeDisplayFrame (float width, float height, const SizeReference* reference)
{
    const auto line = reference != nullptr ? reference->getLineThickness() : 1.0f;
    const auto corner = reference != nullptr ? reference->getCornerSize() : 0.0f;
    juce::Path frame;
    frame.addRoundedRectangle (line * 0.5f, line * 0.5f, std::max (0.0f, width - line), std::max (0.0f, height - line),
                               corner);
    return frame;
}

FrequencyGrid::FrequencyGrid()
{
    setOpaque (false);
}

FrequencyGrid::~FrequencyGrid() = default;

void FrequencyGrid::setStyle (int style)
{
    scale.setStyle (style);
    invalidate (false);
    repaint();
}

void FrequencyGrid::setFrequencyRange (float minimum, float maximum)
{
    if (! scale.setFrequencyRange (minimum, maximum))
        return;

    invalidate (false);
    repaint();
}

void FrequencyGrid::setGainRange (float minimum, float maximum)
{
    if (! scale.setGainRange (minimum, maximum))
        return;

    invalidate (false);
    repaint();
}

void FrequencyGrid::paintUncached (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (! scale.clipToFrame || getSkin() == nullptr)
        return;

    g.reduceClipRegion (makeDisplayFrame (area.getWidth(), area.getHeight(), getSkin()->getSizeReference()));
}

void FrequencyGrid::paintCached (juce::Graphics& g, juce::Rectangle<float> area)
{
    auto* s = getSkin();

    if (s == nullptr || s->getSizeReference() == nullptr)
        return;

    const auto& reference = *s->getSizeReference();
    const auto W = area.getWidth();
    const auto H = area.getHeight();
    const auto base = getColour();
    const auto t = FrequencyGridScale::lineThickness (reference);
    const auto h = FrequencyGridScale::labelHeight (reference);

    auto font = s->getLightFont();
    // The skin's font is shrunk to the label row when it is taller; the lower bound keeps the
    // height above zero.
    font.setHeight (std::clamp (std::min (font.getHeight(), h), 0.1f, 10000.0f));
    g.setFont (font);

    for (std::size_t k = 0; k < scale.frequencies.size(); ++k)
    {
        const auto x = scale.xOf (scale.frequencies[k], W);
        g.setColour (base.withAlpha (FrequencyGridScale::frequencyLineAlpha (k)));
        g.drawLine (x, 0.0f, x, H, t);
    }

    const auto dim = base.withAlpha ((juce::uint8) 0x66);
    g.setColour (dim);

    if (scale.steppedGainLines)
    {
        // One path filled once, so translucent lines that meet at the edges are not blended twice.
        juce::Path lines;

        for (const auto v : scale.getGainSteps())
        {
            const auto y = scale.yOf (v, H);
            lines.addLineSegment ({ 0.0f, y, W, y }, t);
        }

        lines.addLineSegment ({ W, 0.0f, W, H }, t);
        lines.addLineSegment ({ 0.0f, 0.0f, W, 0.0f }, t);
        g.fillPath (lines);
    }
    else
    {
        const auto y0 = scale.yOf (0.0f, H);

        // Midway from zero gain to each edge, then the edges: H 200 and y0 100 give 150, 50, 200
        // and 0.
        for (const auto y : { y0 + (H - y0) * 0.5f, y0 * 0.5f, H, 0.0f })
            g.drawLine (0.0f, y, W, y, t);

        g.setColour (base.withAlpha ((juce::uint8) 0xA3));
        g.drawLine (0.0f, y0, W, y0, t);
        // Puts the dimmer colour back for the labels below.
        g.setColour (dim);
    }

    for (const auto& label : scale.getLabels (W, H, h))
        g.drawText (label.text, label.area, juce::Justification::centredLeft, false);
}

} // namespace Zenket::UI
